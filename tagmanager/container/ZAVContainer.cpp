/*
 * Keeps one tag container's runtime and answers typed key queries by evaluating its macros,
 * falling back to type defaults when the container is closed or evaluation fails. A default
 * resource is installed as the container is made; loadWithCallback then wires the storage and the
 * network scheduler to disk and network callbacks, and refresh asks the scheduler for a download,
 * paced by a token bucket. Three locks split the state: runtimeMutex_ guards only the runtime
 * pointer, handlersMutex_ the handler maps, and the recursive lock_ everything else. close drops
 * the scheduler, storage, callbacks and runtime, then asks the owner to forget the container's id.
 */
#include "tagmanager/container/ZAVContainer.h"

#include <cmath>
#include <exception>

#include "platform/base/Clock.h"
#include "platform/base/Error.h"
#include "platform/runloop/RunLoop.h"
#include "tagmanager/base/ZAVEndpoints.h"
#include "tagmanager/base/ZAVLog.h"
#include "tagmanager/container/ZAVDiskLoadCallback.h"
#include "tagmanager/container/ZAVNetworkLoadCallback.h"
#include "tagmanager/container/ZAVPreviewManager.h"
#include "tagmanager/container/ZAVResourceLoaderScheduler.h"
#include "tagmanager/container/ZAVResourceStorageImpl.h"
#include "tagmanager/datalayer/ZAVDataLayer.h"
#include "tagmanager/runtime/ZAVExpandedResource.h"
#include "tagmanager/runtime/ZAVResourceUtil.h"
#include "tagmanager/runtime/ZAVRuntime.h"
#include "tagmanager/values/ZAVTypes.h"
#include "wire/schema/ZAVPResourcewithmetadata.h"

// Only stores its arguments; the runtime cannot be built here because its set-up calls
// shared_from_this, which needs an owning shared_ptr that does not exist yet. The last loaded
// resource starts as an empty message, so it is never null.
ZAVContainer::ZAVContainer(Private, std::string containerId, std::shared_ptr<ZAVContainerOwner> zodAruzivu,
                           std::shared_ptr<ZAVResourceStorage> resourceStorage)
    : containerId_(std::move(containerId)),
      zodAruzivu_(std::move(zodAruzivu)),
      resourceStorage_(std::move(resourceStorage)),
      lastLoadedSupplementedResource_(ZAVPSupplementedResource::message()) {}

ZAVContainer::~ZAVContainer() = default;

std::shared_ptr<ZAVContainer> ZAVContainer::initWithId(const std::string& containerId,
                                                       std::shared_ptr<ZAVContainerOwner> zodAruzivu,
                                                       std::shared_ptr<ZAVResourceStorage> resourceStorage) {
    // The container is owned by a shared_ptr before createInitialContainer runs, which its
    // shared_from_this calls need.
    auto container = std::make_shared<ZAVContainer>(Private(), containerId, std::move(zodAruzivu),
                                                    std::move(resourceStorage));
    container->createInitialContainer();
    return container;
}

std::shared_ptr<ZAVContainer> ZAVContainer::initWithId(const std::string& containerId,
                                                       std::shared_ptr<ZAVContainerOwner> zodAruzivu) {
    // Without a given storage, one is made for this container's id.
    return initWithId(containerId, std::move(zodAruzivu), ZAVResourceStorageImpl::create(containerId));
}

// ---- initial resource and evaluator set-up

void ZAVContainer::createInitialContainer() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto storage = resourceStorage_;
    // Without storage, none of the saved forms is tried and the container starts empty.
    if (storage) {
        // A default that the expansion rejects counts as no default: the next form is tried, and at worst
        // the container starts empty rather than without any runtime (which would read as closed).
        if (auto resource = storage->loadResourceFromContainerFile(containerId_);
            resource && setupEvaluatorsWithResource(*resource))
            return;
        // The plist form is tried before the JSON form; the first one found is used and the rest
        // are skipped.
        if (auto expanded = storage->loadExpandedResourceFromPlistFile(containerId_)) {
            setupEvaluatorsWithExpandedResource(std::move(expanded));
            return;
        }
        if (auto expanded = storage->loadExpandedResourceFromJsonFile(containerId_)) {
            setupEvaluatorsWithExpandedResource(std::move(expanded));
            return;
        }
    }
    ZAVLog::error("No default container found; creating an empty container.");
    // An empty resource still gives a runtime, so queries answer with defaults instead of logging
    // a closed container.
    setupEvaluatorsWithExpandedResource(ZAVExpandedResource::builder()->build());
}

// Returns false only when the expansion throws the resource util's own exception; any other
// exception reaches the caller.
bool ZAVContainer::setupEvaluatorsWithResource(const ZAVPResource& resource) {
    std::shared_ptr<const ZAVExpandedResource> expanded;
    try {
        expanded = ZAVResourceUtil::expandResource(resource);
    } catch (const plat::Exception& e) {
        // Any other exception is rethrown untouched.
        if (e.name() != ZAVResourceUtil::exceptionName()) throw;
        // Named by its version, not by its whole text: a damaged resource's text runs to many lines, and
        // the reason was logged by the expansion just before.
        std::string name = "version \"" + (resource.hasVersion() ? resource.version()->utf8() : "") + "\"";
        ZAVLog::error(
            zavFormat("Not loading resource: %s because it is invalid: %s", name.c_str(), e.what()));
        return false;
    }
    setupEvaluatorsWithExpandedResource(std::move(expanded));
    return true;
}

// The adapters hold a shared pointer to this container and go into the new runtime, which the
// container keeps until close sets its runtime to null. The data layer is null when there is no
// owner.
void ZAVContainer::setupEvaluatorsWithExpandedResource(std::shared_ptr<const ZAVExpandedResource> resource) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    resourceVersion_ = resource->version();
    auto self = shared_from_this();
    auto macroAdapter = std::make_shared<ZAVFunctionCallMacroHandlerAdapter>(self);
    auto tagAdapter = std::make_shared<ZAVFunctionCallTagHandlerAdapter>(self);
    auto dataLayer = zodAruzivu_ ? zodAruzivu_->dataLayer() : nullptr;
    setRuntime(ZAVRuntime::runtimeWithResource(std::move(resource), std::move(dataLayer),
                                               std::move(macroAdapter), std::move(tagAdapter)));
}

// Does nothing when the container is closed or the array is null; entries that are not
// ZAVPSupplemental are skipped, not reported.
void ZAVContainer::setSupplementals(const ZAVWireArray* supplementals) {
    auto current = runtime();
    if (!current || !supplementals) return;
    std::vector<std::shared_ptr<ZAVPSupplemental>> list;
    for (size_t i = 0; i < supplementals->count(); ++i)
        if (auto supplemental = std::dynamic_pointer_cast<ZAVPSupplemental>(supplementals->objectAtIndex(i)))
            list.push_back(std::move(supplemental));
    current->setSupplementals(list);
}

// Queries take only this mutex, never lock_, so a query does not wait while a load or refresh
// holds lock_.
std::shared_ptr<ZAVRuntime> ZAVContainer::runtime() const {
    std::lock_guard<std::mutex> lock(runtimeMutex_);
    return runtime_;
}

void ZAVContainer::setRuntime(std::shared_ptr<ZAVRuntime> runtime) {
    // Needs only runtimeMutex_, so it can be called with lock_ held, as set-up and close do.
    std::shared_ptr<ZAVRuntime> old;
    {
        std::lock_guard<std::mutex> lock(runtimeMutex_);
        old = std::move(runtime_);
        runtime_ = std::move(runtime);
    }
    // The old runtime goes (unless a query still holds it) outside the pointer's lock.
}

// ---- queries

template <typename Result, typename Convert, typename Extract>
Result ZAVContainer::query(const char* operation, const std::string& key, Convert convert,
                           const ZAVObjectPtr& fallback, Extract extract) {
    // A closed container gives the fallback. Otherwise the macro's value (or null when there is
    // none) goes through the converter, and a null conversion also gives the fallback. Any
    // exception, including one from extract, is logged and the fallback's value is returned.
    try {
        // This copy keeps the runtime alive for the whole evaluation, whatever a load or close does.
        auto current = runtime();
        if (!current) {
            ZAVLog::error(std::string(operation) + " called for closed container");
            return extract(fallback);
        }
        auto result = current->evaluateMacroReference(key);
        auto converted = convert(result ? result->value() : nullptr);
        return extract(converted ? converted : fallback);
    } catch (...) {
        ZAVLog::error(
            zavFormat("%s%s%s", (std::string("Calling ") + operation + " threw an exception: ").c_str(),
                      zavExceptionReason(std::current_exception()).c_str(), " Returning default value."));
    }
    return extract(fallback);
}

// Each typed getter passes its converter, its type's default and the way to read the primitive
// value; for example, a closed container's int64ForKey returns defaultInt64()'s int64Value().
bool ZAVContainer::booleanForKey(const std::string& key) {
    return query<bool>("booleanForKey", key, &ZAVTypes::valueToBoolean, ZAVTypes::defaultBoolean(),
                       [](const ZAVObjectPtr& object) { return object->boolValue(); });
}

double ZAVContainer::doubleForKey(const std::string& key) {
    return query<double>("doubleForKey", key, &ZAVTypes::valueToDouble, ZAVTypes::defaultDouble(),
                         [](const ZAVObjectPtr& object) { return object->doubleValue(); });
}

int64_t ZAVContainer::int64ForKey(const std::string& key) {
    return query<int64_t>("int64ForKey", key, &ZAVTypes::valueToInt64, ZAVTypes::defaultInt64(),
                          [](const ZAVObjectPtr& object) { return object->int64Value(); });
}

std::string ZAVContainer::stringForKey(const std::string& key) {
    return query<std::string>("stringForKey", key, &ZAVTypes::valueToString, ZAVTypes::defaultString(),
                              [](const ZAVObjectPtr& object) { return object->textValue(); });
}

// ---- handlers

void ZAVContainer::registerFunctionCallTagHandler(std::shared_ptr<ZAVFunctionCallTagHandler> handler,
                                                  const std::string& tagName) {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    // A later registration under the same name replaces the earlier handler.
    functionCallTagHandlers_[tagName] = std::move(handler);
}

void ZAVContainer::registerFunctionCallMacroHandler(std::shared_ptr<ZAVFunctionCallMacroHandler> handler,
                                                    const std::string& macroName) {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    functionCallMacroHandlers_[macroName] = std::move(handler);
}

std::shared_ptr<ZAVFunctionCallTagHandler> ZAVContainer::functionCallTagHandlerForTag(
    const std::string& tagName) {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    // Null when nothing is registered under that name.
    auto found = functionCallTagHandlers_.find(tagName);
    return found == functionCallTagHandlers_.end() ? nullptr : found->second;
}

std::shared_ptr<ZAVFunctionCallMacroHandler> ZAVContainer::functionCallMacroHandlerForMacro(
    const std::string& macroName) {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    auto found = functionCallMacroHandlers_.find(macroName);
    return found == functionCallMacroHandlers_.end() ? nullptr : found->second;
}

// ---- events, refresh, close

void ZAVContainer::evaluateTags(const std::string& eventName) {
    try {
        // On a closed container nothing is evaluated; exceptions are logged, never passed to the
        // caller.
        if (auto current = runtime()) current->evaluateTags(eventName);
    } catch (...) {
        zavLogCallingException("evaluateTags");
    }
}

double ZAVContainer::currentTimeInMilliseconds() {
    // The clock's seconds, scaled to milliseconds to match the refresh periods.
    return plat::Clock::shared().nowSeconds() * 1000.0;
}

// Token bucket: the first refresh always passes, taking a token if one is left. After that, the
// time since the last accepted refresh must reach the burst minimum. One token is earned per whole
// kMinimumRefreshPeriod, up to kMaximumTokenCount, and each pass spends one.
bool ZAVContainer::useAvailableTokenWithCurrentTime(double nowMillis) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (lastRefreshMethodCalledTime_ == 0) {
        if (numTokens_ > 0) --numTokens_;
        return true;
    }
    double elapsed = nowMillis - lastRefreshMethodCalledTime_;
    // Also refuses a clock that went back, and a time that is not a number.
    if (!(elapsed >= kMinimumRefreshPeriodInBurstMode)) return false;
    if (numTokens_ < kMaximumTokenCount) {
        // For example, 2.5 periods since the last accepted refresh earn 2 tokens, capped at the
        // room left below kMaximumTokenCount.
        double earned = std::floor(elapsed / kMinimumRefreshPeriod);
        double room = static_cast<double>(kMaximumTokenCount - numTokens_);
        // The capping is done in double, before the cast, so a very long gap cannot overflow the
        // count.
        numTokens_ += static_cast<uint64_t>(earned < room ? earned : room);
    }
    // Refused when the burst minimum has passed but no whole period was earned and the bucket is
    // empty.
    if (numTokens_ == 0) return false;
    --numTokens_;
    return true;
}

void ZAVContainer::refresh() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    try {
        if (isClosed()) {
            ZAVLog::warning("refresh called for closed container");
            return;
        }
        if (isDefaultContainerRefreshMode()) {
            ZAVLog::warning("Container is in DEFAULT_CONTAINER mode. Refresh request is ignored.");
            return;
        }
        double now = currentTimeInMilliseconds();
        if (useAvailableTokenWithCurrentTime(now)) {
            ZAVLog::verbose("Container refresh requested.");
            loadAfterDelay(0);
            // Only an accepted refresh moves the base time, so refused calls keep the elapsed time
            // growing toward new tokens.
            lastRefreshMethodCalledTime_ = now;
        } else {
            ZAVLog::verbose("Container refresh was called too often. Ignored.");
        }
    } catch (...) {
        zavLogCallingException("refresh");
    }
}

void ZAVContainer::close() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    try {
        // The scheduler is closed and loses its callback before it is dropped, so a load it is
        // running no longer reaches the container.
        if (networkLoadScheduler_) {
            networkLoadScheduler_->close();
            // The scheduler and the storage no longer hold the callbacks, so nothing holds the container
            // through them once a running load has ended.
            networkLoadScheduler_->setLoadCallback(nullptr);
        }
        networkLoadScheduler_ = nullptr;
        if (resourceStorage_) resourceStorage_->setLoadCallback(nullptr);
        resourceStorage_ = nullptr;
        // Both callbacks are closed as well as dropped, which cuts their link to the container for
        // work still holding them.
        if (diskLoadCallback_) diskLoadCallback_->close();
        diskLoadCallback_ = nullptr;
        if (networkLoadCallback_) networkLoadCallback_->close();
        networkLoadCallback_ = nullptr;
        // From now on queries log a closed container and return defaults.
        setRuntime(nullptr);
        // A second close finds every member null and only asks the owner again to remove the id.
        if (zodAruzivu_) zodAruzivu_->removeContainerById(containerId_);
    } catch (...) {
        zavLogCallingException("close");
    }
}

bool ZAVContainer::isDefault() const {
    // True while lastRefreshTime() is 0.
    return lastRefreshTime() == 0;
}

bool ZAVContainer::isDefaultContainerRefreshMode() const {
    // False when there is no owner.
    return zodAruzivu_ && zodAruzivu_->refreshMode() == ZAVContainerOwner::kRefreshModeDefaultContainer;
}

// ---- loading

void ZAVContainer::loadWithCallback(std::shared_ptr<ZAVContainerCallback> callback) {
    // Uses a new scheduler made for this container's id.
    loadWithCallback(std::move(callback), ZAVResourceLoaderScheduler::initWithContainerId(containerId_));
}

void ZAVContainer::loadWithCallback(std::shared_ptr<ZAVContainerCallback> callback,
                                    std::shared_ptr<ZAVResourceLoaderScheduler> scheduler) {
    // The saved copy's read is handed to ZAVAsync after the lock: it takes this lock as it begins, on
    // whichever thread runs it (without its thread, maybe one that waits here for this one).
    std::shared_ptr<ZAVResourceStorage> storage;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        storage = setUpLoad(std::move(callback), std::move(scheduler));
    }
    // Storage is null in default-container mode or on a closed container; then nothing is read
    // from disk.
    if (storage) storage->loadResourceFromDiskInBackground();
}

std::shared_ptr<ZAVResourceStorage> ZAVContainer::setUpLoad(
    std::shared_ptr<ZAVContainerCallback> callback, std::shared_ptr<ZAVResourceLoaderScheduler> scheduler) {
    // The disk callback is set before any early return, so even a load that stopped at default
    // mode or at a closed container makes every later load throw. After close it is null again,
    // and a new load reaches the closed check.
    if (diskLoadCallback_)
        throw plat::Exception("ContainerAlreadyLoadedException",
                              "Container already loaded: container Id:" + containerId_);
    auto self = shared_from_this();
    diskLoadCallback_ = ZAVDiskLoadCallback::initWithCallback(callback, self);
    if (isDefaultContainerRefreshMode()) {
        ZAVLog::info("Container is in DEFAULT_CONTAINER mode. Use default container.");
        return nullptr;
    }
    if (!resourceStorage_ || !scheduler) {
        ZAVLog::warning("Container " + containerId_ + " is closed; nothing is loaded.");
        return nullptr;
    }
    // Both callbacks are installed before the disk read starts, which happens only after this
    // returns and the lock is released.
    resourceStorage_->setLoadCallback(diskLoadCallback_);
    networkLoadCallback_ = ZAVNetworkLoadCallback::initWithCallback(std::move(callback), self);
    scheduler->setLoadCallback(networkLoadCallback_);
    auto preview = ZAVPreviewManager::instance();
    // A previewed container's path and query are kept here and passed to the scheduler.
    if (preview->isPreviewingContainer(containerId_)) {
        ctfeUrlPathAndQuery_ = preview->ctfeUrlPath();
        scheduler->setCtfeUrlPathAndQuery(ctfeUrlPathAndQuery_);
    }
    // An address set before loading is passed on here; setCtfeServerAddress passes later ones.
    if (ctfeServerAddress_) scheduler->setCtfeServerAddress(ctfeServerAddress_);
    // The scheduler is kept only after a full set-up, so loadAfterDelay and refresh do nothing on
    // a container loaded in default mode or while closed.
    networkLoadScheduler_ = std::move(scheduler);
    return resourceStorage_;
}

void ZAVContainer::loadAfterDelay(double delayMillis) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (isDefaultContainerRefreshMode() || !networkLoadScheduler_) return;
    if (!ctfeServerAddress_ && !ZAVEndpoints::isConfigured()) {
        // No server to ask, from the endpoints or the app: no timer waits for one, and a download due now
        // fails on the next turn of the main run loop, as one that found no network would. Its failure
        // asks for a later download, which waits for nothing either.
        if (!(delayMillis > 0))
            plat::RunLoop::main().post(
                [callback = networkLoadCallback_] { callback->onFailure(ZAVLoadFailureNotAvailable); });
        return;
    }
    std::optional<std::string> previousVersion;
    // The initial empty message has no fingerprint, so the first download is asked for with no
    // previous version.
    if (lastLoadedSupplementedResource_->hasFingerprint())
        previousVersion = lastLoadedSupplementedResource_->fingerprint()->utf8();
    networkLoadScheduler_->loadAfterDelay(delayMillis, std::move(previousVersion));
}

void ZAVContainer::saveResourceToDisk(const std::shared_ptr<const ZAVPSupplementedResource>& resource) {
    std::shared_ptr<ZAVResourceStorage> storage;
    auto saved = ZAVPResourceWithMetadata::message();
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        ZAVLog::verbose(zavFormat("Saving resource to disk with timestamp of %f", lastRefreshTime()));
        // Nothing is saved on a closed container or for a null resource.
        if (!resourceStorage_ || !resource) return;
        storage = resourceStorage_;
        // The double millisecond time is saturated into int64 for the stored timestamp.
        saved->setTimeStamp(ZAVTypes::saturatingInt64(lastRefreshTime()));
        // The plain resource field is filled with an empty message; the supplemented form carries
        // the content.
        saved->setResource(ZAVPResource::message());
        // The stored form shares the message: it is never changed once it is the last loaded resource.
        saved->setSupplementedResource(std::const_pointer_cast<ZAVPSupplementedResource>(resource));
    }
    // Handed to ZAVAsync after the lock (see loadWithCallback).
    storage->saveResourceToDiskInBackground(std::move(saved));
}

// ---- state

std::shared_ptr<ZAVResourceStorage> ZAVContainer::resourceStorage() const {
    // Null once the container is closed.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return resourceStorage_;
}

std::optional<std::string> ZAVContainer::ctfeServerAddress() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return ctfeServerAddress_;
}

void ZAVContainer::setCtfeServerAddress(std::optional<std::string> address) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    ctfeServerAddress_ = std::move(address);
    // A running scheduler is updated at once; a later one gets the address in setUpLoad.
    if (networkLoadScheduler_) networkLoadScheduler_->setCtfeServerAddress(ctfeServerAddress_);
}

std::optional<std::string> ZAVContainer::ctfeUrlPathAndQuery() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return ctfeUrlPathAndQuery_;
}

void ZAVContainer::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    ctfeUrlPathAndQuery_ = std::move(pathAndQuery);
    // A running scheduler is updated at once; setUpLoad replaces this value when the container is
    // being previewed.
    if (networkLoadScheduler_) networkLoadScheduler_->setCtfeUrlPathAndQuery(ctfeUrlPathAndQuery_);
}

uint64_t ZAVContainer::numTokens() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return numTokens_;
}

double ZAVContainer::lastRefreshMethodCalledTime() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return lastRefreshMethodCalledTime_;
}

std::shared_ptr<const ZAVPSupplementedResource> ZAVContainer::lastLoadedSupplementedResource() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return lastLoadedSupplementedResource_;
}

void ZAVContainer::setLastLoadedSupplementedResource(
    std::shared_ptr<const ZAVPSupplementedResource> resource) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A null resource is ignored, so this member is never null, which loadAfterDelay relies on
    // when it reads the fingerprint.
    if (resource) lastLoadedSupplementedResource_ = std::move(resource);
}

std::shared_ptr<ZAVNetworkLoadCallback> ZAVContainer::networkLoadCallback() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return networkLoadCallback_;
}

std::shared_ptr<ZAVDiskLoadCallback> ZAVContainer::diskLoadCallback() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return diskLoadCallback_;
}

std::shared_ptr<ZAVResourceLoaderScheduler> ZAVContainer::networkLoadScheduler() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return networkLoadScheduler_;
}

std::string ZAVContainer::resourceVersion() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The version of the resource most recently passed to set-up, including the default or empty
    // one.
    return resourceVersion_;
}
