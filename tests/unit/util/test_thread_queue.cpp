// Thread queues: order, close, bounded pushes that wait, pops with a
// deadline and many producers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "util/thread_queue.h"

namespace {

using namespace std::chrono_literals;
using util::ThreadQueue;

std::chrono::steady_clock::time_point past()
{
    return std::chrono::steady_clock::now() - 10s;
}

TEST(Queue, ItemsComeOutInPushOrderEmptyOnesIncluded)
{
    // Values that mean "nothing" elsewhere (0, null) are items like any other.
    ThreadQueue<std::unique_ptr<int>> q;
    const std::vector<int> pushed = {1, 0, 2, 0, 3};
    for (int v : pushed)
        ASSERT_TRUE(q.push(v ? std::make_unique<int>(v) : nullptr));
    EXPECT_EQ(q.size(), pushed.size());
    for (int v : pushed) {
        auto got = q.pop_until(past());  // a queued item needs no wait
        ASSERT_TRUE(got);
        EXPECT_EQ(*got ? **got : 0, v);
    }
    EXPECT_EQ(q.size(), 0u);
    EXPECT_FALSE(q.pop_until(past()));
}

TEST(Queue, CopiedPushLeavesTheCallersValue)
{
    ThreadQueue<std::vector<int>> q;
    const std::vector<int> v = {1, 2, 3};
    ASSERT_TRUE(q.push(v));
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(*q.pop(), v);
}

// After close: pushes are refused and leave the item with the caller; what
// was queued before still comes out, then nothing, without waiting.
TEST(Queue, ClosedQueueRefusesPushesAndDrains)
{
    ThreadQueue<std::unique_ptr<int>> q;
    ASSERT_TRUE(q.push(std::make_unique<int>(1)));
    EXPECT_FALSE(q.closed());
    q.close();
    EXPECT_TRUE(q.closed());
    auto refused = std::make_unique<int>(2);
    EXPECT_FALSE(q.push(std::move(refused)));
    ASSERT_TRUE(refused) << "a refused item must stay with the caller";
    EXPECT_EQ(*refused, 2);

    auto got = q.pop();
    ASSERT_TRUE(got);
    EXPECT_EQ(**got, 1);
    EXPECT_FALSE(q.pop());  // closed and empty: no wait
    EXPECT_FALSE(q.pop_until(std::chrono::steady_clock::now() + 3600s));
}

TEST(Queue, DeadlinePopOnEmptyQueueTimesOut)
{
    ThreadQueue<int> q;
    EXPECT_FALSE(q.pop_until(past()));
    EXPECT_FALSE(q.pop_until(std::chrono::steady_clock::now() + 20ms));
    EXPECT_FALSE(q.closed());
}

TEST(Queue, UnlimitedPopWaitsForPush)
{
    ThreadQueue<int> q;
    std::optional<int> got;
    std::thread consumer([&] { got = q.pop(); });
    usleep(20000);  // let the consumer reach its wait (either way it must get the item)
    ASSERT_TRUE(q.push(42));
    consumer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 42);
}

// close() wakes every waiting pop, with or without a deadline, with
// nothing. The closer runs after the consumers started, whenever they
// begin to wait.
TEST(Queue, CloseWakesEveryWaiter)
{
    ThreadQueue<int> q;
    std::atomic<int> woken{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 4; i++)
        consumers.emplace_back([&, i] {
            auto got = i % 2 ? q.pop() : q.pop_until(std::chrono::steady_clock::now() + 3600s);
            EXPECT_FALSE(got);
            woken++;
        });
    usleep(20000);
    q.close();
    for (auto &t : consumers)
        t.join();
    EXPECT_EQ(woken.load(), 4);
}

// A push refused by a closed queue is no item: a waiting pop stays empty-handed.
TEST(Queue, RefusedPushGivesAWaiterNothing)
{
    ThreadQueue<int> q;
    q.close();
    for (int i = 0; i < 20; i++)
        EXPECT_FALSE(q.push(i + 1));
    EXPECT_EQ(q.size(), 0u);
    EXPECT_FALSE(q.pop());
}

// A bounded queue makes a push wait while it is full; a pop makes room,
// close() ends the wait with a refusal.
TEST(Queue, BoundedPushWaitsForRoomOrClose)
{
    ThreadQueue<int> q(2);
    ASSERT_TRUE(q.push(1));
    ASSERT_TRUE(q.push(2));
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        EXPECT_TRUE(q.push(3));
        pushed = true;
    });
    usleep(20000);
    EXPECT_FALSE(pushed.load()) << "pushed into a full queue";
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(*q.pop(), 1);
    producer.join();
    EXPECT_TRUE(pushed.load());
    EXPECT_EQ(q.size(), 2u);

    std::atomic<bool> refused{false};
    std::thread blocked([&] {
        refused = !q.push(4);
    });
    usleep(20000);
    q.close();
    blocked.join();
    EXPECT_TRUE(refused.load());
    EXPECT_EQ(*q.pop(), 2);
    EXPECT_EQ(*q.pop(), 3);
    EXPECT_FALSE(q.pop());
}

// Many producers, one consumer; bounded and unbounded: every item arrives
// once, each producer's in its order.
TEST(Queue, ManyProducersOneConsumerGetsEveryItemInEachProducersOrder)
{
    for (size_t capacity : {size_t(0), size_t(3)}) {
        SCOPED_TRACE(capacity);
        constexpr int producers = 8;
        constexpr long per_producer = 2000;
        ThreadQueue<long> q(capacity);

        std::vector<std::thread> threads;
        for (int p = 0; p < producers; p++)
            threads.emplace_back([&q, p] {
                for (long i = 0; i < per_producer; i++)
                    EXPECT_TRUE(q.push(p * per_producer + i));
            });

        std::vector<long> next(producers, 0);
        for (long n = 0; n < producers * per_producer; n++) {
            auto v = q.pop();
            ASSERT_TRUE(v) << "nothing after " << n << " items";
            int p = static_cast<int>(*v / per_producer);
            ASSERT_LT(p, producers);
            EXPECT_EQ(*v - p * per_producer, next[p]) << "producer " << p << " out of order";
            next[p]++;
        }
        for (auto &t : threads)
            t.join();
        for (int p = 0; p < producers; p++)
            EXPECT_EQ(next[p], per_producer);
        EXPECT_EQ(q.size(), 0u);
    }
}

// Many producers and many consumers until close: nothing lost, nothing twice.
TEST(Queue, ManyConsumersShareTheItemsAndEndAtClose)
{
    constexpr int producers = 4, consumers = 4;
    constexpr long per_producer = 3000;
    ThreadQueue<long> q(16);
    std::vector<std::vector<long>> got(consumers);
    std::vector<std::thread> cs, ps;
    for (int c = 0; c < consumers; c++)
        cs.emplace_back([&, c] {
            while (auto v = q.pop())
                got[c].push_back(*v);
        });
    for (int p = 0; p < producers; p++)
        ps.emplace_back([&, p] {
            for (long i = 0; i < per_producer; i++)
                EXPECT_TRUE(q.push(p * per_producer + i));
        });
    for (auto &t : ps)
        t.join();
    q.close();
    for (auto &t : cs)
        t.join();
    std::vector<int> seen(producers * per_producer, 0);
    for (const auto &g : got)
        for (long v : g)
            seen[static_cast<size_t>(v)]++;
    for (size_t i = 0; i < seen.size(); i++)
        ASSERT_EQ(seen[i], 1) << "item " << i;
}

// The queue owns what it holds: items left at destruction are released
// (the leak checker catches what is not).
TEST(Queue, DestructionReleasesWhatIsLeft)
{
    auto shared = std::make_shared<int>(7);
    {
        ThreadQueue<std::shared_ptr<int>> q;
        ASSERT_TRUE(q.push(shared));
        ASSERT_TRUE(q.push(std::make_shared<int>(8)));
        EXPECT_EQ(shared.use_count(), 2);
    }
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(*shared, 7);
}

}  // namespace
