/*
 * Loads a real-time-bidding ad and sends its reports. loadAd starts the shared IP and user-agent
 * lookup; finishIpManager builds a JSON bid request from the entity's param dictionary and posts
 * it, and the answer's raw bytes land in htmlTag_ before finishLoad turns them into a page.
 * displayHTML parses the winning bid and hands its price to a scaleout worker, which turns 90% of
 * it into a price token (from a bundled table or a remote service) and fills both the network's
 * impression URL and the report reformer's "rev" and "sid". postAdDisplayed gathers main-thread
 * values and queues a worker that waits on displayWaiters_ and mutex_ until loadedFlg_ is set and
 * "rev" exists, then sends both reports; each worker holds a shared_ptr to the view and hands it
 * back to the main thread to drop.
 */
#include "ads/adapters/ADFRScaleoutAPIView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "ads/adapters/ADFRAdNetworkUtil.h"
#include "ads/base/ADFREndpoints.h"
#include "ads/base/ADFRMessageDigestUtil.h"
#include "ads/base/ADFRTextUtil.h"
#include "ads/base/ADFRWorkQueues.h"
#include "ads/settings/ADFRData.h"
#include "ads/settings/ADFRIpApiManager.h"
#include "ads/settings/ADFRManager.h"
#include "platform/base/Clock.h"
#include "platform/base/Json.h"
#include "platform/base/Locale.h"
#include "platform/base/Log.h"
#include "platform/net/URLConnection.h"
#include "platform/storage/Bundle.h"

namespace {

// The report format whose form the reformer is set by: it holds "rec-impression?", so the query form.
constexpr const char* kImpressionFormat =
    "/zividedir/api/rec-impression?app_id=%@&user_ad_id=%@&uid=%@&locale=%@";

// printf's "%f" gives six decimals, e.g. 12.5 becomes "12.500000"; the same text seeds the MD5 ids
// and carries prices in query strings.
std::string formatF(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// A number or a text as text; anything else (a list, null...) counts as absent.
std::optional<std::string> scalarText(const plat::Value* value) {
    // Only integer, real and string values count; a dictionary, array or null gives none.
    if (!value || !(value->isInteger() || value->isReal() || value->isString())) return std::nullopt;
    return value->toString();
}

// A category code of letters then digits becomes {"letters": digits}; any other entry goes in as a
// string, so the list stays JSON whatever the settings hold.
plat::Value blockedCategory(const std::string& code) {
    // Traced: "AB007" gives letters 2 and digits 5, which equals the size, so it becomes {"AB":
    // 7}; "AB" (no digits), "12" (no letters) and "AB1-2" (trailing text) stay strings.
    size_t letters = 0;
    while (letters < code.size() && std::isalpha(static_cast<unsigned char>(code[letters]))) ++letters;
    size_t digits = letters;
    while (digits < code.size() && std::isdigit(static_cast<unsigned char>(code[digits]))) ++digits;
    if (letters == 0 || digits == letters || digits != code.size()) return plat::Value(code);
    std::string number = code.substr(letters);
    // Leading zeros are dropped but at least one digit is kept: for "000", find_first_not_of gives
    // npos, the min clamps it to 2, and "0" remains.
    number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    // Nineteen digits can exceed the long long range that stoll needs, so anything longer than 18
    // digits stays text instead.
    if (number.size() > 18) return plat::Value(code);
    return plat::Value(plat::Value::Dictionary{{code.substr(0, letters), plat::Value(std::stoll(number))}});
}

// "bcat" or "badv": none when the settings give the empty string (the member is left out); else the
// list of the entries made by `entryOf` (empty when the key is missing).
template <typename EntryOf>
std::optional<plat::Value::Array> restrictionList(const plat::Value::Dictionary& param, std::string_view key,
                                                  EntryOf entryOf) {
    const plat::Value* value = param.find(key);
    // An empty-string setting suppresses the member entirely, which differs from a missing key:
    // that key yields an empty list.
    if (value && value->isString() && value->stringIf()->empty()) return std::nullopt;
    plat::Value::Array list;
    // A value that is not an array gives an empty list, and non-string entries in the array are
    // skipped.
    if (const auto* entries = value ? value->arrayIf() : nullptr)
        for (const auto& entry : *entries)
            if (const auto* text = entry.stringIf()) list.push_back(entryOf(*text));
    return list;
}

}  // namespace

ADFRScaleoutAPIView::ADFRScaleoutAPIView(plat::Rect frame)
    : ZIZRadWebView(frame), ipManager_(ADFRIpApiManager::sharedManager()) {}

ADFRScaleoutAPIView::~ADFRScaleoutAPIView() {
    // Cancels any bid fetch still running and this view's place in the IP lookup.
    if (getAdConnection_) getAdConnection_->cancel();
    if (ipManager_) ipManager_->cancel(this);
}

// The entity's param dictionary later feeds the bid request, and "bgColor" becomes the page
// background.
void ADFRScaleoutAPIView::setting(const ZividedirAdapterSettings& settings) {
    ZIZRadWebView::setting(settings);
    entity_ = settings.entity;
    adDataBgColor_ = settings.text("bgColor");
}

bool ADFRScaleoutAPIView::loadedFlg() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadedFlg_;
}

std::string ADFRScaleoutAPIView::impUrl() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impUrl_;
}

std::string ADFRScaleoutAPIView::adnetworkImpUrl() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adnetworkImpUrl_;
}

std::optional<std::string> ADFRScaleoutAPIView::recImpressionValue(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before the first loadAd there is no reformer, so every key reads as none.
    return recImpressionURLReformer_ ? recImpressionURLReformer_->getValue(key) : std::nullopt;
}

void ADFRScaleoutAPIView::loadAd() {
    // While the flag is set, a second call does nothing.
    if (loadCheckFlg_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A fresh reformer and a cleared loadedFlg_ make the report waiter wait for this load's
        // "rev", not for a previous load's.
        recImpressionURLReformer_ = std::make_shared<ADFRRecImpressionURLReformer>();
        loadedFlg_ = false;
    }
    htmlTag_.clear();
    deviceID_.clear();
    loadCheckFlg_ = true;
    ADFRAdNetworkUtil::askIpManager(*ipManager_, *this);
}

// Any failed precondition sends an empty htmlTag_ to finishLoad, where displayHTML then finds no
// bid and the black page is shown.
void ADFRScaleoutAPIView::finishIpManager(ADFRIpApiManager& manager) {
    // An address or agent that never came reads "(null)" in the lookup's own terms.
    auto missing = [](const std::string& text) { return text.empty() || text == "(null)"; };
    const std::optional<std::string> ifa = ADFRManager::stringAdvertisingId();
    if (entity_ && entity_->param()) param_ = *entity_->param();
    if (!manager.errorStr().empty() || missing(manager.ip()) || missing(manager.ua()) || !ifa ||
        !scalarText(param_.find("w"))) {
        finishLoad();
        return;
    }
    BidInputs inputs;
    inputs.param = param_;
    // Each id is the MD5 of the clock's seconds written as "%f" text.
    inputs.bidId = ADFRMessageDigestUtil::md5WithString(formatF(plat::Clock::shared().nowSeconds()));
    inputs.impId = ADFRMessageDigestUtil::md5WithString(formatF(plat::Clock::shared().nowSeconds()));
    inputs.appId = appId();
    inputs.domain = plat::Bundle::main().bundleIdentifier();
    inputs.ip = manager.ip();
    inputs.ua = manager.ua();
    inputs.language = plat::Locale::current().identifier();
    inputs.ifa = *ifa;
    auto body = bidBody(inputs);
    if (!body) {
        plat::logWarning("ADFRScaleoutAPIView: the bid request could not be written; no bid");
        finishLoad();
        return;
    }
    // Exchange endpoint plus bid path plus the fixed query, with the local cache ignored and a
    // 5-second timeout.
    plat::URLRequest request(ADFREndpoints::url(ADFREndpoints::Kind::Exchange, kBidPath) + kBidQuery,
                             plat::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, kBidTimeoutSeconds);
    request.setHTTPMethod("POST");
    request.setValue("application/json", "Content-Type");
    request.setHTTPBody(*body);
    // The answer is capped at kMaxAnswerBytes (1 MiB).
    request.setMaxBodyBytes(kMaxAnswerBytes);
    // An error answer shows the black page at once; its body is then read like any answer.
    getAdConnection_ =
        ADFRAdNetworkUtil::fetchPage(request, *this, [](ADFRScaleoutAPIView& self, const plat::Bytes& body) {
            // The JSON answer is stored as is; it only becomes HTML in displayHTML.
            self.htmlTag_.assign(body.begin(), body.end());
            self.finishLoad();
        });
}

// The text lambda turns a missing or non-scalar key into "", so "w", "h" and "cat" are always
// present as strings; "at" and "tmax" likewise go out as strings.
std::optional<std::string> ADFRScaleoutAPIView::bidBody(const BidInputs& in) {
    auto text = [&](std::string_view key) { return scalarText(in.param.find(key)).value_or(""); };
    auto bcat = restrictionList(in.param, "bcat", blockedCategory);
    auto badv = restrictionList(in.param, "badv", [](const std::string& domain) {
        return plat::Value(plat::Value::Dictionary{{"domain", plat::Value(domain)}});
    });
    plat::Value::Dictionary body{
        {"id", plat::Value(in.bidId)},
        {"at", plat::Value("2")},
        {"tmax", plat::Value("500")},
        {"imp", plat::Value(plat::Value::Array{plat::Value(plat::Value::Dictionary{
                    {"impid", plat::Value(in.impId)},
                    {"w", plat::Value(text("w"))},
                    {"h", plat::Value(text("h"))},
                    {"pos", plat::Value(int64_t{1})},
                })})},
        {"app", plat::Value(plat::Value::Dictionary{
                    {"aid", plat::Value(in.appId)},
                    {"domain", plat::Value(in.domain)},
                    {"cat", plat::Value(plat::Value::Array{plat::Value(text("cat"))})},
                })},
        {"device", plat::Value(plat::Value::Dictionary{
                       {"ip", plat::Value(in.ip)},
                       {"ua", plat::Value(in.ua)},
                       {"language", plat::Value(in.language)},
                       {"ifa", plat::Value(in.ifa)},
                   })},
    };
    // Because a missing key gives an empty list, "restrictions" is left out only when both "bcat"
    // and "badv" are set to the empty string.
    if (bcat || badv) {
        plat::Value::Dictionary restrictions;
        if (bcat) restrictions.set("bcat", plat::Value(std::move(*bcat)));
        if (badv) restrictions.set("badv", plat::Value(std::move(*badv)));
        body.set("restrictions", plat::Value(std::move(restrictions)));
    }
    // The writer escapes what JSON reserves (a quote in a user agent); other text goes out as it is.
    return plat::Json::write(plat::Value(std::move(body)));
}

// When there is no bid, displayHTML gives "" and the black page is loaded instead; either way the
// base view's loadAd then runs.
void ADFRScaleoutAPIView::finishLoad() {
    setLoadHtml(displayHTML());
    if (loadHtml().empty()) setLoadHtml(kBlackPage);
    ZIZRadWebView::loadAd();
}

// Only the first seatbid's first bid is read. Its price must be a scalar, sid comes from the
// top-level "id" (or ""), and each URL is taken only when it is a string.
std::optional<ADFRScaleoutAPIView::Bid> ADFRScaleoutAPIView::parseBid(const std::string& answer) {
    if (answer.empty()) return std::nullopt;
    auto json = plat::Json::parse(answer);
    if (!json) return std::nullopt;
    const auto* seatbids = (*json)["seatbid"].arrayIf();
    if (!seatbids || seatbids->empty()) return std::nullopt;
    const auto* bids = (*seatbids)[0]["bid"].arrayIf();
    if (!bids || bids->empty()) return std::nullopt;
    const plat::Value& first = (*bids)[0];
    auto price = scalarText(first.dictionaryIf() ? first.dictionaryIf()->find("price") : nullptr);
    if (!price) return std::nullopt;
    Bid bid;
    bid.price = *price;
    bid.sid = scalarText(json->dictionaryIf() ? json->dictionaryIf()->find("id") : nullptr).value_or("");
    auto textOf = [&](std::string_view key) {
        const auto* text = first[key].stringIf();
        return text ? *text : std::string();
    };
    bid.impUrl = textOf("impurl");
    bid.imgUrl = textOf("imgurl");
    bid.clickUrl = textOf("clickurl");
    return bid;
}

std::string ADFRScaleoutAPIView::pageHtml(const std::string& bgColor, const std::string& link,
                                          const std::string& image) {
    return ADFRAdNetworkUtil::adPage(ADFRAdNetworkUtil::pictureLink(link, image, true), bgColor);
}

std::string ADFRScaleoutAPIView::displayHTML() {
    auto bid = parseBid(htmlTag_);
    if (!bid) return "";
    // With no bgColor setting, the page is white.
    const std::string bgColor = adDataBgColor_.value_or("#ffffff");
    // Where the price step looks is settled here, on the main thread.
    plat::Endpoint service = ADFREndpoints::endpoint(ADFREndpoints::Kind::PriceToken);
    // The price service is always reached over https, whatever scheme the endpoint lists.
    service.scheme = "https";
    {
        // These are written before the worker is queued, so the price step reads values fixed for
        // this bid.
        std::lock_guard<std::mutex> lock(mutex_);
        priceTokensFile_ = plat::Bundle::main().pathForResource(kPriceTokensResource);
        priceServiceURL_ = service.url(kPricePath);
        priceServiceCAFile_ = service.caFile;
    }
    // The worker keeps the view alive; releaseOnMain drops that reference on the main thread.
    auto self = std::static_pointer_cast<ADFRScaleoutAPIView>(shared_from_this());
    workQueues_.scaleout([self, price = bid->price, impUrl = bid->impUrl, sid = bid->sid]() mutable {
        self->setEncryptedPrice(price, impUrl, sid);
        ADFRWorkQueues::releaseOnMain(std::move(self));
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Loaded is set before the price step is done, but the report waiter also needs "rev", so
        // the reports wait for both.
        loadedFlg_ = true;
    }
    displayWaiters_.notifyAll();
    return pageHtml(bgColor, bid->clickUrl, bid->imgUrl);
}

// Carriage returns are stripped and blank lines skipped, but a single line of the wrong length
// rejects the whole file.
std::vector<std::string> ADFRScaleoutAPIView::readEncryptList(const std::filesystem::path& file) {
    std::vector<std::string> tokens;
    if (file.empty()) return tokens;
    std::ifstream in(file);
    // No table is no fault: every price then goes to the service.
    if (!in) return tokens;
    std::string line;
    // The <= bound reads up to 2002 tokens, so a file with an extra token fails the count check
    // below rather than being cut short.
    while (tokens.size() <= kPriceTokenCount && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.size() != kPriceTokenLength) {
            plat::logWarning("ADFRScaleoutAPIView: %s holds a token that is not %zu characters; not used",
                             file.c_str(), kPriceTokenLength);
            return {};
        }
        tokens.push_back(line);
    }
    if (tokens.size() != kPriceTokenCount) {
        plat::logWarning("ADFRScaleoutAPIView: %s does not hold %zu tokens; not used", file.c_str(),
                         kPriceTokenCount);
        return {};
    }
    return tokens;
}

// The path fixed by displayHTML wins; an empty path (before any bid) falls back to the bundle
// lookup.
std::vector<std::string> ADFRScaleoutAPIView::getEncryptList() const {
    std::filesystem::path file;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file = priceTokensFile_;
    }
    // Before any bid (main thread only) the bundle is asked directly.
    return readEncryptList(file.empty() ? plat::Bundle::main().pathForResource(kPriceTokensResource) : file);
}

// The table is used only for whole numbers: the cast truncates toward zero, so whole >= reduced
// holds only with no fractional part (or for values in (-1, 0]). For example, 50*0.9=45 reads
// table[45], while 45*0.9=40.5 truncates to 40, fails 40>=40.5 and goes to the service.
void ADFRScaleoutAPIView::priceToken(double reduced, const std::vector<std::string>& table,
                                     std::function<void(std::optional<std::string>)> then) const {
    // Out of the table's range the conversion is not even tried (it would not fit an integer).
    const bool inRange = reduced > -1 && reduced < static_cast<double>(kPriceTokenCount);
    const int32_t whole = inRange ? static_cast<int32_t>(reduced) : -1;
    if (inRange && whole >= 0 && static_cast<double>(whole) >= reduced && !table.empty()) {
        then(table[static_cast<size_t>(whole)]);
        return;
    }
    std::string service;
    std::string serviceCAFile;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        service = priceServiceURL_;
        serviceCAFile = priceServiceCAFile_;
    }
    // For example, a reduced price of 40.5 is sent as "price=40.500000".
    plat::URLRequest request(service + "?ankey=" + kNetworkKey + "&price=" + formatF(reduced),
                             plat::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, kPriceTimeoutSeconds);
    request.setCAFile(serviceCAFile);
    // The service's answer is capped at 4096 bytes.
    request.setMaxBodyBytes(4096);
    ADFRWorkQueues::get(request, [then = std::move(then)](std::optional<std::string> body) {
        // A line break after the token is no part of it.
        while (body && !body->empty() && std::isspace(static_cast<unsigned char>(body->back())))
            body->pop_back();
        // An answer that is blank or only whitespace counts as no token.
        if (body && body->empty()) body.reset();
        then(std::move(body));
    });
}

// The bid's price text is cut to 90%, e.g. "50" becomes 45. With a token, the macro in the
// network's impression URL is replaced and "rev"/"sid" are set; without one, neither happens, and
// the waiter's "rev" condition stays false for this load.
void ADFRScaleoutAPIView::setEncryptedPrice(const std::string& price, const std::string& impUrl,
                                            const std::string& sid) {
    const double reduced = plat::Value(price).toDouble() * 0.9;
    if (!std::isfinite(reduced)) {
        plat::logWarning("ADFRScaleoutAPIView: price %s is no number; no reports", price.c_str());
        return;
    }
    auto self = std::static_pointer_cast<ADFRScaleoutAPIView>(shared_from_this());
    priceToken(reduced, getEncryptList(),
               [self, impUrl, sid, reduced](std::optional<std::string> token) mutable {
                   if (token) {
                       {
                           std::lock_guard<std::mutex> lock(self->mutex_);
                           self->adnetworkImpUrl_ = ADFRTextUtil::replaceAll(impUrl, kPriceMacro, *token);
                       }
                       // The reduced price is passed on, not the bid price.
                       self->reformRecImpParam(kImpressionFormat, sid, reduced);
                   }
                   ADFRWorkQueues::releaseOnMain(std::move(self));
               });
}

// "rev" is the price divided by 1000, e.g. 45 becomes "0.045000". The reformer is created here if
// none exists, and it is switched to https.
void ADFRScaleoutAPIView::reformRecImpParam(const std::string& url, const std::string& sid, double price) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!recImpressionURLReformer_)
            recImpressionURLReformer_ = std::make_shared<ADFRRecImpressionURLReformer>();
        auto& reformer = *recImpressionURLReformer_;
        reformer.addQureyStringKeyValue("rev", formatF(price / 1000));
        reformer.addQureyStringKeyValue("sid", sid);
        reformer.change_toHttps();
        if (ADFRRecImpressionURLReformer::isPathInfoURL(url)) reformer.change_toPathInfo();
    }
    // Wakes the report waiter, whose condition needs "rev".
    displayWaiters_.notifyAll();
}

// The report's URL format, user agent and start time are read here on the main thread; the worker
// only waits and sends.
void ADFRScaleoutAPIView::postAdDisplayed() {
    // Everything the reports need from the main thread is read here.
    Report report;
    report.impressionFormat = ZIZRadWebView::impressionURL(appId(), userAdId().value_or(""),
                                                           ADFRManager::stringAdvertisingId().value_or(""),
                                                           ADFRManager::stringCurrentContryCode());
    report.ua = ADFRIpApiManager::sharedManager()->ua();
    report.sinceMicros = plat::Clock::shared().monotonicMicros();
    auto self = std::static_pointer_cast<ADFRScaleoutAPIView>(shared_from_this());
    workQueues_.scaleout([self, report]() mutable {
        self->waitPostAdDisplayed(report);
        ADFRWorkQueues::releaseOnMain(std::move(self));
    });
}

void ADFRScaleoutAPIView::waitPostAdDisplayed(const Report& report) {
    auto self = std::static_pointer_cast<ADFRScaleoutAPIView>(shared_from_this());
    ADFRWorkQueues::afterDisplay(
        displayWaiters_, mutex_, report.sinceMicros,
        [this] {
            // Both the display and the price step must be done: loadedFlg_ set and "rev" present.
            return loadedFlg_ && recImpressionURLReformer_ && recImpressionURLReformer_->getValue("rev");
        },
        [self, report]() mutable {
            self->postAdDisplayedCall(report);
            ADFRWorkQueues::releaseOnMain(std::move(self));
        });
    // The callback holds its own reference, so the one taken here is released now.
    ADFRWorkQueues::releaseOnMain(std::move(self));
}

void ADFRScaleoutAPIView::postAdDisplayedCall(const Report& report) {
    std::string impression;
    std::string notice;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again under the lock, because a new loadAd between the wait and this call
        // installs a fresh reformer without "rev", and then nothing is sent.
        if (!recImpressionURLReformer_ || !recImpressionURLReformer_->getValue("rev")) return;
        impUrl_ = recImpressionURLReformer_->getReformedRecURL(report.impressionFormat);
        impression = impUrl_;
        // Both URLs are copied under the lock and sent outside it.
        notice = adnetworkImpUrl_;
    }
    // Holds the adapter, whose end would otherwise wait for the report.
    auto self = std::static_pointer_cast<ADFRScaleoutAPIView>(shared_from_this());
    workQueues_.global([self, impression]() mutable {
        ADFRWorkQueues::get(
            plat::URLRequest(impression, plat::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                             kReportTimeoutSeconds),
            {});
        ADFRWorkQueues::releaseOnMain(std::move(self));
    });
    // The network's notice exists only when a price token replaced its macro.
    if (notice.empty()) return;
    plat::URLRequest request(notice, plat::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                             kReportTimeoutSeconds);
    // The notice goes out with the user agent from the IP lookup, when there is one.
    if (!report.ua.empty()) request.setValue(report.ua, "User-Agent");
    ADFRWorkQueues::get(request, {});
}
