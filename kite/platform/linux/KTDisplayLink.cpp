#include "kite/platform/linux/KTDisplayLink.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Clock.h"
#include "platform/base/Lasting.h"

namespace kite {
namespace {

struct Display {
    plat::RunLoop* loop = nullptr;
    plat::RunLoop::TimerId timer = 0;
    int64_t origin = 0;  // steady time of refresh 0: refresh n is due at origin + n / 60 s
    uint64_t shown = 0;  // the last refresh that ran
    uint64_t armed = 0;  // the refresh the timer is set for
    bool screenShown = true;
    uint64_t refreshes = 0;
    std::vector<std::weak_ptr<KTDisplayLink>> links;
    std::vector<std::shared_ptr<KTDisplayLink>> scratch;  // reused every refresh
};

// Links may still be invalidated by other objects torn down at process exit.
Display& display() {
    static plat::Lasting<Display> d;
    return *d;
}

int64_t refreshMicros(const Display& d, uint64_t n) {
    return d.origin + std::llround(static_cast<double>(n) * 1e6 / KTDisplayLink::kRefreshRate);
}

void disarm(Display& d) {
    if (d.loop && d.timer) d.loop->cancelTimer(d.timer);
    d.timer = 0;
}

void stopIfIdle() {
    Display& d = display();
    d.links.erase(std::remove_if(d.links.begin(), d.links.end(),
                                 [](const auto& weak) {
                                     auto link = weak.lock();
                                     return !link || !link->isScheduled();
                                 }),
                  d.links.end());
    if (d.links.empty() && d.loop) {
        disarm(d);
        d.loop = nullptr;
    }
}

}  // namespace

std::shared_ptr<KTDisplayLink> KTDisplayLink::displayLinkWithTarget(std::function<void()> target) {
    std::shared_ptr<KTDisplayLink> link(new KTDisplayLink());
    link->target_ = std::move(target);
    return link;
}

KTDisplayLink::~KTDisplayLink() {
    scheduled_ = false;
}

void KTDisplayLink::setFrameInterval(int interval) {
    frameInterval_ = std::max(1, interval);
    if (scheduled_) schedule();
}

void KTDisplayLink::addToRunLoop(plat::RunLoop& loop) {
    if (scheduled_) return;
    Display& d = display();
    scheduled_ = true;
    refreshesSinceCall_ = 0;
    d.links.push_back(weak_from_this());
    if (!d.loop) {
        d.loop = &loop;
        d.origin = plat::Clock::shared().monotonicMicros();
        d.shown = 0;
    }
    schedule();
}

void KTDisplayLink::invalidate() {
    if (!scheduled_) return;
    scheduled_ = false;
    target_ = nullptr;
    stopIfIdle();
}

void KTDisplayLink::schedule() {
    Display& d = display();
    if (!d.loop || !d.screenShown) return;
    // The timer wakes the loop only at a refresh where some link's target is due: the refreshes between
    // (all of them while the director runs at a few frames a second) are counted, not waited for.
    int64_t wait = -1;
    for (const auto& weak : d.links)
        if (auto link = weak.lock(); link && link->scheduled_) {
            const int64_t left = std::max(1, link->frameInterval_ - link->refreshesSinceCall_);
            wait = wait < 0 ? left : std::min(wait, left);
        }
    if (wait < 0) return;
    const uint64_t next = d.shown + static_cast<uint64_t>(wait);
    if (d.timer && d.armed == next) return;
    disarm(d);
    d.armed = next;
    const int64_t delay = refreshMicros(d, next) - plat::Clock::shared().monotonicMicros();
    d.timer = d.loop->addTimer(static_cast<double>(std::max<int64_t>(0, delay)) / 1e6, [] { refresh(); });
}

void KTDisplayLink::refresh() {
    Display& d = display();
    d.timer = 0;  // it fired once and is gone
    // The refresh it was set for, or a later one when the loop woke late: the missed ones are skipped.
    const int64_t now = plat::Clock::shared().monotonicMicros();
    uint64_t n = std::max(d.armed, d.shown + 1);
    while (refreshMicros(d, n + 1) <= now) ++n;
    const auto passed = static_cast<int>(std::min<uint64_t>(n - d.shown, 1u << 30));
    d.shown = n;
    ++d.refreshes;
    d.scratch.clear();
    for (const auto& weak : d.links)
        if (auto link = weak.lock()) d.scratch.push_back(std::move(link));
    for (const auto& link : d.scratch) {
        // A target may invalidate this link or others; those are skipped from then on.
        if (!link->scheduled_) continue;
        link->refreshesSinceCall_ = std::min(link->frameInterval_, link->refreshesSinceCall_ + passed);
        if (link->refreshesSinceCall_ < link->frameInterval_) continue;
        link->refreshesSinceCall_ = 0;
        auto target = link->target_;  // the target may invalidate (and so clear) itself while running
        if (target) target();
    }
    d.scratch.clear();
    stopIfIdle();
    schedule();
}

void KTDisplayLink::setScreenShown(bool shown) {
    Display& d = display();
    if (d.screenShown == shown) return;
    d.screenShown = shown;
    if (!shown) {
        disarm(d);
        return;
    }
    // Back on the grid of refreshes at the first one still to come; those missed meanwhile count as none.
    if (!d.loop) return;
    const int64_t now = plat::Clock::shared().monotonicMicros();
    while (refreshMicros(d, d.shown + 1) <= now) ++d.shown;
    schedule();
}

bool KTDisplayLink::screenShown() {
    return display().screenShown;
}

size_t KTDisplayLink::scheduledCount() {
    stopIfIdle();
    return display().links.size();
}

int64_t KTDisplayLink::nextRefreshMicros() {
    Display& d = display();
    if (!d.loop || !d.timer) return -1;
    // Refreshes that no target needs pass without the timer; the one it is set for is the last of them.
    const int64_t now = plat::Clock::shared().monotonicMicros();
    uint64_t n = d.shown + 1;
    while (n < d.armed && refreshMicros(d, n) <= now) ++n;
    return refreshMicros(d, n);
}

uint64_t KTDisplayLink::refreshCount() {
    return display().refreshes;
}

}  // namespace kite
