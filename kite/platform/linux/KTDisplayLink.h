#pragma once
// The frame source: the screen refreshes 60 times a second and each scheduled link calls its target once
// every `frameInterval` refreshes. One timer on the run loop the links are added to is set for the next
// refresh at which a target is due, so the loop sleeps through the others. On a virtual clock the
// refreshes come exactly as fast as the clock is advanced.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runloop/RunLoop.h"

namespace kite {

class KTDisplayLink : public std::enable_shared_from_this<KTDisplayLink> {
  public:
    static constexpr double kRefreshRate = 60.0;

    static std::shared_ptr<KTDisplayLink> displayLinkWithTarget(std::function<void()> target);
    ~KTDisplayLink();

    // Refreshes per call of the target; values below 1 mean every refresh.
    void setFrameInterval(int interval);
    int frameInterval() const { return frameInterval_; }
    void addToRunLoop(plat::RunLoop& loop);
    // Stops the calls for good (also from inside the target).
    void invalidate();
    bool isScheduled() const { return scheduled_; }

    // How many links are scheduled right now.
    static size_t scheduledCount();
    // Steady time (Clock::monotonicMicros) of the next refresh; -1 while no link is scheduled.
    static int64_t nextRefreshMicros();
    static uint64_t refreshCount();
    // A screen that is not shown (a minimised window) does not refresh: no target is called and nothing
    // wakes the loop until it is shown again. Shown from the start.
    static void setScreenShown(bool shown);
    static bool screenShown();

  private:
    KTDisplayLink() = default;
    static void refresh();
    static void schedule();

    std::function<void()> target_;
    int frameInterval_ = 1;
    int refreshesSinceCall_ = 0;
    bool scheduled_ = false;
};

}  // namespace kite
