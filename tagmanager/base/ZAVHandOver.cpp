/*
 * Holds back work handed over on a thread while a ZAVHandOverScope is open there. A thread_local
 * depth counts nested scopes, afterLocks queues tasks while it is above zero, and the outermost
 * scope's destructor runs the queue in the order it was filled.
 */
#include "tagmanager/base/ZAVHandOver.h"

#include <exception>
#include <utility>
#include <vector>

#include "tagmanager/base/ZAVLog.h"

namespace {

// Per thread, so one thread's open scopes never hold back another's hand-overs.
struct Deferred {
    int depth = 0;
    std::vector<ZAVHandOver::Task> waiting;
};

thread_local Deferred tDeferred;

}  // namespace

void ZAVHandOver::afterLocks(Task handOver) {
    if (!handOver) return;
    if (tDeferred.depth > 0) {
        tDeferred.waiting.push_back(std::move(handOver));
        return;
    }
    handOver();
}

bool ZAVHandOver::deferring() {
    return tDeferred.depth > 0;
}

ZAVHandOverScope::ZAVHandOverScope() {
    ++tDeferred.depth;
}

ZAVHandOverScope::~ZAVHandOverScope() {
    // Only the outermost scope drains; inner ones just unwind the count.
    if (--tDeferred.depth > 0) return;
    // A scope ending by an exception hands over what was made before it, too.
    while (!tDeferred.waiting.empty()) {
        // Taken out before running, so a task that opens its own scope drains an empty list rather
        // than rerunning these.
        auto waiting = std::exchange(tDeferred.waiting, {});
        for (auto& handOver : waiting) {
            try {
                handOver();
            } catch (const std::exception& e) {
                ZAVLog::error(std::string("A hand-over to a worker failed: ") + e.what());
            } catch (...) {
                ZAVLog::error("A hand-over to a worker failed");
            }
        }
    }
}
