/*
 * Runs tasks one at a time on a run loop: a queue either owns a Thread and posts to its loop, or
 * posts to a loop it was given. When the thread cannot start, the queue uses the main loop
 * instead. sync posts the task and blocks until it has run, unless the caller is already on that
 * loop.
 */
#include "platform/runloop/SerialQueue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/base/Lasting.h"

namespace plat {

SerialQueue::SerialQueue(std::string name, std::string_view without)
    : thread_(std::make_unique<Thread>(std::move(name))) {
    loop_ = &thread_->runLoop();
    // The unstarted thread_ stays owned, so hasOwnThread() reports false.
    if (!thread_->start(without)) loop_ = &RunLoop::main();
}

SerialQueue::SerialQueue(RunLoop& loop) : loop_(&loop) {}

SerialQueue::~SerialQueue() = default;

std::shared_ptr<SerialQueue> SerialQueue::lowPriority(std::string name) {
    auto queue = std::make_shared<SerialQueue>(std::move(name));
    // On the main loop the task would lower the main thread itself.
    if (!queue->hasOwnThread()) return queue;
    // On Linux a thread id names the thread.
    queue->async([] { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19); });
    return queue;
}

void SerialQueue::async(RunLoop::Task task) {
    loop_->post(std::move(task));
}

void SerialQueue::sync(const RunLoop::Task& task) {
    if (!task) return;
    // Posting and waiting from the loop's own thread would wait forever.
    if (loop_->isCurrent()) {
        task();
        return;
    }
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    loop_->post([&] {
        task();
        std::lock_guard<std::mutex> lock(m);
        finished = true;
        done.notify_one();
    });
    // Locals captured by reference stay valid because this frame waits until the task has set
    // finished.
    std::unique_lock<std::mutex> lock(m);
    done.wait(lock, [&] { return finished; });
}

SerialQueue& mainQueue() {
    static Lasting<SerialQueue> queue(RunLoop::main());
    return *queue;
}

}  // namespace plat
