/*
 * Holds one tracker's parameters in a model over the dispatcher's data store and turns each send
 * into a queued hit. The public set, get and send record a usage code and then call the ruv_
 * variants, which do the work under the tracker's recursive lock. A send checks the hit type,
 * spends a credit from a token bucket, stamps the usage sequence and copies the model with the
 * send's parameters over it. Times are kept in seconds since the 2001 reference date.
 */
#include "analytics/RUVTrackerImpl.h"

#include "analytics/base/RUVFields.h"
#include "analytics/base/RUVWorker.h"
#include "platform/base/Clock.h"

namespace {

// Seconds from 1970 to the reference date, 1 January 2001 UTC.
constexpr double kReferenceDateSeconds = 978307200.0;

// A clock reading of 978307260 gives 60.
double nowSinceReferenceDate() {
    return plat::Clock::shared().nowSeconds() - kReferenceDateSeconds;
}

}  // namespace

std::shared_ptr<RUVTrackerImpl> RUVTrackerImpl::trackerWithDispatcher(
    std::shared_ptr<RUVDispatchSender> dispatcher, const std::string& name) {
    // The constructor dereferences the dispatcher to reach its data store, so a null one is
    // refused here.
    if (!dispatcher) {
        RUV_LOG(RUVLogLevel::Error, "initialization failed: dispatcher is required.");
        return nullptr;
    }
    return std::make_shared<RUVTrackerImpl>(std::move(dispatcher), name);
}

// model_ is declared after dispatcher_, so dispatcher_ has already been moved in when model_ reads
// its data store.
RUVTrackerImpl::RUVTrackerImpl(std::shared_ptr<RUVDispatchSender> dispatcher, std::string name)
    : name_(std::move(name)), dispatcher_(std::move(dispatcher)), model_(dispatcher_->dataStore()) {}

void RUVTrackerImpl::set(const std::string& key, const RUVHitValue& value) {
    usageTracker_.trackActionOnInstance("set:value:");
    ruv_set(key, value);
}

std::optional<std::string> RUVTrackerImpl::get(const std::string& key) {
    usageTracker_.trackActionOnInstance("get:");
    return ruv_get(key);
}

void RUVTrackerImpl::send(const RUVHitRecord& parameters) {
    usageTracker_.trackActionOnInstance("send:");
    ruv_send(parameters);
}

void RUVTrackerImpl::ruv_set(const std::string& key, const RUVHitValue& value) {
    std::lock_guard lock(mutex_);
    model_.setObject(value, key);
}

void RUVTrackerImpl::ruv_set(const RUVHitRecord& parameters) {
    for (const auto& [key, value] : parameters) ruv_set(key, value);
}

std::optional<std::string> RUVTrackerImpl::ruv_get(const std::string& key) {
    std::optional<RUVTrackerModel> copy;
    {
        std::lock_guard lock(mutex_);
        // A stored parameter is answered under the lock; only keys with no stored value are
        // computed from the copy.
        if (auto it = model_.parameters().find(key); it != model_.parameters().end()) return it->second;
        copy = model_;
    }
    // Computed values ("&cid", "&_crc") wait for the worker, which may itself be waiting for this tracker
    // (a campaign hit goes through send): they are read outside the lock.
    auto value = copy->objectForKey(key);
    if (!value) return std::nullopt;
    return *value;
}

bool RUVTrackerImpl::allowIDFACollection() const {
    std::lock_guard lock(mutex_);
    return allowIDFACollection_;
}

void RUVTrackerImpl::setAllowIDFACollection(bool allow) {
    std::lock_guard lock(mutex_);
    allowIDFACollection_ = allow;
    model_.setAllowIDFACollection(allow);
}

bool RUVTrackerImpl::shouldRateLimit() {
    std::lock_guard lock(mutex_);
    const double now = nowSinceReferenceDate();
    // Refill only after a first track and only when time has moved forward. For example, 4 credits
    // and 10 s since the last track give 4 + 10 × 0.5 = 9, never more than 60. The bucket starts
    // full at 60.
    if (lastTrackTime_ != 0 && trackingCredits_ < kMaxTrackingCredits && now - lastTrackTime_ > 0) {
        trackingCredits_ += (now - lastTrackTime_) * kCreditsPerSecond;
        if (trackingCredits_ > kMaxTrackingCredits) trackingCredits_ = kMaxTrackingCredits;
    }
    lastTrackTime_ = now;
    // A full bucket allows 60 hits in a burst and then about one every 2 s.
    if (trackingCredits_ >= 1.0) {
        trackingCredits_ -= 1.0;
        return false;
    }
    return true;
}

void RUVTrackerImpl::ruv_send(const RUVHitRecord& parameters) {
    auto type = parameters.find(RUVFieldHitType);
    // A type counts only when it is present, not null and not empty. Anything else is logged, but
    // the hit still goes on.
    const bool hasType = type != parameters.end() && type->second && !type->second->empty();
    if (!hasType) RUV_LOG(RUVLogLevel::Warning, "Bad or missing hit type.");

    std::shared_ptr<RUVDispatchSender> dispatcher;
    std::optional<RUVTrackerModel> hit;
    {
        std::lock_guard lock(mutex_);
        // Transaction and item hits skip the bucket and spend no credit. shouldRateLimit takes the
        // same recursive lock again.
        const bool unlimited = hasType && (*type->second == "transaction" || *type->second == "item");
        if (!unlimited && shouldRateLimit()) {
            RUV_LOG(RUVLogLevel::Info, "Excessive tracking detected and throttled.");
            return;
        }
        // A hit without a type of its own takes the tracker's; without either it counts as a screen view.
        std::optional<RUVHitValue> hitType;
        // A type given in the parameters wins even when it is null or empty. The tracker's own
        // type is used only when the key is absent.
        if (type != parameters.end()) {
            hitType = type->second;
        } else {
            hitType = model_.objectForKey(RUVFieldHitType);
        }
        if (!hitType || (*hitType && (**hitType == "appview" || **hitType == "screenview")))
            RUVTrackerModel::willSendScreenView();
        // The usage sequence is written into the model itself, so it also stays in the tracker's
        // parameters.
        model_.setObject(RUVUsageTracker::getUsageSequence(), RUVFieldUsage);
        // The hit is a separate model, so later set calls do not change what was queued.
        hit = model_.copyWithOverride(parameters);
        dispatcher = dispatcher_;
    }
    // Handed over after the lock: without the worker the hand-over runs work queued by other threads,
    // which may send through this tracker (a campaign hit goes through the facade).
    dispatcher->queueModel(*hit);
}

std::shared_ptr<RUVDispatchSender> RUVTrackerImpl::dispatcher() const {
    std::lock_guard lock(mutex_);
    return dispatcher_;
}

void RUVTrackerImpl::setDispatcher(std::shared_ptr<RUVDispatchSender> dispatcher) {
    std::lock_guard lock(mutex_);
    dispatcher_ = std::move(dispatcher);
}

RUVTrackerModel RUVTrackerImpl::model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

void RUVTrackerImpl::setModel(RUVTrackerModel model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

double RUVTrackerImpl::trackingCredits() const {
    std::lock_guard lock(mutex_);
    return trackingCredits_;
}

void RUVTrackerImpl::setTrackingCredits(double credits) {
    std::lock_guard lock(mutex_);
    trackingCredits_ = credits;
}

double RUVTrackerImpl::lastTrackTime() const {
    std::lock_guard lock(mutex_);
    return lastTrackTime_;
}

void RUVTrackerImpl::setLastTrackTime(double secondsSinceReferenceDate) {
    std::lock_guard lock(mutex_);
    lastTrackTime_ = secondsSinceReferenceDate;
}
