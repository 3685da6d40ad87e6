#include "platform/runloop/StandInQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What ran, in order, and on which thread.
struct Ran {
    std::mutex mutex;
    std::vector<std::pair<char, std::thread::id>> tasks;
    plat::StandInQueue::Task note(char name) {
        return [this, name] {
            std::lock_guard lock(mutex);
            tasks.emplace_back(name, std::this_thread::get_id());
        };
    }
    std::string names() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& task : tasks) out += task.first;
        return out;
    }
};

// Waits until `n` tasks wait in `queue` behind the one that runs.
void untilWaiting(const plat::StandInQueue& queue, size_t n) {
    while (queue.waiting() < n) std::this_thread::yield();
}

}  // namespace

// Two callers hand work in while a third runs its own: each piece runs once, in the order handed in, and
// a call returns once its own piece has run (with what that piece handed in, after it).
TEST(StandInQueue, WorkRunsOnceInOrderAndIsDoneWhenItsCallReturns) {
    plat::StandInQueue queue;
    Ran ran;
    std::atomic<bool> release{false};
    std::thread a([&] {
        queue.post([&] {
            ran.note('a')();
            while (!release.load()) std::this_thread::yield();
            queue.post(ran.note('n'));  // handed in from inside: behind what waits, before the call returns
        });
        EXPECT_EQ(ran.names(), "abcn");
    });
    while (ran.names().empty()) std::this_thread::yield();
    std::thread b([&] {
        queue.post(ran.note('b'));
        EXPECT_NE(ran.names().find('b'), std::string::npos);
    });
    untilWaiting(queue, 1);
    std::thread c([&] {
        queue.sync(ran.note('c'));
        EXPECT_NE(ran.names().find('c'), std::string::npos);
    });
    untilWaiting(queue, 2);
    release = true;
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(ran.names(), "abcn");
    EXPECT_FALSE(queue.busy());
}

// A caller runs the work waiting ahead of its own, then stops: what another thread handed in after its own
// runs on that thread, so no caller becomes the worker of every other.
TEST(StandInQueue, ACallerRunsNoWorkHandedInAfterItsOwn) {
    plat::StandInQueue queue;
    Ran ran;
    std::thread b;
    std::thread a([&] {
        queue.post([&] {
            b = std::thread([&] { queue.post(ran.note('b')); });
            untilWaiting(queue, 1);
        });
    });
    a.join();
    const auto bId = b.get_id();
    b.join();
    ASSERT_EQ(ran.names(), "b");
    EXPECT_EQ(ran.tasks[0].second, bId);
}

// Work run in one queue's place that waits on another queue, whose work waits on the first: the caller
// runs the first queue's work already, so the inner wait runs its task at once, as on that queue's worker.
TEST(StandInQueue, AWaitOnTheQueueTheCallerRunsRunsAtOnce) {
    plat::StandInQueue first, second;
    bool inner = false;
    bool innerBeforeReturn = false;
    first.sync([&] {
        second.sync([&] { first.sync([&] { inner = true; }); });
        innerBeforeReturn = inner;
    });
    EXPECT_TRUE(innerBeforeReturn);
    EXPECT_FALSE(first.busy());
    EXPECT_FALSE(second.busy());
}
