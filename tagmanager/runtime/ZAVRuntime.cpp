/*
 * Evaluates a container's rules to choose which tags fire for an event and which call answers a
 * macro, running predicate, macro and tag implementations registered by function id in three maps.
 * On first use, ensurePlanned builds per-name macro tables and a plan that gives each distinct
 * predicate a memo slot and, where its shape allows, a shortcut test on the event name or on
 * data-layer keys. Control runs from evaluateTags through rule and predicate outcomes into
 * executeFunction, which expands macro references through
 * evaluateMacroReferenceWithCycleDetection; that evaluates the rules naming the macro, so the two
 * recurse, with a stack of pending names catching cycles. Results are kept as static predicate
 * memos, static call and macro results, per-event reusable expansions and data-layer read memos. A
 * thread-local budget bounds the value parts built across nested evaluations and across the
 * updates a push's own evaluations push.
 */
#include "tagmanager/runtime/ZAVRuntime.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <tuple>

#include "platform/base/Error.h"
#include "tagmanager/base/ZAVHandOver.h"
#include "tagmanager/base/ZAVLog.h"
#include "tagmanager/datalayer/ZAVDataLayer.h"
#include "tagmanager/datalayer/ZAVExperimentMacroHelper.h"
#include "tagmanager/runtime/ZAVPredicate.h"
#include "tagmanager/runtime/ZAVResourceUtil.h"
#include "tagmanager/runtime/ZAVRuvAnalytics.h"
#include "tagmanager/runtime/ZAVTextMacros.h"
#include "tagmanager/runtime/ZAVTrackingTag.h"
#include "tagmanager/values/ZAVTypes.h"
#include "tagmanager/values/ZAVValueEscapeUtil.h"
#include "wire/ZAVWireString.h"

namespace {

// setSupplementals hands on only supplementals whose name begins with this text; the rfind at
// position 0 is a starts-with test.
const std::string kSupplementalPrefix = "ruvExperiment:";

// Formats the pending macro names for the cycle error line, in stack order: {"a", "b"} gives "{(a,
// b)}", and an empty stack gives "{()}".
std::string describeSet(const std::vector<std::string>& names) {
    std::string out = "{(";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out + ")}";
}

bool contains(const ZAVCallSet& set, const ZAVExpandedFunctionCallPtr& call) {
    return set.count(call) != 0;
}

// The function id a call's function value names when it needs no expansion; empty otherwise.
const std::string& functionIdOf(const ZAVPValuePtr& function) {
    // A function-local static, so the empty answer can be returned by reference like a real id and
    // stays valid for the program's life.
    static const std::string none;
    return function && !function->containsReferences() && function->hasFunctionId()
               ? function->functionId()->utf8()
               : none;
}

// Empty when the call has no function property, or when that property still holds references or
// carries no function id.
const std::string& functionOf(const ZAVExpandedFunctionCall& call) {
    return functionIdOf(call.propertyForKey(ZAVExpandedFunctionCall::functionKey()));
}

// The tag populator, remembering the rules that passed, in order.
class PassedRules final : public ZAVAddRemoveSetPopulator {
  public:
    // The wrapped tags populator fills the add and remove sets as usual; the rule is recorded only
    // afterwards, and only passing rules get here, so calculateTagsToRunForRules can walk them in
    // evaluation order.
    void rulePassed(const ZAVExpandedRulePtr& rule, ZAVCallSet& add, ZAVCallSet& remove) override {
        tags_.rulePassed(rule, add, remove);
        passed.push_back(rule);
    }
    // Passing rules in the order calculateGenericToRunForRules visited them, which is the order of
    // the rules list it was given.
    std::vector<ZAVExpandedRulePtr> passed;

  private:
    ZAVAddRemoveTagsPopulator tags_;
};

// Clears the event name however the evaluation ends.
class EventScope {
  public:
    EventScope(ZAVRuntime& runtime, const std::string& name) : runtime_(runtime) {
        runtime_.setCurrentEventName(name);
    }
    ~EventScope() { runtime_.setCurrentEventName(std::nullopt); }

  private:
    // Held by reference: the runtime must outlive the scope, which evaluateTags ensures by keeping
    // the scope local to its own call.
    ZAVRuntime& runtime_;
};

// What an app's push may build of expanded values, over every evaluation it causes on this thread (a
// tag's push evaluates the tags again, up to 500 times in one push), and what one macro the app asks for
// may build. Each value of a container is bounded at load, but macro references inside values can
// multiply one another at evaluation; past this the evaluation fails, with one error line, and so does
// the rest of the push.
constexpr uint64_t kMaxBuiltParts = 100000;

struct Budget {
    // Parts counted by spendPart: one per list item, template token or map entry built during
    // expansion.
    uint64_t built = 0;
    // Set on the first overrun so that a whole budget writes one error line, however many later
    // parts fail.
    bool logged = false;
    uint64_t scope = 0;  // the serial of the last UpdateScope it served
    // What its evaluations pushed that no UpdateScope has taken up yet, one entry per push in the order
    // the data layer takes them, held so that no other update takes an address; and the updates of its
    // clearings of saved keys, which the data layer makes itself: {prefix: null}.
    std::deque<ZAVObjectPtr> pushed;
    std::vector<ZAVObjectPtr> cleared;

    // Strictly greater: exactly kMaxBuiltParts parts are still allowed, and only the next one
    // makes the budget spent.
    bool spent() const { return built > kMaxBuiltParts; }
    // Matches an update first by identity against what these evaluations pushed, then by equality
    // against their clearings, because the data layer builds its own object for a clearing, so no
    // address could match. The matched entry is removed so each push or clearing is taken up once.
    // Returns false for an update these evaluations did not cause, which makes BudgetScope start a
    // fresh push budget.
    bool takeUp(const ZAVObject& update) {
        auto mine =
            std::find_if(pushed.begin(), pushed.end(), [&](const auto& p) { return p.get() == &update; });
        if (mine != pushed.end()) {
            pushed.erase(mine);
            return true;
        }
        auto clear =
            std::find_if(cleared.begin(), cleared.end(), [&](const auto& c) { return c->isEqual(update); });
        if (clear == cleared.end()) return false;
        cleared.erase(clear);
        return true;
    }
};
// Null outside any evaluation: spendPart then allows every part and pushFromEvaluation records
// nothing.
thread_local Budget* tBudget = nullptr;  // the running evaluation's
// Outlives single evaluations so that tags evaluated for an update can continue the count of the
// push that caused it.
thread_local Budget tPushBudget;         // that of the push last evaluated on this thread
// The innermost UpdateScope holding a non-null update; only such a scope lets a tags evaluation
// continue the push budget.
thread_local const ZAVRuntime::UpdateScope* tScope = nullptr;
// Serials for UpdateScopes on this thread; each new scope takes the next one, so two scopes never
// share a serial.
thread_local uint64_t tScopes = 0;

// The budget of an evaluation. Inside another evaluation on this thread (a push that runs its update at
// once, a handler asking for a macro) it is the outer one's. Tags evaluated for an update go on with the
// budget of the push whose evaluations pushed it, or else begin a push's; the containers told of one
// update share it. Anything else has a budget of its own.
class BudgetScope {
  public:
    // Three cases in turn. Nested: the outer budget stays current and own_ stays empty. Not for
    // tags, or no update in scope: a fresh budget of its own. Tags for an update: the push budget
    // is kept if it already served this scope's serial or if takeUp finds the update among its
    // pushes or clearings, and is reset otherwise. Example: tags pushing U spend 40000 parts; U's
    // scope gets serial 7; the tags evaluated for U find U in pushed and go on from 40000; a
    // second container told of U sees serial 7 and shares the count.
    explicit BudgetScope(bool forTags) : previous_(tBudget) {
        if (previous_) return;
        if (!forTags || !tScope) {
            tBudget = &own_.emplace();
            return;
        }
        if (tPushBudget.scope != tScope->serial() && !tPushBudget.takeUp(*tScope->update()))
            tPushBudget = Budget();
        tPushBudget.scope = tScope->serial();
        tBudget = &tPushBudget;
    }
    // Restores the outer budget; an own budget dies with the scope, so tBudget never points at it
    // afterwards.
    ~BudgetScope() { tBudget = previous_; }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;
    // Every constructor path leaves tBudget non-null, so this is sound for the scope's whole life.
    bool spent() const { return tBudget->spent(); }

  private:
    Budget* previous_;
    std::optional<Budget> own_;
};

// Outside any budget every part is allowed. Inside, the count goes up on each call: the 100000th
// part gives 100000 and passes, the 100001st gives 100001 and fails, and every later call fails
// too because the count keeps growing.
bool spendPart() {
    if (!tBudget || ++tBudget->built <= kMaxBuiltParts) return true;
    if (!tBudget->logged) {
        tBudget->logged = true;
        ZAVLog::error("Evaluation too large: more than " + std::to_string(kMaxBuiltParts) +
                      " parts of values built; the evaluation fails");
    }
    return false;
}

}  // namespace

// One shared instance: callers detect failure by comparing pointers against it, so each failing
// path must return this very object rather than an equal one.
const ZAVRuntime::Result& ZAVRuntime::defaultResult() {
    static const Result result = ZAVPValueAndStatic::valueWithValue(ZAVTypes::defaultValue(), true);
    return result;
}

// Only stores its inputs; the macro tables and the rule plan are built later by ensurePlanned, on
// first evaluation.
ZAVRuntime::ZAVRuntime(std::shared_ptr<const ZAVExpandedResource> resource,
                       std::shared_ptr<ZAVDataLayer> dataLayer)
    : resource_(std::move(resource)), dataLayer_(std::move(dataLayer)), rules_(resource_->rules()) {}

// A null resource is logged and yields null. Built-ins are registered only after the shared_ptr
// owns the runtime, because registerBuiltIns calls shared_from_this, which needs an existing
// owner.
std::shared_ptr<ZAVRuntime> ZAVRuntime::runtimeWithResource(
    std::shared_ptr<const ZAVExpandedResource> resource, std::shared_ptr<ZAVDataLayer> dataLayer,
    std::shared_ptr<ZAVCustomEvaluator> macroEvaluator, std::shared_ptr<ZAVCustomEvaluator> tagEvaluator) {
    if (!resource) {
        ZAVLog::error("resource cannot be nil");
        return nullptr;
    }
    std::shared_ptr<ZAVRuntime> runtime(new ZAVRuntime(std::move(resource), std::move(dataLayer)));
    runtime->registerBuiltIns(std::move(macroEvaluator), std::move(tagEvaluator));
    return runtime;
}

// Double-checked: the acquire load pairs with the release store so a thread that sees true also
// sees the finished tables, and the second check under the mutex lets only one thread build them.
// The tables are then read without any lock, so nothing may change them after planning.
void ZAVRuntime::ensurePlanned() {
    if (isPlanned_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(planMutex_);
    if (isPlanned_.load(std::memory_order_relaxed)) return;
    buildMacroLookup();
    planRules();
    isPlanned_.store(true, std::memory_order_release);
}

void ZAVRuntime::registerBuiltIns(std::shared_ptr<ZAVCustomEvaluator> macroEvaluator,
                                  std::shared_ptr<ZAVCustomEvaluator> tagEvaluator) {
    // Tag implementations; each map is keyed by instanceFunctionId, and a repeated id in the same
    // map throws from addFunctionImplToDict.
    addTrackingTag(std::make_shared<ZAVCustomFunctionCall>(std::move(tagEvaluator)));
    addTrackingTag(std::make_shared<ZAVArbitraryPixel>());
    addTrackingTag(std::make_shared<ZAVDataLayerWrite>(dataLayer_));
    addTrackingTag(std::make_shared<ZAVRuvAnalytics>(dataLayer_));

    // The predicate implementations the planner can recognise for event and layer tests,
    // registered like the tags.
    for (Implementation p : std::initializer_list<Implementation>{
             std::make_shared<ZAVContains>(), std::make_shared<ZAVEndsWith>(), std::make_shared<ZAVEquals>(),
             std::make_shared<ZAVGreaterEquals>(), std::make_shared<ZAVGreaterThan>(),
             std::make_shared<ZAVLessEquals>(), std::make_shared<ZAVLessThan>(), std::make_shared<ZAVRegex>(),
             std::make_shared<ZAVStartsWith>()})
        addPredicate(p);

    // The event macro gets a weak pointer: the runtime owns macroMap_, which owns the macro, so a
    // shared pointer back would make an ownership cycle.
    std::weak_ptr<const ZAVCurrentEventSource> self = std::static_pointer_cast<const ZAVCurrentEventSource>(
        std::const_pointer_cast<const ZAVRuntime>(shared_from_this()));
    for (Implementation m : std::initializer_list<Implementation>{
             std::make_shared<ZAVAdvertiserId>(),
             std::make_shared<ZAVAdvertiserIdFixed>(),
             std::make_shared<ZAVAdvertisingTrackingEnabledMacro>(),
             std::make_shared<ZAVAdnetClickReferrer>(),
             std::make_shared<ZAVAppId>(),
             std::make_shared<ZAVAppName>(),
             std::make_shared<ZAVAppVersion>(),
             std::make_shared<ZAVConstantMacro>(),
             std::make_shared<ZAVContainerVersionMacro>(resource_->version()),
             std::make_shared<ZAVCustomFunctionCall>(std::move(macroEvaluator)),
             std::make_shared<ZAVDataLayerMacro>(dataLayer_),
             std::make_shared<ZAVDeviceName>(),
             std::make_shared<ZAVEncode>(),
             std::make_shared<ZAVEventMacro>(self),
             std::make_shared<ZAVVuzVersionMacro>(),
             std::make_shared<ZAVHashMacro>(),
             std::make_shared<ZAVJoinerMacro>(),
             std::make_shared<ZAVLanguage>(),
             std::make_shared<ZAVMobileAdnetUniqueIdMacro>(),
             std::make_shared<ZAVOsVersion>(),
             std::make_shared<ZAVPlatform>(),
             std::make_shared<ZAVRandom>(),
             std::make_shared<ZAVRegexGroup>(),
             std::make_shared<ZAVResolution>(),
             std::make_shared<ZAVRuntimeVersion>(),
             std::make_shared<ZAVSdkVersion>(),
             std::make_shared<ZAVTime>()})
        addMacro(m);
}

// Fills macroLookup_ with one info per macro name that any rule adds or removes, recording which
// rules name it, and macroRules_ with those rules.
void ZAVRuntime::buildMacroLookup() {
    // Creates a name's info on first use, so a name named by several rules shares one info.
    auto infoFor = [this](const std::string& name) {
        auto& info = macroLookup_[name];
        if (!info) info = std::make_shared<ZAVMacroInfo>();
        return info;
    };
    // Keeps each rule once per name in first-seen order, even when it both adds and removes the
    // macro or names it twice; evaluateMacroReferenceWithCycleDetection relies on this order to
    // pick a call.
    auto ruleFor = [this](const std::string& name, const ZAVExpandedRulePtr& rule) {
        auto& ordered = macroRules_[name];
        if (std::find(ordered.begin(), ordered.end(), rule) == ordered.end()) ordered.push_back(rule);
    };
    for (const auto& rule : rules_) {
        for (const auto& call : rule->addMacros()) {
            const std::string name = functionNameFromFunctionCall(*call);
            auto info = infoFor(name);
            info->rules().insert(rule);
            info->addAddMacro(call, rule);
            ruleFor(name, rule);
        }
        for (const auto& call : rule->removeMacros()) {
            const std::string name = functionNameFromFunctionCall(*call);
            auto info = infoFor(name);
            info->rules().insert(rule);
            info->addRemoveMacro(call, rule);
            ruleFor(name, rule);
        }
    }
    // Both in name order: walked side by side, so each name is found or placed where the walk stands.
    auto at = macroLookup_.begin();
    // The default call is the last one in the list not flagged as a non-default: for calls [A, B
    // flagged, C] it is C. A name whose calls are all flagged gets no default and gets no entry
    // unless some rule names it.
    for (const auto& [name, calls] : resource_->allMacros()) {
        ZAVExpandedFunctionCallPtr chosen;
        for (const auto& call : calls) {
            auto flag = call->propertyForKey(ZAVExpandedFunctionCall::notDefaultMacroKey());
            if (flag && ZAVTypes::valueToBoolean(flag)->boolValue()) continue;
            chosen = call;
        }
        if (!chosen) continue;
        while (at != macroLookup_.end() && at->first < name) ++at;
        auto info = at != macroLookup_.end() && at->first == name
                        ? at
                        : macroLookup_.emplace_hint(at, name, std::make_shared<ZAVMacroInfo>());
        info->second->setDefaultFunctionCall(std::move(chosen));
        at = std::next(info);
    }
    // One shared empty list for names no rule names, so every entry can point at a rule list and
    // callers test it for emptiness.
    static const std::vector<ZAVExpandedRulePtr> kNoRules;
    // Entries point into macroLookup_ and macroRules_, so those tables must not change after this
    // point.
    macroEntries_.reserve(macroLookup_.size());
    for (const auto& [name, info] : macroLookup_) {
        auto ordered = macroRules_.find(name);
        macroEntries_.emplace(name,
                              MacroEntry{&info, ordered == macroRules_.end() ? &kNoRules : &ordered->second});
    }
}

// Example: R1 with negative P and positive Q, R2 with positive P. Slots go to P and Q by address;
// planned_ is [P, Q, P]; R1's plan is spans [0,1) and [1,2), and R2's is empty negatives and
// [2,3).
void ZAVRuntime::planRules() {
    // Each distinct predicate gets one slot: its place among them in address order.
    size_t count = 0;
    // Total predicate occurrences, used to reserve planned_ in full before any pointer into it is
    // taken.
    for (const auto& rule : rules_)
        count += rule->negativePredicates().size() + rule->positivePredicates().size();
    std::vector<const ZAVExpandedFunctionCall*> distinct;
    distinct.reserve(count);
    for (const auto& rule : rules_)
        for (const auto* list : {&rule->negativePredicates(), &rule->positivePredicates()})
            for (const auto& call : *list) distinct.push_back(call.get());
    // Sorted by address and deduplicated, so a predicate shared by several rules gets one slot and
    // one memo.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    memoIndex_.reserve(distinct.size());
    // memoIndex_ is built in address order, which lets memoSlot binary-search it.
    for (size_t slot = 0; slot < distinct.size(); ++slot) memoIndex_.emplace_back(distinct[slot], slot);
    // rulePlans_ and the tests hold pointers into planned_, eventTests_ and layerTests_, so none
    // of them may grow or reallocate after this.
    planned_.reserve(count);
    for (const auto& rule : rules_)
        for (const auto* list : {&rule->negativePredicates(), &rule->positivePredicates()})
            for (const auto& call : *list)
                planned_.push_back({&call, nullptr, nullptr, memoSlot(call.get())});
    eventTests_.resize(distinct.size());
    layerTests_.resize(distinct.size());
    examinePredicates(distinct);
    for (auto& planned : planned_) {
        // Each occurrence points at its slot's test, if examinePredicates made one, so ruleOutcome
        // needs no lookup.
        if (eventTests_[planned.memo]) planned.test = &*eventTests_[planned.memo];
        if (layerTests_[planned.memo]) planned.layer = &*layerTests_[planned.memo];
    }
    rulePlans_.reserve(rules_.size());
    planIndex_.reserve(rules_.size());
    const PlannedPredicate* next = planned_.data();
    for (const auto& rule : rules_) {
        const size_t negatives = rule->negativePredicates().size();
        const size_t positives = rule->positivePredicates().size();
        // planIndex_ pairs each rule's address with its plan; sorted below so planFor can
        // binary-search rules passed in lists other than rules_.
        planIndex_.emplace_back(rule.get(), rulePlans_.size());
        rulePlans_.push_back({{next, negatives}, {next + negatives, positives}});
        next += negatives + positives;
    }
    std::sort(planIndex_.begin(), planIndex_.end());
    // One atomic memo per slot, starting as unknown; predicate evaluations on any thread store
    // static outcomes here.
    known_ = std::make_unique<std::atomic<uint8_t>[]>(distinct.size());
    for (size_t i = 0; i < distinct.size(); ++i) known_[i].store(kUnknown, std::memory_order_relaxed);
    layerMemos_.resize(distinct.size());
}

void ZAVRuntime::examinePredicates(const std::vector<const ZAVExpandedFunctionCall*>& predicates) {
    // A plain string value with nothing to expand, read as its text; anything else gives no text.
    auto textOf = [](const ZAVPValuePtr& value) -> std::optional<std::string> {
        if (!value || value->containsReferences() || value->type() != ZAVPValue_Type_String ||
            !value->hasString())
            return std::nullopt;
        return value->string()->utf8();
    };
    // A value that converts to a text without a log line.
    auto isPlain = [](const ZAVPValuePtr& value) {
        if (!value || value->containsReferences()) return false;
        switch (value->type()) {
            case ZAVPValue_Type_String:
                return value->hasString();
            case ZAVPValue_Type_Integer:
            case ZAVPValue_Type_Boolean:
                return true;
            default:
                return false;
        }
    };
    // A macro answered by the event macro whatever happens: no rule chooses its call, its default call
    // has nothing to expand or push, and its value is the event's name as a text.
    // Both by one look-up of the name: its info when no rule names the macro, else null.
    auto unchosen = [&](std::string_view name) -> const ZAVMacroInfo* {
        auto entry = macroEntries_.find(name);
        return entry == macroEntries_.end() || !entry->second.rules->empty() ? nullptr
                                                                             : entry->second.info->get();
    };
    // Only the function and instance-name properties may be present, and neither may hold a
    // reference, so evaluating the macro can only return the event name.
    auto isEventMacro = [&](const std::string& name) {
        const auto* info = unchosen(name);
        if (!info) return false;
        const auto& call = info->defaultFunctionCall();
        if (!call || call->pushAfterEvaluate()) return false;
        bool plain = true;
        call->forEachProperty([&](const std::string& key, const ZAVPValuePtr& value) {
            if ((key != ZAVExpandedFunctionCall::functionKey() &&
                 key != ZAVExpandedFunctionCall::instanceNameKey()) ||
                (value && value->containsReferences()))
                plain = false;
        });
        return plain && functionOf(*call) == ZAVEventMacro::functionId();
    };
    // Computed before the loop below, because event tests are recognised by membership in
    // eventMacros_.
    for (const auto& [name, info] : macroLookup_)
        if (isEventMacro(name)) eventMacros_.insert(name);

    // The key a macro reads when it is answered by the data-layer macro whatever happens: no rule
    // chooses its call, nothing of it is expanded or pushed, and its default value is plain.
    auto layerKey = [&](const std::string& name) -> std::optional<std::string> {
        const auto* info = unchosen(name);
        if (!info) return std::nullopt;
        const auto& call = info->defaultFunctionCall();
        if (!call || call->pushAfterEvaluate()) return std::nullopt;
        if (functionOf(*call) != ZAVDataLayerMacro::functionId()) return std::nullopt;
        bool references = false;
        bool hasFallback = false;
        ZAVPValuePtr fallback, key;
        call->forEachProperty([&](const std::string& property, const ZAVPValuePtr& value) {
            references = references || (value && value->containsReferences());
            if (property == ZAVDataLayerMacro::defaultValueKey()) {
                hasFallback = true;
                fallback = value;
            } else if (property == ZAVDataLayerMacro::nameKey()) {
                key = value;
            }
        });
        if (references || (hasFallback && !isPlain(fallback))) return std::nullopt;
        if (!key || key->type() != ZAVPValue_Type_String || !key->hasString()) return std::nullopt;
        return key->string()->utf8();
    };
    // Each macro's answer worked out once, however many predicates read it.
    auto layerPath = [&](const std::string& name) -> const std::optional<std::vector<std::string>>& {
        auto found = layerPaths_.find(name);
        if (found != layerPaths_.end()) return found->second;
        auto key = layerKey(name);
        return layerPaths_.emplace(name, key ? std::optional(ZAVDataLayer::keyPath(*key)) : std::nullopt)
            .first->second;
    };

    // The roles of a predicate's properties: the function, the two arguments, or anything else.
    enum Role : uint8_t { kOther, kFunction, kArg0, kArg1 };
    std::vector<std::pair<Role, ZAVPValuePtr>> properties;
    for (size_t slot = 0; slot < predicates.size(); ++slot) {
        const auto* call = predicates[slot];
        if (!call) continue;
        // Read once, outside the call's lock: a reference leads to other calls.
        properties.clear();
        call->forEachProperty([&](const std::string& key, const ZAVPValuePtr& value) {
            Role role = key == ZAVExpandedFunctionCall::functionKey() ? kFunction
                        : key == ZAVPredicate::arg0Key()              ? kArg0
                        : key == ZAVPredicate::arg1Key()              ? kArg1
                                                                      : kOther;
            properties.emplace_back(role, value);
        });
        ZAVPValuePtr function, arg0, arg1;
        for (const auto& [role, value] : properties) {
            if (role == kFunction) function = value;
            if (role == kArg0) arg0 = value;
            if (role == kArg1) arg1 = value;
        }
        const std::string& id = functionIdOf(function);

        // An event test: "_eq" of a reference to an event macro and a plain text, nothing else.
        if (properties.size() == 3 && id == ZAVEquals::functionId() && arg0 && arg1) {
            const auto& reference = arg0;
            auto text = textOf(arg1);
            if (text && reference->type() == ZAVPValue_Type_MacroReference &&
                reference->containsReferences() && reference->hasMacroReference() &&
                ZAVTypes::escapingCount(*reference) == 0) {
                const std::string name = reference->macroReference()->utf8();
                if (eventMacros_.count(name)) {
                    // Each distinct text gets an id in first-seen order: "open", "close", "open"
                    // give 0, 1, 0. Matching ids then stand for matching texts, and an event name
                    // matching no test's text reads as -1.
                    const int64_t textId =
                        eventTextIds_.try_emplace(*text, eventTextIds_.size()).first->second;
                    eventTests_[slot] = EventTest{name, *text, textId};
                    continue;
                }
            }
        }

        // A layer test: a text predicate whose references all read data-layer keys.
        if (id != ZAVEquals::functionId() && id != ZAVStartsWith::functionId() &&
            id != ZAVEndsWith::functionId() && id != ZAVContains::functionId())
            continue;
        LayerTest test;
        bool fits = true;
        // Any property that fails ends the scan; every reference must be an unescaped reference to
        // a data-layer macro, and its key path is collected in property order.
        for (const auto& [role, value] : properties) {
            const bool argument = role == kArg0 || role == kArg1;
            if (!value || !value->containsReferences()) {
                // The arguments are turned into texts; the rest only has to be there.
                fits = !argument || isPlain(value);
            } else if (value->type() != ZAVPValue_Type_MacroReference || !value->hasMacroReference() ||
                       ZAVTypes::escapingCount(*value) != 0) {
                fits = false;
            } else if (const auto& path = layerPath(value->macroReference()->utf8())) {
                test.paths.push_back(&*path);
            } else {
                fits = false;
            }
            if (!fits) break;
        }
        // A predicate with no references at all gets no layer test, since its outcome is memoised
        // statically anyway.
        if (fits && !test.paths.empty()) layerTests_[slot] = std::move(test);
    }
}

// A call that no rule holds has slot SIZE_MAX, which fails the bound check, so it gets no test.
const ZAVRuntime::LayerTest* ZAVRuntime::layerTestFor(const ZAVExpandedFunctionCall* call) const {
    const size_t slot = memoSlot(call);
    return slot < layerTests_.size() && layerTests_[slot] ? &*layerTests_[slot] : nullptr;
}

const ZAVRuntime::EventTest* ZAVRuntime::eventTestFor(const ZAVExpandedFunctionCall* call) const {
    const size_t slot = memoSlot(call);
    return slot < eventTests_.size() && eventTests_[slot] ? &*eventTests_[slot] : nullptr;
}

// Binary search over the address-ordered index; SIZE_MAX for a call that planning did not see.
size_t ZAVRuntime::memoSlot(const ZAVExpandedFunctionCall* call) const {
    auto found = std::lower_bound(memoIndex_.begin(), memoIndex_.end(), std::make_pair(call, size_t{0}));
    return found != memoIndex_.end() && found->first == call ? found->second : SIZE_MAX;
}

const ZAVRuntime::RulePlan* ZAVRuntime::planFor(const ZAVExpandedRule* rule) const {
    auto found = std::lower_bound(planIndex_.begin(), planIndex_.end(), std::make_pair(rule, size_t{0}));
    return found != planIndex_.end() && found->first == rule ? &rulePlans_[found->second] : nullptr;
}

// Null for an unplanned call, so evaluatePredicate on an arbitrary call keeps no memo.
std::atomic<uint8_t>* ZAVRuntime::memoFor(const ZAVExpandedFunctionCall* call) const {
    const size_t slot = memoSlot(call);
    return slot == SIZE_MAX ? nullptr : &known_[slot];
}

// The instance-name property as text: the key of the macro tables and the name in tag error lines.
std::string ZAVRuntime::functionNameFromFunctionCall(const ZAVExpandedFunctionCall& call) {
    return ZAVTypes::valueToText(call.propertyForKey(ZAVExpandedFunctionCall::instanceNameKey()));
}

// Throws on a null implementation, an empty id, or an id already in the map, so the first
// registration of an id is never replaced.
void ZAVRuntime::addFunctionImplToDict(ImplementationMap& map, Implementation implementation) {
    if (!implementation || implementation->instanceFunctionId().empty())
        throw plat::Exception("IllegalArgumentException", "instanceFunctionId should be set");
    const std::string id = implementation->instanceFunctionId();
    if (map.count(id))
        throw plat::Exception("IllegalArgumentException", "Duplicate function type name: " + id);
    map.emplace(id, std::move(implementation));
}

void ZAVRuntime::addMacro(Implementation implementation) {
    addFunctionImplToDict(macroMap_, std::move(implementation));
}

void ZAVRuntime::addPredicate(Implementation implementation) {
    addFunctionImplToDict(predicateMap_, std::move(implementation));
}

void ZAVRuntime::addTrackingTag(Implementation implementation) {
    addFunctionImplToDict(trackingTagMap_, std::move(implementation));
}

// Returns a copy taken under the lock, never a reference to the shared value.
std::optional<std::string> ZAVRuntime::currentEventName() const {
    std::lock_guard<std::mutex> lock(eventNameMutex_);
    return currentEventName_;
}

// The version goes up under the same lock after each change, so an EventView that sees a new
// version re-reads the name; the release pairs with the acquire in eventName.
void ZAVRuntime::setCurrentEventName(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(eventNameMutex_);
    currentEventName_ = std::move(name);
    eventNameVersion_.fetch_add(1, std::memory_order_release);
}

// The text id is worked out again only when the view's name has changed. With no name, or a name
// that is no test's text, it is -1, which never equals a test's id because ids start at 0.
int64_t ZAVRuntime::readEventTextId(EventView& view) const {
    const auto& name = eventName(view);
    if (view.idVersion != view.version) {
        view.idVersion = view.version;
        auto found = name ? eventTextIds_.find(*name) : eventTextIds_.end();
        view.textId = found == eventTextIds_.end() ? -1 : found->second;
    }
    return view.textId;
}

// The lock is taken only when the version moved; version and name are then read together under it,
// so they always match.
const std::optional<std::string>& ZAVRuntime::eventName(EventView& view) const {
    if (eventNameVersion_.load(std::memory_order_acquire) != view.version) {
        std::lock_guard<std::mutex> lock(eventNameMutex_);
        view.version = eventNameVersion_.load(std::memory_order_relaxed);
        view.name = currentEventName_;
    }
    return view.name;
}

void ZAVRuntime::evaluateTags(const std::string& eventName) {
    // What the tags hand to workers goes once the runtime's lock is let go.
    ZAVHandOverScope handOver;
    // Declared after handOver so it is released first, and the hand-over happens outside the lock.
    // Recursive because a tag's push can evaluate the tags again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    BudgetScope budget(true);
    // A push that has already spent its budget fires nothing more, including for the updates it
    // caused.
    if (budget.spent()) return;
    EventScope scope(*this, eventName);
    for (const auto& tag : calculateTagsToRunForRules(rules_)) {
        // Checked between tags so that one oversized tag stops the rest of the event.
        if (budget.spent()) break;
        // One tag's failure stays with that tag: the others of the event still fire.
        try {
            // A fresh pending stack per tag: the tags are not inside any macro's evaluation.
            Pending pending;
            executeFunction(tag, trackingTagMap_, pending);
        } catch (const plat::Exception& e) {
            ZAVLog::error("Tag " + functionNameFromFunctionCall(*tag) + " threw exception " + e.reason());
        } catch (const std::exception& e) {
            ZAVLog::error("Tag " + functionNameFromFunctionCall(*tag) + " threw exception " + e.what());
        }
    }
}

// Example: R1 passes adding [T2, T1], R2 passes adding [T1, T3], R3 passes removing T3. The chosen
// set is {T1, T2}, and the walk gives [T2, T1].
ZAVExpandedFunctionCallList ZAVRuntime::calculateTagsToRunForRules(
    const std::vector<ZAVExpandedRulePtr>& rules) {
    Pending pending;
    PassedRules populator;
    auto chosen = calculateGenericToRunForRules(rules, pending, populator);
    // In rule order, then each rule's tag order; a tag added twice fires once. Only a passing rule can
    // have added a chosen tag.
    ZAVExpandedFunctionCallList ordered;
    ZAVCallSet taken;
    for (const auto& rule : populator.passed)
        for (const auto& tag : rule->addTags())
            if (contains(*chosen->set(), tag) && taken.insert(tag).second) ordered.push_back(tag);
    return ordered;
}

std::shared_ptr<ZAVSetAndStatic> ZAVRuntime::calculateGenericToRunForRules(
    const std::vector<ZAVExpandedRulePtr>& rules, Pending& pending, ZAVAddRemoveSetPopulator& populator) {
    ensurePlanned();
    auto add = std::make_shared<ZAVCallSet>();
    ZAVCallSet remove;
    bool allStatic = true;
    EventView event;
    // Compared by address: rulePlans_ was built in rules_ order, so for rules_ itself index i
    // names its plan directly; any other list looks each rule up, and a rule without a plan takes
    // the unplanned path.
    const bool planned = &rules == &rules_;
    // Every rule is evaluated, none skipped, so the static flag covers all of them.
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto& rule = rules[i];
        auto outcome = ruleOutcome(*rule, planned ? &rulePlans_[i] : planFor(rule.get()), pending, event);
        if (outcome.value) populator.rulePassed(rule, *add, remove);
        allStatic = allStatic && outcome.isStatic;
    }
    // Removals are applied after all additions, so a removing rule wins wherever it stands in the
    // order.
    for (const auto& call : remove) add->erase(call);
    return ZAVSetAndStatic::setWithSet(add, allStatic);
}

std::shared_ptr<ZAVBooleanAndStatic> ZAVRuntime::evaluatePredicatesInRule(const ZAVExpandedRule& rule,
                                                                          Pending& pending) {
    ensurePlanned();
    EventView event;
    auto outcome = ruleOutcome(rule, planFor(&rule), pending, event);
    return ZAVBooleanAndStatic::booleanWithBool(outcome.value, outcome.isStatic);
}

ZAVRuntime::Outcome ZAVRuntime::ruleOutcome(const ZAVExpandedRule& rule, const RulePlan* plan,
                                            Pending& pending, EventView& event) {
    bool allStatic = true;
    if (!plan) {
        // Negative predicates first; the first that decides the rule gives its own static flag.
        for (const auto& call : rule.negativePredicates()) {
            auto outcome = predicateOutcome(call, nullptr, nullptr, nullptr, pending, event);
            if (outcome.value) return {false, outcome.isStatic};
            allStatic = allStatic && outcome.isStatic;
        }
        for (const auto& call : rule.positivePredicates()) {
            auto outcome = predicateOutcome(call, nullptr, nullptr, nullptr, pending, event);
            if (!outcome.value) return {false, outcome.isStatic};
            allStatic = allStatic && outcome.isStatic;
        }
        return {true, allStatic};
    }
    // The same over the plan; a kept outcome and an event test are answered here, as most are.
    auto outcomeOf = [&](const PlannedPredicate& planned) -> Outcome {
        auto& known = known_[planned.memo];
        const uint8_t memo = known.load(std::memory_order_acquire);
        if (memo != kUnknown) return {memo == kStaticTrue, true};
        if (planned.test && pending.empty()) return {eventTextId(event) == planned.test->textId, false};
        return predicateOutcome(*planned.call, planned.test, planned.layer, &known, pending, event);
    };
    for (const auto& planned : plan->negative) {
        auto outcome = outcomeOf(planned);
        if (outcome.value) return {false, outcome.isStatic};
        allStatic = allStatic && outcome.isStatic;
    }
    for (const auto& planned : plan->positive) {
        auto outcome = outcomeOf(planned);
        if (!outcome.value) return {false, outcome.isStatic};
        allStatic = allStatic && outcome.isStatic;
    }
    return {true, allStatic};
}

std::shared_ptr<ZAVBooleanAndStatic> ZAVRuntime::evaluatePredicate(const ZAVExpandedFunctionCallPtr& call,
                                                                   Pending& pending) {
    ensurePlanned();
    EventView event;
    // A null call gets no test or memo; executeFunction then logs the missing function id and
    // fails.
    auto outcome = predicateOutcome(call, call ? eventTestFor(call.get()) : nullptr,
                                    call ? layerTestFor(call.get()) : nullptr,
                                    call ? memoFor(call.get()) : nullptr, pending, event);
    return ZAVBooleanAndStatic::booleanWithBool(outcome.value, outcome.isStatic);
}

ZAVRuntime::Outcome ZAVRuntime::predicateOutcome(const ZAVExpandedFunctionCallPtr& call,
                                                 const EventTest* test, const LayerTest* layer,
                                                 std::atomic<uint8_t>* known, Pending& pending,
                                                 EventView& event) {
    // A memo holds only static, successful outcomes, so it answers without evaluating.
    if (known) {
        const uint8_t memo = known->load(std::memory_order_acquire);
        if (memo != kUnknown) return {memo == kStaticTrue, true};
    }
    // What the whole evaluation would give: the event macro's text (or its default value outside an
    // event, which no text equals) compared with the text; never static.
    if (test &&
        (pending.empty() || std::find(pending.begin(), pending.end(), test->macroName) == pending.end())) {
        return {eventTextId(event) == test->textId, false};
    }
    // Inside a macro's evaluation a reference may close a cycle, which is logged: evaluated in full.
    if (!layer || !known || !pending.empty()) return evaluatedOutcome(call, known, pending).first;

    // Taken before the reads, so a change to the model during evaluation keeps the outcome out of
    // the memo.
    const uint64_t version = dataLayer_->modelVersion();
    std::vector<ZAVObjectPtr> read;
    read.reserve(layer->paths.size());
    bool plain = true;
    for (const auto* path : layer->paths) {
        read.push_back(dataLayer_->get(*path));
        const auto& object = read.back();
        // Only scalar or absent values count as plain; a map or list read disables the memo.
        plain = plain && (!object || object == ZAVObject::nullMarker() || object->isText() ||
                          object->isNumber() || object->isBoolean());
    }
    // The memo pointer always points into known_ here, so its offset is the predicate's slot.
    const size_t slot = static_cast<size_t>(known - known_.get());
    if (plain) {
        std::lock_guard<std::mutex> lock(layerMemosMutex_);
        const auto& memo = layerMemos_[slot];
        // When every key reads the same values as at the last evaluation, its outcome is reused,
        // not static.
        if (memo.valid && memo.read == read) return {memo.value, false};
    }
    auto [outcome, failed] = evaluatedOutcome(call, known, pending);
    // Static outcomes already went into the atomic memo; failures are never kept.
    if (plain && !failed && !outcome.isStatic && dataLayer_->modelVersion() == version) {
        std::lock_guard<std::mutex> lock(layerMemosMutex_);
        layerMemos_[slot] = {std::move(read), outcome.value, true};
    }
    return outcome;
}

std::pair<ZAVRuntime::Outcome, bool> ZAVRuntime::evaluatedOutcome(const ZAVExpandedFunctionCallPtr& call,
                                                                  std::atomic<uint8_t>* known,
                                                                  Pending& pending) {
    auto result = executeFunction(call, predicateMap_, pending);
    auto boolean = ZAVTypes::valueToBoolean(result->value());
    const bool value = boolean && boolean->boolValue();
    // A failure is the shared default result, a missing value, or the default value itself.
    const bool failed =
        result == defaultResult() || !result->value() || result->value() == ZAVTypes::defaultValue();
    // Kept only where executeFunction keeps a result: a failure is logged again on every evaluation.
    if (known && result->isStatic() && !failed)
        known->store(value ? kStaticTrue : kStaticFalse, std::memory_order_release);
    return {{value, result->isStatic()}, failed};
}

ZAVRuntime::Result ZAVRuntime::executeFunction(const ZAVExpandedFunctionCallPtr& call,
                                               const ImplementationMap& map, Pending& pending) {
    ensurePlanned();
    // One snapshot of the properties serves the function id and the expansion.
    const auto snapshot = call ? call->sharedProperties() : nullptr;
    ZAVPValuePtr function;
    if (snapshot) {
        auto entry = snapshot->find(ZAVExpandedFunctionCall::functionKey());
        if (entry != snapshot->end()) function = entry->second;
    }
    if (!function) {
        ZAVLog::error("No function id in properties");
        return defaultResult();
    }
    const std::string id = function->hasFunctionId() ? function->functionId()->utf8() : std::string();
    // An empty id or one missing from this map is logged and fails, before the cache is consulted.
    auto found = map.find(id);
    if (found == map.end()) {
        ZAVLog::error(id + " has no backing implementation.");
        return defaultResult();
    }
    // Keyed by the call: a cached result skips expansion and implementation alike.
    if (auto cached = functionCallCache_.object(call)) return *cached;

    // Values without references stand for themselves, statically: the call's own snapshot then goes to
    // the implementation as it is, and a copy is made only once an expansion gives a new value.
    std::optional<ZAVFunctionCallImplementation::Properties> changed;
    ZAVConvertedValues converted;  // of the reused expansions' values
    bool allStatic = true;
    EventView event;  // read once, when a value may be reused
    // Only properties with references need work; the others pass unchanged and stay static.
    for (const auto& [name, value] : *snapshot) {
        if (!value || !value->containsReferences()) continue;
        Result result;
        std::shared_ptr<ZAVConvertedValues::Slot> slot;
        // Reuse is tried only at top level, where no pending stack could change the outcome
        // through cycle detection.
        if (pending.empty()) std::tie(result, slot) = reusedExpansion(value, eventName(event));
        if (!result) {
            result = expandMacrosForValue(value, pending);
            // Kept only when no other thread set the event name while the value was expanded.
            if (pending.empty() && result != defaultResult() && !result->isStatic() &&
                eventNameVersion_.load(std::memory_order_acquire) == event.version)
                slot = rememberExpansion(value, event.name, result);
        }
        // The slot lets the implementation keep its conversions of this expanded value alongside
        // the remembered expansion.
        if (slot && result->value()) converted.add(result->value().get(), std::move(slot));
        // Any property failing fails the whole call, with no further expansion.
        if (result == defaultResult()) return defaultResult();
        if (result->isStatic())
            call->updateCacheablePropertyWithValue(result->value(), name);
        else
            allStatic = false;
        // Copy on write: the snapshot is copied only once an expansion gives a value different
        // from the stored one.
        if (result->value() != value) {
            if (!changed) changed.emplace(*snapshot);
            (*changed)[name] = result->value();
        }
    }
    const auto& expanded = changed ? *changed : *snapshot;
    const auto& implementation = found->second;
    // On missing keys the log lists the required keys and the keys present after expansion, then
    // fails.
    if (!implementation->hasRequiredKeys(expanded)) {
        std::string required, had;
        for (const auto& k : implementation->requiredKeys()) required += (required.empty() ? "" : ", ") + k;
        for (const auto& entry : expanded) had += (had.empty() ? "" : ", ") + entry.first;
        ZAVLog::error("Incorrect keys for function " + id + " required {(" + required + ")} had (" + had +
                      ")");
        return defaultResult();
    }
    const bool cacheable = allStatic && implementation->isCacheable();
    auto value = converted.empty() ? implementation->evaluate(expanded)
                                   : implementation->evaluateWithConverted(expanded, converted);
    auto result = ZAVPValueAndStatic::valueWithValue(value, cacheable);
    // A failed evaluation is never kept: what it depended on may be there next time.
    if (cacheable && value && value != ZAVTypes::defaultValue())
        functionCallCache_.setObject(call, result, value->serializedSize());
    return result;
}

// A value is reusable only if it is built of lists, templates, maps with matching key and value
// counts, and unescaped macro references; parts without references are skipped. It records every
// referenced macro that is not an event macro, because a reuse is valid only while those stay
// cached as static.
void ZAVRuntime::analyseExpansion(const ZAVPValuePtr& value, Expansion& expansion) const {
    bool pure = true;
    // Recursion goes through a std::function because a lambda cannot name itself; once impurity is
    // found, every further call returns at once.
    std::function<void(const ZAVPValuePtr&)> walk = [&](const ZAVPValuePtr& part) {
        if (!pure || !part || !part->containsReferences()) return;
        auto items = [&](const ZAVWireArray* array) {
            for (size_t i = 0; array && i < array->count(); ++i)
                walk(std::dynamic_pointer_cast<ZAVPValue>(array->objectAtIndex(i)));
        };
        switch (part->type()) {
            case ZAVPValue_Type_List:
                items(part->listItemArray().get());
                break;
            case ZAVPValue_Type_Template:
                items(part->templateTokenArray().get());
                break;
            case ZAVPValue_Type_Map:
                // An uneven map is an error, logged at each expansion.
                if (part->mapKeyArray()->count() != part->mapValueArray()->count()) {
                    pure = false;
                    return;
                }
                items(part->mapKeyArray().get());
                items(part->mapValueArray().get());
                break;
            case ZAVPValue_Type_MacroReference: {
                if (!part->hasMacroReference() || part->escapingArray_Count() != 0) {
                    pure = false;
                    return;
                }
                std::string name = part->macroReference()->utf8();
                // Event macros are left out: reuse is already keyed by the event name they read.
                if (!eventMacros_.count(name)) expansion.staticMacros.push_back(std::move(name));
                break;
            }
            default:
                pure = false;
        }
    };
    walk(value);
    expansion.reusable = pure;
}

// Each recorded macro must still be cached, static, and without a push, since reuse skips its
// evaluation and so any push it would make.
bool ZAVRuntime::staticMacrosKept(const Expansion& expansion) {
    for (const auto& name : expansion.staticMacros) {
        auto cached = macroEvaluationCache_.object(name);
        if (!cached || (*cached)->pushAfterEvaluate() || !(*cached)->valueAndStatic()->isStatic())
            return false;
    }
    return true;
}

std::pair<ZAVRuntime::Result, std::shared_ptr<ZAVConvertedValues::Slot>> ZAVRuntime::reusedExpansion(
    const ZAVPValuePtr& value, const std::optional<std::string>& event) {
    std::lock_guard<std::mutex> lock(expansionsMutex_);
    // Keyed by the value's address; the entry holds the value itself, so that address cannot pass
    // to another value while the entry lasts.
    auto found = expansions_.find(value.get());
    if (found == expansions_.end() || !found->second.reusable) return {};
    // A missing event name matches only a remembered missing name. Every miss returns a null
    // result, which makes the caller expand in full.
    for (const auto& entry : found->second.byEvent)
        if (entry.event == event)
            return staticMacrosKept(found->second) ? std::make_pair(entry.result, entry.converted)
                                                   : std::make_pair(Result(), nullptr);
    return {};
}

std::shared_ptr<ZAVConvertedValues::Slot> ZAVRuntime::rememberExpansion(
    const ZAVPValuePtr& value, const std::optional<std::string>& event, const Result& result) {
    std::lock_guard<std::mutex> lock(expansionsMutex_);
    auto found = expansions_.find(value.get());
    if (found == expansions_.end()) {
        // Bounded by clearing: once kExpandedValues values are held, all of them are dropped
        // before a new one is added.
        if (expansions_.size() >= kExpandedValues) expansions_.clear();
        found = expansions_.emplace(value.get(), Expansion{}).first;
        found->second.value = value;
        // Analysed once per value, on its first remembering.
        analyseExpansion(value, found->second);
    }
    auto& expansion = found->second;
    // The static values it used must have been kept, or a later use would skip their evaluation.
    if (!expansion.reusable || !staticMacrosKept(expansion)) return nullptr;
    // Each value keeps at most kExpansionsPerValue event entries; reaching the bound drops them
    // all.
    if (expansion.byEvent.size() >= kExpansionsPerValue) expansion.byEvent.clear();
    auto slot = std::make_shared<ZAVConvertedValues::Slot>();
    expansion.byEvent.push_back({event, result, slot});
    return slot;
}

// The entry for a macro the app asks for: a budget of its own unless nested, and an empty pending
// stack.
ZAVRuntime::Result ZAVRuntime::evaluateMacroReference(const std::string& macroName) {
    BudgetScope budget(false);
    Pending pending;
    return evaluateMacroReferenceWithCycleDetection(macroName, pending);
}

ZAVRuntime::Result ZAVRuntime::evaluateMacroReferenceWithCycleDetection(const std::string& macroName,
                                                                        Pending& pending) {
    ensurePlanned();
    // A cached macro still makes its push on every evaluation, as an uncached one does.
    if (auto cached = macroEvaluationCache_.object(macroName)) {
        pushUnevaluatedValueToDataLayer((*cached)->pushAfterEvaluate(), pending);
        return (*cached)->valueAndStatic();
    }
    // macroEntries_ holds every name with a default call or a naming rule; any other name is
    // logged and fails.
    auto lookup = macroEntries_.find(macroName);
    if (lookup == macroEntries_.end()) {
        ZAVLog::error("Invalid macro: " + macroName);
        return defaultResult();
    }
    const auto& info = *lookup->second.info;
    // Only the rules that name this macro, in the container's order.
    const auto& rules = *lookup->second.rules;
    ZAVAddRemoveMacrosPopulator populator(info->addMacros(), info->removeMacros());
    // No rule names most macros: nothing is chosen, statically, and the default call answers.
    auto chosen = rules.empty() ? nullptr : calculateGenericToRunForRules(rules, pending, populator);
    // With no rule naming the macro, the choice is static.
    const bool chosenStatic = !chosen || chosen->isStatic();

    ZAVExpandedFunctionCallPtr call;
    // An empty chosen set falls back to the default call, as does a macro no rule names.
    if (chosen && !chosen->set()->empty()) {
        if (chosen->set()->size() > 1) ZAVLog::warning("Multiple macros active for macroName " + macroName);
        // The first one added, in rule order and then each rule's macro order.
        for (const auto& rule : rules) {
            for (const auto& candidate : rule->addMacros())
                if (contains(*chosen->set(), candidate)) {
                    call = candidate;
                    break;
                }
            if (call) break;
        }
    } else {
        call = info->defaultFunctionCall();
    }
    if (!call) return defaultResult();

    auto executed = executeFunction(call, macroMap_, pending);
    // The macro's result is static only if both its choice and its execution were.
    Result result =
        executed == defaultResult()
            ? defaultResult()
            : ZAVPValueAndStatic::valueWithValue(executed->value(), chosenStatic && executed->isStatic());
    // The default result is never kept: a macro that failed while a rule was false may succeed later.
    if (result != defaultResult() && result->isStatic() && result->value() != ZAVTypes::defaultValue()) {
        const auto& push = call->pushAfterEvaluate();
        // Cost: name length plus the serialized sizes of the value and the push.
        size_t cost = ZAVWireString::create(macroName)->length() + result->value()->serializedSize() +
                      (push ? push->serializedSize() : 0);
        macroEvaluationCache_.setObject(macroName, std::make_shared<ZAVCachedMacro>(result, push), cost);
    }
    // Made whether or not the evaluation failed. Here the pending stack still holds this macro's
    // name, so a push referencing the macro itself is logged as a cycle.
    pushUnevaluatedValueToDataLayer(call->pushAfterEvaluate(), pending);
    return result;
}

ZAVRuntime::Result ZAVRuntime::expandMacrosForValue(const ZAVPValuePtr& value, Pending& pending) {
    // A value without references stands for itself, statically, including a null value.
    if (!value || !value->containsReferences()) return ZAVPValueAndStatic::valueWithValue(value, true);
    switch (value->type()) {
        case ZAVPValue_Type_List:
        case ZAVPValue_Type_Map:
        case ZAVPValue_Type_Template:
            return expandParts(value, pending);
        case ZAVPValue_Type_MacroReference:
            return expandMacroReferenceValue(value, pending);
        default:
            ZAVLog::error("Unknown type: " + std::to_string(static_cast<int32_t>(value->type())));
            return defaultResult();
    }
}

ZAVRuntime::Result ZAVRuntime::expandParts(const ZAVPValuePtr& value, Pending& pending) {
    // A builder of the value's own type, filled part by part with expansions.
    auto built = ZAVResourceUtil::valueBuilderBasedOnValue(*value);
    auto expandInto = [&](const ZAVWireArray& from, const ZAVWireMutableArrayPtr& into) {
        for (size_t i = 0; i < from.count(); ++i) {
            auto part =
                expandMacrosForValue(std::dynamic_pointer_cast<ZAVPValue>(from.objectAtIndex(i)), pending);
            // Any failing part or budget overrun fails the whole value; a list of three items
            // spends three parts.
            if (part == defaultResult() || !spendPart()) return false;
            into->addObject(part->value());
        }
        return true;
    };
    if (value->type() == ZAVPValue_Type_List) {
        if (!expandInto(*value->listItemArray(), built->listItemArray())) return defaultResult();
    } else if (value->type() == ZAVPValue_Type_Template) {
        if (!expandInto(*value->templateTokenArray(), built->templateTokenArray())) return defaultResult();
    } else {
        auto keys = value->mapKeyArray();
        auto values = value->mapValueArray();
        // A map with unequal key and value counts is logged and fails.
        if (keys->count() != values->count()) {
            ZAVLog::error("Invalid serving value" + value->description());
            return defaultResult();
        }
        for (size_t i = 0; i < keys->count(); ++i) {
            auto key =
                expandMacrosForValue(std::dynamic_pointer_cast<ZAVPValue>(keys->objectAtIndex(i)), pending);
            if (key == defaultResult()) return defaultResult();
            auto item =
                expandMacrosForValue(std::dynamic_pointer_cast<ZAVPValue>(values->objectAtIndex(i)), pending);
            // One part is spent per map entry, after both its key and value have been expanded.
            if (item == defaultResult() || !spendPart()) return defaultResult();
            built->mapKeyArray()->addObject(key->value());
            built->mapValueArray()->addObject(item->value());
        }
    }
    // A built value is never static, even if every part was.
    return ZAVPValueAndStatic::valueWithValue(built, false);
}

ZAVRuntime::Result ZAVRuntime::expandMacroReferenceValue(const ZAVPValuePtr& value, Pending& pending) {
    // A reference without a name is evaluated under the empty name, which the macro tables hold no
    // entry for.
    const std::string name = value->hasMacroReference() ? value->macroReference()->utf8() : std::string();
    // A name already on the stack closes a cycle: for stack [a, b] and a reference to a, the log
    // lists "{(a, b)}" and the expansion fails.
    if (std::find(pending.begin(), pending.end(), name) != pending.end()) {
        ZAVLog::error("Macro cycle detected.  Current macro reference: " + name +
                      ".  Previous macro reference: " + describeSet(pending) + ".");
        return defaultResult();
    }
    pending.push_back(name);
    auto result = evaluateMacroReferenceWithCycleDetection(name, pending);
    // Escapings apply to the macro's result, and the name is popped afterwards so sibling
    // references may use it again.
    auto escaped = ZAVValueEscapeUtil::applyEscapings(value->escapingArray().get(), result);
    pending.erase(std::find(pending.begin(), pending.end(), name));
    return escaped;
}

void ZAVRuntime::pushUnevaluatedValueToDataLayer(const ZAVPValuePtr& value, Pending& pending) {
    // A missing value or data layer makes no push.
    if (!value || !dataLayer_) return;
    auto expanded = expandMacrosForValue(value, pending);
    if (expanded == defaultResult()) return;
    auto object = ZAVTypes::valueToObject(expanded->value());
    if (!object) return;
    // A map is pushed as one update; in a list each map item is pushed separately, and other items
    // only warn. Other values are dropped without a log line.
    if (object->isMap()) {
        pushFromEvaluation(*dataLayer_, object);
    } else if (object->isList()) {
        for (const auto& item : object->items()) {
            if (item && item->isMap())
                pushFromEvaluation(*dataLayer_, item);
            else
                ZAVLog::warning("pushAfterEvaluate: value not a Map or List");
        }
    }
}

// Every scope takes a serial, but only one with an update becomes current; scopes must end in
// reverse order of creation.
ZAVRuntime::UpdateScope::UpdateScope(ZAVObjectPtr update)
    : update_(std::move(update)), previous_(tScope), serial_(++tScopes) {
    if (update_) tScope = this;
}

// For a null update tScope never changed, so restoring previous_ leaves it as it was.
ZAVRuntime::UpdateScope::~UpdateScope() {
    tScope = previous_;
}

void ZAVRuntime::pushFromEvaluation(ZAVDataLayer& layer, const ZAVObjectPtr& update) {
    // Recorded before the push because the data layer may evaluate the tags for this update at
    // once; their BudgetScope must already find it here to go on with this budget.
    if (tBudget && update) tBudget->pushed.push_back(update);
    layer.push(update);
}

void ZAVRuntime::clearFromEvaluation(ZAVDataLayer& layer, const std::string& prefix) {
    // Recorded as the {prefix: null} update the layer will announce, which takeUp matches by
    // equality.
    if (tBudget)
        tBudget->cleared.push_back(ZAVObject::map({{ZAVObject::text(prefix), ZAVObject::nullMarker()}}));
    layer.clearPersistentKeysWithPrefix(prefix);
}

void ZAVRuntime::setSupplementals(const std::vector<std::shared_ptr<ZAVPSupplemental>>& supplementals) {
    for (const auto& supplemental : supplementals) {
        // Null or unnamed supplementals are skipped, and without a data layer none is handled.
        if (!supplemental || !supplemental->hasName()) continue;
        if (supplemental->name()->utf8().rfind(kSupplementalPrefix, 0) != 0) continue;
        if (dataLayer_) ZAVExperimentMacroHelper::handleExperimentSupplemental(*dataLayer_, *supplemental);
    }
}
