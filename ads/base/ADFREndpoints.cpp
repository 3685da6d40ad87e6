/*
 * Maps each endpoint kind to a name and a built-in scheme and host in one fixed table, and fills
 * the shared plat::Endpoints table with those defaults wherever no layer names the entry. Every
 * lookup goes through endpoint(), which re-registers the defaults first, so overrides from the app
 * or the endpoints file win and a reset table fills again. Whether a kind is configured comes from
 * plat::Endpoints; a notice about an unconfigured name is logged once per process through a
 * mutex-guarded set that forgetOfflineLines empties. The page checks compare addresses only after
 * plat::NormalURL has read them.
 */
#include "ads/base/ADFREndpoints.h"

#include <mutex>
#include <set>

#include "platform/base/Lasting.h"
#include "platform/base/Log.h"
#include "platform/net/NormalURL.h"

namespace {

struct Entry {
    ADFREndpoints::Kind kind;
    const char* name;
    const char* scheme;
    const char* host;
};

// Order matters: entryOf falls back to the first entry, and leadsNowhere blames the first
// unconfigured entry whose host matches. Impression and ClickApi share one default host.
constexpr Entry kEntries[] = {
    {ADFREndpoints::Kind::SettingsMirror, "ads.settings_mirror", "https", "settings-mirror.ads.invalid"},
    {ADFREndpoints::Kind::Settings, "ads.settings", "https", "settings.ads.invalid"},
    {ADFREndpoints::Kind::Impression, "ads.impression", "http", "report.ads.invalid"},
    {ADFREndpoints::Kind::ClickApi, "ads.click", "http", "report.ads.invalid"},
    {ADFREndpoints::Kind::IpEcho, "ads.ip", "http", "ip.ads.invalid"},
    {ADFREndpoints::Kind::SiteRoot, "ads.site", "http", "site.ads.invalid"},
    {ADFREndpoints::Kind::Staging, "ads.staging", "http", "staging.ads.invalid"},
    {ADFREndpoints::Kind::AdCrops, "ads.adcrops", "http", "adcrops.ads.invalid"},
    {ADFREndpoints::Kind::Jquery, "ads.jquery", "http", "jquery.ads.invalid"},
    {ADFREndpoints::Kind::HouseNetwork, "ads.house", "http", "house.ads.invalid"},
    {ADFREndpoints::Kind::PriceToken, "ads.price", "https", "price.ads.invalid"},
    {ADFREndpoints::Kind::Exchange, "ads.exchange", "http", "exchange.ads.invalid"},
    {ADFREndpoints::Kind::Gamefeat, "ads.gamefeat", "http", "gamefeat.ads.invalid"},
    {ADFREndpoints::Kind::Zucks, "ads.zucks", "http", "zucks.ads.invalid"},
    {ADFREndpoints::Kind::InMobi, "ads.inmobi", "http", "inmobi.ads.invalid"},
    {ADFREndpoints::Kind::InMobiScript, "ads.inmobi-script", "http", "inmobi-script.ads.invalid"},
    {ADFREndpoints::Kind::Millennial, "ads.millennial", "http", "millennial.ads.invalid"},
    {ADFREndpoints::Kind::Leadbolt, "ads.leadbolt", "http", "leadbolt.ads.invalid"},
};

// Linear search; a kind missing from the table gets the SettingsMirror entry.
const Entry& entryOf(ADFREndpoints::Kind kind) {
    for (const auto& e : kEntries)
        if (e.kind == kind) return e;
    return kEntries[0];
}

// What was said about unconfigured endpoints in this process; "ads" for the ad server as a whole.
struct OfflineLines {
    std::mutex mutex;
    std::set<std::string> said;
};

OfflineLines& offlineLines() {
    static plat::Lasting<OfflineLines> lines;
    return *lines;
}

// insert's second is true only for a name not yet in the set, so a repeated name returns false
// until forgetOfflineLines clears the set.
bool firstTimeFor(const std::string& name) {
    auto& lines = offlineLines();
    std::lock_guard<std::mutex> lock(lines.mutex);
    return lines.said.insert(name).second;
}

}  // namespace

std::string ADFREndpoints::name(Kind kind) {
    return entryOf(kind).name;
}

void ADFREndpoints::registerDefaults() {
    auto& table = plat::Endpoints::shared();
    for (const auto& e : kEntries) {
        // Defaults only fill what no layer names, so a reset table gets them back on the next use.
        if (!table.find(e.name)) {
            // The port comes from the scheme: "https" gives 443 and anything else gives 80, so
            // Impression defaults to http on report.ads.invalid port 80.
            int port = std::string(e.scheme) == "https" ? 443 : 80;
            table.setDefault(e.name, plat::Endpoint{e.scheme, e.host, port});
        }
    }
}

void ADFREndpoints::setEndpoint(Kind kind, plat::Endpoint endpoint) {
    plat::Endpoints::shared().setOverride(name(kind), std::move(endpoint));
}

plat::Endpoint ADFREndpoints::endpoint(Kind kind) {
    // The fallback below still answers when the table finds nothing after registration.
    registerDefaults();
    if (auto e = plat::Endpoints::shared().find(name(kind))) return *e;
    const Entry& e = entryOf(kind);
    return plat::Endpoint{e.scheme, e.host, std::string(e.scheme) == "https" ? 443 : 80};
}

bool ADFREndpoints::isConfigured(Kind kind) {
    return plat::Endpoints::shared().isConfigured(name(kind));
}

bool ADFREndpoints::isConfiguredOrSay(Kind kind) {
    if (isConfigured(kind)) return true;
    if (firstTimeFor(name(kind)))
        plat::logInfo("ads: \"%s\" is not configured; nothing is sent there", name(kind).c_str());
    return false;
}

bool ADFREndpoints::leadsNowhere(const std::string& url) {
    auto place = plat::NormalURL::of(url);
    if (!place) return true;
    bool named = false;
    std::optional<Kind> unconfigured;
    // For example, a URL on report.ads.invalid matches both Impression and ClickApi. If either is
    // configured, the URL is left to the platform check. If neither is, Impression is the one
    // reported, and the URL leads nowhere. A host that matches no entry goes straight to the
    // platform check.
    for (const auto& e : kEntries) {
        if (endpoint(e.kind).host != place->host) continue;
        if (isConfigured(e.kind))
            named = true;
        else if (!unconfigured)
            unconfigured = e.kind;
    }
    if (!named && unconfigured && !isConfiguredOrSay(*unconfigured)) return true;
    return plat::Endpoints::leadsNowhere(url);
}

std::string ADFREndpoints::pageBaseURL() {
    // An empty base leaves an ad page's relative addresses unresolved.
    return isConfiguredOrSay(Kind::SiteRoot) ? url(Kind::SiteRoot, "/") : "";
}

bool ADFREndpoints::adServerUnconfigured() {
    // Either settings server being configured is enough to count the ad server as present.
    if (isConfigured(Kind::SettingsMirror) || isConfigured(Kind::Settings)) return false;
    if (firstTimeFor("ads"))
        plat::logInfo(
            "ads: no ad server is configured (no \"ads\" endpoints); the ads stay offline: no settings "
            "are fetched and nothing is sent");
    return true;
}

void ADFREndpoints::forgetOfflineLines() {
    auto& lines = offlineLines();
    std::lock_guard<std::mutex> lock(lines.mutex);
    lines.said.clear();
}

std::string ADFREndpoints::settingsURL(Kind kind, const std::string& path) {
    plat::Endpoint e = endpoint(kind);
    // Only the scheme is replaced and the port is kept, so an override naming http on port 8080 is
    // fetched as https on port 8080.
    e.scheme = "https";
    return e.url(path);
}

std::string ADFREndpoints::url(Kind kind, const std::string& path) {
    return endpoint(kind).url(path);
}

std::string ADFREndpoints::hostAndPort(Kind kind) {
    plat::Endpoint e = endpoint(kind);
    // The port is always appended, even the default one: "report.ads.invalid:80".
    return e.host + ":" + std::to_string(e.port);
}

void ADFREndpoints::trustCertificateAuthorityOf(Kind kind, plat::URLRequest& request) {
    plat::Endpoint e = endpoint(kind);
    // An endpoint with no CA file leaves the request's trust unchanged.
    if (!e.caFile.empty()) request.setCAFile(e.caFile);
}

bool ADFREndpoints::sameOrigin(const std::string& a, const std::string& b) {
    auto first = plat::NormalURL::of(a);
    auto second = plat::NormalURL::of(b);
    return first && second && first->web() && first->sameOrigin(*second);
}

bool ADFREndpoints::withinPage(const std::string& url, const std::string& page) {
    auto place = plat::NormalURL::of(url);
    auto own = plat::NormalURL::of(page);
    if (!place || !own || !place->sameOrigin(*own) || place->escapedSeparator) return false;
    const std::string& base = own->path;
    const std::string& path = place->path;
    // The path must start with the page's path. Then either the two are equal, or the page's path
    // ends in "/", or the next character is "/". So "/wall/" holds "/wall/x" through the second
    // test.
    if (path.compare(0, base.size(), base) != 0) return false;
    // "/wall" holds "/wall/x" but not "/wallx".
    return path.size() == base.size() || base.back() == '/' || path[base.size()] == '/';
}

bool ADFREndpoints::isAdServerPage(const std::string& url) {
    // "about:blank" passes even when "ads.site" is not configured; any other address needs the
    // site root configured and sharing its origin.
    return url == "about:blank" ||
           (isConfigured(Kind::SiteRoot) && sameOrigin(url, ADFREndpoints::url(Kind::SiteRoot, "/")));
}
