// The RTB adapter at the loopback kit: the bid request and its body, the page of the winning bid, the
// price token from the table or the price-token service, and the two reports after display (the ad
// server's over https, the network's notice with the token).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "AdsTestSupport.h"
#include "ads/adapters/ADFRScaleoutAPIView.h"
#include "ads/adapters/ZividedirViewFactory.h"
#include "ads/base/ADFREndpoints.h"
#include "ads/base/ADFRWorkQueues.h"
#include "ads/settings/ADFRIpApiManager.h"
#include "platform/base/Json.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WebTestSupport.h"

using testsupport::Answer;
using testsupport::runMainLoopUntil;

namespace {

constexpr const char* kIdfa = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
constexpr const char* kParam =
    R"({"w": 320, "h": "50", "cat": "IAB9", "bcat": ["IAB25", "IAB26"], "badv": ["bad.example"]})";

// Line n of the committed table.
std::string tableEntry(size_t n) {
    // Opens the bundled price-token table through the same resource name the adapter reads, so the
    // test compares against the committed file rather than a copy.
    std::ifstream in(plat::Bundle::main().pathForResource(ADFRScaleoutAPIView::kPriceTokensResource));
    std::string line;
    for (size_t i = 0; i <= n && std::getline(in, line); ++i) {
    }
    return line;
}

// Points the adapter's endpoints at two loopback servers, a plain one for the bid, the IP echo and
// the network notice, and an https one for the impression report and the price-token service.
struct ScaleoutTest : ::testing::Test {
    // `tls` is declared before `loading`, so it already exists when its CA file is handed over
    // here; reordering those members would pass an unbuilt server.
    ScaleoutTest() : loading(tls.caFile()) {
        for (auto kind :
             {ADFREndpoints::Kind::IpEcho, ADFREndpoints::Kind::Exchange, ADFREndpoints::Kind::SiteRoot})
            ADFREndpoints::setEndpoint(kind, {"http", "127.0.0.1", server.port()});
        // The report is named on http; switched to https it keeps host and port.
        ADFREndpoints::setEndpoint(ADFREndpoints::Kind::Impression, {"http", "127.0.0.1", tls.port()});
        // The service is reached only for prices the table cannot answer; the whole-price test
        // checks it stays unasked.
        ADFREndpoints::setEndpoint(ADFREndpoints::Kind::PriceToken, {"https", "127.0.0.1", tls.port()});
        // The "ip" in this answer is what shows up as "device.ip" in the bid body.
        server.route("GET", "/ua.php", Answer{.body = R"({"ip": "127.0.0.1"})"});
        server.route("GET", "/nimp", Answer{.body = "ok"});
        // Registered on the https server, so the request log shows whether the report was upgraded
        // from the http endpoint named above.
        tls.route("GET", "/zividedir/api/rec-impression", Answer{.body = "ok"});
        // The adapters from `make()` are added to this window, and the destructor releases it
        // before counting live web views.
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 320, 568});
    }
    // The order matters: worker queues stop first, one main-loop pass runs what they had posted,
    // then the window drops its adapters, and only then are leftover web views and child processes
    // counted.
    ~ScaleoutTest() override {
        ADFRWorkQueues::shutdown();
        plat::RunLoop::main().runOnce(0);
        window.reset();
        EXPECT_EQ(plat::WebView::liveCount(), 0u);
        EXPECT_TRUE(testsupport::pumpWebUntil([] { return testsupport::liveChildren().empty(); }));
    }

    // The price is spliced in unquoted, so "1000.5" goes out as a JSON number; the impurl carries
    // the `${SSP_WINNING_PRICE}` macro that the adapter replaces with the price token.
    std::string bid(const std::string& price) const {
        return R"({"id": "S1", "seatbid": [{"bid": [{"price": )" + price + R"(, "impurl": ")" +
               server.url("/nimp") + R"(?p=${SSP_WINNING_PRICE}", "imgurl": "http://img.example/r.png",
               "clickurl": "http://click.example/c"}]}]})";
    }
    // Re-routing replaces the previous answer, so each pass of a loop can serve its own price.
    void serveBid(const std::string& price) { server.route("POST", "/rtb/bid", Answer{.body = bid(price)}); }
    // The "1075" key and the app and user ids set here come back in the impression query as
    // app_id=A and user_ad_id=U; `param` is spliced raw, so it must be a JSON object text.
    std::shared_ptr<ADFRScaleoutAPIView> make(const std::string& param = kParam) {
        auto entity = adstest::entity(adstest::entry("U", R"({"en": 1})", "<p>x</p>",
                                                     R"(, "adnetwork_key": "1075", "param": )" + param));
        auto adapter = std::make_shared<ADFRScaleoutAPIView>(plat::Rect{0, 0, 320, 50});
        ZividedirAdapterSettings settings(plat::Value::Dictionary{
            {"appId", "A"}, {"userAdId", "U"}, {"adnetworkKey", "1075"}, {"loadHtml", ""}});
        settings.entity = entity;
        adapter->setting(settings);
        window->addSubview(adapter);
        return adapter;
    }
    // The page of the bid, or the black page, was handed to the web view.
    bool shown(ADFRScaleoutAPIView& adapter, const std::string& page) {
        // Passes when the adapter's current page becomes exactly `page`; a page that is shown and
        // then replaced before a check is missed.
        return runMainLoopUntil([&] { return adapter.loadHtml() == page; });
    }
    // Built with the same `pageHtml` the adapter uses and with the click and image URLs from
    // `bid()`, so the comparison is exact text.
    const std::string bidPage =
        ADFRScaleoutAPIView::pageHtml("#ffffff", "http://click.example/c", "http://img.example/r.png");
    // Both reports of one display reached the kit.
    bool reported() {
        // Both counts must be exactly one, so a duplicated report keeps this false.
        return runMainLoopUntil([&] {
            return tls.requestsTo("/zividedir/api/rec-impression").size() == 1 &&
                   server.requestsTo("/nimp").size() == 1;
        });
    }

    adstest::ScopedLanguage language{"en_US.UTF-8"};
    testsupport::TempHome home;
    testsupport::LoopbackServer server;
    testsupport::LoopbackServer tls{{.https = true}};
    testsupport::URLLoadingScope loading;
    std::shared_ptr<plat::Window> window;
};

}  // namespace

TEST_F(ScaleoutTest, AWholePriceTakesTheTableEntryAndBothReportsGoAfterDisplay) {
    adstest::ScopedIdProvider id(true, kIdfa);
    serveBid("1000");
    auto adapter = make();
    adapter->loadAd();
    // The second call must not send a second bid request; the check below expects exactly one
    // POST.
    adapter->loadAd();
    ASSERT_TRUE(shown(*adapter, bidPage));
    EXPECT_TRUE(adapter->loadedFlg());
    adapter->postAdDisplayed();
    ASSERT_TRUE(reported());

    auto bids = server.requestsTo("/rtb/bid");
    ASSERT_EQ(bids.size(), 1u);
    EXPECT_EQ(bids[0].method, "POST");
    EXPECT_EQ(bids[0].query, "id=63052&posall=RTB&proto=adfuri");
    EXPECT_EQ(bids[0].header("Content-Type"), "application/json");
    const std::string& body = bids[0].body;
    ASSERT_TRUE(plat::Json::parse(body)) << body;
    // The members in their order.
    size_t at = 0;
    for (const char* member :
         {R"({"id":")", R"("at":"2")", R"("tmax":"500")", R"("imp":[{"impid":")",
          R"("w":"320","h":"50","pos":1}])", R"("app":{"aid":"A","domain":")", R"("cat":["IAB9"]})",
          R"("device":{"ip":"127.0.0.1","ua":")",
          R"("language":"en_US","ifa":"6D92078A-8246-4BA4-AE5B-76104861E7DC"})",
          R"("restrictions":{"bcat":[{"IAB":25},{"IAB":26}],"badv":[{"domain":"bad.example"}]}})"}) {
        size_t found = body.find(member, at);
        ASSERT_NE(found, std::string::npos) << member << " in " << body;
        at = found;
    }
    // The user agent in the body is the web view's default one, quotes and all.
    EXPECT_NE(body.find(std::string(R"("ua":")") + plat::WebView::defaultUserAgent() + "\""),
              std::string::npos);

    EXPECT_EQ(server.requestsTo("/nimp")[0].query, "p=" + tableEntry(900));
    EXPECT_EQ(server.requestsTo("/nimp")[0].header("User-Agent"), plat::WebView::defaultUserAgent());
    auto impression = tls.requestsTo("/zividedir/api/rec-impression")[0];
    EXPECT_TRUE(impression.tls);
    // rev is the paid price in thousands: 900 / 1000 = 0.900000. sid is the bid's "id", locale
    // comes from en_US, and uid is the advertising id.
    EXPECT_EQ(impression.query,
              std::string("app_id=A&user_ad_id=U&uid=") + kIdfa + "&locale=en&rev=0.900000&sid=S1");
    EXPECT_TRUE(tls.requestsTo("/get-rtb-encrypted-price.php").empty());
    // The stored impression URL is the https form of the report, with exactly the query that was
    // sent.
    EXPECT_EQ(adapter->impUrl(), tls.url("/zividedir/api/rec-impression?") + impression.query);
}

TEST_F(ScaleoutTest, AFractionalOrTooHighPriceAsksThePriceTokenService) {
    adstest::ScopedIdProvider id(true, kIdfa);
    tls.route("GET", "/get-rtb-encrypted-price.php", Answer{.body = "svcTOKEN0001\n"});
    // 1000.5 × 0.9 = 900.45 is fractional, and 2500 × 0.9 = 2250 lies past the table's last line,
    // 2000, so both go to the service with six decimals.
    for (auto [price, asked] : {std::pair{"1000.5", "900.450000"}, std::pair{"2500", "2250.000000"}}) {
        // The logs are cleared on each pass, so the single-request checks count only this price.
        server.clearLog();
        tls.clearLog();
        serveBid(price);
        auto adapter = make();
        adapter->loadAd();
        ASSERT_TRUE(shown(*adapter, bidPage));
        adapter->postAdDisplayed();
        ASSERT_TRUE(reported()) << price;
        auto service = tls.requestsTo("/get-rtb-encrypted-price.php");
        ASSERT_EQ(service.size(), 1u);
        EXPECT_EQ(service[0].query, std::string("ankey=1075&price=") + asked);
        // The service answered with a trailing newline, and the notice carries the token without
        // it.
        EXPECT_EQ(server.requestsTo("/nimp")[0].query, "p=svcTOKEN0001");
        // Takes this pass's adapter out of the window so the next pass starts with one adapter.
        adapter->removeFromSuperview();
    }
}

TEST_F(ScaleoutTest, WithoutTheTableEveryPriceGoesToTheService) {
    adstest::ScopedIdProvider id(true, kIdfa);
    testsupport::TempDir empty;
    // Points the bundle at an empty directory, so the table file is missing and the list comes
    // back empty.
    plat::Bundle::setMainResourcePath(empty.path());
    tls.route("GET", "/get-rtb-encrypted-price.php", Answer{.body = "svcTOKEN0002"});
    serveBid("1000");
    auto adapter = make();
    adapter->loadAd();
    ASSERT_TRUE(shown(*adapter, bidPage));
    EXPECT_TRUE(adapter->getEncryptList().empty());
    adapter->postAdDisplayed();
    ASSERT_TRUE(reported());
    // Even the whole price 900, which the table would have answered, is sent to the service.
    EXPECT_EQ(tls.requestsTo("/get-rtb-encrypted-price.php")[0].query, "ankey=1075&price=900.000000");
    plat::Bundle::setMainResourcePath({});
}

// No advertising id is provided and `loadAd` is never called, so only the table and the price
// arithmetic are exercised.
TEST_F(ScaleoutTest, TablePricesAndTheRevenueWithoutTheNetwork) {
    auto adapter = make();
    ASSERT_EQ(adapter->getEncryptList().size(), 2001u);
    // Every occurrence of the macro is replaced, not just the first.
    adapter->setEncryptedPrice("0", "http://n.example/?a=${SSP_WINNING_PRICE}&b=${SSP_WINNING_PRICE}", "S0");
    EXPECT_EQ(adapter->adnetworkImpUrl(), "http://n.example/?a=" + tableEntry(0) + "&b=" + tableEntry(0));
    EXPECT_EQ(adapter->recImpressionValue("rev"), "0.000000");
    // A URL without the macro passes through unchanged, while rev and sid still follow the price
    // and id.
    adapter->setEncryptedPrice("1000", "http://n.example/plain", "S1");
    EXPECT_EQ(adapter->adnetworkImpUrl(), "http://n.example/plain");
    EXPECT_EQ(adapter->recImpressionValue("rev"), "0.900000");
    EXPECT_EQ(adapter->recImpressionValue("sid"), "S1");
    // A bad table is no table.
    testsupport::TempDir dir;
    // A one-line file yields an empty list, the same as a missing file.
    std::ofstream(dir.path() / "short.txt") << "abcdefghijkl\n";
    EXPECT_TRUE(ADFRScaleoutAPIView::readEncryptList(dir.path() / "short.txt").empty());
    EXPECT_TRUE(ADFRScaleoutAPIView::readEncryptList(dir.path() / "none.txt").empty());
}

TEST_F(ScaleoutTest, WithoutItsWorkersThePriceAndTheReportsGoOnTheMainLoopWithoutHoldingIt) {
    adstest::ScopedIdProvider id(true, kIdfa);
    tls.route("GET", "/get-rtb-encrypted-price.php", Answer{.body = "svcTOKEN0001\n"});
    serveBid("1000.5");
    // The virtual clock lets the guard judge how long the main loop is held without real waiting.
    testsupport::VirtualClockScope clock;
    adstest::HeldLoopGuard guard(clock.clock());
    auto adapter = make();
    adapter->loadAd();
    // Shown before the bid came: the wait runs first on the main loop, which then brings the bid.
    EXPECT_EQ(testsupport::refusingAThread([&] { adapter->postAdDisplayed(); }), 1u);
    ASSERT_TRUE(reported());
    // The guard not firing shows the main loop was never held past its limit.
    EXPECT_FALSE(guard.fired());
    EXPECT_EQ(server.requestsTo("/nimp")[0].query, "p=svcTOKEN0001");
    // The price step of the page shown again, without its thread, takes the service's token on the main loop.
    tls.route("GET", "/get-rtb-encrypted-price.php", Answer{.body = "svcTOKEN0002"});
    // Showing the page again reruns the price step on the main loop, and the new route's token
    // replaces the old one in the notice URL.
    EXPECT_EQ(testsupport::refusingAThread([&] { adapter->displayHTML(); }), 1u);
    EXPECT_TRUE(runMainLoopUntil([&] { return adapter->adnetworkImpUrl().ends_with("svcTOKEN0002"); }));
}

TEST_F(ScaleoutTest, TheServiceRefusingMeansNoReports) {
    adstest::ScopedIdProvider id(true, kIdfa);
    // Every token request fails with 503.
    tls.route("GET", "/get-rtb-encrypted-price.php", Answer{.status = 503, .body = "busy"});
    serveBid("1000.5");
    auto adapter = make();
    adapter->loadAd();
    ASSERT_TRUE(shown(*adapter, bidPage));
    testsupport::VirtualClockScope clock;
    adapter->postAdDisplayed();
    // The waiter gives up within its bound.
    clock.clock().advance(ADFRWorkQueues::kWaitPasses * ADFRWorkQueues::kWaitPassSeconds);
    ADFRWorkQueues::shutdown();
    // Lets whatever the stopped queues posted run before the logs are checked.
    testsupport::runMainLoopFor(0.2);
    // One failed request is not retried, and without a token neither report is sent and the notice
    // URL stays empty.
    EXPECT_EQ(tls.requestsTo("/get-rtb-encrypted-price.php").size(), 1u);
    EXPECT_TRUE(tls.requestsTo("/zividedir/api/rec-impression").empty());
    EXPECT_TRUE(server.requestsTo("/nimp").empty());
    EXPECT_EQ(adapter->adnetworkImpUrl(), "");
}

TEST_F(ScaleoutTest, NoAdvertisingIdOrNoWidthGivesTheBlackPageWithoutABid) {
    serveBid("1000");
    auto adapter = make();
    adapter->loadAd();
    // No advertising id is provided yet, so the black page comes without any request.
    ASSERT_TRUE(shown(*adapter, ADFRScaleoutAPIView::kBlackPage));
    adstest::ScopedIdProvider id(true, kIdfa);
    // The id is now present, but the param has no "w", which is also enough to skip the bid.
    auto narrow = make(R"({"h": 50})");
    narrow->loadAd();
    ASSERT_TRUE(shown(*narrow, ADFRScaleoutAPIView::kBlackPage));
    EXPECT_TRUE(server.requestsTo("/rtb/bid").empty());
    EXPECT_FALSE(adapter->loadedFlg());
}

TEST_F(ScaleoutTest, ANon200AnswerShowsTheBlackPageThenItsBody) {
    adstest::ScopedIdProvider id(true, kIdfa);
    // A 500 answer whose body arrives in 40-byte chunks, 0.05 s apart. The black page shows first,
    // and the bid page follows once the whole body is in.
    server.route("POST", "/rtb/bid",
                 Answer{.status = 500, .body = bid("1000"), .chunkBytes = 40, .chunkDelaySeconds = 0.05});
    auto adapter = make();
    adapter->loadAd();
    ASSERT_TRUE(shown(*adapter, ADFRScaleoutAPIView::kBlackPage));
    ASSERT_TRUE(shown(*adapter, bidPage));
}

TEST(ScaleoutBidTest, TheBodyKeepsToJsonWhateverTheValues) {
    ADFRScaleoutAPIView::BidInputs in;
    in.bidId = "B";
    in.impId = "I";
    in.appId = "A";
    in.ua = R"(Agent "quoted" \ back)";
    in.ifa = "F";
    // Neither list given: two empty lists.
    auto body = ADFRScaleoutAPIView::bidBody(in);
    ASSERT_TRUE(body);
    auto parsed = plat::Json::parse(*body);
    ASSERT_TRUE(parsed) << *body;
    // The user agent's quotes and backslash are escaped, so parsing gives back the exact input.
    EXPECT_EQ((*parsed)["device"]["ua"].toString(), in.ua);
    EXPECT_NE(body->find(R"("restrictions":{"bcat":[],"badv":[]})"), std::string::npos) << *body;
    EXPECT_NE(body->find(R"("w":"","h":"","pos":1)"), std::string::npos) << *body;
    EXPECT_NE(body->find(R"("cat":[""])"), std::string::npos) << *body;
    // The empty string leaves its member out; both empty leave out the restrictions.
    in.param = *plat::Json::parse(R"({"bcat": "", "badv": ["x.example"]})")->dictionaryIf();
    EXPECT_NE(ADFRScaleoutAPIView::bidBody(in)->find(R"("restrictions":{"badv":[{"domain":"x.example"}]})"),
              std::string::npos);
    in.param = *plat::Json::parse(R"({"bcat": "", "badv": ""})")->dictionaryIf();
    EXPECT_EQ(ADFRScaleoutAPIView::bidBody(in)->find("restrictions"), std::string::npos);
    // Codes that are not letters then digits go in as strings.
    in.param = *plat::Json::parse(R"({"bcat": ["IAB7", "IAB7-1", "x\"y", "IAB007", 5]})")->dictionaryIf();
    body = ADFRScaleoutAPIView::bidBody(in);
    ASSERT_TRUE(plat::Json::parse(*body)) << *body;
    EXPECT_NE(body->find(R"("bcat":[{"IAB":7},"IAB7-1","x\"y",{"IAB":7}])"), std::string::npos) << *body;
}

TEST(ScaleoutBidTest, TheWinningBidIsTheFirstBidOfTheFirstSeat) {
    using V = ADFRScaleoutAPIView;
    // Empty text, non-JSON, an empty seat list, an empty bid list, a missing price and a null
    // price each give no bid.
    EXPECT_FALSE(V::parseBid(""));
    EXPECT_FALSE(V::parseBid("nope"));
    EXPECT_FALSE(V::parseBid(R"({"seatbid": []})"));
    EXPECT_FALSE(V::parseBid(R"({"seatbid": [{"bid": []}]})"));
    EXPECT_FALSE(V::parseBid(R"({"seatbid": [{"bid": [{"imgurl": "x"}]}]})"));
    EXPECT_FALSE(V::parseBid(R"({"seatbid": [{"bid": [{"price": null}]}]})"));
    auto bid = V::parseBid(
        R"({"id": 7, "seatbid": [{"bid": [{"price": 1000.5, "imgurl": "i", "clickurl": 3}, {"price": 1}]},
                                                  {"bid": [{"price": 2}]}]})");
    ASSERT_TRUE(bid);
    // The price keeps its JSON text. The numeric id 7 becomes "7", and a non-string clickurl
    // becomes empty.
    EXPECT_EQ(bid->price, "1000.5");
    EXPECT_EQ(bid->sid, "7");
    EXPECT_EQ(bid->imgUrl, "i");
    EXPECT_EQ(bid->clickUrl, "");
    // A price given as a string is accepted as is.
    EXPECT_EQ(V::parseBid(R"({"seatbid": [{"bid": [{"price": "12.5"}]}]})")->price, "12.5");
}

TEST_F(ScaleoutTest, TheFactoryMakesItForKey1075WithTheBackgroundColour) {
    ZividedirViewFactory factory;
    factory.setAppId("A");
    const std::string entry =
        adstest::entry("U", R"({"en": 1})", "<p>x</p>", R"(, "adnetwork_key": "1075", "param": {})");
    auto data = std::make_shared<ADFRData>();
    const std::string answer = adstest::answer(entry, R"("bg_color": "#123456", )");
    ASSERT_TRUE(data->parseJsonData(answer.data(), answer.size()));
    ASSERT_EQ(data->adList().size(), 1u);
    auto adapter = std::dynamic_pointer_cast<ADFRScaleoutAPIView>(
        factory.create(data->adList()[0], {0, 0, 320, 50}, data));
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->entity(), data->adList()[0]);
    // The background colour comes from the answer's "bg_color", not from the entry.
    EXPECT_EQ(adapter->adDataBgColor(), "#123456");
    EXPECT_TRUE(adapter->loadCheckFlg());
    EXPECT_EQ(adapter->adSize(), 15);
    // No advertising id: no bid, the black page.
    ASSERT_TRUE(shown(*adapter, ADFRScaleoutAPIView::kBlackPage));
}

TEST(ScaleoutEndpointsTest, TheNewEndpointsResolveNowhereByDefault) {
    using Kind = ADFREndpoints::Kind;
    EXPECT_EQ(ADFREndpoints::name(Kind::HouseNetwork), "ads.house");
    EXPECT_EQ(ADFREndpoints::name(Kind::PriceToken), "ads.price");
    EXPECT_EQ(ADFREndpoints::name(Kind::Exchange), "ads.exchange");
    // The defaults use .invalid hosts, so an endpoint the tests do not set reaches no real server.
    EXPECT_EQ(ADFREndpoints::url(Kind::HouseNetwork, "/p"), "http://house.ads.invalid:80/p");
    EXPECT_EQ(ADFREndpoints::url(Kind::PriceToken, "/p"), "https://price.ads.invalid:443/p");
    EXPECT_EQ(ADFREndpoints::url(Kind::Exchange, "/p"), "http://exchange.ads.invalid:80/p");
}
