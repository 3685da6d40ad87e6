#pragma once
// The work of a worker whose thread the system refused, run by the threads that hand it in, each in its
// turn. One rule for every such worker:
// - what is handed in runs once, in the order handed in;
// - a call that hands work in returns once that work has run: its caller runs the work waiting ahead of
//   its own, then its own, unless another caller runs the queue now; then it waits for that caller, which
//   runs it, or takes over where that caller stops;
// - a caller runs no work handed in after its own by other threads: once its own is done (with what that
//   work handed in on its thread, which runs after it, as on a worker), it stops and the next waiting
//   caller goes on. So no thread, the main one neither, becomes the worker of the whole app.
// A thread that holds a lock another caller's work may take must let go of it before it hands work in.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/runloop/RunLoop.h"

namespace plat {

class StandInQueue {
  public:
    using Task = RunLoop::Task;

    StandInQueue() = default;
    StandInQueue(const StandInQueue&) = delete;
    StandInQueue& operator=(const StandInQueue&) = delete;

    // Hands `task` in and returns once it has run (see above). From inside this queue's work on the calling
    // thread it runs after the work being run, before the call that runs it returns.
    void post(Task task);
    // The same, but from inside this queue's work it runs at once, as on the worker itself.
    void sync(const Task& task);
    // Whether the calling thread runs this queue's work now.
    bool isCurrent() const;
    // Whether work waits or runs.
    bool busy() const;
    // How many tasks wait to run.
    size_t waiting() const;
    // Waits, at most `bound`, until what was handed in before has run; true when it has (at once from
    // inside this queue's work, which runs nothing here).
    bool waitUntilIdle(std::chrono::milliseconds bound = std::chrono::milliseconds::max());

  private:
    struct Item {
        Task task;
        uint64_t ticket;
    };
    void hand(Task task, bool inline_);
    // Runs the items up to `runnerLast_`; the caller has become the runner, under `lock`.
    void runUpToOwn(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> pending_;
    // Tickets are handed out in order; ticket k has run once `finished_` >= k.
    uint64_t issued_ = 0;
    uint64_t finished_ = 0;
    // The caller running the work now, and the last ticket it runs before it stops.
    std::thread::id runner_;
    uint64_t runnerLast_ = 0;
};

}  // namespace plat
