/*
 * The hit store's work: each public call takes a strong hold on the provider and hands its step to
 * ZAVThread through ZAVDispatchUtil::background, so the provider lives until its queued steps have
 * run. Every step first calls open(), which opens the SQLite file at most once. Writes go through
 * change(), which runs the step, then the age and count pruning, then the commit, all in one
 * transaction, and recounts afterwards. Recounting sets hasHits and fires the dispatcher's hook,
 * so the dispatch timer follows the store's real count.
 */
#include "tagmanager/hits/ZAVDataProvider.h"

#include "platform/base/Clock.h"
#include "platform/ui/Application.h"
#include "tagmanager/base/ZAVLog.h"
#include "tagmanager/hits/ZAVDispatchUtil.h"

namespace {

double now() {
    return plat::Clock::shared().nowSeconds();
}

// Runs one statement with its bound values; false on error.
bool run(plat::SqliteFile& db, const char* sql,
         const std::function<void(plat::SqliteFile::Statement&)>& bind) {
    // When prepare fails, bind is never called. Success means the statement finished on its first
    // step.
    auto s = db.prepare(sql);
    if (!s.ok()) return false;
    bind(s);
    return s.step() == plat::SqliteFile::kDone;
}

}  // namespace

std::shared_ptr<ZAVDataProvider> ZAVDataProvider::create() {
    std::shared_ptr<ZAVDataProvider> provider(new ZAVDataProvider());
    // The observers hold only a weak pointer, so they never keep the provider alive; the
    // destructor removes them.
    std::weak_ptr<ZAVDataProvider> weak = provider;
    auto& center = plat::NotificationCenter::defaultCenter();
    for (const char* name :
         {plat::Application::kWillResignActiveNotification, plat::Application::kWillTerminateNotification}) {
        provider->observers_.push_back(center.addObserver(name, [weak](const plat::Notification&) {
            if (auto self = weak.lock()) self->onExit();
        }));
    }
    // The opening holds the provider strongly until it has run on ZAVThread.
    ZAVDispatchUtil::background([provider] { provider->open(); }, false);
    return provider;
}

ZAVDataProvider::~ZAVDataProvider() {
    for (auto token : observers_) plat::NotificationCenter::defaultCenter().removeObserver(token);
}

// The store opens at the first of its steps to run: a step handed in by another thread may come before the
// opening, which waits to be handed over until its maker lets go of its locks (see ZAVHandOver), while the
// dispatcher that owns this store is shared already.
void ZAVDataProvider::open() {
    // Only one attempt is ever made. When it fails, context_ stays null for good, and every later
    // change() returns false.
    if (openTried_) return;
    openTried_ = true;
    if (auto path = ZAVDispatchUtil::databaseFullPath(kDatabaseName)) {
        context_ = ZAVModel::contextWithPath(*path);
    } else {
        ZAVLog::error("No Library folder for the hit store");
    }
    // So that the first dispatch looks at the store.
    setHasHits(true);
}

void ZAVDataProvider::setHasHitsChangeHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    hasHitsChanged_ = std::move(hook);
}

void ZAVDataProvider::setHasHits(bool hasHits) {
    hasHits_.store(hasHits);
    // The hook is copied under the lock and called outside it, so a hook that replaces or clears
    // the hook cannot deadlock on hookMutex_.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex_);
        hook = hasHitsChanged_;
    }
    if (hook) hook();
}

void ZAVDataProvider::recount() {
    setHasHits(ZAVModel::hitCount(context_.get()) > 0);
}

void ZAVDataProvider::addHitWithURLString(const std::string& url) {
    auto self = shared_from_this();
    ZAVDispatchUtil::background(
        [self, url] {
            self->change([&] {
                return run(*self->context_, "INSERT INTO ZAVHit (dispatchURL, timestamp) VALUES (?1, ?2)",
                           [&](plat::SqliteFile::Statement& s) {
                               s.bindText(1, url);
                               s.bindDouble(2, now());
                           });
            });
        },
        false);
}

void ZAVDataProvider::fetchHitsWithLimit(uint64_t limit, Completion completion) {
    auto self = shared_from_this();
    ZAVDispatchUtil::background([self, limit, completion] { self->fetch(limit, std::nullopt, completion); },
                                false);
}

void ZAVDataProvider::fetchNotRecentlyAttemptedHitsWithLimit(uint64_t limit, Completion completion) {
    auto self = shared_from_this();
    // With now at 1000, the cutoff is 880, so a hit whose last failed send came after 880 is left
    // out.
    ZAVDispatchUtil::background(
        [self, limit, completion] { self->fetch(limit, now() - kRetryDelaySeconds, completion); }, false);
}

void ZAVDataProvider::fetch(uint64_t limit, std::optional<double> before, const Completion& completion) {
    open();
    bool ok = false;
    std::vector<ZAVHit> hits = ZAVModel::requestHits(context_.get(), limit, before, &ok);
    // From the store's count, not from this result: hits that all failed a moment ago still wait to be
    // sent, and the dispatch timer must keep running for them.
    if (ok) {
        recount();
    } else {
        // A failed read clears hasHits, so the dispatcher sees no hits until a later save or fetch
        // recounts.
        setHasHits(false);
    }
    if (completion) completion(std::move(hits));
}

void ZAVDataProvider::deleteHits(std::vector<ZAVHit> hits, std::function<void(bool)> done) {
    auto self = shared_from_this();
    ZAVDispatchUtil::background(
        [self, hits = std::move(hits), done = std::move(done)] {
            // An empty list counts as deleted without touching the store.
            bool deleted = hits.empty() || self->change([&] {
                for (const ZAVHit& hit : hits) {
                    if (!run(*self->context_, "DELETE FROM ZAVHit WHERE id = ?1",
                             [&](plat::SqliteFile::Statement& s) { s.bindInt64(1, hit.objectId); }))
                        return false;
                }
                return true;
            });
            if (done) done(deleted);
        },
        false);
}

void ZAVDataProvider::updateFailedHits(std::vector<ZAVHit> hits) {
    auto self = shared_from_this();
    ZAVDispatchUtil::background(
        [self, hits = std::move(hits)] {
            if (hits.empty()) return;
            // Every hit in the batch gets the same time. coalesce keeps dispatchTime at the first
            // failure, while lastDispatchTime moves to this one.
            double when = now();
            self->change([&] {
                for (const ZAVHit& hit : hits) {
                    if (!run(*self->context_,
                             "UPDATE ZAVHit SET dispatchTime = coalesce(dispatchTime, ?1), "
                             "lastDispatchTime = ?1 WHERE id = ?2",
                             [&](plat::SqliteFile::Statement& s) {
                                 s.bindDouble(1, when);
                                 s.bindInt64(2, hit.objectId);
                             }))
                        return false;
                }
                return true;
            });
        },
        false);
}

void ZAVDataProvider::onExit() {
    // Every change is committed as it is made: waiting for the queue is waiting for the save.
    ZAVDispatchUtil::background([] {}, true);
}

bool ZAVDataProvider::change(const std::function<bool()>& step) {
    open();
    // With no open store, nothing is tried and hasHits is left as it was.
    if (!context_) return false;
    {
        // The commit is reached only when the step and the pruning both succeed, so a failing step
        // leaves nothing committed.
        plat::SqliteFile::Transaction transaction(*context_);
        if (!transaction.begun()) {
            ZAVLog::error("Hit store busy: " + context_->errorMessage());
            return false;
        }
        // The pruning runs after the step, so a hit just inserted counts toward the limits.
        if (!step() || !deleteExcessHits() || !transaction.commit()) {
            ZAVLog::error("Hit store save failed: " + context_->errorMessage());
            return false;
        }
    }
    // The count is taken after the transaction has ended, so it reflects what was saved.
    recount();
    return true;
}

bool ZAVDataProvider::deleteExcessHits() {
    double age = maxHitAge();
    // An age of 0 turns off the age limit. With the default 2592000 and now at 3000000, hits
    // stamped at or before 408000 are deleted.
    if (age != 0 && !run(*context_, "DELETE FROM ZAVHit WHERE timestamp <= ?1",
                         [&](plat::SqliteFile::Statement& s) { s.bindDouble(1, now() - age); }))
        return false;
    uint64_t limit = maxHitCount();
    if (limit == 0) return true;
    int64_t count = ZAVModel::hitCount(context_.get());
    // A negative count means the count failed, and the whole save fails with it.
    if (count < 0) return false;
    if (static_cast<uint64_t>(count) <= limit) return true;
    // With 2003 hits and a limit of 2000, the excess is 3, so the three oldest by timestamp are
    // deleted, with ties broken by id.
    int64_t excess = count - static_cast<int64_t>(limit);
    return run(*context_,
               "DELETE FROM ZAVHit WHERE id IN (SELECT id FROM ZAVHit ORDER BY timestamp, id LIMIT ?1)",
               [&](plat::SqliteFile::Statement& s) { s.bindInt64(1, excess); });
}
