// A bounded-or-unbounded FIFO between threads.
//
// Any number of threads push; one or more pop. close() wakes every waiter:
// after it, push refuses (the item stays with the caller) and pop returns
// what is still queued, then nothing. Items are values (move-only types
// are fine); the queue owns what it holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace util {

template <class T>
class ThreadQueue {
public:
    // capacity 0: unbounded. Otherwise push waits while the queue is full.
    explicit ThreadQueue(size_t capacity = 0) : capacity_(capacity) {}
    ThreadQueue(const ThreadQueue &) = delete;
    ThreadQueue &operator=(const ThreadQueue &) = delete;

    // Appends item; false (item untouched) once closed.
    bool push(T &&item);
    bool push(const T &item) { T copy(item); return push(std::move(copy)); }
    // Removes the head, waiting for one without limit; nullopt once closed
    // and empty.
    std::optional<T> pop();
    // As pop, waiting at most until deadline (steady clock); nullopt on
    // time-out too.
    std::optional<T> pop_until(std::chrono::steady_clock::time_point deadline);
    void close();
    bool closed() const;
    size_t size() const;

private:
    // The head, with the lock held and the queue not empty.
    std::optional<T> take_front();

    size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace util

template <class T>
bool util::ThreadQueue<T>::push(T &&item)
{
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || capacity_ == 0 || items_.size() < capacity_; });
    if (closed_)
        return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
}

template <class T>
std::optional<T> util::ThreadQueue<T>::pop()
{
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty())
        return std::nullopt;
    return take_front();
}

template <class T>
std::optional<T> util::ThreadQueue<T>::pop_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); }) || items_.empty())
        return std::nullopt;
    return take_front();
}

template <class T>
std::optional<T> util::ThreadQueue<T>::take_front()
{
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    not_full_.notify_one();
    return item;
}

template <class T>
void util::ThreadQueue<T>::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
}

template <class T>
bool util::ThreadQueue<T>::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

template <class T>
size_t util::ThreadQueue<T>::size() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}
