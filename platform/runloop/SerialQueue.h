#pragma once
// Tasks that run one at a time in the order they were added: either on a worker thread of the queue's
// own, or on an existing run loop (mainQueue() is the main run loop).
#include <memory>
#include <string>
#include <string_view>

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace plat {

class SerialQueue {
  public:
    // A queue with its own worker thread of that name, at the priority of the thread that makes it. Where
    // the system refuses the thread (logged in one line, with `without`), its tasks run on the main run
    // loop instead.
    explicit SerialQueue(std::string name, std::string_view without = "its tasks run on the main thread");
    // A queue that runs its tasks on `loop` (which must outlive the queue).
    explicit SerialQueue(RunLoop& loop);
    // A queue of its own thread at the lowest priority, for work that must not take a core from the
    // frame (writing files): sharing a core, it runs while the main thread waits.
    static std::shared_ptr<SerialQueue> lowPriority(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(RunLoop::Task task);
    // Runs `task` and waits for it. On the queue's own thread it runs at once; from elsewhere the
    // queue's loop must be running, or this waits forever.
    void sync(const RunLoop::Task& task);
    bool isCurrent() const { return loop_->isCurrent(); }
    // Whether its tasks run on a thread of its own (false for a queue over a given loop, and for one whose
    // thread the system refused).
    bool hasOwnThread() const { return thread_ && thread_->isStarted(); }
    RunLoop& runLoop() { return *loop_; }

  private:
    std::unique_ptr<Thread> thread_;
    RunLoop* loop_;
};

// The queue of the main run loop.
SerialQueue& mainQueue();

}  // namespace plat
