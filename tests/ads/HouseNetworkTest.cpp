// The house network's adapter at the loopback kit: the getad request, the page and its signed landing
// link, the impression to the item's own URL after display (also when shown before the item came), and
// the signed click report.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AdsTestSupport.h"
#include "ads/ZividedirView.h"
#include "ads/adapters/ADFRTjkAdnetworkView.h"
#include "ads/adapters/ZividedirViewFactory.h"
#include "ads/base/ADFREndpoints.h"
#include "ads/base/ADFRMessageDigestUtil.h"
#include "ads/base/ADFRWorkQueues.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Device.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WebTestSupport.h"

using testsupport::Answer;
using testsupport::runMainLoopUntil;

namespace {

// Advertising identifier handed out by ScopedIdProvider. It appears in the signed landing link, in
// the click path and in the impression query.
constexpr const char* kIdfa = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
// Click report path up to its "uid/" segment. Tests append the identifier, the locale and the
// signing segments.
constexpr const char* kClickPath = "/zividedir/api/rec-click/app_id/A/user_ad_id/U/uid/";

// Delegate that counts each tap the adapter reports.
struct Tapped : ZividedirViewDelegate {
    void zividedirViewAdTapped(const std::shared_ptr<ZividedirView>&) override { ++taps; }
    int taps = 0;
};

struct HouseNetworkTest : ::testing::Test {
    // The house network, click API, site root and impression kinds all point at the plain-http
    // loopback server. "/imp" and the click route answer "ok"; each test sets the getad route
    // through serve.
    HouseNetworkTest() {
        for (auto kind : {ADFREndpoints::Kind::HouseNetwork, ADFREndpoints::Kind::ClickApi,
                          ADFREndpoints::Kind::SiteRoot, ADFREndpoints::Kind::Impression})
            ADFREndpoints::setEndpoint(kind, {"http", "127.0.0.1", server.port()});
        server.route("GET", "/imp", Answer{.body = "ok"});
        server.route("GET", "/zividedir/api/rec-click", Answer{.body = "ok"});
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 320, 568});
    }
    // Teardown order: stop the workers, run the main loop once so the adapters they hand back are
    // released, then drop the window. After that, no web view and no child may remain.
    ~HouseNetworkTest() override {
        // The impression worker may still hold an adapter; it hands it back to the main loop.
        ADFRWorkQueues::shutdown();
        plat::RunLoop::main().runOnce(0);
        window.reset();
        EXPECT_EQ(plat::WebView::liveCount(), 0u);
        EXPECT_TRUE(testsupport::pumpWebUntil([] { return testsupport::liveChildren().empty(); }));
    }

    // Wraps `item` as {"item": [...]}, so an empty string serves an empty item list. `delay` holds
    // the answer back that many seconds unless releaseWaits frees it.
    void serve(const std::string& item, double delay = 0) {
        server.route("GET", "/zividedirpr/api/getad",
                     Answer{.body = R"({"item": [)" + item + "]}", .delaySeconds = delay});
    }
    // The impression URL's query holds the "[ZIZ_IDFA]" placeholder. `extra` is spliced in before
    // the closing brace, so it must begin with a comma.
    std::string item(const std::string& extra = "") const {
        return R"({"id": "P", "url": "http://land.example/x", "bnr_url": "http://img.example/b.png",
                   "mov_url": "http://img.example/m.gif", "imp_url": ")" +
               server.url("/imp") + R"(?u=[ZIZ_IDFA]")" + extra + "}";
    }
    // Settings name app "A" and adnetwork key "8888" with an empty loadHtml. userAdId is "U"
    // unless withUserAdId is false, which tests the case where nothing is reported.
    std::shared_ptr<ADFRTjkAdnetworkView> make(bool withUserAdId = true) {
        auto adapter = std::make_shared<ADFRTjkAdnetworkView>(plat::Rect{0, 0, 320, 50});
        plat::Value::Dictionary settings{{"appId", "A"}, {"adnetworkKey", "8888"}, {"loadHtml", ""}};
        if (withUserAdId) settings.set("userAdId", plat::Value("U"));
        adapter->setting(settings);
        adapter->setDelegate(tapped);
        window->addSubview(adapter);
        return adapter;
    }
    bool loaded(ADFRTjkAdnetworkView& adapter) {
        // Waits until loadCheckFlg clears, which happens when the load in flight has ended,
        // whether or not it produced an ad.
        return runMainLoopUntil([&] { return !adapter.loadCheckFlg(); });
    }
    static std::string adfk(const std::string& paid) {
        // The expected signature is the MD5 of the item id, "_A_" and the identifier. For id "P"
        // the input is "P_A_" followed by kIdfa.
        return ADFRMessageDigestUtil::md5WithString(paid + "_A_" + kIdfa);
    }

    adstest::ScopedLanguage language{"en_US.UTF-8"};
    testsupport::TempHome home;
    testsupport::LoopbackServer server;
    testsupport::URLLoadingScope loading;
    std::shared_ptr<Tapped> tapped = std::make_shared<Tapped>();
    std::shared_ptr<plat::Window> window;
};

}  // namespace

TEST_F(HouseNetworkTest, OneGetadForTwoLoadsAndThePageLinksTheSignedLanding) {
    adstest::ScopedIdProvider id(true, kIdfa);
    serve(item());
    auto adapter = make();
    // Both loads are started before the answer arrives; they must share one getad request.
    adapter->loadAd();
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    auto getads = server.requestsTo("/zividedirpr/api/getad");
    ASSERT_EQ(getads.size(), 1u);
    // Query: app id, SDK version, the language "en_US" taken from the locale, then fixed mode and
    // limit values.
    EXPECT_EQ(getads[0].query, "aid=A&sdk=2.7.0&lang=en_US&mode=2&lim=1");
    EXPECT_EQ(getads[0].header("User-Agent"),
              "adfsdk;os ios;osv " + plat::Device::current().systemVersion() + ";");
    EXPECT_TRUE(adapter->loadedFlg());
    // The landing has no query, so the signed pairs adfk, aid, paid and uid follow a "?".
    const std::string landing = "http://land.example/x?adfk=" + adfk("P") + "&aid=A&paid=P&uid=" + kIdfa;
    EXPECT_EQ(adapter->url(), landing);
    // No movie flag is set, so the page uses bnr_url as its picture.
    EXPECT_EQ(adapter->htmlTag(), ADFRTjkAdnetworkView::pageHtml(landing, "http://img.example/b.png"));
    EXPECT_EQ(adapter->loadHtml(), adapter->htmlTag());
    EXPECT_EQ(adapter->clkUrl(),
              server.url("/zividedir/api/rec-click/app_id/A/user_ad_id/U/uid/") + kIdfa + "/locale/en");
    EXPECT_EQ(adapter->ipManager(), nullptr);
    // A finished load lets the next one ask again.
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    // The second request after the finished load makes two getads in all.
    EXPECT_EQ(server.requestsTo("/zividedirpr/api/getad").size(), 2u);
}

TEST_F(HouseNetworkTest, ALandingWithAQueryGetsTheSignedPairsAfterAnAmpersand) {
    adstest::ScopedIdProvider id(true, kIdfa);
    serve(R"({"id": "P", "url": "http://land.example/x?a=1"})");
    auto adapter = make();
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    // The landing already holds "?a=1", so the signed pairs follow an "&".
    EXPECT_EQ(adapter->url(), "http://land.example/x?a=1&adfk=" + adfk("P") + "&aid=A&paid=P&uid=" + kIdfa);
    // No banner image: the image source is empty.
    EXPECT_EQ(adapter->htmlTag(), ADFRTjkAdnetworkView::pageHtml(adapter->url(), ""));
}

TEST_F(HouseNetworkTest, NoItemOrAFailedAnswerGivesTheEmptyPage) {
    // An empty item list ends the load with no ad and an empty page.
    serve("");
    auto adapter = make();
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    EXPECT_FALSE(adapter->loadedFlg());
    EXPECT_EQ(adapter->htmlTag(), "");
    EXPECT_EQ(adapter->loadHtml(), "");

    // A 503 is a failure even though its body holds an item; the body is not used.
    server.route("GET", "/zividedirpr/api/getad",
                 Answer{.status = 503, .body = R"({"item": [{"id": "x"}]})"});
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    EXPECT_EQ(adapter->errorStr(), "Error Status:503");
    EXPECT_FALSE(adapter->loadedFlg());
    EXPECT_EQ(adapter->htmlTag(), "");
}

TEST(HouseNetworkAnswerTest, ReadsTheFirstItemWithTextValuesOnly) {
    auto parse = [](const std::string& text) {
        return ADFRTjkAdnetworkView::parseAnswer(text.data(), text.size());
    };
    // Empty text, a top-level array, an empty item list, "item" as an object and truncated JSON
    // all give no item.
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse("[]"));
    EXPECT_FALSE(parse(R"({"item": []})"));
    EXPECT_FALSE(parse(R"({"item": {}})"));
    EXPECT_FALSE(parse(R"({"item": [{"id": "P")"));
    // Only the first item is read. A number or a null where text is expected becomes an empty
    // string, while the date fields keep their text.
    auto first = parse(R"({"item": [{"id": "P", "url": 5, "imp_url": null, "strt_dt": "s", "end_dt": "e"},
                                     {"id": "second"}]})");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->prAdId, "P");
    EXPECT_EQ(first->url, "");
    EXPECT_EQ(first->impUrl, "");
    EXPECT_EQ(first->strtDate, "s");
    EXPECT_EQ(first->endDate, "e");
    // "mov_flg" as a number or a string holding one.
    for (const char* flag : {"1", "\"1\"", "1.0"})
        EXPECT_EQ(parse(std::string(R"({"item": [{"mov_flg": )") + flag + "}]}")->movFlg, "1") << flag;
    // Zero, other strings, booleans, null and arrays all leave movFlg different from "1".
    for (const char* flag : {"0", "\"2\"", "true", "null", "[1]"})
        EXPECT_NE(parse(std::string(R"({"item": [{"mov_flg": )") + flag + "}]}")->movFlg, "1") << flag;
    // A null id reads as an empty ad id.
    EXPECT_EQ(parse(R"({"item": [{"id": null}]})")->prAdId, "");
}

TEST_F(HouseNetworkTest, MovieFlagOneChoosesTheMovieImage) {
    for (const char* flag : {"1", "\"1\"", "0"}) {
        // Each flag gets a fresh item and a fresh adapter; the adapter is removed at the end of
        // the pass.
        serve(item(std::string(R"(, "mov_flg": )") + flag));
        auto adapter = make();
        adapter->loadAd();
        ASSERT_TRUE(loaded(*adapter));
        // "1" and "\"1\"" pick the movie image "m.gif", and "0" picks the banner "b.png". Only the
        // chosen one may appear.
        const bool movie = std::string(flag) != "0";
        EXPECT_NE(adapter->htmlTag().find(movie ? "m.gif" : "b.png"), std::string::npos) << flag;
        EXPECT_EQ(adapter->htmlTag().find(movie ? "b.png" : "m.gif"), std::string::npos) << flag;
        adapter->removeFromSuperview();
    }
}

TEST_F(HouseNetworkTest, ClicksAreSignedInPathFormAndEachSendsTheSameURL) {
    adstest::ScopedIdProvider id(true, kIdfa);
    serve(item());
    auto adapter = make();
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    adapter->postAdClicked();
    adapter->postAdClicked();
    // Three requests in all: the getad and two clicks.
    ASSERT_TRUE(runMainLoopUntil([&] { return server.requestCount() == 3; }));
    // The signed pairs are added as path segments after clkUrl's path: adfk, aid, paid and uid.
    const std::string path =
        std::string(kClickPath) + kIdfa + "/locale/en/adfk/" + adfk("P") + "/aid/A/paid/P/uid/" + kIdfa;
    auto clicks = server.requestsTo(path);
    ASSERT_EQ(clicks.size(), 2u) << server.requests().back().path;
    // The query is empty, so the pairs travel only in the path.
    EXPECT_EQ(clicks[0].query, "");
    // Each click also tells the delegate once.
    EXPECT_EQ(tapped->taps, 2);
}

TEST_F(HouseNetworkTest, ANullIdSignsWithAnEmptyAdId) {
    adstest::ScopedIdProvider id(true, kIdfa);
    serve(R"({"id": null, "url": "http://land.example/x"})");
    auto adapter = make();
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    EXPECT_EQ(adapter->prAdId(), "");
    // With a null id, paid is empty and the signature's input starts at "_A_".
    EXPECT_EQ(adapter->url(), "http://land.example/x?adfk=" +
                                  ADFRMessageDigestUtil::md5WithString(std::string("_A_") + kIdfa) +
                                  "&aid=A&paid=&uid=" + kIdfa);
}

TEST_F(HouseNetworkTest, TheImpressionGoesToTheItemsURLAfterDisplayAndWaitsForTheItem) {
    adstest::ScopedIdProvider id(true, kIdfa);
    serve(item(), 60);  // held until the display was reported
    auto adapter = make();
    adapter->loadAd();
    // Shown before the item came: the worker waits for it.
    adapter->postAdDisplayed();
    // The getad has arrived and is held back, while the display was already reported.
    ASSERT_TRUE(runMainLoopUntil([&] { return server.requestsTo("/zividedirpr/api/getad").size() == 1; }));
    server.releaseWaits();
    ASSERT_TRUE(runMainLoopUntil([&] { return server.requestsTo("/imp").size() == 1; }));
    // The "[ZIZ_IDFA]" placeholder has been replaced by the identifier.
    EXPECT_EQ(server.requestsTo("/imp")[0].query, std::string("u=") + kIdfa);
    // impUrl keeps the URL with the placeholder filled in.
    EXPECT_EQ(adapter->impUrl(), server.url("/imp") + "?u=" + kIdfa);
    // Each display reports once more; the superclass's own report is not sent.
    adapter->postAdDisplayed();
    ASSERT_TRUE(runMainLoopUntil([&] { return server.requestsTo("/imp").size() == 2; }));
    EXPECT_TRUE(server.requestsTo("/zividedir/api/rec-impression").empty());
}

TEST_F(HouseNetworkTest, WithoutItsWorkerTheImpressionWaitsForTheItemAndTheMainLoopGoesOn) {
    adstest::ScopedIdProvider id(true, kIdfa);
    testsupport::VirtualClockScope clock;
    adstest::HeldLoopGuard guard(clock.clock());
    serve(item());
    auto adapter = make();
    adapter->loadAd();
    // Shown before the item came: the wait runs first on the main loop, which then brings the item.
    EXPECT_EQ(testsupport::refusingAThread([&] { adapter->postAdDisplayed(); }), 1u);
    ASSERT_TRUE(runMainLoopUntil([&] { return server.requestsTo("/imp").size() == 1; }));
    // The guard on the virtual clock must not have fired while the wait ran on the main loop.
    EXPECT_FALSE(guard.fired());
    EXPECT_EQ(server.requestsTo("/imp")[0].query, std::string("u=") + kIdfa);
}

TEST_F(HouseNetworkTest, WithoutAnItemTheWaiterGivesUpAndReportsNothing) {
    auto adapter = make();
    testsupport::VirtualClockScope clock;
    // No getad is routed or requested, so no item ever comes.
    adapter->postAdDisplayed();
    // Ends within the waiters' bound with nothing to send.
    clock.clock().advance(ADFRWorkQueues::kWaitPasses * ADFRWorkQueues::kWaitPassSeconds);
    ADFRWorkQueues::shutdown();
    // Not even a getad was sent, since loadAd was never called.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(ADFRWorkQueues::liveWorkers(), 0u);
}

TEST_F(HouseNetworkTest, TheAdaptersWorkerEndsWithTheAdapter) {
    auto adapter = make();
    testsupport::VirtualClockScope clock;
    adapter->postAdDisplayed();
    adapter->removeFromSuperview();
    adapter.reset();
    // The waiter holds the adapter; once it gives up, the adapter goes on the main loop, and its worker too.
    EXPECT_EQ(ADFRWorkQueues::liveWorkers(), 1u);
    clock.clock().advance(ADFRWorkQueues::kWaitPasses * ADFRWorkQueues::kWaitPassSeconds);
    // Once the waiter gives up, the adapter is released on the main loop and its worker ends with
    // it.
    EXPECT_TRUE(runMainLoopUntil([] { return ADFRWorkQueues::liveWorkers() == 0; }));
}

TEST_F(HouseNetworkTest, WithoutAUserAdIdNothingIsReportedButTheTapIsTold) {
    adstest::ScopedIdProvider id(true, kIdfa);
    serve(item());
    auto adapter = make(false);
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    adapter->postAdDisplayed();
    adapter->postAdClicked();
    // Stopping the workers and then running the loop for 0.2 s gives any queued report the chance
    // to be sent.
    ADFRWorkQueues::shutdown();
    testsupport::runMainLoopFor(0.2);
    EXPECT_EQ(server.requestCount(), 1u);  // the getad only
    // The delegate still hears the tap even though no click report goes out.
    EXPECT_EQ(tapped->taps, 1);
}

TEST_F(HouseNetworkTest, WithoutAnAdvertisingIdNothingIsSigned) {
    serve(item());
    auto adapter = make();
    adapter->loadAd();
    ASSERT_TRUE(loaded(*adapter));
    // With no identifier the landing stays as the item gave it, with no signed pairs.
    EXPECT_EQ(adapter->url(), "http://land.example/x");
    adapter->postAdClicked();
    adapter->postAdDisplayed();
    ASSERT_TRUE(runMainLoopUntil([&] {
        // Without an identifier the click path stops at "uid//locale/en", since kClickPath ends in
        // "uid/" and nothing is appended after it. The impression query becomes "u=".
        return server.requestsTo(std::string(kClickPath) + "/locale/en").size() == 1 &&
               server.requestsTo("/imp").size() == 1;
    }));
    EXPECT_EQ(server.requestsTo("/imp")[0].query, "u=");
}

TEST_F(HouseNetworkTest, TheFactoryMakesItForKey8888) {
    ZividedirViewFactory factory;
    factory.setAppId("A");
    serve("");
    auto entity =
        adstest::entity(adstest::entry("U", R"({"en": 1})", "<p>x</p>", R"(, "adnetwork_key": "8888")"));
    ASSERT_TRUE(entity);
    auto adapter =
        std::dynamic_pointer_cast<ADFRTjkAdnetworkView>(factory.create(entity, {0, 0, 320, 50}, nullptr));
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->entity(), entity);
    EXPECT_EQ(adapter->adSize(), 15);
    // No loadAd is called here: the adapter the factory made starts its own load.
    ASSERT_TRUE(loaded(*adapter));
    EXPECT_EQ(server.requestsTo("/zividedirpr/api/getad").size(), 1u);
}

namespace {

// A banner whose settings name only house-network entries, at the kit: settings over https, the getad,
// the items' pictures and impressions over http.
struct HouseBannerTest : ::testing::Test {
    // URL loading trusts the HTTPS mirror's certificate authority. Both settings kinds point at
    // the mirror, and the house kinds point at the plain server.
    HouseBannerTest() : loading(mirror.caFile()) {
        ADFREndpoints::setEndpoint(ADFREndpoints::Kind::SettingsMirror,
                                   {"https", "127.0.0.1", mirror.port()});
        ADFREndpoints::setEndpoint(ADFREndpoints::Kind::Settings, {"https", "127.0.0.1", mirror.port()});
        for (auto kind : {ADFREndpoints::Kind::HouseNetwork, ADFREndpoints::Kind::ClickApi,
                          ADFREndpoints::Kind::SiteRoot, ADFREndpoints::Kind::Impression})
            ADFREndpoints::setEndpoint(kind, {"http", "127.0.0.1", server.port()});
        // Both entries carry key "8888", so whichever entry the banner picks, it builds a house
        // adapter.
        const std::string entries =
            adstest::entry("U1", R"({"en": 1})", "<p>unused</p>", R"(, "adnetwork_key": "8888")") + "," +
            adstest::entry("U2", R"({"en": 1})", "<p>unused</p>", R"(, "adnetwork_key": "8888")");
        // Short version "1.0" makes the getinfo path end in "/appver/1.0".
        plat::Bundle::setMainInfoValue(plat::Bundle::kShortVersionKey, "1.0");
        mirror.route("GET", "/zividedir/api/getinfo/app_id/A/locale/en_US/ver/2.7.0/appver/1.0",
                     Answer{.body = adstest::answer(entries)});
        // The banner picture is served by the loopback server as a 320 by 50 SVG, so the page can
        // load and lay it out.
        server.route("GET", "/zividedirpr/api/getad",
                     Answer{.body = R"({"item": [{"id": "P", "url": "http://land.example/x", "bnr_url": ")" +
                                    server.url("/b.svg") + R"(", "imp_url": ")" + server.url("/imp") +
                                    R"(?u=[ZIZ_IDFA]"}]})"});
        server.route("GET", "/b.svg",
                     Answer{.headers = {{"Content-Type", "image/svg+xml"}},
                            .body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="50">)"
                                    R"(<rect width="320" height="50" fill="#2e7d32"/></svg>)"});
        server.route("GET", "/imp", Answer{.body = "ok"});
        server.route("GET", "/zividedir/api/rec-click", Answer{.body = "ok"});
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 320, 568});
        // The banner spans y 518 to 568 of the 568-high window. The tap at y 540 below is banner
        // point y 22.
        banner = ZividedirView::create({0, 518, 320, 50});
        banner->setAppID("A");
        window->addSubview(banner);
    }
    ~HouseBannerTest() override {
        // The banner goes before the workers stop and the window is dropped, matching the other
        // fixture's order.
        banner->removeFromSuperview();
        banner.reset();
        plat::Bundle::resetMainInfoValues();
        ADFRWorkQueues::shutdown();
        plat::RunLoop::main().runOnce(0);
        window.reset();
        EXPECT_EQ(plat::WebView::liveCount(), 0u);
        EXPECT_TRUE(testsupport::pumpWebUntil([] { return testsupport::liveChildren().empty(); }));
    }

    adstest::ScopedLanguage language{"en_US.UTF-8"};
    adstest::ScopedIdProvider id{true, kIdfa};
    testsupport::TempHome home;
    testsupport::LoopbackServer mirror{{.https = true}};
    testsupport::LoopbackServer server;
    testsupport::URLLoadingScope loading;
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<ZividedirView> banner;
};

}  // namespace

TEST_F(HouseBannerTest, SignedLandingLinksOpenOutsideAndImpressionsReachTheItemsURL) {
    banner->startShowAd();
    std::shared_ptr<ADFRTjkAdnetworkView> front;
    // Waits until the front adapter is loaded, its page is loaded, a frame has been delivered and
    // the picture has been requested.
    ASSERT_TRUE(testsupport::pumpWebUntil([&] {
        front = std::dynamic_pointer_cast<ADFRTjkAdnetworkView>(banner->frontAdView());
        return front && front->loadedFlg() && front->htmlLoaded() &&
               front->webView()->framesDelivered() > 0 && !server.requestsTo("/b.svg").empty();
    }));
    // The images must be laid out before elementAt can hit the picture.
    ASSERT_TRUE(testsupport::imagesLaidOut(*front->webView()));
    const std::string landing =
        "http://land.example/x?adfk=" + ADFRMessageDigestUtil::md5WithString(std::string("P_A_") + kIdfa) +
        "&aid=A&paid=P&uid=" + kIdfa;
    // The tap below lands on the picture, inside the signed landing link.
    ASSERT_EQ(testsupport::elementAt(*front->webView(), {100, 22}), "img in " + landing);
    // Shown at once, before its item came: the impression follows the item.
    ASSERT_TRUE(testsupport::pumpWebUntil([&] { return server.requestsTo("/imp").size() == 1; }));
    EXPECT_EQ(server.requestsTo("/imp")[0].query, std::string("u=") + kIdfa);
    EXPECT_TRUE(server.requestsTo("/zividedir/api/rec-impression").empty());

    // Opening the landing outside prints "open URL: ..." to stdout, so the output is captured.
    testing::internal::CaptureStdout();
    // Window point (100, 540) is banner point (100, 22), where the picture lies.
    window->sendTouch(plat::Touch::Phase::Began, 1, {100, 540});
    window->sendTouch(plat::Touch::Phase::Ended, 1, {100, 540});
    // The user ad id comes from the front adapter, because either entry, U1 or U2, may have been
    // chosen.
    const std::string clickPath = "/zividedir/api/rec-click/app_id/A/user_ad_id/" +
                                  front->userAdId().value_or("") + "/uid/" + kIdfa + "/locale/en/adfk/" +
                                  ADFRMessageDigestUtil::md5WithString(std::string("P_A_") + kIdfa) +
                                  "/aid/A/paid/P/uid/" + kIdfa;
    const bool clicked = testsupport::pumpWebUntil([&] { return server.requestsTo(clickPath).size() == 1; });
    const std::string printed = testing::internal::GetCapturedStdout();
    // If the click never arrives, the message reports what was printed, the tap state, the load
    // count and the page URL.
    ASSERT_TRUE(clicked) << "printed: " << printed << "; the tap was taken: " << front->needsPostAdClicked()
                         << "; loads asked: " << front->shouldCnt() << "; page: " << front->webView()->url();
    EXPECT_EQ(printed, "open URL: " + landing + "\n");
}
