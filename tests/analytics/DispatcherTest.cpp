/*
 * Exercises RUVBatchingDispatcher from start to finish against two local LoopbackServer instances,
 * one for each of the secure and plain endpoints, under a virtual clock that the tests move by
 * hand. The Dispatcher fixture opens the data store, the SQL store and the properties store. Its
 * helpers store hits and read the dispatcher's choice of hits on the worker. They also run the
 * main loop until an outcome arrives or the store is empty. Faults come from server routes, from a
 * connection factory that rewrites URLs to a refusing port, and from a second handle on the
 * store's SQLite file. Three tests start this same executable again as a child process, and a
 * static initializer picks up the child's work from an environment variable before any test runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analytics/base/RUVCompressionUtil.h"
#include "analytics/base/RUVEndpoints.h"
#include "analytics/dispatch/RUVBatchingDispatcher.h"
#include "analytics/hits/RUVTrackerModel.h"
#include "analytics/store/RUVAnalyticsPropertiesStore.h"
#include "analytics/store/RUVDataStore.h"
#include "analytics/store/RUVSqlStore.h"
#include "platform/net/Endpoints.h"
#include "platform/runloop/SerialQueue.h"
#include "tests/analytics/StoreTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NetTestSupport.h"

using namespace analyticstest;
using testsupport::Answer;
using testsupport::Fault;
using testsupport::LoopbackServer;
using testsupport::RefusedPort;
using testsupport::runMainLoopUntil;

namespace {

// Client id that SetUp puts on the store and that intake hits carry as "&cid".
constexpr const char* kClient = "0e8f5d5a-3b9c-4a53-9d2e-1f2a3b4c5d6e";

// Ids ("&cd1") found in every request a server logged, in arrival order.
std::vector<std::string> idsIn(const std::vector<testsupport::RecordedRequest>& requests) {
    // Collects ids in the order the requests were logged, and within a batch body in line order,
    // so tests can compare sequences.
    std::vector<std::string> ids;
    for (const auto& r : requests) {
        // Joining query and body with a line feed lets a body that starts with "cd1=" match, and
        // ends the query's last field. A GET with query "v=1&cd1=a" and an empty body gives text
        // "v=1&cd1=a\n" and the id "a".
        const std::string text = r.query + "\n" + r.body;
        for (size_t at = text.find("cd1="); at != std::string::npos; at = text.find("cd1=", at + 1)) {
            // A match counts only at a field start: at position 0, or after '&', a line feed or
            // '?'. A name that merely ends in "cd1", such as "xcd1=", is skipped.
            if (at > 0 && text[at - 1] != '&' && text[at - 1] != '\n' && text[at - 1] != '?') continue;
            size_t end = text.find_first_of("&\n", at);
            // The value starts 4 characters after the match, past "cd1=", and runs to the next '&'
            // or line feed. For "cd1=ab&t=x" at 0, end is 6 and the length is 6 - 0 - 4 = 2,
            // giving "ab".
            ids.push_back(text.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4));
        }
    }
    return ids;
}

// Gathers the outcomes that completion handlers report from whatever thread calls them, so every
// read and write takes the mutex.
struct Outcomes {
    std::vector<int> values;
    RUVBatchingDispatcher::CompletionHandler handler() {
        // The handler captures this, so the Outcomes object must outlive every call of the
        // handler; dispatchOnce keeps it alive until an outcome has arrived.
        return [this](RUVDispatchOutcome o) {
            std::lock_guard lock(mutex);
            values.push_back(o);
        };
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return values.size();
    }
    int last() {
        std::lock_guard lock(mutex);
        // -1 when nothing has arrived, which is what dispatchOnce returns if its wait ran out.
        return values.empty() ? -1 : values.back();
    }
    std::mutex mutex;
};

// Members are built in declaration order, so the virtual clock and the forced reachability exist
// before the servers and stores, and they are destroyed after them.
class Dispatcher : public StoreTest {
  protected:
    void SetUp() override {
        // Both endpoints use plain "http" on loopback. Requests meant for the secure endpoint
        // reach secureServer without TLS, and plain ones reach plainServer.
        RUVEndpoints::setHttpsEndpoint({"http", "127.0.0.1", secureServer.port()});
        RUVEndpoints::setHttpEndpoint({"http", "127.0.0.1", plainServer.port()});
        // Every route answers 200 until a test routes it anew. A later route for the same method
        // and path takes over from this one.
        for (auto* s : {&secureServer, &plainServer}) {
            s->route("GET", "/collect", Answer{.status = 200});
            s->route("POST", "/collect", Answer{.status = 200});
            s->route("POST", "/batch", Answer{.status = 200});
        }
        store = RUVDataStore::dataStore();
        // The SQL store and the properties store are made on the worker through onWorker, and
        // TearDown destroys them there too.
        onWorker([&] {
            sql = RUVSqlStore::initWithDatabaseName(RUVSqlStore::kSharedDatabaseName);
            properties = std::make_unique<RUVAnalyticsPropertiesStore>(sql.get());
        });
        // A fatal failure in SetUp keeps gtest from running the test body.
        ASSERT_TRUE(store->isSetUp());
        store->setClientId(std::string(kClient));
    }
    void TearDown() override {
        // The dispatcher goes first, before the stores it was built on.
        dispatcher.reset();
        // Answers still queued for a dropped dispatcher come to nothing.
        runMainLoopUntil([] { return false; }, 0.05);
        // Work still queued on the worker finishes before the store it uses is released.
        drainWorker();
        store.reset();
        onWorker([&] {
            properties.reset();
            sql.reset();
        });
        // These settings are static and outlive the fixture. They are put back here so the next
        // test starts from the defaults.
        RUVEndpoints::setTimeoutInterval(0);
        RUVURLConnection::setDryRun(false);
        plat::Endpoints::shared().reset();
        StoreTest::TearDown();
    }

    void make(bool optOut = false) {
        // optOut sets the opt-out state the dispatcher starts with;
        // ADispatcherMadeAfterOptOutHonoursIt passes true.
        dispatcher = RUVBatchingDispatcher::create(store, properties.get(), optOut);
        ASSERT_TRUE(dispatcher);
    }

    // A stored hit whose payload, sent at the clock's present time, is exactly `payloadBytes` long (when
    // non-zero).
    void storeHit(const std::string& id, double secondsAgo, size_t payloadBytes = 0,
                  plat::Value::Dictionary extra = {}) {
        // Hit times count back from the virtual present, so secondsAgo sets both the order and the
        // gaps. storeHit("a", 100) and storeHit("b", 95) sit 5 s apart.
        const double t = clock.clock().nowSeconds() - secondsAgo;
        plat::Value::Dictionary params{{"&t", plat::Value("screenview")}, {"&cd1", plat::Value(id)}};
        // Extra entries add to or overwrite the base parameters; tests use this for "&sc" session
        // markers and "useSecure".
        for (const auto& [k, v] : extra) params.set(k, v);
        // The record shape addHit stores and parametersForHit reads: a Date timestamp plus the
        // parameters dictionary.
        auto record = [&](const plat::Value::Dictionary& p) {
            return plat::Value(plat::Value::Dictionary{{"timestamp", plat::Value(plat::Value::Date{t})},
                                                       {"parameters", plat::Value(p)}});
        };
        // Padding works in two steps. "&cd" is first set to "x" and the payload is measured as
        // base. "x" is then replaced by payloadBytes - base + 1 characters, so the size becomes
        // base - 1 + (payloadBytes - base + 1) = payloadBytes. With base 120 and a target of 2000,
        // "&cd" gets 1881 x's.
        if (payloadBytes) {
            params.set("&cd", plat::Value("x"));
            RUVRequestBuilder builder;
            const size_t base = builder.parametersForHit(record(params)).size();
            // The target must exceed the payload measured with a one-byte "&cd", because the
            // subtraction below is on size_t.
            EXPECT_LT(base, payloadBytes);
            params.set("&cd", plat::Value(std::string(payloadBytes - base + 1, 'x')));
            // Checks that each added 'x' grew the payload by exactly one byte, so the target size
            // was reached.
            EXPECT_EQ(builder.parametersForHit(record(params)).size(), payloadBytes);
        }
        if (dispatcher) {
            // Through intake, as a tracker's hit would come (it marks the dispatcher as holding hits).
            params.set("timestamp", plat::Value(plat::Value::Date{t}));
            dispatcher->queueDispatch(params);
            // Intake runs on the worker, so draining it makes the hit stored before storeHit
            // returns.
            drainWorker();
            return;
        }
        // Without a dispatcher the record is written and saved directly. Tests that call storeHit
        // before make() use this to leave hits for the dispatcher to find at start-up.
        onWorker([&] {
            store->addHit(record(params));
            store->save();
        });
    }
    int64_t stored() {
        // Counts on the worker, where the store is used.
        return onWorker([&] { return store->hitCount(); });
    }
    std::vector<std::string> chosen() {
        // Reads the dispatcher's choice without sending it, so a test can set another strategy and
        // ask again. ExpiredHitsAreDeletedUnsentBeforeAnyChoice shows the call can still delete
        // expired hits.
        return onWorker([&] {
            std::vector<std::string> ids;
            for (const auto& h : dispatcher->hitsForDispatch())
                ids.push_back(h.record["parameters"]["&cd1"].toString());
            return ids;
        });
    }
    // One dispatch with a handler; waits for its outcome.
    int dispatchOnce() {
        Outcomes out;
        dispatcher->dispatchWithCompletionHandler(out.handler());
        // runMainLoopUntil turns the main loop until the predicate holds or its wait ends, and
        // returns whether it held.
        EXPECT_TRUE(runMainLoopUntil([&] { return out.size() > 0; }));
        // Deletion after an answer is queued on the worker before the handler ran.
        drainWorker();
        // One of RUVDispatchOutcome's values; the tests read 0 with nothing sent, 1 after a
        // delivery and 2 after a failure.
        return out.last();
    }
    // Dispatches (draining) until the store is empty.
    bool drain() {
        // A dispatch without a handler keeps sending until the store is empty. Both waits return
        // false if they time out, so callers wrap drain in ASSERT_TRUE.
        dispatcher->dispatch();
        // An empty store alone is not enough, because the last deletion can come before the
        // connection is gone.
        if (!runMainLoopUntil([&] { return stored() == 0 && !dispatcher->hasConnection(); })) return false;
        // The answer's log line and outcome were queued to the main queue before the connection went.
        auto ran = std::make_shared<bool>(false);
        plat::mainQueue().async([ran] { *ran = true; });
        return runMainLoopUntil([&] { return *ran; });
    }

    // The clock starts at 1500000000 s, which SamplingNumberingAndHitTime reads back as
    // nowSeconds; that makes the argument a count of microseconds. Timers and hit times follow
    // this clock, so tests advance it instead of sleeping.
    testsupport::VirtualClockScope clock{1500000000LL * 1000000LL};
    testsupport::ForcedReachability reachable{0x2};
    LoopbackServer secureServer;
    LoopbackServer plainServer;
    // Shared with the dispatcher that make() creates.
    std::shared_ptr<RUVDataStore> store;
    std::unique_ptr<RUVSqlStore> sql;
    std::unique_ptr<RUVAnalyticsPropertiesStore> properties;
    std::shared_ptr<RUVBatchingDispatcher> dispatcher;
};

}  // namespace

// ---- choice of hits -----------------------------------------------------------------------------------

TEST_F(Dispatcher, TimeGapSendsTheHitsBeforeTheLargestGap) {
    make();
    // Gaps of 5, 60 and 10 s between the first four; n = 4 of 2000-byte payloads.
    storeHit("a", 100, 2000);
    storeHit("b", 95, 2000);
    storeHit("c", 35, 2000);
    storeHit("d", 25, 2000);
    storeHit("e", 20, 2000);
    // The largest of the four gaps, 60 s, follows b, so the request ends after b.
    EXPECT_EQ(chosen(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Dispatcher, TimeGapWithTwoThatFitSendsOneAndTiesTakeTheLaterGap) {
    make();
    // Two 3000-byte payloads fit but three do not, so only the 10 s gap after a is weighed; the 80
    // s gap after b lies outside.
    storeHit("a", 100, 3000);
    storeHit("b", 90, 3000);
    storeHit("c", 10, 3000);
    EXPECT_EQ(chosen(), (std::vector<std::string>{"a"}));  // n = 2: the only gap looked at follows a
}

TEST_F(Dispatcher, TimeGapWithEqualTimesSendsAllButOneOfThoseThatFit) {
    make();
    // All five hits share one time, so every gap is zero. Four fit, and with ties going to the
    // later gap the cut falls between the third and the fourth.
    for (int i = 0; i < 5; ++i) storeHit(std::to_string(i), 50, 2000);
    EXPECT_EQ(chosen().size(), 3u);  // n = 4
}

TEST_F(Dispatcher, ATotalThatFitsGoesWholeUpToTwenty) {
    make();
    // Small hits all fit, but a batch is capped at 20, so 5 of the 25 wait.
    for (int i = 0; i < 25; ++i) storeHit(std::to_string(i), 100 - i);
    EXPECT_EQ(chosen().size(), 20u);
    dispatcher->setBatchingStrategy(RUVBatchingStrategySingle);
    // Single takes the oldest hit, "0", stored 100 s ago.
    EXPECT_EQ(chosen(), std::vector<std::string>{"0"});
}

TEST_F(Dispatcher, EachStrategyCutsAsItSays) {
    make();
    // Six 1500-byte payloads: total 9005 with separators, n = 5.
    storeHit("0", 60, 1500);
    storeHit("1", 50, 1500);
    storeHit("2", 40, 1500, {{"&sc", plat::Value("start")}});
    storeHit("3", 30, 1500);
    storeHit("4", 20, 1500, {{"&sc", plat::Value("end")}});
    storeHit("5", 10, 1500);
    dispatcher->setBatchingStrategy(RUVBatchingStrategyFitBody);
    // FitBody takes as many as fit in one body, five of the six.
    EXPECT_EQ(chosen().size(), 5u);
    dispatcher->setBatchingStrategy(RUVBatchingStrategyHalveBySize);
    EXPECT_EQ(chosen().size(), 2u);  // running totals 1500, 3001, 4502: the last at or below 4502 is index 2
    dispatcher->setBatchingStrategy(RUVBatchingStrategyHalveByCount);
    // HalveByCount takes three of the six.
    EXPECT_EQ(chosen().size(), 3u);
    dispatcher->setBatchingStrategy(RUVBatchingStrategySessionSplit);
    EXPECT_EQ(chosen().size(), 5u);  // the session end at index 4 closes the request
    dispatcher->setBatchingStrategy(99);
    // An unknown strategy value falls back to a single hit and logs its number.
    EXPECT_EQ(chosen().size(), 1u);
    EXPECT_TRUE(logger->contains("unexpected batch strategy: 99"));
}

TEST_F(Dispatcher, SessionStartOpensTheNextRequest) {
    make();
    dispatcher->setBatchingStrategy(RUVBatchingStrategySessionSplit);
    for (int i = 0; i < 6; ++i)
        storeHit(std::to_string(i), 60 - i, 1500,
                 i == 3 ? plat::Value::Dictionary{{"&sc", plat::Value("start")}} : plat::Value::Dictionary{});
    // The session start on hit 3 opens a new request, so hits 0 to 2 go first.
    EXPECT_EQ(chosen().size(), 3u);
}

TEST_F(Dispatcher, APlainFirstHitTakesOnlyPlainHits) {
    make();
    // "useSecure" set to "0" marks a plain hit; hits without it go to the secure endpoint.
    storeHit("p1", 50, 0, {{"useSecure", plat::Value("0")}});
    storeHit("s1", 40);
    storeHit("p2", 30, 0, {{"useSecure", plat::Value("0")}});
    // The first hit decides the kind, and the batch skips s1 to take the next plain hit.
    EXPECT_EQ(chosen(), (std::vector<std::string>{"p1", "p2"}));
    ASSERT_TRUE(drain());
    EXPECT_EQ(idsIn(plainServer.requestsTo("/batch")), (std::vector<std::string>{"p1", "p2"}));
    // s1 is left for a later request of its own on the secure server.
    EXPECT_EQ(idsIn(secureServer.requests()), std::vector<std::string>{"s1"});
}

TEST_F(Dispatcher, ABatchChosenToFitStillFitsWithItsLineFeeds) {
    make();
    dispatcher->setBatchingStrategy(RUVBatchingStrategyFitBody);
    // With compression off the body's length is the sum of the payloads and line feeds, so the
    // line feeds decide whether a fourth hit fits.
    dispatcher->setCompressionStrategy(RUVCompressionNone);
    // 4 × 2048 = 8192 without separators; with them only three fit.
    for (int i = 0; i < 4; ++i) storeHit(std::to_string(i), 40 - i, 2048);
    // All four must arrive over at least two requests, in order, with no request failing to build.
    ASSERT_TRUE(drain());
    EXPECT_EQ(idsIn(secureServer.requests()), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_FALSE(logger->contains("Failed to generate request"));
}

// ---- requests ------------------------------------------------------------------------------------------

TEST_F(Dispatcher, SingleHitsGoByGetUnder2000BytesElseByPlainPost) {
    make();
    dispatcher->setBatchingStrategy(RUVBatchingStrategySingle);
    // Padded to 1999 and 2000 bytes, the two hits fall on either side of the size that selects
    // GET.
    storeHit("get", 20, 1999);
    storeHit("post", 10, 2000);
    ASSERT_TRUE(drain());
    auto requests = secureServer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/collect");
    // The query of the GET is exactly the padded payload, 1999 bytes.
    EXPECT_EQ(requests[0].query.size(), 1999u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/collect");
    // The single-hit POST is not compressed, and its body is exactly the 2000-byte payload.
    EXPECT_FALSE(requests[1].hasHeader("Content-Encoding"));
    EXPECT_EQ(requests[1].body.size(), 2000u);
}

TEST_F(Dispatcher, ABatchGoesByGzipPostOneHitPerLine) {
    make();
    std::atomic<int> announced{0};
    // The observer listens for notifications posted by this dispatcher only, and announced counts
    // them. The token is removed before announced goes out of scope.
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        RUVBatchingDispatcher::kWillDispatchNotification, [&](const plat::Notification&) { ++announced; },
        dispatcher.get());
    for (int i = 0; i < 3; ++i) storeHit(std::to_string(i), 30 - i);
    ASSERT_TRUE(drain());
    plat::NotificationCenter::defaultCenter().removeObserver(token);
    // One notification for one batch of three hits.
    EXPECT_EQ(announced.load(), 1);
    for (const char* line : {"Saved hit: ", "Sending hit(s) POST: ", "Hit(s) dispatched: HTTP status 200",
                             "hit(s) Successfully deleted"})
        EXPECT_TRUE(logger->contains(line)) << line;
    auto requests = secureServer.requestsTo("/batch");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Encoding"), "gzip");
    EXPECT_EQ(idsIn(requests), (std::vector<std::string>{"0", "1", "2"}));
    // Three hits on three lines make two line feeds: separators between lines and none after the
    // last.
    EXPECT_EQ(std::count(requests[0].body.begin(), requests[0].body.end(), '\n'), 2);
    EXPECT_TRUE(logger->contains("3 hit(s) sent"));
}

// ---- schedule ------------------------------------------------------------------------------------------

TEST_F(Dispatcher, StoredHitsGoOneSecondAfterStartAndDrain) {
    // Hits stored before the dispatcher exists, so they are waiting at start-up.
    for (int i = 0; i < 45; ++i) storeHit(std::to_string(i), 100 - i);
    make();
    EXPECT_FALSE(dispatcher->hasTimer());
    drainWorker();  // the clock has not moved: the start-up dispatch waits
    EXPECT_EQ(secureServer.requestCount(), 0u);
    // The start-up dispatch goes once the virtual clock has moved one second.
    clock.clock().advance(1.0);
    ASSERT_TRUE(runMainLoopUntil([&] { return stored() == 0 && !dispatcher->hasConnection(); }));
    EXPECT_EQ(secureServer.requestsTo("/batch").size(), 3u);  // 20, 20, 5
    EXPECT_EQ(idsIn(secureServer.requests()).size(), 45u);
    drainWorker();
    // Once the store is drained the dispatcher holds no hits and keeps no timer.
    EXPECT_FALSE(dispatcher->hasHits());
    EXPECT_FALSE(dispatcher->hasTimer());
}

TEST_F(Dispatcher, TimerFollowsHasHitsAndTheInterval) {
    make();
    ASSERT_EQ(dispatchOnce(), 0);  // nothing stored: hasHits becomes NO
    EXPECT_TRUE(logger->contains("No pending hits."));
    drainWorker();
    EXPECT_FALSE(dispatcher->hasTimer());
    // An interval alone sets no timer while the dispatcher holds no hits; a queued hit starts it.
    dispatcher->setDispatchInterval(120);
    plat::Value::Dictionary hit{{"&t", plat::Value("screenview")}, {"&cd1", plat::Value("x")}};
    dispatcher->queueDispatch(hit);
    drainWorker();
    EXPECT_TRUE(dispatcher->hasTimer());
    dispatcher->setDispatchInterval(120);  // the same: nothing
    drainWorker();
    EXPECT_TRUE(dispatcher->hasTimer());
    // Interval 0 stops the timer and 30 starts it again; advancing 30 s fires it, and the hit
    // goes.
    dispatcher->setDispatchInterval(0);
    drainWorker();
    EXPECT_FALSE(dispatcher->hasTimer());
    dispatcher->setDispatchInterval(30);
    drainWorker();
    EXPECT_TRUE(dispatcher->hasTimer());
    clock.clock().advance(30);
    ASSERT_TRUE(runMainLoopUntil([&] { return stored() == 0 && !dispatcher->hasConnection(); }));
    EXPECT_EQ(idsIn(secureServer.requests()), std::vector<std::string>{"x"});
}

TEST_F(Dispatcher, AHandlerDispatchStopsTheTimerAndDoesNotDrain) {
    make();
    dispatcher->setBatchingStrategy(RUVBatchingStrategySingle);
    storeHit("a", 20);
    storeHit("b", 10);
    Outcomes out;
    dispatcher->dispatchWithCompletionHandler(out.handler());
    // A dispatch with a handler sets the interval to -1.
    EXPECT_EQ(dispatcher->dispatchInterval(), -1.0);
    ASSERT_TRUE(runMainLoopUntil([&] { return out.size() > 0; }));
    drainWorker();  // a next dispatch would have started its request by now
    EXPECT_FALSE(dispatcher->hasConnection());
    // Single strategy, so one request, one delivered hit, and outcome 1.
    EXPECT_EQ(out.values, std::vector<int>{1});
    // b stays, because a handler dispatch sends one request and does not drain.
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(secureServer.requestCount(), 1u);
}

TEST_F(Dispatcher, UnreachableHostStopsTheTimerAndDispatchesSendNothing) {
    make();
    storeHit("a", 10);
    dispatcher->setDispatchInterval(60);
    drainWorker();
    EXPECT_TRUE(dispatcher->hasTimer());
    // Not reachable stops the timer, and the dispatch that follows returns 0 without a request.
    dispatcher->reachabilityStatusChanged(*dispatcher->reachability(), RUVReachabilityNotReachable);
    drainWorker();
    EXPECT_FALSE(dispatcher->hasTimer());
    EXPECT_EQ(dispatchOnce(), 0);
    dispatcher->reachabilityStatusChanged(*dispatcher->reachability(), RUVReachabilityUnknown);
    // An unknown status counts as reachable.
    EXPECT_TRUE(dispatcher->hostReachable());
    EXPECT_EQ(secureServer.requestCount(), 0u);
}

TEST_F(Dispatcher, WithOnlyTheBuiltInEndpointsNothingIsSentAndTheHitsStay) {
    // The servers stand where the defaults point, but neither the file nor the app names them.
    plat::Endpoints::shared().reset();
    // The servers are set only as defaults, and the test expects that to set no timer, send no
    // request and keep the hit.
    plat::Endpoints::shared().setDefault(RUVEndpoints::kHttpsName,
                                         {"http", "127.0.0.1", secureServer.port()});
    plat::Endpoints::shared().setDefault(RUVEndpoints::kHttpName, {"http", "127.0.0.1", plainServer.port()});
    make();
    storeHit("a", 10);
    dispatcher->setDispatchInterval(30);
    drainWorker();
    EXPECT_FALSE(dispatcher->hasTimer());
    clock.clock().advance(31);
    // Advancing past the interval fires nothing, and the dispatch returns 0.
    EXPECT_EQ(dispatchOnce(), 0);
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(secureServer.requestCount() + plainServer.requestCount(), 0u);
}

// ---- intake --------------------------------------------------------------------------------------------

TEST_F(Dispatcher, SamplingNumberingAndHitTime) {
    make();
    auto hit = [](const std::string& id, const char* sf) {
        // Each hit carries a tracking id, the client id and its own "&cd1"; "&sf" is added only
        // when given.
        plat::Value::Dictionary h{
            {"&tid", plat::Value("UA-1-1")}, {"&cid", plat::Value(kClient)}, {"&cd1", plat::Value(id)}};
        if (sf) h.set("&sf", plat::Value(sf));
        return h;
    };
    // The test expects "0" and "6" to be dropped and "7", "6x" and a missing "&sf" to be kept.
    dispatcher->queueDispatch(hit("zero", "0"));
    dispatcher->queueDispatch(hit("six", "6"));  // remainder 615 ≥ 600: dropped
    dispatcher->queueDispatch(hit("seven", "7"));
    dispatcher->queueDispatch(hit("sixx", "6x"));
    dispatcher->queueDispatch(hit("none", nullptr));
    auto stamped = hit("stamped", nullptr);
    stamped.set("timestamp", plat::Value(plat::Value::Date{1400000000.5}));
    dispatcher->queueDispatch(stamped);
    drainWorker();
    auto hits = onWorker([&] { return store->fetchHitsWithLimit(0); });
    std::map<std::string, plat::Value> byId;
    for (const auto& h : hits) byId[h["parameters"]["&cd1"].toString()] = h;
    // Four of the six queued hits are stored.
    EXPECT_EQ(byId.size(), 4u);
    EXPECT_FALSE(byId.count("zero"));
    EXPECT_FALSE(byId.count("six"));
    EXPECT_EQ(byId["seven"]["parameters"]["&_s"].toString(), "0");
    // "&_s" counts stored hits from 0 in intake order, and dropped hits take no number: seven gets
    // 0, sixx gets 1.
    EXPECT_EQ(byId["sixx"]["parameters"]["&_s"].toString(), "1");
    EXPECT_EQ(byId["stamped"]["timestamp"].dateIf()->secondsSince1970, 1400000000.5);
    // A given timestamp becomes the record's time and leaves the parameters.
    EXPECT_FALSE(byId["stamped"]["parameters"].dictionaryIf()->contains("timestamp"));
    // Without a timestamp the hit takes the virtual clock's present time.
    EXPECT_EQ(byId["none"]["timestamp"].dateIf()->secondsSince1970, 1500000000.0);
}

TEST_F(Dispatcher, QueuedModelIsBuiltAndStored) {
    make();
    RUVTrackerModel model(store);
    model.setObject("UA-2-2", "&tid");
    model.setObject("m", "&cd1");
    // The model is built into a hit on intake. The test expects "&v" of "1" and the first "&_s",
    // "0".
    dispatcher->queueModel(model);
    drainWorker();
    auto hits = onWorker([&] { return store->fetchHitsWithLimit(0); });
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["parameters"]["&v"].toString(), "1");
    EXPECT_EQ(hits[0]["parameters"]["&_s"].toString(), "0");
}

TEST_F(Dispatcher, OptOutEmptiesTheStoreAndDropsNewHits) {
    make();
    plat::Value::Dictionary hit{{"&cd1", plat::Value("a")}};
    dispatcher->queueDispatch(hit);
    drainWorker();
    EXPECT_EQ(stored(), 1);
    // Opting out deletes the stored hit and drops the next one queued.
    dispatcher->optOutChanged(true);
    dispatcher->queueDispatch(hit);
    drainWorker();
    EXPECT_EQ(stored(), 0);
    // Opting back in keeps nothing deleted before; only hits queued from now on are stored.
    dispatcher->optOutChanged(false);
    drainWorker();
    EXPECT_EQ(stored(), 0);
    dispatcher->queueDispatch(hit);
    drainWorker();
    EXPECT_EQ(stored(), 1);
}

TEST_F(Dispatcher, ADispatcherMadeAfterOptOutHonoursIt) {
    // The dispatcher starts opted out, so intake drops the hit.
    make(true);
    dispatcher->queueDispatch({{"&cd1", plat::Value("a")}});
    drainWorker();
    EXPECT_EQ(stored(), 0);
}

// ---- answers against a faulty server -------------------------------------------------------------------

TEST_F(Dispatcher, TransportFailuresKeepTheHitsForTheNextDispatch) {
    // A short timeout makes the stalled answer end the request quickly.
    RUVEndpoints::setTimeoutInterval(0.5);
    make();
    std::atomic<int> mode{0};
    // The server's threads read mode, so it is atomic and the test can switch faults between
    // dispatches.
    secureServer.route("POST", "/batch", [&](const testsupport::RecordedRequest&) {
        switch (mode.load()) {
            case 1:
                return Answer{.fault = Fault::CloseBeforeAnswer};
            case 2:
                return Answer{.fault = Fault::Reset};
            case 3:
                return Answer{.fault = Fault::Stall};
            default:
                return Answer{.status = 200};
        }
    });
    // Refused: the factory aims this one request at a port nobody listens on.
    RefusedPort refused;
    const int closedPort = refused.port();
    std::atomic<bool> refuse{true};
    // A connection factory: every request passes through it before RUVURLConnection::create.
    dispatcher->setUrlConnectionClass(
        [&](const plat::URLRequest& request, RUVURLConnection::CompletionHandler h) {
            plat::URLRequest r = request;
            // exchange clears the flag as it reads it, so the port is rewritten for exactly one
            // request, the first.
            if (refuse.exchange(false)) {
                std::string url = r.url();
                const std::string from = ":" + std::to_string(secureServer.port());
                // The URL holds secureServer's port because SetUp aimed the secure endpoint there;
                // it becomes the refusing port.
                url.replace(url.find(from), from.size(), ":" + std::to_string(closedPort));
                r.setURL(url);
            }
            return RUVURLConnection::create(r, std::move(h));
        });
    storeHit("a", 20);
    storeHit("b", 10);
    // The refused connection fails the dispatch with 2 and keeps both hits.
    EXPECT_EQ(dispatchOnce(), 2);
    EXPECT_EQ(stored(), 2);
    for (int m : {1, 2, 3}) {
        mode = m;
        EXPECT_EQ(dispatchOnce(), 2) << m;
        EXPECT_EQ(stored(), 2) << m;
        // Each fault in turn fails the dispatch, keeps the hits and leaves no open connection.
        EXPECT_FALSE(dispatcher->hasConnection());
    }
    // Frees the server thread still holding the stalled request.
    secureServer.releaseWaits();
    mode = 0;
    ASSERT_TRUE(drain());
    auto ids = idsIn(secureServer.requestsTo("/batch"));
    // Faulted requests that reached the server were logged with their ids too, so only the last
    // two are compared.
    EXPECT_EQ(std::vector<std::string>(ids.end() - 2, ids.end()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(logger->contains("Dispatch error:"));
}

TEST_F(Dispatcher, APartialBodyAfter200DeletesTheHitsWithFailure) {
    make();
    // A 200 whose body stops after 10 of 100 bytes: the hits are deleted although the outcome is a
    // failure.
    secureServer.route(
        "POST", "/batch",
        Answer{
            .status = 200, .body = std::string(100, 'x'), .fault = Fault::PartialBody, .partialBytes = 10});
    storeHit("a", 20);
    storeHit("b", 10);
    EXPECT_EQ(dispatchOnce(), 2);
    EXPECT_EQ(stored(), 0);
}

TEST_F(Dispatcher, RefusedBatchesFallBackToSingleHitsForAnHour) {
    make();
    for (int status : {302, 404, 502}) {
        // Each status starts from an empty log and with batching enabled again.
        secureServer.clearLog();
        dispatcher->setServerBatchingDisabled(false);
        secureServer.route("POST", "/batch", Answer{.status = status});
        storeHit("a" + std::to_string(status), 20);
        storeHit("b" + std::to_string(status), 10);
        EXPECT_EQ(dispatchOnce(), 2) << status;
        EXPECT_EQ(stored(), 2) << status;
        // A refused batch keeps the hits and turns server batching off.
        EXPECT_TRUE(dispatcher->serverBatchingDisabled());
        ASSERT_TRUE(drain()) << status;
        auto singles = secureServer.requestsTo("/collect");
        ASSERT_EQ(singles.size(), 2u) << status;
        // With batching off, hits go one per request, and these short ones go by GET to
        // "/collect".
        EXPECT_EQ(singles[0].method, "GET");
    }
    EXPECT_TRUE(logger->contains("falling back to non-batching mode: HTTP status 404"));
    secureServer.route("POST", "/batch", Answer{.status = 200});
    secureServer.clearLog();
    // Moving 3601 s past the refusals brings batching back.
    clock.clock().advance(3601);
    storeHit("c", 20);
    storeHit("d", 10);
    ASSERT_TRUE(drain());
    EXPECT_EQ(secureServer.requestsTo("/batch").size(), 1u);
    EXPECT_FALSE(dispatcher->serverBatchingDisabled());
}

TEST_F(Dispatcher, ServerErrorsKeepTheHitsForThreeTriesThenDropThem) {
    make();
    secureServer.route("POST", "/batch", Answer{.status = 500});
    storeHit("a", 20);
    storeHit("b", 10);
    // A 500 keeps the hits after the first and second answers and drops them after the third.
    for (int64_t left : {2, 2, 0}) {
        EXPECT_EQ(dispatchOnce(), 2);
        EXPECT_EQ(stored(), left);
    }
    EXPECT_EQ(secureServer.requestCount(), 3u);
    EXPECT_TRUE(logger->contains("Dropping 2 hit(s) after 3 answers with a server error"));
}

TEST_F(Dispatcher, DeliveredHitsWhoseDeletionFailsAreNotSentAgainUntilItGoesThrough) {
    make();
    storeHit("a", 20);
    storeHit("b", 10);
    {
        // While other holds the write lock, deleting delivered hits fails.
        RawDb other(file(RUVDataStore::kStoreFileName));  // another process holds the write lock
        ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), plat::SqliteFile::kOk);
        EXPECT_EQ(dispatchOnce(), 2);
        // The second dispatch returns 2 too, and the ids below show it sent nothing again.
        EXPECT_EQ(dispatchOnce(), 2);
        EXPECT_EQ(stored(), 2);
    }
    // Once the block closes and other is gone, the pending deletion goes through, and the dispatch
    // returns 0.
    EXPECT_EQ(dispatchOnce(), 0);
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(idsIn(secureServer.requests()), (std::vector<std::string>{"a", "b"}));
    // The failed deletion is logged once over both dispatches.
    EXPECT_EQ(logger->count("Unable to delete hit(s)"), 1u);
}

TEST_F(Dispatcher, AHitTheLockedStoreRefusesIsNotReportedSaved) {
    make();
    RawDb other(file(RUVDataStore::kStoreFileName));
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), plat::SqliteFile::kOk);
    // Intake on a locked store fails to save and logs the SQLite error, not "Saved hit".
    dispatcher->queueDispatch({{"&cd1", plat::Value("c")}});
    drainWorker();
    EXPECT_TRUE(logger->contains("Failed to save hit: NSSQLiteErrorDomain 5"));
    EXPECT_FALSE(logger->contains("Saved hit"));
}

TEST_F(Dispatcher, ADeliveredBatchIsDeletedWithoutWaitingForTheMainQueue) {
    make();
    storeHit("a", 20);
    storeHit("b", 10);
    dispatcher->dispatch();
    // Waits for the server to see the request without turning the main loop.
    ASSERT_TRUE(secureServer.waitForRequests(1));
    // The main run loop does not turn from here on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls on the worker for up to ten seconds, so deletion must happen off the main queue.
    while (stored() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stored(), 0);
}

TEST_F(Dispatcher, AHitOverTheLimitGoesAsAnEmptyGetAndIsDeleted) {
    make();
    // 9000 bytes is over the per-hit limit; the test expects an empty GET, outcome 1 and the hit
    // deleted.
    storeHit("big", 10, 9000);
    EXPECT_EQ(dispatchOnce(), 1);
    EXPECT_EQ(stored(), 0);
    auto requests = secureServer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "");
}

TEST_F(Dispatcher, DryRunSendsNothingAndDrains) {
    // In dry run the dispatcher goes through its requests without sending them, and the store
    // still drains.
    RUVURLConnection::setDryRun(true);
    make();
    for (int i = 0; i < 30; ++i) storeHit(std::to_string(i), 40 - i);
    ASSERT_TRUE(drain());
    EXPECT_EQ(secureServer.requestCount(), 0u);
}

TEST_F(Dispatcher, AFailedDispatchWithHitsLeftStartsTheTimer) {
    // Every batch is reset at the server, so the start-up dispatch fails.
    secureServer.route("POST", "/batch", Answer{.fault = Fault::Reset});
    // Stored before make(), so the hits are waiting for the start-up dispatch.
    storeHit("a", 20);
    storeHit("b", 10);
    make();
    clock.clock().advance(1.0);  // the first dispatch after start fails
    ASSERT_TRUE(secureServer.waitForRequests(1));
    ASSERT_TRUE(runMainLoopUntil([&] { return logger->contains("Dispatch error:"); }));
    drainWorker();
    EXPECT_EQ(stored(), 2);
    // Hits remain after a failed dispatch, so the timer starts.
    EXPECT_TRUE(dispatcher->hasTimer());
    secureServer.route("POST", "/batch", Answer{.status = 200});
    clock.clock().advance(120);
    ASSERT_TRUE(runMainLoopUntil([&] { return stored() == 0 && !dispatcher->hasConnection(); }));
    // Four ids: the failed request logged a and b before its reset, and the delivery logged them
    // again.
    EXPECT_EQ(idsIn(secureServer.requestsTo("/batch")).size(), 4u);
}

TEST_F(Dispatcher, AStoreErrorKeepsTheTimerAndTheNextTickDelivers) {
    make();
    storeHit("a", 10);
    dispatcher->setDispatchInterval(60);
    drainWorker();  // the timer is set on the worker: before the clock moves, not after
    RawDb other(file(RUVDataStore::kStoreFileName));
    // Renaming the hits table makes loading fail until it is renamed back.
    ASSERT_EQ(other.exec("ALTER TABLE RUVHit RENAME TO held"), plat::SqliteFile::kOk);
    for (int tick = 0; tick < 2; ++tick) {
        clock.clock().advance(60);
        ASSERT_TRUE(runMainLoopUntil([&] { return logger->contains("Failed to load pending hits"); }));
        drainWorker();
        // A failed load keeps the timer for the next tick.
        EXPECT_TRUE(dispatcher->hasTimer());
    }
    ASSERT_EQ(other.exec("ALTER TABLE held RENAME TO RUVHit"), plat::SqliteFile::kOk);
    clock.clock().advance(60);
    ASSERT_TRUE(runMainLoopUntil([&] { return stored() == 0 && !dispatcher->hasConnection(); }));
    EXPECT_EQ(idsIn(secureServer.requests()), std::vector<std::string>{"a"});
    // Two failed ticks log the load failure once.
    EXPECT_EQ(logger->count("Failed to load pending hits"), 1u);
}

// ---- expired hits --------------------------------------------------------------------------------------

TEST_F(Dispatcher, AHitStoredOnAVirtualClockArrivesAfterARealClockLaunch) {
    make();
    // Interval -1: no timer dispatch can send the hit before the real clock is back.
    dispatcher->setDispatchInterval(-1);
    storeHit("headless", 0);  // 2017 on this clock: years old on the real one
    struct RealClock {
        // setShared returns the previous clock, and the destructor puts it back when the test body
        // ends, before TearDown.
        std::shared_ptr<plat::Clock> previous = plat::Clock::setShared(nullptr);
        ~RealClock() { plat::Clock::setShared(previous); }
    } real;
    // The hit goes although on the real clock it is older than the 30 days after which hits
    // expire.
    EXPECT_EQ(dispatchOnce(), 1);
    EXPECT_EQ(idsIn(secureServer.requests()), std::vector<std::string>{"headless"});
}

TEST_F(Dispatcher, ExpiredHitsAreDeletedUnsentBeforeAnyChoice) {
    // Old hits are stored before make(), 2592000 s, 30 days, and more in the past.
    for (int i = 0; i < 25; ++i) storeHit("old" + std::to_string(i), 2592000 + 100 - i);
    storeHit("edge", 2592000);  // exactly 30 days: expired too
    storeHit("fresh", 10);
    make();
    // Every expired hit is deleted before the choice, and only fresh remains.
    EXPECT_EQ(chosen(), std::vector<std::string>{"fresh"});
    EXPECT_EQ(stored(), 1);
}

TEST_F(Dispatcher, ExpiredHitsThatWillNotGoAwayEndTheDispatchWithAnErrorLine) {
    storeHit("old", 2592000 + 100);
    storeHit("fresh", 10);
    {
        RawDb db(file(RUVDataStore::kStoreFileName));
        // RAISE(IGNORE) makes every delete on the hits table silently do nothing, so expired hits
        // stay.
        ASSERT_EQ(db.exec("CREATE TRIGGER keep BEFORE DELETE ON RUVHit BEGIN SELECT RAISE(IGNORE); END"),
                  plat::SqliteFile::kOk);
    }
    make();
    // The dispatch returns 0, logs the failure and sends no request, although fresh is waiting.
    EXPECT_EQ(dispatchOnce(), 0);
    EXPECT_TRUE(logger->contains("Failed to delete expired hits"));
    EXPECT_EQ(secureServer.requestCount(), 0u);
}

// ---- a seeded schedule of faults -----------------------------------------------------------------------

namespace {
// The "z=" values of one request as the client built it (its query, and its body inflated if packed).
std::vector<std::string> zsIn(const plat::URLRequest& request) {
    // Reads the request as the client built it; a gzip body is inflated, and one that fails to
    // inflate counts as empty.
    plat::Bytes body = request.httpBody();
    if (request.valueForHTTPHeaderField("Content-Encoding")) {
        auto inflated = RUVCompressionUtil::dataByInflating(body);
        body = inflated ? std::move(*inflated) : plat::Bytes{};
    }
    const size_t q = request.url().find('?');
    // The query starts after '?', so its first field sits at position 0 and needs no '?' check.
    const std::string text = (q == std::string::npos ? "" : request.url().substr(q + 1)) + "\n" +
                             std::string(body.begin(), body.end());
    std::vector<std::string> zs;
    for (size_t at = text.find("z="); at != std::string::npos; at = text.find("z=", at + 1)) {
        // Only "z=" at a field start counts; "&z" fields become "z=" in the payload.
        if (at > 0 && text[at - 1] != '&' && text[at - 1] != '\n') continue;
        size_t end = text.find_first_of("&\n", at);
        zs.push_back(text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2));
    }
    return zs;
}
}  // namespace

TEST_F(Dispatcher, SeededFaultsLoseNothingAndRepeatOnlyWhatWasNotAnswered) {
    // POTEMARU_FAULT_SEED repeats a printed schedule.
    const char* given = std::getenv("POTEMARU_FAULT_SEED");
    // The seed comes from the environment or from random_device and is printed, so a failing run
    // can be repeated.
    const unsigned seed =
        given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::cout << "fault schedule seed " << seed << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // A short timeout keeps stalled answers from holding dispatches long.
    RUVEndpoints::setTimeoutInterval(0.3);
    make();

    std::mutex logMutex;
    // Server threads call the responder at the same time. The roll is drawn under logMutex,
    // because mt19937 is not safe to share between threads.
    auto responder = [&](const testsupport::RecordedRequest& r) {
        std::lock_guard lock(logMutex);
        // Out of 100, rolls 0 to 11 close before answering, 12 to 23 reset, and 24 to 29 stall.
        // Rolls 30 to 39 refuse batches with 404, and the rest answer 200. A single hit on roll 30
        // to 39 gets 200.
        const int roll = static_cast<int>(random() % 100);
        if (roll < 12) return Answer{.fault = Fault::CloseBeforeAnswer};
        if (roll < 24) return Answer{.fault = Fault::Reset};
        if (roll < 30) return Answer{.fault = Fault::Stall};
        if (roll < 40 && r.path == "/batch") return Answer{.status = 404};
        return Answer{.status = 200};
    };
    for (const char* method : {"GET", "POST"}) secureServer.route(method, "/collect", responder);
    secureServer.route("POST", "/batch", responder);
    // In order: each request as the client sends it, and each answer of 200 as the client takes it.
    struct Seen {
        std::vector<std::string> zs;
        bool answered;
    };
    std::vector<Seen> log;
    RefusedPort refused;
    const int closedPort = refused.port();
    // Starts at the seed and steps by a fixed amount per request; a request is refused when the
    // value before the step ends in 0 modulo 10.
    std::atomic<unsigned> refuseRoll{seed};
    dispatcher->setUrlConnectionClass(
        [&](const plat::URLRequest& request, RUVURLConnection::CompletionHandler h) {
            plat::URLRequest r = request;
            // Refused at connect: a tenth of the requests never reach the server.
            if (refuseRoll.fetch_add(2654435761u) % 10 == 0) {
                std::string url = r.url();
                const std::string from = ":" + std::to_string(secureServer.port());
                url.replace(url.find(from), from.size(), ":" + std::to_string(closedPort));
                r.setURL(url);
            }
            // What the client sent and what it saw: an answer the server wrote but the client gave up on
            // (its timeout ran out first) is not an answer, and sending those hits again is right.
            auto zs = std::make_shared<std::vector<std::string>>(zsIn(r));
            {
                std::lock_guard lock(logMutex);
                log.push_back(Seen{*zs, false});
            }
            // The wrapped handler logs a 200 only when it reaches the client, then passes the
            // answer on unchanged; zs is shared so the handler can use it after the factory
            // returns.
            return RUVURLConnection::create(
                r, [&, zs, h = std::move(h)](const std::optional<plat::URLResponse>& response,
                                             const std::optional<plat::Bytes>& data,
                                             const std::optional<plat::Error>& error) {
                    if (response && response->statusCode() == 200) {
                        std::lock_guard lock(logMutex);
                        log.push_back(Seen{*zs, true});
                    }
                    h(response, data, error);
                });
        });

    std::vector<std::thread> threads;
    // Three threads queue 100 hits each at once, with ids "t-i" and z values "zt-i".
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                dispatcher->queueDispatch({{"&tid", plat::Value("UA-1-1")},
                                           {"&cid", plat::Value(kClient)},
                                           {"&t", plat::Value("event")},
                                           {"&cd1", plat::Value(id)},
                                           {"&z", plat::Value("z" + id)}});
            }
        });
    }
    for (auto& t : threads) t.join();
    drainWorker();
    // All 300 must be stored before any dispatch.
    ASSERT_EQ(stored(), 300);

    int dispatches = 0;
    // At most 1000 dispatches. After each one the stalled server threads are freed, and the clock
    // jumps 1200 s, so a batching fallback of an hour ends within four dispatches (4800 s).
    while (stored() > 0 && dispatches < 1000) {
        dispatchOnce();
        secureServer.releaseWaits();
        // Single-hit mode after a refusal lasts a few dispatches, not the whole run.
        clock.clock().advance(1200);
        ++dispatches;
    }
    EXPECT_EQ(stored(), 0) << "after " << dispatches << " dispatches";

    std::set<std::string> arrived;
    // Every id must arrive at least once; repeats are allowed.
    for (const auto& id : idsIn(secureServer.requests())) arrived.insert(id);
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(arrived.count(std::to_string(t) + "-" + std::to_string(i)));
    std::lock_guard lock(logMutex);
    // After an answer the client took, no later send may carry any of that request's z values.
    // Answers the client never saw impose nothing.
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i].answered) continue;
        for (size_t j = i + 1; j < log.size(); ++j) {
            if (log[j].answered) continue;
            for (const auto& z : log[j].zs)
                EXPECT_EQ(std::count(log[i].zs.begin(), log[i].zs.end(), z), 0)
                    << z << " was sent again after the client took an answer for it";
        }
    }
}

// ---- a kill in the middle of a run ---------------------------------------------------------------------

namespace {

// When this variable is set, the static initializer below runs dispatchLoop instead of the tests.
constexpr const char* kChildEnv = "POTEMARU_ANALYTICS_DISPATCH_LOOP";

// The child: queues hits against a port that refuses, reporting each one once it is stored, until killed.
[[noreturn]] void dispatchLoop(const std::string& argument) {
    // The argument is "fd,home,port": for "5,/tmp/h,40123" the commas sit at 1 and 8, giving fd 5,
    // home "/tmp/h" and port 40123.
    const size_t a = argument.find(','), b = argument.find(',', a + 1);
    const int fd = std::atoi(argument.substr(0, a).c_str());
    plat::Paths::setHome(argument.substr(a + 1, b - a - 1));
    const int port = std::atoi(argument.substr(b + 1).c_str());
    RUVEndpoints::setHttpsEndpoint({"http", "127.0.0.1", port});
    auto dispatcher = RUVBatchingDispatcher::dispatcher(false);
    if (!dispatcher) std::_Exit(2);
    // A short interval keeps dispatches going against the refusing port, so they fail while the
    // child runs.
    dispatcher->setDispatchInterval(0.05);
    for (int i = 0;; ++i) {
        dispatcher->queueDispatch(
            {{"&t", plat::Value("event")}, {"&cd1", plat::Value("k" + std::to_string(i))}});
        // The hit is stored before the line below reports it, so each reported id was saved when
        // the child was killed.
        drainWorker();
        // Turns the main loop once without waiting, so timer dispatches can run between hits.
        plat::RunLoop::main().runOnce(0);
        const std::string line = "k" + std::to_string(i) + "\n";
        // Only a failed write ends the loop; otherwise the child runs until the parent kills it.
        if (write(fd, line.data(), line.size()) < 0) std::_Exit(1);
    }
}

// Runs during static initialization, before main. In the child dispatchLoop never returns; in the
// test run it yields false, which the test asserts.
const bool kIsDispatchChild = [] {
    if (const char* argument = std::getenv(kChildEnv)) dispatchLoop(argument);
    return false;
}();

// The child whose worker the system refused: its hits are stored on the caller, a dispatch answers at
// once (nothing left, then hits waiting), and a sync on the worker's queue runs.
const bool kIsRefusedChild = [] {
    // Unset in a normal run, so the initializer yields false at once.
    const char* home = std::getenv("POTEMARU_ANALYTICS_REFUSED_WORKER");
    if (!home) return false;
    plat::Paths::setHome(home);
    alarm(120);  // a call left waiting for the worker ends the child
    // RUVWorker::thread() is first called here under testsupport::refusingAThread.
    testsupport::refusingAThread([] { RUVWorker::thread(); });
    auto dispatcher = RUVBatchingDispatcher::dispatcher(false);
    if (!dispatcher) std::_Exit(2);
    int heard = -1;
    // heard is checked right after the call, so the test expects the handler to have run before
    // dispatchWithCompletionHandler returns.
    dispatcher->dispatchWithCompletionHandler([&](RUVDispatchOutcome o) { heard = o; });
    // Each exit code names the step that failed: 2 no dispatcher, 3 wrong outcome with nothing
    // stored, 4 wrong outcome with hits waiting, 5 the sync never ran. std::_Exit skips static
    // destructors and atexit handlers.
    if (heard != RUVDispatchOutcomeNothingSent) std::_Exit(3);
    for (const char* id : {"r0", "r1", "r2"})
        dispatcher->queueDispatch({{"&t", plat::Value("event")}, {"&cd1", plat::Value(id)}});
    dispatcher->dispatchWithCompletionHandler([&](RUVDispatchOutcome o) { heard = o; });
    if (heard != RUVDispatchOutcomeFailed) std::_Exit(4);
    bool ran = false;
    RUVWorker::queue().sync([&] { ran = true; });
    std::_Exit(ran ? 0 : 5);
}();

// The child on a small disk of its own, which it fills: the hits stored before stay, and the stores'
// failures, in files it had or new ones, are said in one line.
const bool kIsFullDiskChild = [] {
    // Unset in a normal run, so the initializer yields false at once.
    const char* dir = std::getenv("POTEMARU_ANALYTICS_FULL_DISK");
    if (!dir) return false;
    alarm(120);
    const std::filesystem::path disk(dir);
    LoggerScope logger;
    // Queues hits numbered from to to, then drains the worker so every store call has finished.
    auto send = [](RUVBatchingDispatcher& d, int from, int to) {
        for (int i = from; i < to; ++i)
            d.queueDispatch({{"&tid", plat::Value("UA-1-1")},
                             {"&cid", plat::Value(kClient)},
                             {"&cd1", plat::Value(std::to_string(i))}});
        drainWorker();
    };
    // The first home gets three hits while the disk still has room.
    plat::Paths::setHome(disk / "kept");
    auto kept = RUVBatchingDispatcher::dispatcher(false);
    send(*kept, 0, 3);
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until a write or flush fails, which leaves the disk full; the stream
    // closes when the loop ends.
    for (std::ofstream fill(disk / "fill"); fill.write(block.data(), block.size()).flush();) {
    }
    // Twenty more hits go into the full disk, where storing them fails.
    send(*kept, 3, 23);
    // A second home whose stores are created on the full disk.
    plat::Paths::setHome(disk / "new");
    auto sql = onWorker([] { return RUVSqlStore::initWithDatabaseName(RUVSqlStore::kSharedDatabaseName); });
    RUVAnalyticsPropertiesStore properties(sql.get());
    send(*RUVBatchingDispatcher::create(RUVDataStore::dataStore(), &properties, false), 0, 20);
    size_t said = 0;
    // Counts error and warning lines; more than one means the failures were reported more than
    // once.
    for (const auto& line : logger->lines()) said += line[0] == 'E' || line[0] == 'W';
    // Space is freed before the checks, so the kept store can be read.
    std::filesystem::remove(disk / "fill");
    bool setAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(disk / "new" / "Library"))
        setAside = setAside || entry.path().string().find("damaged") != std::string::npos;
    // Exit codes in order: 2 more than one line, 3 a file set aside as damaged in the new home, 4
    // fewer than three kept hits, else 0.
    std::_Exit(said > 1 ? 2 : setAside ? 3 : kept->dataStore()->hitCount() < 3 ? 4 : 0);
}();

}  // namespace

TEST_F(Dispatcher, HitsReportedSavedByAKilledProcessAreDeliveredAfterRestart) {
    ASSERT_FALSE(kIsDispatchChild);
    RefusedPort refused;
    const int closedPort = refused.port();
    // The child writes into this fixture's home and aims at the refusing port, so none of its hits
    // is delivered before the kill.
    const KilledChild child =
        runChildUntilKilled(kChildEnv, home.path().string() + "," + std::to_string(closedPort), 150, 300);
    const std::set<std::string>& reported = child.reported;
    const int status = child.status;
    // The child must have reported at least 150 stored hits.
    ASSERT_GE(reported.size(), 150u);
    // The child ended by a signal, not by exiting.
    EXPECT_TRUE(WIFSIGNALED(status));

    // Restarted, with the server up.
    store = RUVDataStore::dataStore();
    drainWorker();
    make();
    ASSERT_TRUE(drain());
    std::set<std::string> arrived;
    for (const auto& id : idsIn(secureServer.requests())) arrived.insert(id);
    // Every hit the child reported saved must arrive; others may arrive too.
    for (const auto& id : reported) EXPECT_TRUE(arrived.count(id)) << id << " was reported saved";
}

// Without its worker the hits the app recorded were lost, and a dispatch said nothing was left while hits
// waited; they go at the next start that has one.
TEST_F(Dispatcher, HitsRecordedWithoutTheWorkerStayStoredAndGoAtTheNextStart) {
    ASSERT_FALSE(kIsRefusedChild);
    // "--gtest_filter=-*" excludes every test, so the child only does the static initializer's
    // work and exits with its code.
    EXPECT_EQ(testsupport::runProgram("/proc/self/exe", {"--gtest_filter=-*"},
                                      {{"POTEMARU_ANALYTICS_REFUSED_WORKER", home.path().string()}}),
              0);
    store = RUVDataStore::dataStore();
    drainWorker();
    make();
    ASSERT_TRUE(drain());
    // The three hits the child stored without its worker are delivered in order.
    EXPECT_EQ(idsIn(secureServer.requests()), (std::vector<std::string>{"r0", "r1", "r2"}));
}

// A full disk said one line per failed store call, and files the stores made and could not write were taken
// for damaged ones at the next open and set aside, one more each time.
TEST_F(Dispatcher, AFullDiskIsSaidOnceAndWhatWasStoredStays) {
    ASSERT_FALSE(kIsFullDiskChild);
    testsupport::TempDir disk;
    // The shell mounts a 4 MB tmpfs on the directory, then execs its remaining arguments; "$0" is
    // the first of them.
    const std::string onTmpfs =
        "mount -t tmpfs -o size=4m none " + disk.path().string() + " && exec \"$0\" \"$@\"";
    // unshare -rm runs in new user and mount namespaces; probing with "true" skips the test where
    // that is refused.
    if (testsupport::runProgram("/usr/bin/unshare", {"-rm", "sh", "-c", onTmpfs, "true"}) != 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    // Runs this executable inside that namespace with every test filtered out, so only the
    // full-disk child's initializer does work.
    EXPECT_EQ(testsupport::runProgram(
                  "/usr/bin/unshare",
                  {"-rm", "sh", "-c", onTmpfs, std::filesystem::read_symlink("/proc/self/exe").string(),
                   "--gtest_filter=-*"},
                  {{"POTEMARU_ANALYTICS_FULL_DISK", disk.path().string()}}),
              0);
}

TEST_F(Dispatcher, AHitThatCanNeverFitIsDeletedWithoutARequest) {
    make();
    dispatcher->setMaxHitSize(0);  // no per-hit check: the body limit decides
    storeHit("huge", 10, 9000);
    // The hit cannot fit any body, so it is deleted with a logged failure and no request, and the
    // outcome is 1.
    EXPECT_EQ(dispatchOnce(), 1);
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(logger->contains("Failed to generate request for hit(s)."));
    EXPECT_EQ(secureServer.requestCount(), 0u);
}
