// The current-work board (see mining/board.h).
#include "mining/board.h"

namespace mining {

source::CurrentWork Board::snapshot() const
{
    std::lock_guard lock(mutex_);
    return cur_;
}

void Board::install(work::Work w, int64_t time)
{
    std::lock_guard lock(mutex_);
    cur_.install(std::move(w), time);
}

bool Board::install_if(uint64_t seen, work::Work w, int64_t time)
{
    std::lock_guard lock(mutex_);
    return cur_.install_if(seen, std::move(w), time);
}

void Board::renew(int64_t time)
{
    std::lock_guard lock(mutex_);
    cur_.time = time;
}

void Board::age(int64_t seconds)
{
    std::lock_guard lock(mutex_);
    cur_.time -= seconds;
}

void Board::expire()
{
    std::lock_guard lock(mutex_);
    cur_.time = 0;
}

source::CurrentWork Board::withdraw()
{
    std::lock_guard lock(mutex_);
    return cur_.withdraw();
}

Board::Taken Board::take(std::atomic<bool> &stop, work::Work &wk) const
{
    std::lock_guard lock(mutex_);
    stop.store(false, std::memory_order_relaxed);
    const bool fresh = !wk.same_header(cur_.work);
    if (fresh)
        wk = cur_.work;
    return {fresh, cur_.time};
}

}  // namespace mining
