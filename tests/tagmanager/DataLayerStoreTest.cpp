// The data layer's SQLite store on real files in a temporary home, with the shared clock virtual.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/base/ClassRegistry.h"
#include "platform/storage/Paths.h"
#include "tagmanager/base/ZAVWorkers.h"
#include "tagmanager/datalayer/ZAVDataLayerPersistentStoreImpl.h"
#include "tagmanager/values/ZAVBoolean.h"
#include "tests/support/TestSupport.h"
#include "tests/tagmanager/SqlTestSupport.h"
#include "tests/tagmanager/TagManagerTestSupport.h"

namespace {

using Store = ZAVDataLayerPersistentStoreImpl;

using tmtest::I;
using tmtest::T;

// Counts the store's answers so load() can check there was exactly one, and passes the answered
// entries to the waiting test thread through the promise.
class Collect : public ZAVDataLayerPersistentStoreCallback {
  public:
    void onKeyValuesLoaded(const std::vector<ZAVKeyValue>& keyValues) override {
        ++calls;
        result.set_value(keyValues);
    }
    // Atomic because the store's queue thread increments it while the test thread reads it in
    // load().
    std::atomic<int> calls{0};
    std::promise<std::vector<ZAVKeyValue>> result;
};

// Each test gets a fresh temporary home, so every store starts with no file, and a virtual clock
// that moves only when a test advances it.
class DataLayerStoreTest : public ::testing::Test {
  protected:
    // Default-constructed stores use this file; tests that name their own file, such as
    // "small.db", build the path themselves.
    std::filesystem::path dbPath() const { return plat::Paths::library() / Store::kDatabaseName; }

    // Asks the store for its saved entries and blocks for the answer; the callback is shared so it
    // stays alive if the answer comes after the function has given up.
    static std::vector<ZAVKeyValue> load(Store& store) {
        auto collect = std::make_shared<Collect>();
        auto future = collect->result.get_future();
        store.loadSaved(collect);
        // On a ten-second timeout it records a failure and returns an empty list, so the caller's
        // comparisons fail instead of hanging.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "load never answered";
            return {};
        }
        // Waiting for the queue to go idle lets work queued after the answer finish, such as
        // deleting expired rows, and would reveal a second answer before calls is checked.
        store.waitUntilIdle();
        EXPECT_EQ(collect->calls.load(), 1);
        return future.get();
    }

    // Keeps load order, so comparisons against these lists check order as well as content.
    static std::vector<std::string> keys(const std::vector<ZAVKeyValue>& values) {
        std::vector<std::string> out;
        for (const auto& v : values) out.push_back(v.key());
        return out;
    }

    // Reads the file through a separate connection, showing what the store actually wrote rather
    // than what its load returns.
    std::vector<std::string> column(const std::string& sql) const { return tmtest::sqlColumn(dbPath(), sql); }
    void execSql(const std::string& sql) const { tmtest::sqlExec(dbPath(), sql); }

    // entries("old", 3) gives old0, old1 and old2, holding the integers 0, 1 and 2.
    static std::vector<ZAVKeyValue> entries(const std::string& prefix, size_t count) {
        std::vector<ZAVKeyValue> out;
        for (size_t i = 0; i < count; ++i) out.emplace_back(prefix + std::to_string(i), I(int64_t(i)));
        return out;
    }

    // Declared before clock_, so it is constructed first and destroyed last.
    testsupport::TempHome home_;
    testsupport::VirtualClockScope clock_;
};

TEST_F(DataLayerStoreTest, EveryValueKindRoundTrips) {
    auto date = ZAVObject::opaque(plat::Value(plat::Value::Date{1.7e9}));
    auto bytes = ZAVObject::opaque(plat::Value(plat::Bytes{0, 1, 2, 255}));
    // -9007199254740993 is one past 2^53 in magnitude, which a double cannot hold exactly, so it
    // survives only if integers are kept as integers; the indices checked below follow this order.
    std::vector<ZAVKeyValue> values = {
        {"text", T("héllo")},
        {"int", I(-9007199254740993)},
        {"float", ZAVObject::floating(1.0)},
        {"yes", ZAVBoolean::booleanWithBool(true)},
        {"no", ZAVBoolean::booleanWithBool(false)},
        {"null", ZAVObject::nullMarker()},
        {"list", ZAVObject::list({I(1), ZAVObject::floating(2.5), ZAVBoolean::booleanWithBool(true),
                                  ZAVObject::nullMarker(), ZAVObject::map({{T("k"), T("v")}})})},
        {"date", date},
        {"bytes", bytes},
    };
    {
        // The first store ends before the second opens, and nothing waits on it, so its save must
        // be in the file by the time it is destroyed; 60000 is the lifetime in milliseconds, which
        // the still clock never uses up.
        Store store;
        store.saveKeyValues(values, 60000);
    }
    Store store;
    auto loaded = load(store);
    ASSERT_EQ(loaded.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(loaded[i].key(), values[i].key());
        EXPECT_TRUE(loaded[i].isEqual(&values[i])) << loaded[i].description();
    }
    // Kinds the text form would blur stay apart.
    EXPECT_TRUE(loaded[1].value()->isIntegerNumber());
    // A float of 1.0 must not come back as the integer 1.
    EXPECT_TRUE(loaded[2].value()->isFloatingNumber());
    // true must come back as a boolean, not as the number 1.
    EXPECT_TRUE(loaded[3].value()->isBoolean());
    EXPECT_TRUE(loaded[3].value()->boolValue());
    EXPECT_FALSE(loaded[4].value()->boolValue());
    EXPECT_EQ(loaded[5].value(), ZAVObject::nullMarker());
    // Item 2 of the list is the boolean true, so kinds are kept inside containers too.
    EXPECT_TRUE(loaded[6].value()->items()[2]->isBoolean());
}

// Removing the class name from the shared registry shows that a serialized boolean is decoded
// without looking that name up.
TEST_F(DataLayerStoreTest, ABooleanReadsBackAfterItsClassWasUnregistered) {
    auto bytes = ZAVDataLayerPersistentStoreImpl::serialize(ZAVBoolean::booleanWithBool(true));
    ASSERT_TRUE(bytes);
    plat::ClassRegistry::shared().unregister("ZAVBoolean");
    auto back = ZAVDataLayerPersistentStoreImpl::unserialize(*bytes);
    ASSERT_TRUE(back && back->isBoolean());
    EXPECT_TRUE(back->boolValue());
}

// Numeric-looking keys keep their exact text, and saving an existing key adds a row rather than
// replacing one, so "1.50" loads twice, the later row last.
TEST_F(DataLayerStoreTest, KeysKeepTheirTextAndLoadInSaveOrder) {
    Store store;
    store.saveKeyValues({{"1.50", T("a")}, {"007", T("b")}}, 60000);
    store.saveKeyValues({{"1.50", T("c")}}, 60000);
    auto loaded = load(store);
    EXPECT_EQ(keys(loaded), (std::vector<std::string>{"1.50", "007", "1.50"}));
    EXPECT_EQ(loaded[2].value()->textValue(), "c");
    // Every key is stored with SQLite type text, so no key was turned into a number.
    EXPECT_EQ(column("SELECT typeof(key) FROM datalayer"),
              (std::vector<std::string>{"text", "text", "text"}));
}

// The prefix "user" removes user, user.id and user.a.b but not username (only the key itself or
// the key followed by a dot matches) and not USER.id (case counts); "a_b" leaves axb.c, and "a"
// leaves a%, so _ and % are plain characters.
TEST_F(DataLayerStoreTest, ClearingAPrefixMatchesExactly) {
    Store store;
    std::vector<ZAVKeyValue> values;
    for (const char* key :
         {"user", "user.id", "user.a.b", "username", "USER.id", "a_b", "a_b.c", "axb.c", "a%"})
        values.emplace_back(key, T("x"));
    store.saveKeyValues(values, 60000);
    store.clearKeysWithPrefix("user");
    store.clearKeysWithPrefix("a_b");
    store.clearKeysWithPrefix("a");
    EXPECT_EQ(keys(load(store)), (std::vector<std::string>{"username", "USER.id", "axb.c", "a%"}));
}

// 1990 + 20 = 2010 rows is 10 over, and the 2000 that load shows that the default store holds
// 2000; the 10 oldest, old0 to old9, are the ones deleted.
TEST_F(DataLayerStoreTest, AFullStoreDropsItsOldestRows) {
    tmtest::CapturedLog log;
    Store store;
    store.saveKeyValues(entries("old", 1990), 60000);
    store.saveKeyValues(entries("new", 20), 60000);
    // Waits for the trimming save so its log line exists before counting.
    store.waitUntilIdle();
    EXPECT_EQ(log->count("info", "DataLayer store full, deleting 10 entries to make room."), 1u);
    auto loaded = load(store);
    ASSERT_EQ(loaded.size(), 2000u);
    EXPECT_EQ(loaded.front().key(), "old10");
    EXPECT_EQ(loaded.back().key(), "new19");
}

// With room for 3, a save of 5 still keeps all five new entries, and both older rows go.
TEST_F(DataLayerStoreTest, ASaveLargerThanTheStoreKeepsEveryNewEntry) {
    Store store("small.db", 3);
    store.saveKeyValues(entries("old", 2), 60000);
    store.saveKeyValues(entries("new", 5), 60000);
    EXPECT_EQ(keys(load(store)), (std::vector<std::string>{"new0", "new1", "new2", "new3", "new4"}));
}

// 4294967297 is 2^32 + 1, whose low 32 bits are 1; the trim on the next save must still remove
// that row, leaving only second.
TEST_F(DataLayerStoreTest, RowIdsBeyond32BitsAreDeleted) {
    Store store("small.db", 1);
    store.saveKeyValues({{"first", T("x")}}, 60000);
    store.waitUntilIdle();
    // A row whose id wraps to a small number in 32 bits, and one that the wrap would hit instead.
    tmtest::sqlExec(plat::Paths::library() / "small.db", "UPDATE datalayer SET ID = 4294967297");
    store.saveKeyValues({{"second", T("y")}}, 60000);
    EXPECT_EQ(keys(load(store)), (std::vector<std::string>{"second"}));
}

// Two stores write the same file from their own queues: 20 rounds of 10 entries each, 400 rows in
// all, none lost to the other store's writes.
TEST_F(DataLayerStoreTest, TwoStoresOnOneFileLoseNothing) {
    Store first, second;
    for (int i = 0; i < 20; ++i) {
        first.saveKeyValues(entries("a" + std::to_string(i) + ".", 10), 60000);
        second.saveKeyValues(entries("b" + std::to_string(i) + ".", 10), 60000);
    }
    // Waiting on first finishes its saves; second's load is queued behind its own saves.
    first.waitUntilIdle();
    EXPECT_EQ(load(second).size(), 400u);
}

TEST_F(DataLayerStoreTest, ExpiredRowsAreNeverLoadedAndAreDeleted) {
    Store store;
    // Milliseconds on the virtual clock, which stays still until advanced, so every expiry is this
    // value plus the lifetime.
    int64_t savedAt = static_cast<int64_t>(plat::Clock::shared().nowSeconds() * 1000);
    store.saveKeyValues({{"short", T("x")}}, 1000);
    store.saveKeyValues({{"hour", T("y")}}, 3600000);
    store.waitUntilIdle();
    EXPECT_EQ(column("SELECT expires FROM datalayer WHERE key = 'hour'"),
              (std::vector<std::string>{std::to_string(savedAt + 3600000)}));
    clock_.clock().advanceMicros(1000 * 1000);  // "short" expires exactly now
    // Expiry counts as reached when now equals the expiry time, so short is left out.
    EXPECT_EQ(keys(load(store)), (std::vector<std::string>{"hour"}));
    // The expired row is removed from the file too, not only left out of the load.
    EXPECT_EQ(column("SELECT key FROM datalayer"), (std::vector<std::string>{"hour"}));
}

TEST_F(DataLayerStoreTest, AHugeLifetimeNeverExpires) {
    Store store;
    // Adding INT64_MAX to the current milliseconds does not fit in int64, yet the entry is kept
    // and loads.
    store.saveKeyValues({{"forever", T("x")}}, INT64_MAX);
    EXPECT_EQ(keys(load(store)), (std::vector<std::string>{"forever"}));
}

TEST_F(DataLayerStoreTest, ARowThatDoesNotUnarchiveIsSkippedWithAWarning) {
    Store store;
    store.saveKeyValues({{"a", T("1")}}, 60000);
    store.waitUntilIdle();
    // A row whose blob does not decode, with the largest expiry, so only decoding can reject it.
    execSql("INSERT INTO datalayer (key, value, expires) VALUES ('bad', x'00010203', 9223372036854775807)");
    // Saving after the bad row shows the store still writes with it present.
    store.saveKeyValues({{"c", T("3")}}, 60000);
    // Captured just before the load, so only the load's warning is counted.
    tmtest::CapturedLog log;
    EXPECT_EQ(keys(load(store)), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(log->count("warning", "does not unarchive"), 1u);
}

// A folder at the database path makes the open fail; save and clear are accepted without effect,
// load answers empty, and at least one error is logged.
TEST_F(DataLayerStoreTest, AnUnopenableDatabaseLoadsEmpty) {
    std::filesystem::create_directories(dbPath());  // a folder where the file belongs
    tmtest::CapturedLog log;
    auto store = std::make_shared<Store>();
    store->saveKeyValues({{"a", T("1")}}, 60000);
    store->clearKeysWithPrefix("a");
    EXPECT_TRUE(load(*store).empty());
    EXPECT_GE(log->count("error"), 1u);
    // The data layer over it still finishes loading, so pushes do not block.
    auto dataLayer = ZAVDataLayer::create(store);
    dataLayer->push(ZAVObject::map({{T("k"), T("v")}}));
    EXPECT_EQ(dataLayer->get("k")->textValue(), "v");
    // The store leaves the folder in place and does not replace it.
    EXPECT_TRUE(std::filesystem::is_directory(dbPath()));
}

// Damage that the open does not see (the schema page is whole, the table's pages are not) is found by
// the next save: the file is set aside once and the save lands in a new one, read at the next launch.
TEST_F(DataLayerStoreTest, DamageFoundAfterTheOpenSetsTheFileAsideAndTheSaveLandsInANewOne) {
    {
        // 200 entries make the file longer than two pages, so there are table pages after the
        // first to damage.
        Store store;
        store.saveKeyValues(entries("old", 200), 60000);
        store.waitUntilIdle();
    }
    std::string bytes = testsupport::readFile(dbPath());
    ASSERT_GT(bytes.size(), 8192u);
    // Bytes 16 and 17 of an SQLite header hold the page size big-endian: 0x10, 0x00 gives 4096;
    // the fill spares page 1, which holds the schema.
    const size_t page = static_cast<size_t>(static_cast<uint8_t>(bytes[16])) << 8 |
                        static_cast<uint8_t>(bytes[17]);  // the header's page size
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(page), bytes.end(), 'g');
    testsupport::writeFile(dbPath(), bytes);
    tmtest::CapturedLog log;
    {
        // The open succeeds on the damaged file; the first save finds the damage, and the second
        // save goes to the new file without a second warning.
        Store store;
        store.saveKeyValues({{"kept", T("1")}}, 60000);
        store.saveKeyValues({{"also", T("2")}}, 60000);
        store.waitUntilIdle();
    }
    EXPECT_EQ(log->count("warning", "was damaged; set aside and started empty"), 1u);
    // A fresh store reads the new file and finds only the two later entries.
    Store next;
    EXPECT_EQ(keys(load(next)), (std::vector<std::string>{"kept", "also"}));
}

// A zero-byte file gives two warnings, one for the loss and one for setting the file aside, and an
// empty load.
TEST_F(DataLayerStoreTest, AFileEmptiedToZeroBytesIsToldOfAndSetAside) {
    testsupport::writeFile(dbPath(), "");
    tmtest::CapturedLog log;
    Store store;
    EXPECT_TRUE(load(store).empty());
    EXPECT_EQ(log->count("warning", "emptied to 0 bytes: all it held is lost"), 1u);
    EXPECT_EQ(log->count("warning", "was damaged; set aside and started empty"), 1u);
}

// Saves queued while the queue is busy (a load's answer holds it) reach the file in one transaction: one
// change of the file's change counter.
TEST_F(DataLayerStoreTest, SavesQueuedTogetherAreWrittenInOneTransaction) {
    Store store;
    store.saveKeyValues({{"first", T("0")}}, 60000);
    store.waitUntilIdle();
    // Bytes 24 to 27 of an SQLite header are the file change counter, read big-endian.
    auto changeCounter = [&] {
        std::string header = testsupport::readFile(dbPath()).substr(24, 4);
        return uint32_t(uint8_t(header[0])) << 24 | uint32_t(uint8_t(header[1])) << 16 |
               uint32_t(uint8_t(header[2])) << 8 | uint32_t(uint8_t(header[3]));
    };
    const uint32_t before = changeCounter();
    // Blocks the store's queue inside the load's answer until released, so every later save queues
    // behind it.
    struct Hold : ZAVDataLayerPersistentStoreCallback {
        void onKeyValuesLoaded(const std::vector<ZAVKeyValue>&) override {
            entered.set_value();
            release.wait();
        }
        std::promise<void> entered;
        std::shared_future<void> release;
    };
    std::promise<void> release;
    auto hold = std::make_shared<Hold>();
    hold->release = release.get_future().share();
    auto entered = hold->entered.get_future();
    store.loadSaved(hold);
    // Only once the answer is running can the 500 saves be certain to queue together.
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    for (int i = 0; i < 500; ++i) store.saveKeyValues({{"k" + std::to_string(i), I(i)}}, 60000);
    release.set_value();
    store.waitUntilIdle();
    // A single increase means all 500 saves went in one transaction; 1 + 500 rows follow.
    EXPECT_EQ(changeCounter() - before, 1u);
    EXPECT_EQ(column("SELECT COUNT(*) FROM datalayer"), (std::vector<std::string>{"501"}));
}

// A batch that does not reach the file is rolled back whole and written, in order, with the next write:
// a commit held off by another connection's read lock, then a transaction SQLite ends itself mid-batch.
TEST_F(DataLayerStoreTest, AFailedBatchIsKeptWholeAndWrittenLater) {
    Store store;
    store.saveKeyValues({{"a", T("0")}}, 60000);
    store.waitUntilIdle();
    tmtest::CapturedLog log;
    {
        // An open read transaction with a stepped SELECT holds a shared lock, so the store's
        // commit cannot finish.
        plat::SqliteFile reader;
        ASSERT_EQ(reader.open(dbPath(), {.busyTimeoutMillis = 0, .quickCheck = false}),
                  plat::SqliteFile::OpenStatus::Open);
        ASSERT_TRUE(reader.exec("BEGIN"));
        ASSERT_EQ(reader.prepare("SELECT COUNT(*) FROM datalayer").step(), plat::SqliteFile::kRow);
        store.saveKeyValues({{"b1", T("1")}, {"b2", T("2")}}, 60000);
        store.clearKeysWithPrefix("a");
        store.waitUntilIdle();
    }
    EXPECT_EQ(log->count("warning", "pushes waiting: 2"), 1u);
    // Once the reader is gone, the file still holds only a: nothing of the failed batch was
    // written.
    EXPECT_EQ(column("SELECT key FROM datalayer"), (std::vector<std::string>{"a"}));
    // The trigger ends the whole transaction when c2 is inserted, so c1, inserted before it, is
    // undone as well.
    execSql(
        "CREATE TRIGGER refuse BEFORE INSERT ON datalayer WHEN NEW.key = 'c2' BEGIN SELECT RAISE(ROLLBACK, "
        "'refused'); END");
    store.saveKeyValues({{"c1", T("3")}, {"c2", T("4")}, {"c3", T("5")}}, 60000);
    store.waitUntilIdle();
    EXPECT_EQ(column("SELECT key FROM datalayer"), (std::vector<std::string>{"a"}));
    execSql("DROP TRIGGER refuse");
    // With the trigger gone, this save writes everything waiting in order: b1 and b2, the clearing
    // of a, c1 to c3, then d.
    store.saveKeyValues({{"d", T("6")}}, 60000);
    EXPECT_EQ(keys(load(store)), (std::vector<std::string>{"b1", "b2", "c1", "c2", "c3", "d"}));
}

// A save that another connection's write lock held off waits for a retry; the workers' end tries it again.
TEST_F(DataLayerStoreTest, TheWorkersEndWritesAWaitingSave) {
    Store store;
    // Loading creates the file and its table, which the other connection must exist to lock.
    load(store);  // the file and its table
    auto db = std::make_unique<plat::SqliteFile>();
    // BEGIN IMMEDIATE takes the write lock, so the next save cannot be written and is kept for a
    // retry.
    ASSERT_TRUE(db->open(dbPath(), {}) == plat::SqliteFile::OpenStatus::Open && db->exec("BEGIN IMMEDIATE"));
    store.saveKeyValues({{"b", T("1")}}, 60000);
    store.waitUntilIdle();
    // Closing the connection frees the lock before the workers end.
    db.reset();
    ZAVWorkers::shutdown();
    EXPECT_EQ(column("SELECT key FROM datalayer"), (std::vector<std::string>{"b"}));
}

// The folder at the file's path means the save can never be written, so ending the workers reports
// one push unwritten.
TEST_F(DataLayerStoreTest, TheWorkersEndTellsOfTheSavesItCannotWrite) {
    std::filesystem::create_directories(dbPath());  // a folder where the file belongs
    tmtest::CapturedLog log;
    Store store;
    store.saveKeyValues({{"a", T("1")}}, 60000);
    ZAVWorkers::shutdown();
    EXPECT_EQ(log->count("error", "Data-layer store closed with 1 pushes unwritten"), 1u);
}

// A table already there is kept as it is; its STRING type name gives the key column numeric
// affinity in SQLite, and the schema text still shows it afterwards.
TEST_F(DataLayerStoreTest, AnOldFileKeepsItsTable) {
    execSql(
        "CREATE TABLE datalayer ( 'ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'key' STRING NOT NULL, "
        "'value' BLOB NOT NULL, 'expires' INTEGER NOT NULL)");
    Store store;
    store.saveKeyValues({{"k", T("v")}}, 60000);
    EXPECT_EQ(keys(load(store)), (std::vector<std::string>{"k"}));
    auto schema = column("SELECT sql FROM sqlite_master WHERE name = 'datalayer'");
    ASSERT_EQ(schema.size(), 1u);
    EXPECT_NE(schema[0].find("STRING"), std::string::npos);
}

TEST_F(DataLayerStoreTest, SavedEntriesComeBackIntoTheNextDataLayer) {
    {
        // The store is only reachable through this data layer, and the "1h" under vuz makes the
        // pushed keys persist.
        auto dataLayer = ZAVDataLayer::create(std::make_shared<Store>());
        dataLayer->push(ZAVObject::map({{T("vuz"), ZAVObject::map({{T("lifetime"), T("1h")}})},
                                        {T("user"), ZAVObject::map({{T("id"), T("u1")}})},
                                        {T("flag"), ZAVBoolean::booleanWithBool(true)}}));
    }
    // The first store writes on a queue of its own, which the next store's read does not wait for: the
    // next launch starts once the workers have ended, their work done.
    ZAVWorkers::shutdown();
    // Two rows were saved; the vuz setting is not one of them, as the last check shows.
    ASSERT_EQ(column("SELECT key FROM datalayer").size(), 2u);
    auto dataLayer = ZAVDataLayer::create(std::make_shared<Store>());
    dataLayer->push(ZAVObject::map({{T("other"), I(1)}}));  // waits for the saved entries
    ASSERT_NE(dataLayer->get("user.id"), nullptr);
    EXPECT_EQ(dataLayer->get("user.id")->textValue(), "u1");
    ASSERT_NE(dataLayer->get("flag"), nullptr);
    EXPECT_TRUE(dataLayer->get("flag")->isBoolean());
    // The lifetime setting itself is never stored.
    EXPECT_EQ(dataLayer->get("vuz.lifetime"), nullptr);
}

// With its queue's thread refused the store loads and saves on the caller: the data layer starts with
// the saved entries in, so its first push returns at once, and what it pushes is in the file.
TEST_F(DataLayerStoreTest, WithoutItsThreadTheStoreWorksOnTheCaller) {
    // A temporary store saves with a one-hour lifetime, and ending the workers makes sure the
    // write lands.
    Store().saveKeyValues({{"kept", T("a")}}, 3600000);
    ZAVWorkers::shutdown();
    std::shared_ptr<ZAVDataLayer> dataLayer;
    // One thread start is refused, the store's queue, so create loads on the caller.
    EXPECT_EQ(
        testsupport::refusingAThread([&] { dataLayer = ZAVDataLayer::create(std::make_shared<Store>()); }),
        1u);
    // The load already finished during create, before any push.
    ASSERT_TRUE(dataLayer->isPersistentStoreLoaded());
    dataLayer->push(
        ZAVObject::map({{T("vuz"), ZAVObject::map({{T("lifetime"), T("1h")}})}, {T("new"), T("b")}}));
    EXPECT_TRUE(ZAVObject::Equal()(dataLayer->get("kept"), T("a")));
    // Ordered by ID, the pushed entry follows the saved one, written on the caller.
    EXPECT_EQ(column("SELECT key FROM datalayer ORDER BY ID"), (std::vector<std::string>{"kept", "new"}));
    // Releasing the data layer and ending the workers leaves nothing running into the next test.
    dataLayer.reset();
    ZAVWorkers::shutdown();
}

// The load's answer may drop the last holder of the store, which then ends on its own queue: the work
// queued behind the load still runs.
TEST_F(DataLayerStoreTest, AStoreReleasedByItsOwnAnswerFinishesItsWork) {
    // Drops the store from inside the answer, running on the store's own queue.
    struct Drop : ZAVDataLayerPersistentStoreCallback {
        void onKeyValuesLoaded(const std::vector<ZAVKeyValue>&) override {
            held.reset();
            done.set_value();
        }
        std::shared_ptr<Store> held;
        std::promise<void> done;
    };
    auto drop = std::make_shared<Drop>();
    auto done = drop->done.get_future();
    {
        auto store = std::make_shared<Store>();
        // A second reference keeps the store alive after the block, until the answer drops it.
        drop->held = store;
        store->loadSaved(drop);
        // Queued behind the load, so it is still pending when the store is released.
        store->saveKeyValues({{"late", T("x")}}, 60000);
    }
    drop.reset();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The queue ended itself; ending the workers waits for the save queued behind the load.
    ZAVWorkers::shutdown();
    // The late save reached the file.
    EXPECT_EQ(column("SELECT key FROM datalayer"), (std::vector<std::string>{"late"}));
}

}  // namespace
