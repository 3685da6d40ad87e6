/*
 * Keeps one process-wide analytics instance that owns the batching dispatcher, the named trackers
 * and the opt-out, dry-run and logger settings. sharedInstance or create publishes the instance
 * under a recursive class lock and then starts it, which makes the dispatcher lazily through
 * dispatcher() and createDispatcher(). Trackers are made by a replaceable factory, keyed by
 * trimmed name and handed the dispatcher, and the dispatcher's facade routes hits back through the
 * shared instance's trackers. mutex_ guards the instance's fields, but calls that hand work to the
 * worker run outside it, since worker work may ask for that lock; objects let go are released
 * after the lock for the same reason.
 */
#include "analytics/RUV.h"

#include <vector>

#include "analytics/RUVTrackerImpl.h"
#include "analytics/RUVUncaughtExceptionHandler.h"
#include "analytics/base/RUVFields.h"
#include "analytics/base/RUVStringUtil.h"
#include "analytics/base/RUVUsageTracker.h"
#include "analytics/store/RUVDataStore.h"
#include "platform/base/Clock.h"
#include "platform/base/Lasting.h"
#include "platform/storage/UserDefaults.h"

namespace {

// Recursive, so a thread that holds it while publishing may take it again.
std::recursive_mutex& classLock() {
    static std::recursive_mutex m;
    return m;
}

// The published instance; read and replaced only under classLock.
std::shared_ptr<RUV>& sharedSlot() {
    static plat::Lasting<std::shared_ptr<RUV>> slot;
    return *slot;
}

}  // namespace

// The default connection factory: each connection is made with the shared worker queue, and dry
// run is switched on the connection type as a whole.
RUVURLConnectionClass RUVURLConnectionClass::standard() {
    return RUVURLConnectionClass{
        [](const plat::URLRequest& request, RUVURLConnection::CompletionHandler handler) {
            return RUVURLConnection::create(request, std::move(handler), &RUV::workerQueue());
        },
        [](bool dryRun) { RUVURLConnection::setDryRun(dryRun); }};
}

// ---- class operations ------------------------------------------------------------------------------

std::shared_ptr<RUV> RUV::sharedInstance() {
    std::shared_ptr<RUV> made;
    {
        std::lock_guard lock(classLock());
        // An existing instance is returned as it is; start runs only for an instance made here,
        // and only after the class lock is dropped.
        if (sharedSlot()) return sharedSlot();
        made = publish();
    }
    made->start();
    return made;
}

std::shared_ptr<RUV> RUV::create() {
    std::shared_ptr<RUV> made;
    {
        std::lock_guard lock(classLock());
        // Unlike sharedInstance, this gives null when an instance already exists; an instance made
        // here also becomes the shared one.
        if (sharedSlot()) return nullptr;
        made = publish();
    }
    made->start();
    return made;
}

std::shared_ptr<RUV> RUV::publish() {
    std::shared_ptr<RUV> instance(new RUV());
    instance->trackerImplClass_ = [](std::shared_ptr<RUVDispatchSender> dispatcher, const std::string& name) {
        return RUVTrackerImpl::trackerWithDispatcher(std::move(dispatcher), name);
    };
    instance->urlConnectionClass_ = RUVURLConnectionClass::standard();
    // The first set-up's time is there before anyone can send through the instance: a hit's campaign check
    // reads it.
    auto defaults = plat::UserDefaults::standard();
    // Written only once: later publishes, including those after resetSharedInstance, keep the
    // first stored time.
    if (!defaults->objectForKey(kFirstInitTimeStampKey)) {
        defaults->setObject(plat::Value(plat::Value::Date{plat::Clock::shared().nowSeconds()}),
                            kFirstInitTimeStampKey);
        defaults->synchronize();
    }
    // Published before its start: the start may ask for the shared instance.
    sharedSlot() = instance;
    return instance;
}

void RUV::resetSharedInstance() {
    std::shared_ptr<RUV> old;
    {
        std::lock_guard lock(classLock());
        // Moved out so that the old instance is destroyed at the end of the function, after the
        // class lock is released.
        old = std::move(sharedSlot());
        sharedSlot().reset();
    }
}

// ---- set-up ----------------------------------------------------------------------------------------

RUV::RUV() = default;

RUV::~RUV() = default;

// Outside the class lock: the dispatcher's making hands work to the worker, whose work may ask for the
// shared instance (a campaign hit goes through the facade).
void RUV::start() {
    // dispatcher() makes the dispatcher if there is none; a null result means making it failed,
    // and the next call that needs it tries again.
    if (!dispatcher()) RUV_LOG(RUVLogLevel::Error, "Dispatcher initialization failed: %s", "(null)");
}

std::shared_ptr<RUVBatchingDispatcher> RUV::dispatcher() {
    {
        std::lock_guard lock(mutex_);
        // Fast path; making runs unlocked, and the read below returns whichever dispatcher was
        // published.
        if (dispatcher_) return dispatcher_;
    }
    std::optional<plat::Error> error;
    if (!createDispatcher(&error)) {
        RUV_LOG(RUVLogLevel::Error, "Cannot initiate dispatcher: %s",
                error ? error->localizedDescription().c_str() : "(null)");
    }
    std::lock_guard lock(mutex_);
    return dispatcher_;
}

bool RUV::createDispatcher(std::optional<plat::Error>*) {
    bool optOut;
    {
        std::lock_guard lock(mutex_);
        if (dispatcher_) return true;
        // The opt-out value the new dispatcher is made with; it is checked again after publishing.
        optOut = optOut_;
    }
    // Made outside the lock: the hit store's making hands work to the worker, and work run in the worker's
    // place may ask for the lock. Two callers may both make one; the second's goes unused.
    auto made = RUVBatchingDispatcher::dispatcher(optOut);
    if (made) made->setUrlConnectionClass(RUVURLConnectionClass::standard().create);
    std::shared_ptr<RUVBatchingDispatcher> unused, published;
    {
        std::lock_guard lock(mutex_);
        if (!dispatcher_ && made) {
            setDispatcherLocked(made);
            published = std::move(made);
            // Example: optOut was false when the dispatcher was made, then setOptOut(true) ran
            // before this dispatcher's observer was registered; optOut_ now differs, so the new
            // value is passed on below, outside the lock.
            if (optOut_ == optOut) return true;
            optOut = optOut_;
        } else {
            // This caller lost the race or making failed; the made dispatcher is dropped after the
            // lock is released, because unused outlives the inner block.
            unused = std::move(made);
            return dispatcher_ != nullptr;
        }
    }
    // Opted out or in while it was being made, before its observer was there.
    published->optOutChanged(optOut);
    return true;
}

void RUV::setDispatcher(std::shared_ptr<RUVBatchingDispatcher> dispatcher) {
    std::shared_ptr<RUVBatchingDispatcher> old;
    {
        std::lock_guard lock(mutex_);
        // Kept so that the replaced dispatcher is destroyed after the lock is released, not under
        // it.
        old = dispatcher_;
        setDispatcherLocked(std::move(dispatcher));
    }
}

// The caller holds mutex_. A dispatcher has at most one opt-out observer: the previous token is
// removed before a new one is added, and a null dispatcher leaves none.
void RUV::setDispatcherLocked(std::shared_ptr<RUVBatchingDispatcher> dispatcher) {
    if (dispatcherObserver_) optOutObservers_.erase(std::exchange(dispatcherObserver_, 0));
    dispatcher_ = std::move(dispatcher);
    if (!dispatcher_) return;
    dispatcher_->setFacade(RUVDispatcherFacade{
        kFirstInitTimeStampKey, [](const std::string& trackingId, const RUVHitRecord& parameters) {
            // Routes a hit by tracking id through the shared instance, making a tracker for that
            // id if none exists.
            if (auto tracker = RUV::sharedInstance()->trackerWithTrackingId(trackingId))
                tracker->send(parameters);
        }});
    // The dispatcher deletes stored hits when the user opts out.
    std::weak_ptr<RUVBatchingDispatcher> weak = dispatcher_;
    dispatcherObserver_ = nextObserver_++;
    optOutObservers_[dispatcherObserver_] = [weak](bool optOut) {
        if (auto d = weak.lock()) d->optOutChanged(optOut);
    };
}

// ---- trackers --------------------------------------------------------------------------------------

std::shared_ptr<RUVTracker> RUV::defaultTracker() {
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("defaultTracker");
    // defaultTracker_ is weak, so this is null once the default tracker is gone.
    return defaultTracker_.lock();
}

void RUV::setDefaultTracker(const std::shared_ptr<RUVTracker>& tracker) {
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("setDefaultTracker:");
    defaultTracker_ = tracker;
}

std::shared_ptr<RUVTracker> RUV::trackerWithTrackingId(const std::string& trackingId) {
    return trackerWithName(trackingId, trackingId);
}

std::shared_ptr<RUVTracker> RUV::trackerWithName(const std::string& name, const std::string& trackingId) {
    // Example: "  main " is stored under "main", while the tracking id is set as passed,
    // untrimmed.
    const std::string trimmed = RUVStringUtil::trim(name);
    if (trimmed.empty()) {
        RUV_LOG(RUVLogLevel::Error, "Nil or empty name supplied. Cannot create tracker.");
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        RUVUsageTracker::trackAction("trackerWithName:trackingId:");
        if (auto it = trackers_.find(trimmed); it != trackers_.end()) return it->second;
    }
    // Taken unlocked because it may make the dispatcher, which hands work to the worker.
    auto d = dispatcher();
    std::lock_guard lock(mutex_);
    // Another caller may have made it meanwhile.
    if (auto it = trackers_.find(trimmed); it != trackers_.end()) return it->second;
    // The factory runs under the lock; a null factory or a null result gives no tracker, and
    // nothing is stored.
    std::shared_ptr<RUVTrackerImpl> tracker = trackerImplClass_ ? trackerImplClass_(d, trimmed) : nullptr;
    if (!tracker) return nullptr;
    tracker->ruv_set(RUVFieldTrackingId, trackingId);
    trackers_[trimmed] = tracker;
    // A tracker made while no default tracker is alive becomes the default.
    if (defaultTracker_.expired()) defaultTracker_ = tracker;
    return tracker;
}

void RUV::removeTrackerByName(const std::string& name) {
    // Released after the lock.
    std::shared_ptr<RUVTracker> removed;
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("removeTrackerByName:");
    // Looked up by the name as given, without trimming, but erased by the tracker's own name.
    auto it = trackers_.find(name);
    if (it == trackers_.end()) return;
    removed = it->second;
    trackers_.erase(removed->name());
    if (defaultTracker_.lock() == removed) defaultTracker_.reset();
}

std::map<std::string, std::shared_ptr<RUVTracker>> RUV::trackers() {
    std::lock_guard lock(mutex_);
    return trackers_;
}

void RUV::setTrackers(std::map<std::string, std::shared_ptr<RUVTracker>> trackers) {
    std::lock_guard lock(mutex_);
    // The old map ends up in the parameter, which is released after the guard when the function
    // returns.
    trackers_.swap(trackers);
}

RUV::TrackerImplClass RUV::trackerImplClass() {
    std::lock_guard lock(mutex_);
    return trackerImplClass_;
}

void RUV::setTrackerImplClass(TrackerImplClass factory) {
    std::lock_guard lock(mutex_);
    trackerImplClass_ = std::move(factory);
}

// ---- dispatching -----------------------------------------------------------------------------------

std::optional<std::string> RUV::clientId() {
    std::shared_ptr<RUVBatchingDispatcher> d;
    {
        std::lock_guard lock(mutex_);
        RUVUsageTracker::trackAction("clientId");
    }
    d = dispatcher();
    // Reading the store waits for the worker, which may be waiting for this lock.
    return d ? d->clientId() : std::nullopt;
}

// The dispatcher's own calls hand work to the worker: they are made outside the lock.
double RUV::dispatchInterval() {
    {
        std::lock_guard lock(mutex_);
        RUVUsageTracker::trackAction("dispatchInterval");
    }
    auto d = dispatcher();
    // 0 when no dispatcher could be made.
    return d ? d->dispatchInterval() : 0;
}

void RUV::setDispatchInterval(double seconds) {
    {
        std::lock_guard lock(mutex_);
        RUVUsageTracker::trackAction("setDispatchInterval:");
    }
    if (auto d = dispatcher()) d->setDispatchInterval(seconds);
}

void RUV::dispatch() {
    {
        std::lock_guard lock(mutex_);
        RUVUsageTracker::trackAction("dispatch");
    }
    if (auto d = dispatcher()) d->dispatch();
}

void RUV::dispatchWithCompletionHandler(CompletionHandler handler) {
    std::shared_ptr<RUVBatchingDispatcher> d;
    {
        std::lock_guard lock(mutex_);
        RUVUsageTracker::trackAction("dispatchWithCompletionHandler:");
    }
    d = dispatcher();
    // Outside the lock: without the worker the dispatcher counts the stored hits on this thread, behind
    // work that may ask for the lock.
    if (d) {
        d->dispatchWithCompletionHandler(std::move(handler));
        return;
    }
    // Nothing can be sent without a dispatcher; the caller still hears so.
    if (handler) handler(RUVDispatchOutcomeNothingSent);
}

void RUV::reset() {
    std::shared_ptr<RUVBatchingDispatcher> oldDispatcher;
    std::map<std::string, std::shared_ptr<RUVTracker>> oldTrackers;
    {
        std::lock_guard lock(mutex_);
        RUVUsageTracker::trackAction("setDispatchInterval:");
        // Everything is detached under the lock; setDispatcherLocked(nullptr) also drops the
        // dispatcher's opt-out observer.
        oldTrackers.swap(trackers_);
        defaultTracker_.reset();
        oldDispatcher = dispatcher_;
        setDispatcherLocked(nullptr);
    }
    // Stopped and released outside the lock: its teardown may wait for the worker, and the worker may be
    // waiting for the lock.
    if (oldDispatcher) oldDispatcher->setDispatchInterval(-1);
    oldTrackers.clear();
    oldDispatcher.reset();
    // Waits for work already queued on the worker, so the store files are not deleted while that
    // work still uses them.
    RUVWorker::sync([] {});
    // Both the old and the current store files are deleted, so the next dispatcher starts with no
    // stored hits.
    RUVDataStore::deleteStoreFile(RUVDataStore::kOldStoreFileName);
    RUVDataStore::deleteStoreFile(RUVDataStore::kStoreFileName);
}

// ---- flags -----------------------------------------------------------------------------------------

bool RUV::trackUncaughtExceptions() {
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("trackUncaughtExceptions");
    return trackUncaughtExceptions_;
}

void RUV::setTrackUncaughtExceptions(bool track) {
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("setTrackUncaughtExceptions:");
    // Installed or removed on every call, even when the flag does not change.
    if (track) {
        RUVUncaughtExceptionHandlerInstall();
    } else {
        RUVUncaughtExceptionHandlerRemove();
    }
    trackUncaughtExceptions_ = track;
}

void RUV::setDryRun(bool dryRun) {
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("setDryRun:");
    dryRun_ = dryRun;
    // Forwarded to the connection class, which applies it to all its connections.
    if (urlConnectionClass_.setDryRun) urlConnectionClass_.setDryRun(dryRun);
}

bool RUV::dryRun() {
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("dryRun");
    return dryRun_;
}

bool RUV::optOut() {
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("optOut");
    return optOut_;
}

void RUV::setOptOut(bool optOut) {
    std::vector<OptOutObserver> observers;
    {
        std::lock_guard lock(mutex_);
        RUVUsageTracker::trackAction("setOptOut:");
        optOut_ = optOut;
        // Observers are copied and then called outside the lock, so one may call back into the
        // instance; an observer removed meanwhile may still be called this once.
        for (const auto& [token, observer] : optOutObservers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(optOut);
}

uint64_t RUV::addOptOutObserver(OptOutObserver observer) {
    std::lock_guard lock(mutex_);
    // Tokens only grow, so a removed token is not handed out again.
    const uint64_t token = nextObserver_++;
    optOutObservers_[token] = std::move(observer);
    return token;
}

void RUV::removeOptOutObserver(uint64_t token) {
    std::lock_guard lock(mutex_);
    optOutObservers_.erase(token);
}

std::shared_ptr<RUVLogger> RUV::logger() {
    std::lock_guard lock(mutex_);
    RUVUsageTracker::trackAction("logger");
    return sharedLogger();
}

void RUV::setLogger(std::shared_ptr<RUVLogger> logger) {
    std::lock_guard lock(mutex_);
    // A null logger, or the one already in use, is ignored, and such a call is not counted.
    if (!logger || logger == sharedLogger()) return;
    RUVUsageTracker::trackAction("setLogger:");
    exchangeSharedLogger(std::move(logger));
}

RUVURLConnectionClass RUV::urlConnectionClass() {
    std::lock_guard lock(mutex_);
    return urlConnectionClass_;
}

void RUV::setUrlConnectionClass(RUVURLConnectionClass connectionClass) {
    std::lock_guard lock(mutex_);
    urlConnectionClass_ = std::move(connectionClass);
    // The new class takes the current dry-run setting at once.
    if (urlConnectionClass_.setDryRun) urlConnectionClass_.setDryRun(dryRun_);
}
