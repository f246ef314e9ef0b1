// Thread queues: order, freezing, waiting pops and many producers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <unistd.h>
#include <vector>

#include "util/thread_queue.h"

namespace {

void *item(intptr_t v)
{
    return reinterpret_cast<void *>(v);
}

timespec past_deadline()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec -= 10;
    return ts;
}

struct QueueTest : ::testing::Test {
    thread_queue *tq = tq_new();
    void TearDown() override { tq_free(tq); }
};

TEST_F(QueueTest, ItemsComeOutInPushOrderNullIncluded)
{
    ASSERT_NE(tq, nullptr);
    const std::vector<void *> pushed = {item(1), nullptr, item(2), nullptr, item(3)};
    for (void *p : pushed)
        ASSERT_TRUE(tq_push(tq, p));
    timespec past = past_deadline();
    for (void *p : pushed)
        EXPECT_EQ(tq_pop(tq, &past), p);  // a queued item needs no wait
    EXPECT_EQ(tq->head, nullptr);
    EXPECT_EQ(tq->tail, nullptr);
}

TEST_F(QueueTest, FrozenQueueRefusesPushesKeepsItemsAndThawReopens)
{
    ASSERT_TRUE(tq_push(tq, item(1)));
    tq_freeze(tq);
    EXPECT_FALSE(tq_push(tq, item(2)));
    EXPECT_FALSE(tq_push(tq, nullptr));

    timespec past = past_deadline();
    EXPECT_EQ(tq_pop(tq, &past), item(1));  // pushed before the freeze
    EXPECT_EQ(tq_pop(tq, &past), nullptr);  // the refused items never arrived
    EXPECT_EQ(tq->head, nullptr);

    tq_thaw(tq);
    EXPECT_TRUE(tq_push(tq, item(3)));
    EXPECT_EQ(tq_pop(tq, &past), item(3));
}

TEST_F(QueueTest, DeadlinePopOnEmptyQueueReturnsNull)
{
    timespec past = past_deadline();
    EXPECT_EQ(tq_pop(tq, &past), nullptr);

    timespec soon;
    clock_gettime(CLOCK_REALTIME, &soon);
    soon.tv_nsec += 20 * 1000 * 1000;
    if (soon.tv_nsec >= 1000000000) {
        soon.tv_sec++;
        soon.tv_nsec -= 1000000000;
    }
    EXPECT_EQ(tq_pop(tq, &soon), nullptr);
}

TEST_F(QueueTest, UnlimitedPopWaitsForPush)
{
    std::atomic<void *> got{nullptr};
    std::thread consumer([&] { got = tq_pop(tq, nullptr); });
    usleep(20000);  // let the consumer reach its wait (either way it must get the item)
    ASSERT_TRUE(tq_push(tq, item(42)));
    consumer.join();
    EXPECT_EQ(got.load(), item(42));
}

// A freeze or thaw wakes a waiting pop with null. The waker repeats until
// the pop returns, so it does not matter when the consumer began waiting.
TEST_F(QueueTest, FreezeAndThawWakeWaiterWithNull)
{
    for (void (*wake)(thread_queue *) : {tq_freeze, tq_thaw}) {
        std::atomic<bool> done{false};
        void *got = item(1);
        std::thread consumer([&] {
            got = tq_pop(tq, nullptr);
            done = true;
        });
        while (!done) {
            wake(tq);
            usleep(1000);
        }
        consumer.join();
        EXPECT_EQ(got, nullptr);
    }
}

// A push refused by a frozen queue is no reason to end a waiting pop; the
// pop waits on until the thaw.
TEST_F(QueueTest, RefusedPushDoesNotEndWaitingPop)
{
    tq_freeze(tq);
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        tq_pop(tq, nullptr);
        done = true;
    });
    for (int i = 0; i < 20; i++) {
        EXPECT_FALSE(tq_push(tq, item(i + 1)));
        usleep(1000);
    }
    EXPECT_FALSE(done.load());
    while (!done) {
        tq_thaw(tq);
        usleep(1000);
    }
    consumer.join();
}

TEST(QueueManyProducers, OneConsumerGetsEveryItemInEachProducersOrder)
{
    constexpr int producers = 8;
    constexpr intptr_t per_producer = 2000;
    thread_queue *tq = tq_new();
    ASSERT_NE(tq, nullptr);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++)
        threads.emplace_back([tq, p] {
            for (intptr_t i = 0; i < per_producer; i++)
                EXPECT_TRUE(tq_push(tq, item(1 + p * per_producer + i)));
        });

    std::vector<intptr_t> next(producers, 0);
    for (intptr_t n = 0; n < producers * per_producer; n++) {
        intptr_t v = reinterpret_cast<intptr_t>(tq_pop(tq, nullptr));
        ASSERT_GT(v, 0) << "null after " << n << " items";
        int p = static_cast<int>((v - 1) / per_producer);
        ASSERT_LT(p, producers);
        EXPECT_EQ(v - 1 - p * per_producer, next[p]) << "producer " << p << " out of order";
        next[p]++;
    }
    for (auto &t : threads)
        t.join();
    for (int p = 0; p < producers; p++)
        EXPECT_EQ(next[p], per_producer);
    tq_free(tq);
}

TEST(QueueFree, ReleasesEntriesButNotItemsAndIgnoresNull)
{
    tq_free(nullptr);
    thread_queue *tq = tq_new();
    ASSERT_NE(tq, nullptr);
    int *owned = new int(7);
    ASSERT_TRUE(tq_push(tq, owned));
    ASSERT_TRUE(tq_push(tq, nullptr));
    tq_free(tq);  // the leak checker catches entries left behind
    EXPECT_EQ(*owned, 7);
    delete owned;
}

}  // namespace
