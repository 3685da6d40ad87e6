/*
 * Lets the threads that hand tasks in run them themselves. Each hand-in takes a ticket and joins
 * pending_. The first caller that finds no runner_ becomes the runner and runs tasks up to
 * runnerLast_, then steps down. Other callers sleep on changed_ until finished_ reaches their
 * ticket or the runner slot frees up.
 */
#include "platform/runloop/StandInQueue.h"

#include <utility>

namespace plat {

void StandInQueue::post(Task task) {
    hand(std::move(task), false);
}

void StandInQueue::sync(const Task& task) {
    hand(task, true);
}

void StandInQueue::hand(Task task, bool inline_) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (runner_ == me) {
        // From inside the work this caller runs: at once, or behind it, as on the worker.
        if (inline_) {
            lock.unlock();
            if (task) task();
            return;
        }
        // runnerLast_ moves to this ticket, so the runner also runs this task, and anything handed
        // in before it, before stepping down.
        pending_.push_back({std::move(task), ++issued_});
        runnerLast_ = issued_;
        return;
    }
    const uint64_t ticket = ++issued_;
    pending_.push_back({std::move(task), ticket});
    for (;;) {
        if (finished_ >= ticket) return;
        // No one runs the queue, so this caller takes over from the front of pending_ through its
        // own ticket; that can include tasks of callers still waiting.
        if (runner_ == std::thread::id()) {
            runner_ = me;
            runnerLast_ = ticket;
            runUpToOwn(lock);
            return;
        }
        // A finished task or a runner stepping down wakes this; the loop then rechecks both
        // conditions.
        changed_.wait(lock);
    }
}

void StandInQueue::runUpToOwn(std::unique_lock<std::mutex>& lock) {
    // However a task ends (one that throws too), it counts as run and the queue goes to the next caller.
    struct StepDown {
        StandInQueue& queue;
        std::unique_lock<std::mutex>& lock;
        ~StepDown() {
            if (!lock.owns_lock()) lock.lock();
            queue.runner_ = std::thread::id();
            queue.changed_.notify_all();
        }
    } stepDown{*this, lock};
    // Items are pushed and popped in ticket order, so after k tasks have run finished_ is k and
    // the front holds ticket k + 1.
    while (finished_ < runnerLast_) {
        Item item = std::move(pending_.front());
        pending_.pop_front();
        // Unlocked while the task runs, so other threads can hand work in and a task posting from
        // this thread does not block on the mutex.
        lock.unlock();
        struct Finish {
            StandInQueue& queue;
            std::unique_lock<std::mutex>& lock;
            ~Finish() {
                lock.lock();
                ++queue.finished_;
                // A caller whose work this was returns now.
                queue.changed_.notify_all();
            }
        } finish{*this, lock};
        if (item.task) item.task();
    }
}

bool StandInQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return runner_ == std::this_thread::get_id();
}

bool StandInQueue::busy() const {
    std::lock_guard lock(mutex_);
    return runner_ != std::thread::id() || finished_ < issued_;
}

size_t StandInQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

bool StandInQueue::waitUntilIdle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // Inside this queue's work, waiting for earlier tickets would wait on itself.
    if (runner_ == std::this_thread::get_id()) return true;
    const uint64_t upTo = issued_;
    auto done = [&] { return finished_ >= upTo; };
    if (bound == std::chrono::milliseconds::max()) {
        changed_.wait(lock, done);
        return true;
    }
    return changed_.wait_for(lock, bound, done);
}

}  // namespace plat
