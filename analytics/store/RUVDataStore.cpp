/*
 * Queues analytics hits and keeps identity properties in two store files: one with the older
 * model, one with the current model. Every database step runs synchronously on the RUVWorker
 * thread through performBlockAndWait, which also turns exceptions into errors. Set-up is queued
 * first and opens both files. If the old file still holds hits, reads come from it until a save
 * finds it empty. Old hits are reshaped and given negated ids so deletions reach the right file,
 * while new hits always go to the current file. Client id, hashed idfa, change count and change
 * time are cached under identityMutex_ and stored as property rows in the old file.
 */
#include "analytics/store/RUVDataStore.h"

#include <system_error>

#include "analytics/base/RUVHitUtil.h"
#include "analytics/base/RUVUtil.h"
#include "analytics/base/RUVWorker.h"
#include "analytics/store/RUVStoreFiles.h"
#include "platform/base/Assert.h"
#include "platform/base/Clock.h"
#include "platform/net/FileURL.h"
#include "platform/storage/KeyedArchive.h"
#include "platform/storage/Paths.h"
#include "platform/ui/Application.h"

namespace {

constexpr const char* kHitEntity = "RUVHit";
constexpr const char* kPropertyEntity = "RUVProperty";
constexpr const char* kClientIdProperty = "ClientId";
constexpr const char* kIdfaProperty = "idfa";
constexpr const char* kNumChangesProperty = "numChanges";
constexpr const char* kChangeTsProperty = "changeTS";

}  // namespace

std::shared_ptr<RUVDataStore> RUVDataStore::dataStore() {
    // Only weak pointers go into the queued task and the observers, so neither keeps the store
    // alive, and each does nothing once it is gone.
    std::shared_ptr<RUVDataStore> store(new RUVDataStore());
    // Set-up runs first on the worker; everything queued after it runs after it.
    std::weak_ptr<RUVDataStore> weak = store;
    RUVWorker::post([weak] {
        if (auto s = weak.lock()) s->setUpCoreData();
    });
    // The store saves when the app leaves the foreground or ends, after the hits already queued.
    for (const char* name :
         {plat::Application::kWillResignActiveNotification, plat::Application::kWillTerminateNotification}) {
        store->lifeCycleObservers_.push_back(
            plat::NotificationCenter::defaultCenter().addObserver(name, [weak](const plat::Notification&) {
                if (auto s = weak.lock()) s->onExit();
            }));
    }
    return store;
}

RUVDataStore::RUVDataStore() = default;

RUVDataStore::~RUVDataStore() {
    for (auto token : lifeCycleObservers_) plat::NotificationCenter::defaultCenter().removeObserver(token);
    // Connections are closed on the worker, as all store work is, and inside the task: a task is destroyed
    // only after the whole batch it ran in, and whoever waits for the worker after this (a reader of the
    // file) must find the connections closed and the log folded back into the file.
    if (!RUVWorker::isCurrent() && (context_ || oldContext_)) {
        RUVWorker::post(
            [a = std::move(context_), b = std::move(oldContext_), c = std::move(currentContext_)]() mutable {
                c.reset();
                b.reset();
                a.reset();
            });
    }
}

std::optional<std::filesystem::path> RUVDataStore::databaseFullPath(const std::string& name) {
    std::filesystem::path library = plat::Paths::library();
    // With no library directory there is no path, databaseFullURL returns an empty string and
    // deleteStoreFile does nothing.
    if (library.empty()) return std::nullopt;
    return library / name;
}

std::string RUVDataStore::databaseFullURL(const std::string& name) {
    auto path = databaseFullPath(name);
    return path ? plat::fileURLFromPath(*path) : std::string();
}

void RUVDataStore::deleteStoreFile(const std::string& name) {
    auto path = databaseFullPath(name);
    if (path) RUVStoreContext::removeWithSideFiles(*path);
}

plat::Value RUVDataStore::runGuarded(const Block& block, std::optional<plat::Error>& error) {
    // Before set-up, or after it failed, there is no current context, so the block is skipped and
    // a null value returns with no error. Callers see, for example, hitCount as -1.
    if (!currentContext_) return plat::Value();
    // Failures become an error in kErrorDomain with code -1 and the exception's description; other
    // standard exceptions are first wrapped under a generic exception name.
    auto fromException = [&error](const plat::Exception& ex) {
        plat::Value::Dictionary info;
        info.set("exception", plat::Value(*RUVUtil::descriptionFromException(&ex)));
        error = plat::Error(RUVStoreContext::kErrorDomain, -1, std::move(info));
    };
    try {
        return block(error);
    } catch (const plat::Exception& ex) {
        fromException(ex);
    } catch (const std::exception& ex) {
        fromException(plat::Exception("NSGenericException", ex.what()));
    }
    return plat::Value();
}

plat::Value RUVDataStore::performBlockAndWait(const Block& block, std::optional<plat::Error>* errorOut) {
    std::optional<plat::Error> error;
    plat::Value result;
    // The caller blocks until the block has run on the worker, so results and errors can be read
    // back through the captured references. Without an error slot, errors are only logged.
    RUVWorker::sync([&] { result = runGuarded(block, error); });
    if (errorOut) {
        *errorOut = std::move(error);
    } else if (error) {
        RUV_STORE_LOG(RUVLogLevel::Error, "Datastore error: %s", RUVUtil::describeError(error).c_str());
    }
    return result;
}

std::shared_ptr<RUVStoreContext> RUVDataStore::contextWithModel(RUVManagedObjectModel model,
                                                                const std::string& fileName) {
    auto path = databaseFullPath(fileName);
    if (!path) return nullptr;
    auto context = std::make_shared<RUVStoreContext>(std::move(model), *path);
    std::optional<plat::Error> error;
    // The context is returned even when opening fails; null comes back only when no path exists.
    if (context->open(error) != RUVStoreContext::OpenStatus::Open) {
        // A busy, locked or unreadable file is kept as it is; the context tries again at its next use.
        RUV_STORE_LOG(RUVLogLevel::Error, "Error creating database with URL file://%s: %s", path->c_str(),
                      RUVUtil::describeError(error).c_str());
    }
    return context;
}

bool RUVDataStore::setUpCoreData() {
    PLAT_ASSERT(RUVWorker::isCurrent(), "set-up runs on RUVThread");
    if (setUp_) return true;
    oldContext_ = contextWithModel(RUVCoreDataUtil::oldModel(), kOldStoreFileName);
    context_ = contextWithModel(RUVCoreDataUtil::model(), kStoreFileName);
    currentContext_ = context_;
    // A missing context clears currentContext_, so every later guarded block is skipped. setUp_
    // stays false, so another setUpCoreData call tries again.
    if (!context_ || !oldContext_) {
        RUV_STORE_LOG(RUVLogLevel::Error, "Can not setup Core Data stack");
        currentContext_.reset();
        return false;
    }
    std::optional<plat::Error> error;
    // The count's error is not checked. Leftover old hits make the old file the read source, and
    // its stale hits are removed before anything else reads it.
    if (oldContext_->count(kHitEntity, error) > 0) {
        currentContext_ = oldContext_;
        performBlockAndWait(
            [this](std::optional<plat::Error>& e) { return plat::Value(removeStaleHits(e)); });
    }
    auto stored = fetchClientId();
    if (stored) {
        std::lock_guard lock(identityMutex_);
        clientId_ = stored;
    } else {
        // With no stored client id a new one is generated and persisted at once.
        setClientId(RUVHitUtil::generateClientId());
    }
    plat::Value idfa = readProperty(kIdfaProperty, "string");
    plat::Value changes = readProperty(kNumChangesProperty, "number");
    plat::Value stamp = readProperty(kChangeTsProperty, "number");
    {
        std::lock_guard lock(identityMutex_);
        if (const std::string* s = idfa.stringIf()) hashedIdfa_ = *s;
        idfaChangeCount_ = changes.toInt64();
        lastChangeTimeStamp_ = stamp.toInt64();
    }
    setUp_ = true;
    return true;
}

void RUVDataStore::addHit(const plat::Value& hit, std::optional<plat::Error>* errorOut) {
    performBlockAndWait(
        [this, &hit](std::optional<plat::Error>& error) {
            // A hit that is not a dictionary is stored as an empty one, with only a timestamp.
            const plat::Value::Dictionary none;
            const plat::Value::Dictionary* given = hit.dictionaryIf();
            if (!given) given = &none;
            std::optional<int64_t> id;
            if (given->contains("timestamp")) {
                // New hits always go to the current-model file, even while reads still come from
                // the old file.
                id = context_->insert(kHitEntity, *given, error);
            } else {
                plat::Value::Dictionary values = *given;
                values.set("timestamp", plat::Value(plat::Value::Date{plat::Clock::shared().nowSeconds()}));
                id = context_->insert(kHitEntity, values, error);
            }
            return id ? plat::Value(*id) : plat::Value();
        },
        errorOut);
}

bool RUVDataStore::save(std::optional<plat::Error>* errorOut) {
    plat::Value ok = performBlockAndWait(
        [this](std::optional<plat::Error>& error) {
            // With nothing changed in either file, save reports success without trimming or
            // writing.
            if (!context_->hasChanges() && !oldContext_->hasChanges()) return plat::Value(true);
            bool fine = deleteExcessHits(error);
            fine = context_->save(error) && fine;
            fine = oldContext_->save(error) && fine;
            if (currentContext_ != context_) {
                // A separate error slot keeps a failed count from failing the save; the switch
                // back happens only once the old file reports zero hits.
                std::optional<plat::Error> countError;
                if (oldContext_->count(kHitEntity, countError) == 0) currentContext_ = context_;
            }
            // Any error left by the steps above makes the result false, even when each call
            // reported success.
            return plat::Value(fine && !error);
        },
        errorOut);
    return ok.toBool();
}

bool RUVDataStore::deleteExcessHits(std::optional<plat::Error>& error) {
    uint64_t max = maxHitCount();
    // A maximum of 0 means no limit.
    if (max == 0) return true;
    int64_t n = hitCount(&error);
    if (n < 0) return false;
    if (static_cast<uint64_t>(n) <= max) return true;
    RUV_LOG(RUVLogLevel::Verbose, "Deleting excess hits.");
    // With a maximum of 1000 and 1030 counted, the first 30 hits by timestamp are fetched and
    // deleted. The count covers both files while old hits are read, but the fetch reads only the
    // current context.
    plat::Value::Array excess = fetchHitsWithLimit(static_cast<uint64_t>(n) - max, &error);
    if (error) return false;
    std::vector<plat::Value> ids;
    for (const auto& hit : excess) ids.push_back(hit[RUVStoreContext::kObjectIdKey]);
    return deleteHitsWithIds(ids, &error);
}

plat::Value::Array RUVDataStore::fetchHitsWithLimit(uint64_t limit, std::optional<plat::Error>* errorOut) {
    plat::Value result = performBlockAndWait(
        [this, limit](std::optional<plat::Error>& error) {
            RUVFetchRequest request;
            request.entityName = kHitEntity;
            request.fetchLimit = limit;
            request.sortBy = "timestamp";
            auto records = currentContext_->fetch(request, error);
            plat::Value::Array hits;
            bool old = currentContext_ != context_;
            for (auto& record : records) {
                // Old-file records are reshaped so callers get the same layout from either file.
                hits.push_back(plat::Value(old ? oldHitDescription(record) : std::move(record)));
            }
            return plat::Value(std::move(hits));
        },
        errorOut);
    if (auto* hits = result.arrayIf()) return std::move(*hits);
    return {};
}

// Copies timestamp and dispatchUrl and negates the object id, so 7 becomes -7. Unarchived
// parameters are keyed with "&", with "t" becoming "&t", and numbers are converted to their text
// form. An http: URL adds useSecure "0", and ruvVersion is copied, or null when absent.
plat::Value::Dictionary RUVDataStore::oldHitDescription(const plat::Value::Dictionary& record) {
    plat::Value::Dictionary out;
    const plat::Value* data = record.find("parametersData");
    for (const char* key : {"timestamp", "dispatchUrl"}) {
        if (const plat::Value* v = record.find(key)) out.set(key, *v);
    }
    if (const plat::Value* id = record.find(RUVStoreContext::kObjectIdKey)) {
        out.set(RUVStoreContext::kObjectIdKey, plat::Value(-id->toInt64()));
    }
    if (data) out.set("parametersData", *data);
    plat::Value::Dictionary parameters;
    std::optional<plat::Value> unarchived;
    if (data && data->isData()) unarchived = plat::KeyedArchive::unarchiveValue(*data->dataIf());
    if (unarchived && unarchived->isDictionary()) {
        for (const auto& [key, value] : *unarchived->dictionaryIf()) {
            plat::Value text = value;
            if (value.isNumber()) text = plat::Value(*RUVUtil::valueForNumber(value));
            parameters.set("&" + key, std::move(text));
        }
    } else {
        RUV_LOG(RUVLogLevel::Error, "Unreadable parameters of a stored hit");
    }
    const plat::Value& url = record.find("dispatchUrl") ? *record.find("dispatchUrl") : plat::Value::null();
    if (const std::string* u = url.stringIf(); u && u->starts_with("http:")) {
        parameters.set("useSecure", plat::Value("0"));
    }
    const plat::Value* version = record.find("ruvVersion");
    parameters.set("ruvVersion", version ? *version : plat::Value());
    out.set("parameters", plat::Value(std::move(parameters)));
    return out;
}

bool RUVDataStore::deleteHitsWithIds(const std::vector<plat::Value>& ids,
                                     std::optional<plat::Error>* errorOut) {
    plat::Value ok = performBlockAndWait(
        [this, &ids](std::optional<plat::Error>& error) {
            // Positive ids belong to the current file and negative ones to the old file. While
            // reading old hits, -7 deletes object 7 in the old file and 12 is skipped; zero and
            // non-integers are always skipped. The first delete error stops the loop.
            bool old = currentContext_ != context_;
            for (const auto& idValue : ids) {
                if (!idValue.isInteger()) continue;
                int64_t id = *idValue.integerIf();
                // An id of the other file is stale here.
                if ((id < 0) != old || id == 0) continue;
                currentContext_->deleteObject(kHitEntity, old ? -id : id, error);
                if (error) return plat::Value(false);
            }
            return plat::Value(true);
        },
        errorOut);
    return ok.toBool();
}

bool RUVDataStore::deleteAllHits(std::optional<plat::Error>* errorOut) {
    plat::Value ok = performBlockAndWait(
        [this](std::optional<plat::Error>& error) {
            // The old file is cleared first; if that fails, the current file is left untouched.
            return plat::Value(oldContext_->deleteAll(kHitEntity, error) &&
                               context_->deleteAll(kHitEntity, error));
        },
        errorOut);
    return ok.toBool();
}

int64_t RUVDataStore::hitCount(std::optional<plat::Error>* errorOut) {
    plat::Value n = performBlockAndWait(
        [this](std::optional<plat::Error>& error) {
            // The current file is always counted; the old file is added only while it is the read
            // source. A failure in either gives -1.
            int64_t count = context_->count(kHitEntity, error);
            if (count < 0) return plat::Value(-1);
            if (currentContext_ != context_) {
                int64_t more = currentContext_->count(kHitEntity, error);
                if (more < 0) return plat::Value(-1);
                count += more;
            }
            return plat::Value(count);
        },
        errorOut);
    return n.isInteger() ? *n.integerIf() : -1;
}

bool RUVDataStore::removeStaleHits(std::optional<plat::Error>& error) {
    RUVFetchRequest request;
    request.entityName = kHitEntity;
    // Hits at or before now minus kStaleHitSeconds are deleted, then saved. This runs during
    // set-up, while the old file is the current context.
    request.atOrBefore = {{"timestamp", plat::Clock::shared().nowSeconds() - kStaleHitSeconds}};
    request.includesPropertyValues = false;
    for (const auto& record : currentContext_->fetch(request, error)) {
        currentContext_->deleteObject(kHitEntity, record.find(RUVStoreContext::kObjectIdKey)->toInt64(),
                                      error);
        if (error) return false;
    }
    if (error) return false;
    return save(&error);
}

std::optional<plat::Value::Dictionary> RUVDataStore::propertyRecord(const std::string& name,
                                                                    std::optional<plat::Error>& error) {
    RUVFetchRequest request;
    request.entityName = kPropertyEntity;
    request.fetchLimit = 1;
    request.equals = {{"name", plat::Value(name)}};
    // Property rows live only in the old-model file, and the first row with a matching name is
    // used.
    auto records = oldContext_->fetch(request, error);
    if (records.empty()) return std::nullopt;
    return std::move(records.front());
}

bool RUVDataStore::setProperty(const std::string& name, const std::string& attribute,
                               const plat::Value& value, std::optional<plat::Error>& error) {
    auto record = propertyRecord(name, error);
    if (error) return false;
    plat::Value::Dictionary values{{attribute, value}};
    // With no row, a new one gets the name and the library version; otherwise only the given
    // attribute is updated. Either way the old file is saved at once.
    if (!record) {
        values.set("name", plat::Value(name));
        values.set("ruvVersion", plat::Value(RUVWorker::kVersion));
        if (!oldContext_->insert(kPropertyEntity, values, error)) return false;
    } else if (!oldContext_->update(kPropertyEntity, record->find(RUVStoreContext::kObjectIdKey)->toInt64(),
                                    values, error)) {
        return false;
    }
    return oldContext_->save(error);
}

plat::Value RUVDataStore::readProperty(const std::string& name, const char* attribute) {
    return performBlockAndWait([&](std::optional<plat::Error>& error) {
        auto record = propertyRecord(name, error);
        const plat::Value* value = record ? record->find(attribute) : nullptr;
        // A missing row or attribute, or a failed fetch, gives a null value; the error is only
        // logged.
        return value ? *value : plat::Value();
    });
}

std::optional<std::string> RUVDataStore::fetchClientId() {
    plat::Value id = readProperty(kClientIdProperty, "string");
    if (const std::string* s = id.stringIf()) return *s;
    return std::nullopt;
}

std::optional<std::string> RUVDataStore::clientId() {
    {
        std::lock_guard lock(identityMutex_);
        // A cached id returns without touching the worker; otherwise identity waits for queued
        // work, including set-up, and reads again.
        if (clientId_) return clientId_;
    }
    return identity(clientId_);
}

template <typename T>
T RUVDataStore::identity(const T& field) {
    // The empty block only waits until everything already queued on the worker, such as set-up,
    // has run, so the field read next reflects it.
    performBlockAndWait([](std::optional<plat::Error>&) { return plat::Value(); });
    std::lock_guard lock(identityMutex_);
    return field;
}

template <typename T>
void RUVDataStore::setIdentity(T& field, const T& value, const char* name, const char* attribute,
                               const plat::Value& stored) {
    {
        // The cache changes first, under the lock, so readers see the new value at once.
        // Persisting then runs synchronously, and its failure is only logged.
        std::lock_guard lock(identityMutex_);
        field = value;
    }
    performBlockAndWait([&](std::optional<plat::Error>& error) {
        return plat::Value(setProperty(name, attribute, stored, error));
    });
}

void RUVDataStore::setClientId(const std::optional<std::string>& clientId) {
    setIdentity(clientId_, clientId, kClientIdProperty, "string",
                clientId ? plat::Value(*clientId) : plat::Value());
}

std::optional<std::string> RUVDataStore::hashedIdfa() {
    return identity(hashedIdfa_);
}

void RUVDataStore::setHashedIdfa(const std::optional<std::string>& hashedIdfa) {
    setIdentity(hashedIdfa_, hashedIdfa, kIdfaProperty, "string",
                hashedIdfa ? plat::Value(*hashedIdfa) : plat::Value());
}

int64_t RUVDataStore::idfaChangeCount() {
    return identity(idfaChangeCount_);
}

void RUVDataStore::setIdfaChangeCount(int64_t count) {
    setIdentity(idfaChangeCount_, count, kNumChangesProperty, "number", plat::Value(count));
}

int64_t RUVDataStore::lastChangeTimeStamp() {
    return identity(lastChangeTimeStamp_);
}

void RUVDataStore::setLastChangeTimeStamp(int64_t secondsSince1970) {
    setIdentity(lastChangeTimeStamp_, secondsSince1970, kChangeTsProperty, "number",
                plat::Value(secondsSince1970));
}

bool RUVDataStore::isReadingOldHits() {
    // True while hits are still read from the old-model file.
    return performBlockAndWait(
               [this](std::optional<plat::Error>&) { return plat::Value(currentContext_ != context_); })
        .toBool();
}

void RUVDataStore::onExit() {
    save();
}
