// Request deadlines (see api/deadlines.h).
#include "api/deadlines.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace api {

Deadlines::~Deadlines() { stop(); }

bool Deadlines::start()
{
    if (thread_.joinable())
        return true;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void Deadlines::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

namespace {

ino_t socket_inode(int fd)
{
    struct stat st{};
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

void Deadlines::opened(const void *key, int fd)
{
    const ino_t socket = socket_inode(fd);
    {
        std::lock_guard lock(mutex_);
        open_[key] = {fd, socket, Clock::now() + limit_};
    }
    cv_.notify_all();
}

void Deadlines::replied(const void *key)
{
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(key); it != open_.end())
        it->second.due = Clock::now() + limit_;
}

void Deadlines::closed(const void *key)
{
    std::lock_guard lock(mutex_);
    open_.erase(key);
}

void Deadlines::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto it = open_.begin(); it != open_.end();) {
            if (it->second.due <= now) {
                // Under the lock: closed() comes before the server closes
                // the descriptor, so this one is still that connection's;
                // the inode guards against a close it was not told of.
                if (socket_inode(it->second.fd) == it->second.socket)
                    shutdown(it->second.fd, SHUT_RDWR);
                it = open_.erase(it);
            } else {
                next = std::min(next, it->second.due);
                ++it;
            }
        }
        if (next == Clock::time_point::max())
            cv_.wait(lock);
        else
            cv_.wait_until(lock, next);
    }
}

}  // namespace api
