/*
 * Turns a tag's properties and the current data layer into analytics hit records and sends them
 * through a tracker from the backend. evaluateTrackingTag picks one of three modes, in this order:
 * enhanced ecommerce (built with RUVDictionaryBuilder from an ecommerce map), pass-through of the
 * tag's analytics fields, or a classic transaction hit followed by one item hit per product. Hits
 * are built right away, while the SDK calls are queued with ZAVHandOver::afterLocks. The helpers
 * in the anonymous namespace read map entries, treating the null marker as absent, and parse
 * custom dimension and metric indexes. A logger is created once per instance under loggerMutex_
 * and handed to the backend with the first queued send.
 */
#include "tagmanager/runtime/ZAVRuvAnalytics.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "analytics/hits/RUVDictionaryBuilder.h"
#include "platform/base/Error.h"
#include "tagmanager/base/RUVLoggerImpl.h"
#include "tagmanager/base/ZAVHandOver.h"
#include "tagmanager/base/ZAVLog.h"
#include "tagmanager/datalayer/ZAVDataLayer.h"
#include "tagmanager/values/ZAVTypes.h"

namespace {

// Maps data-layer keys to hit parameters when the tag gives no transaction_datalayer_map; the
// function-local static is built on the first call and then reused.
const ZAVRuvAnalytics::TextMap& defaultTransactionMap() {
    static const ZAVRuvAnalytics::TextMap map = {
        {"transactionId", "&ti"},       {"transactionAffiliation", "&ta"}, {"transactionTax", "&tt"},
        {"transactionShipping", "&ts"}, {"transactionTotal", "&tr"},       {"transactionCurrency", "&cu"}};
    return map;
}

// Default item mapping; "currency" goes to "&cu", the same parameter as transactionCurrency.
const ZAVRuvAnalytics::TextMap& defaultItemMap() {
    static const ZAVRuvAnalytics::TextMap map = {{"name", "&in"},  {"sku", "&ic"},      {"category", "&iv"},
                                                 {"price", "&ip"}, {"quantity", "&iq"}, {"currency", "&cu"}};
    return map;
}

// Order matters: enhancedEcommerceHit uses only the first of these present in the ecommerce map,
// so with both "detail" and "purchase" only "detail" is sent.
const char* const kProductActions[] = {"detail", "checkout", "checkout_option", "click",
                                       "add",    "remove",   "purchase",        "refund"};

// Any object, number or map included, is turned into text by ZAVTypes.
std::string textOf(const ZAVObjectPtr& object) {
    return ZAVTypes::objectToString(object)->textValue();
}

// A value present in a map (the null marker counts as absent: it is the data layer's "cleared").
ZAVObjectPtr entryOf(const ZAVObjectPtr& map, const std::string& key) {
    if (!map || !map->isMap()) return nullptr;
    auto value = map->objectForKey(key);
    // The marker is compared by identity, so only the shared marker object counts as cleared.
    return value == ZAVObject::nullMarker() ? nullptr : value;
}

// nullopt when the map is not a map, the key is missing or the value is cleared; otherwise the
// value's text form.
std::optional<std::string> optionalText(const ZAVObjectPtr& map, const std::string& key) {
    auto value = entryOf(map, key);
    if (!value) return std::nullopt;
    return textOf(value);
}

RUVHitRecord hitRecord(const ZAVRuvAnalytics::TextMap& fields) {
    return RUVHitRecord(fields.begin(), fields.end());
}

// The digits of the first match's group as an index; a number too long for 64 bits is the largest index.
std::optional<uint64_t> customIndex(const plat::Regex& regex, const std::string& key) {
    auto match = regex.firstMatch(key);
    if (!match) return std::nullopt;
    // strtoull sets errno only on failure, so a stale ERANGE left by earlier code would wrongly
    // clamp a valid index without this reset. For "dimension12", group 1 is "12", giving 12.
    errno = 0;
    unsigned long long index = std::strtoull(match->group(1).c_str(), nullptr, 10);
    if (errno == ERANGE) index = UINT64_MAX;
    return static_cast<uint64_t>(index);
}

// Compiled once for every tag: a compiled pattern is immutable and shared across threads, and a runtime is
// made for every container load.
const std::shared_ptr<const plat::Regex>& dimensionRegex() {
    static const auto regex = plat::Regex::create("dimension(\\d+)");
    return regex;
}
const std::shared_ptr<const plat::Regex>& metricRegex() {
    static const auto regex = plat::Regex::create("metric(\\d+)");
    return regex;
}

}  // namespace

// A null backend falls back to the default backend. The two patterns are the shared statics, so no
// pattern is compiled per instance.
ZAVRuvAnalytics::ZAVRuvAnalytics(std::shared_ptr<ZAVDataLayer> dataLayer,
                                 std::shared_ptr<ZAVRuvAnalyticsBackend> backend)
    : ZAVTrackingTag(functionId(), {}),
      dataLayer_(std::move(dataLayer)),
      backend_(backend ? std::move(backend) : ZAVRuvAnalyticsBackend::defaultBackend()),
      productDimensionRegex_(dimensionRegex()),
      productMetricRegex_(metricRegex()) {}

// Null until loggerToInstall has run once.
std::shared_ptr<RUVLoggerImpl> ZAVRuvAnalytics::logger() const {
    std::lock_guard<std::mutex> lock(loggerMutex_);
    return logger_;
}

// The first call creates, stores and returns a logger, and later calls return null, so the
// backend's setLogger runs once per instance.
std::shared_ptr<RUVLoggerImpl> ZAVRuvAnalytics::loggerToInstall() {
    std::lock_guard<std::mutex> lock(loggerMutex_);
    if (logger_) return nullptr;
    return logger_ = std::make_shared<RUVLoggerImpl>();
}

void ZAVRuvAnalytics::evaluateTrackingTag(const Properties& properties) {
    // The hits are built now, from the data layer as it is; the analytics SDK, whose calls hand work to its
    // worker, is called once the tag manager's locks are let go (see ZAVHandOver).
    std::vector<RUVHitRecord> hits;
    // False when none of the three mode flags is set; the queued work then still opens and removes
    // a tracker and logs a warning.
    bool known = true;
    // A hit that cannot be built passes its exception on, once the tracker has been opened and removed.
    std::exception_ptr failed;
    try {
        // The checks are ordered: enable_ecommerce wins over analytics_pass_through, which wins
        // over track_transaction.
        if (checkBooleanPropertyForTag(properties, "enable_ecommerce")) {
            hits.push_back(enhancedEcommerceHit(properties));
        } else if (checkBooleanPropertyForTag(properties, "analytics_pass_through")) {
            hits.push_back(hitRecord(ruvFieldsWithAnalyticsFields(
                ZAVFunctionCallImplementation::propertyForKey(properties, "analytics_fields"))));
        } else if (checkBooleanPropertyForTag(properties, "track_transaction")) {
            hits = transactionHits(properties);
        } else {
            known = false;
        }
    } catch (...) {
        // Holding the exception lets the hand-over below still be queued before the rethrow; hits
        // built before the throw are still sent.
        failed = std::current_exception();
    }
    // Everything is captured by value, collect_adid included, so the queued work depends neither
    // on this tag nor on properties still being alive.
    ZAVHandOver::afterLocks([backend = backend_, logger = loggerToInstall(), hits = std::move(hits), known,
                             allow = checkBooleanPropertyForTag(properties, "collect_adid")] {
        if (logger) backend->setLogger(logger);
        auto tracker = backend->trackerWithTrackingId(kDefaultTrackerName);
        // Without a tracker nothing is sent and no unknown-tag warning is logged, although the
        // logger was already set.
        if (!tracker) return;
        // Removed however the sending ends: a tracker left open would stay the SDK's default tracker.
        struct Close {
            // References to the lambda's own captures, which outlive this guard.
            const std::shared_ptr<ZAVRuvAnalyticsBackend>& backend;
            const std::shared_ptr<ZAVRuvTracker>& tracker;
            // Runs on a normal return and also when send throws.
            ~Close() { backend->removeTrackerByName(tracker->name()); }
        } close{backend, tracker};
        tracker->setAllowIDFACollection(allow);
        if (!known) ZAVLog::warning("Ignoring unknown tag.");
        // An empty list, for example from a transaction that failed validation, sends nothing.
        for (const auto& hit : hits) tracker->send(hit);
    });
    if (failed) std::rethrow_exception(failed);
}

// A missing property reads as false.
bool ZAVRuvAnalytics::checkBooleanPropertyForTag(const Properties& properties, const std::string& key) {
    auto value = ZAVFunctionCallImplementation::propertyForKey(properties, key);
    return value && value->boolean();
}

// A missing data layer, a missing key or a cleared value all give nullopt.
std::optional<std::string> ZAVRuvAnalytics::dataLayerString(const std::string& key) const {
    auto value = dataLayer_ ? dataLayer_->get(key) : nullptr;
    if (!value || value == ZAVObject::nullMarker()) return std::nullopt;
    return textOf(value);
}

// Only map-typed values convert. Keys and values are both turned into text, so if two keys give
// the same text, the later entry overwrites the earlier one.
std::optional<ZAVRuvAnalytics::TextMap> ZAVRuvAnalytics::valueToStringMap(const ZAVPValuePtr& value) {
    if (!value || value->type() != ZAVPValue_Type_Map) return std::nullopt;
    auto map = ZAVTypes::valueToObject(value);
    if (!map || !map->isMap()) return std::nullopt;
    TextMap texts;
    for (const auto& [key, item] : map->entries()) texts[textOf(key)] = textOf(item);
    return texts;
}

// A value that is not a map gives no fields. "&aip" is lowercased before lookup, so a value
// matches the set regardless of case, and on a match the field is dropped and the hit goes without
// it.
ZAVRuvAnalytics::TextMap ZAVRuvAnalytics::ruvFieldsWithAnalyticsFields(const ZAVPValuePtr& value) const {
    auto fields = valueToStringMap(value);
    if (!fields) return {};
    auto aip = fields->find("&aip");
    if (aip != fields->end()) {
        std::string lower = aip->second;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (turnOffAnonymizeIpValues_.count(lower)) fields->erase(aip);
    }
    return *fields;
}

// Null passes through as "absent". A non-list, or any element that is null or not a map, throws
// IllegalArgumentException. transactionHits catches it; from enhancedEcommerceHit it reaches
// evaluateTrackingTag and is rethrown there.
ZAVObjectPtr ZAVRuvAnalytics::getArrayOfDictionariesFromObject(const ZAVObjectPtr& object) {
    if (!object) return nullptr;
    if (!object->isList())
        throw plat::Exception("IllegalArgumentException", "Expected dictionary entry to be of type NSArray");
    for (const auto& item : object->items()) {
        if (!item || !item->isMap())
            throw plat::Exception("IllegalArgumentException",
                                  "Each element of the array should be of type NSDictionary");
    }
    return object;
}

// Numbers are used as they are and text is parsed; integer results stay int64 and others become
// double. Other types, or text that does not parse, give nullopt.
std::optional<plat::Value> ZAVRuvAnalytics::numberFromObject(const ZAVObjectPtr& object) {
    ZAVObjectPtr number = object && object->isNumber() ? object : nullptr;
    if (object && object->isText()) number = ZAVTypes::numberWithString(object->textValue());
    if (!number) return std::nullopt;
    if (number->isIntegerNumber()) return plat::Value(number->int64Value());
    return plat::Value(number->doubleValue());
}

// An absent property gives the defaults; a property that is present but not a map gives an empty
// map, so no transaction fields are copied.
ZAVRuvAnalytics::TextMap ZAVRuvAnalytics::transactionFieldsForTag(const Properties& properties) const {
    auto given = ZAVFunctionCallImplementation::propertyForKey(properties, "transaction_datalayer_map");
    if (!given) return defaultTransactionMap();
    return valueToStringMap(given).value_or(TextMap());
}

ZAVRuvAnalytics::TextMap ZAVRuvAnalytics::transactionItemFieldsForTag(const Properties& properties) const {
    auto given = ZAVFunctionCallImplementation::propertyForKey(properties, "transaction_item_datalayer_map");
    if (!given) return defaultItemMap();
    return valueToStringMap(given).value_or(TextMap());
}

std::vector<RUVHitRecord> ZAVRuvAnalytics::transactionHits(const Properties& properties) const {
    std::vector<RUVHitRecord> hits;
    try {
        std::string account =
            ZAVTypes::valueToString(ZAVFunctionCallImplementation::propertyForKey(properties, "account"))
                ->textValue();
        // Without transactionId no hit at all is sent, not even the transaction hit.
        auto transactionId = dataLayerString("transactionId");
        if (!transactionId) {
            ZAVLog::error("Cannot find transactionId in data layer.");
            return {};
        }
        auto fields = ruvFieldsWithAnalyticsFields(
            ZAVFunctionCallImplementation::propertyForKey(properties, "analytics_fields"));
        // Each hit starts from the analytics fields, then gets fixed keys, then data-layer values,
        // and a later write replaces an earlier one for the same parameter.
        RUVHitRecord transaction = hitRecord(fields);
        transaction["&tid"] = account;
        transaction["&t"] = "transaction";
        for (const auto& [key, field] : transactionFieldsForTag(properties)) {
            // Data-layer keys that are missing or cleared are skipped.
            if (auto text = dataLayerString(key)) transaction[field] = *text;
        }
        hits.push_back(std::move(transaction));

        auto products =
            getArrayOfDictionariesFromObject(dataLayer_ ? dataLayer_->get("transactionProducts") : nullptr);
        const TextMap itemMap = transactionItemFieldsForTag(properties);
        // With no transactionProducts, only the transaction hit is returned.
        for (const auto& product : products ? products->items() : ZAVObject::List()) {
            // This reads objectForKey directly, so a cleared name still passes. One nameless
            // product discards every hit, including the transaction hit already built.
            if (!product->objectForKey("name")) {
                ZAVLog::error("Unable to send transaction item hit due to missing 'name' field.");
                return {};
            }
            RUVHitRecord item = hitRecord(fields);
            item["&t"] = "item";
            item["&ti"] = *transactionId;
            for (const auto& [key, field] : itemMap) {
                auto value = product->objectForKey(key);
                if (!value) continue;
                // A missing key is skipped, while a cleared one writes an empty RUVHitValue under
                // the parameter.
                item[field] = value == ZAVObject::nullMarker() ? RUVHitValue() : RUVHitValue(textOf(value));
            }
            hits.push_back(std::move(item));
        }
    } catch (const plat::Exception& e) {
        // Only validation failures are logged and turned into "send nothing"; other exceptions
        // propagate.
        if (e.name() != "IllegalArgumentException") throw;
        ZAVLog::error("Unable to send transaction: " + e.reason());
        return {};
    }
    return hits;
}

RUVHitRecord ZAVRuvAnalytics::enhancedEcommerceHit(const Properties& properties) const {
    RUVDictionaryBuilder builder;
    plat::Value::Dictionary fields;
    for (const auto& [key, value] : ruvFieldsWithAnalyticsFields(
             ZAVFunctionCallImplementation::propertyForKey(properties, "analytics_fields")))
        fields.set(key, plat::Value(value));
    // Analytics fields go in first, so the ecommerce data below adds to them.
    builder.setAll(plat::Value(std::move(fields)));

    ZAVObjectPtr ecommerce;
    // The ecommerce map comes either from the data layer's "ecommerce" key or from the "ecommerce"
    // entry of the tag's macro data; a value that is not a map leaves ecommerce null and the hit
    // carries only analytics fields.
    if (checkBooleanPropertyForTag(properties, "ecommerce_use_data_layer")) {
        auto fromLayer = dataLayer_ ? dataLayer_->get("ecommerce") : nullptr;
        if (fromLayer && fromLayer->isMap()) ecommerce = fromLayer;
    } else {
        // The tag hands over container values: as an object, a map parameter can be looked into.
        auto macroData = ZAVTypes::valueToObject(
            ZAVFunctionCallImplementation::propertyForKey(properties, "ecommerce_macro_data"));
        auto inner = entryOf(macroData, "ecommerce");
        if (inner && inner->isMap()) ecommerce = inner;
    }

    if (ecommerce) {
        auto currency = builder.parameters().find("&cu");
        // currencyCode is used only when the analytics fields gave no set "&cu"; a tag-set
        // currency wins.
        bool noCurrency = currency == builder.parameters().end() || !currency->second;
        if (auto code = optionalText(ecommerce, "currencyCode"); noCurrency && code)
            builder.set(*code, "&cu");

        // Each impression carries its optional list and source alongside the product.
        if (auto impressions = getArrayOfDictionariesFromObject(entryOf(ecommerce, "impressions"))) {
            for (const auto& impression : impressions->items())
                builder.addProductImpression(productFromDataLayerDictionary(impression),
                                             optionalText(impression, "list"),
                                             optionalText(impression, "source"));
        }

        ZAVObjectPtr promotions;
        // promoClick takes precedence even when it has no promotions; promoView is then ignored
        // and no "&promoa" is set.
        bool click = entryOf(ecommerce, "promoClick") != nullptr;
        if (click) {
            promotions =
                getArrayOfDictionariesFromObject(entryOf(entryOf(ecommerce, "promoClick"), "promotions"));
        } else if (auto view = entryOf(ecommerce, "promoView")) {
            promotions = getArrayOfDictionariesFromObject(entryOf(view, "promotions"));
        }
        // An empty promotions list adds nothing and leaves "&promoa" unset.
        if (promotions && !promotions->items().empty()) {
            for (const auto& promotion : promotions->items())
                builder.addPromotion(promotionFromDataLayerDictionary(promotion));
            builder.set(std::string(click ? "click" : "view"), "&promoa");
        }

        for (const char* name : kProductActions) {
            auto entry = entryOf(ecommerce, name);
            if (!entry) continue;
            if (auto products = getArrayOfDictionariesFromObject(entryOf(entry, "products"))) {
                for (const auto& product : products->items())
                    builder.addProduct(productFromDataLayerDictionary(product));
            }
            auto actionField = entryOf(entry, "actionField");
            // An absent or non-map actionField gives an action that carries only its name.
            auto action = actionField && actionField->isMap() ? actionDataFromDataLayerDictionary(actionField)
                                                              : std::make_shared<RUVEcommerceProductAction>();
            action->setAction(std::string(name));
            builder.setProductAction(action);
            break;
        }
    }
    return builder.build();
}

std::shared_ptr<RUVEcommerceProduct> ZAVRuvAnalytics::productFromDataLayerDictionary(
    const ZAVObjectPtr& map) const {
    auto product = std::make_shared<RUVEcommerceProduct>();
    if (auto v = optionalText(map, "id")) product->setId(v);
    if (auto v = optionalText(map, "name")) product->setName(v);
    if (auto v = optionalText(map, "brand")) product->setBrand(v);
    if (auto v = optionalText(map, "category")) product->setCategory(v);
    if (auto v = optionalText(map, "variant")) product->setVariant(v);
    if (auto v = optionalText(map, "coupon")) product->setCouponCode(v);
    if (auto n = numberFromObject(entryOf(map, "position"))) product->setPosition(*n);
    if (auto n = numberFromObject(entryOf(map, "price"))) product->setPrice(*n);
    if (auto n = numberFromObject(entryOf(map, "quantity"))) product->setQuantity(*n);
    // Every remaining entry is scanned. "dimension5" sets custom dimension 5 to the value's text,
    // and "metric2" sets custom metric 2 only if the value is numeric. Dimension is tried first,
    // and cleared values and non-text keys are skipped.
    for (const auto& [keyObject, value] : map->entries()) {
        if (!keyObject || !keyObject->isText() || value == ZAVObject::nullMarker()) continue;
        const std::string& key = keyObject->textValue();
        if (auto index = productDimensionRegex_ ? customIndex(*productDimensionRegex_, key) : std::nullopt) {
            product->setCustomDimension(*index, textOf(value));
        } else if (auto metric =
                       productMetricRegex_ ? customIndex(*productMetricRegex_, key) : std::nullopt) {
            if (auto n = numberFromObject(value)) product->setCustomMetric(*metric, *n);
        }
    }
    return product;
}

std::shared_ptr<RUVEcommercePromotion> ZAVRuvAnalytics::promotionFromDataLayerDictionary(
    const ZAVObjectPtr& map) {
    auto promotion = std::make_shared<RUVEcommercePromotion>();
    if (auto v = optionalText(map, "id")) promotion->setId(v);
    if (auto v = optionalText(map, "name")) promotion->setName(v);
    if (auto v = optionalText(map, "creative")) promotion->setCreative(v);
    // Position stays text here, while a product's position goes through numberFromObject.
    if (auto v = optionalText(map, "position")) promotion->setPosition(v);
    return promotion;
}

std::shared_ptr<RUVEcommerceProductAction> ZAVRuvAnalytics::actionDataFromDataLayerDictionary(
    const ZAVObjectPtr& map) {
    auto action = std::make_shared<RUVEcommerceProductAction>();
    if (auto v = optionalText(map, "id")) action->setTransactionId(v);
    if (auto v = optionalText(map, "affiliation")) action->setAffiliation(v);
    if (auto v = optionalText(map, "coupon")) action->setCouponCode(v);
    if (auto v = optionalText(map, "list")) action->setProductActionList(v);
    if (auto v = optionalText(map, "option")) action->setCheckoutOption(v);
    if (auto n = numberFromObject(entryOf(map, "revenue"))) action->setRevenue(*n);
    if (auto n = numberFromObject(entryOf(map, "tax"))) action->setTax(*n);
    if (auto n = numberFromObject(entryOf(map, "shipping"))) action->setShipping(*n);
    // The step goes through numberFromObject, so "2" as text and 2 as a number give the same step.
    if (auto n = numberFromObject(entryOf(map, "step"))) action->setCheckoutStep(*n);
    return action;
}
