// App threads on the data layer, tags, hit dispatcher and containers while the system refuses the workers
// their threads: one that runs a worker's work takes the locks the others' hand-overs were made under.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/storage/Bundle.h"
#include "platform/storage/Paths.h"
#include "tagmanager/ZODAruzivu.h"
#include "tagmanager/base/ZAVWorkers.h"
#include "tagmanager/hits/ZAVDispatcher.h"
#include "tagmanager/runtime/ZAVTrackingTag.h"
#include "tagmanager/values/ZAVAsyncUtil.h"
#include "tagmanager/values/ZAVTypes.h"
#include "tests/support/TestSupport.h"
#include "tests/tagmanager/ContainerTestSupport.h"
#include "tests/tagmanager/SqlTestSupport.h"
#include "tests/tagmanager/TagManagerTestSupport.h"

namespace {

using tmtest::M;
using tmtest::T;
std::atomic<bool> inside{false}, xBegan{false};
std::thread xOpener;

// Runs on ZAVAsync's work until container "X" has begun its first read.
ZAVObjectPtr untilXBegan() {
    if (!xBegan) ZAVAsyncUtil::invokeAsync(untilXBegan);
    return nullptr;
}

// Says that its thread is inside a lock: the "_func" tag "h", a pixel's sender, container "Y"'s first read.
struct Inside : ZAVFunctionCallTagHandler, ZAVHitSender, tmtest::RecordingContainerCallback {
    void execute(const std::string&, const Parameters&) override { inside = true; }
    bool sendHitToUrl(const std::string& url) override {
        inside = true;
        return ZAVDispatcher::instance()->sendHitToUrl(url);
    }
    std::shared_ptr<ZAVLogger> logger() const override { return nullptr; }
    void setLogger(std::weak_ptr<ZAVLogger>) override {}
    // In "Y"'s read on ZAVAsync's work, another thread opens "X", whose first read this thread then runs.
    void containerRefreshBegin(const std::shared_ptr<ZAVContainer>& c, uint32_t) override {
        if (c->containerId() == "X") xBegan = true;
        if (c->containerId() != "Y") return;
        xOpener =
            std::thread([] { ZODAruzivu::instance()->openContainerById("X", std::make_shared<Inside>()); });
        untilXBegan();
    }
};

// This thread runs ZAVThread's work while `second` runs on another thread; once that one is `inside`,
// this one does `first`, in ZAVThread's work still.
void round(const std::function<void()>& second, const std::function<void()>& first, bool wait = true) {
    inside = false;
    std::thread other;
    ZAVWorkers::zavThread().post([&] {
        other = std::thread(second);
        while (wait && !inside) std::this_thread::yield();
        first();
    });
    other.join();
}

const bool kIsLocksChild = [] {
    const char* home = std::getenv("POTEMARU_TM_REFUSED_LOCKS");
    if (!home) return false;
    plat::Paths::setHome(home);
    plat::Bundle::setMainResourcePath(home);
    for (auto* worker : {&ZAVWorkers::zavThread(), &ZAVWorkers::async()})
        testsupport::refusingAThread([&] { worker->thread(); });
    std::shared_ptr<ZODAruzivu> manager;
    testsupport::refusingAThread([&] { manager = ZODAruzivu::instance(); });  // the data layer's store
    // The dispatcher made on another thread while this one, running ZAVThread's work, asks for it.
    const auto hits = plat::Paths::library() / "VUZ.sql";
    std::function<void()> ask = [&] {
        if (!std::filesystem::exists(hits)) return (void)ZAVWorkers::zavThread().post(ask);
        ZAVDispatcher::existingInstance();
    };
    round([] { ZAVDispatcher::instance()->sendHitToUrl("http://h/made"); }, ask, false);
    tmtest::ResourceBuilder b;
    b.macro("evt", "_e");
    int32_t go = b.predicate("_eq", {{"arg0", b.macroReference("evt")}, {"arg1", b.string("go")}});
    int32_t h = b.tag("_func", {{"function_call_macro_name", b.string("h")}});
    b.rule({{go}, {}, {h, b.tag("_img", {{"url", b.string("http://h/px")}})}, {}, {}, {}});
    testsupport::writeFile(std::filesystem::path(home) / "C", tmtest::bytesOf(*b.build()));
    manager->setRefreshMode(ZAVContainerOwner::kRefreshModeDefaultContainer);
    auto c = manager->openContainerById("C", std::make_shared<Inside>());
    auto hook = std::make_shared<Inside>();
    c->registerFunctionCallTagHandler(hook, "h");
    auto kept = [&](const char* key, const char* event) {
        manager->dataLayer()->push(
            M({{T("vuz"), M({{T("lifetime"), T("1d")}})}, {T(key), T(event)}, {T("event"), T(event)}}));
    };
    round([&] { kept("k2", "go"); }, [&] { kept("k1", "none"); });
    round([&] { c->evaluateTags("go"); }, [&] { c->evaluateTags("other"); });
    ZAVArbitraryPixel pixel(hook);
    round(
        [&] {
            pixel.evaluate({{"url", ZAVTypes::objectToValue(T("http://h/id"))},
                            {"unrepeatable", ZAVTypes::objectToValue(T("u1"))}});
        },
        [&] { ZAVArbitraryPixel::idProcessed("u2"); });
    manager->setRefreshMode(ZAVContainerOwner::kRefreshModeStandard);
    manager->openContainerById("Y", hook);
    xOpener.join();
    ZAVWorkers::shutdown();
    const auto stored = tmtest::sqlColumn(hits, "SELECT dispatchURL FROM ZAVHit ORDER BY dispatchURL");
    const auto keys = tmtest::sqlColumn(plat::Paths::library() / "zedive_zodaruzivu.db",
                                        "SELECT key FROM datalayer WHERE key LIKE 'k%' ORDER BY key");
    const std::vector<std::string> sent{"http://h/id", "http://h/made", "http://h/px", "http://h/px"};
    std::_Exit(stored == sent && keys == std::vector<std::string>{"k1", "k2"} && xBegan ? 0 : 3);
}();

// Every hit and push is stored once, and nobody waits for ever.
TEST(RefusedWorkersLocksTest, AppThreadsWithTheWorkersRefusedHoldNoLockAcrossAHandOver) {
    ASSERT_FALSE(kIsLocksChild);
    testsupport::TempHome home;
    EXPECT_EQ(testsupport::runProgram("/proc/self/exe", {"--gtest_filter=-*"},
                                      {{"POTEMARU_TM_REFUSED_LOCKS", home.path().string()}}),
              0);
}

}  // namespace
