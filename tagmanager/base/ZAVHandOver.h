#pragma once
// Work for a worker (ZAVThread, ZAVAsync, a data-layer store's queue, the analytics SDK's worker) is never
// handed over while the handing thread holds one of the tag manager's locks: without its thread, a worker's
// work runs on the threads that hand it in, one at a time, so a thread holding a lock could run another
// thread's work that takes that lock, or wait for a thread whose work waits for the lock. Code that takes
// such a lock and may hand work over underneath opens a ZAVHandOverScope before it takes the lock: what the
// thread hands over meanwhile waits until its outermost scope ends, after the locks are let go, and is then
// handed over in the order it was made. What the locks decide (an order, a choice) is settled under them.
#include <functional>

class ZAVHandOver {
  public:
    using Task = std::function<void()>;
    ZAVHandOver() = delete;

    // Runs `handOver` now, or, while a scope is open on this thread, as its outermost scope ends.
    static void afterLocks(Task handOver);
    // Whether a scope is open on this thread.
    static bool deferring();
};

class ZAVHandOverScope {
  public:
    ZAVHandOverScope();
    // The outermost scope hands over what waits (a hand-over that fails is logged; the others still go).
    ~ZAVHandOverScope();
    ZAVHandOverScope(const ZAVHandOverScope&) = delete;
    ZAVHandOverScope& operator=(const ZAVHandOverScope&) = delete;
};
