// A dial plan: ordered rules whose conditions test a dialled text and whose actions rewrite it or attach
// decisions to it; read from and written to XML.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace NumberRewriting
{
// What a query learns about the device's situation. Asked on the engine's loop thread; the engine context owns the one
// it hands out.
class Context
{
public:
    virtual ~Context() = default;
    virtual qor::string ssid() const = 0;
    virtual qor::string defaultCountryCode() const = 0;
    // The rewriter does not read it.
    virtual int32_t recordingAllowed() const = 0;
    // 0 no network, 1 cellular, 2 Wi-Fi.
    virtual int32_t networkType() const = 0;
};

// No network, no Wi-Fi name, no country code. A context of no state, usable anywhere.
class EmptyContext final : public Context
{
public:
    qor::string ssid() const override { return {}; }
    qor::string defaultCountryCode() const override { return {}; }
    int32_t recordingAllowed() const override { return 0; }
    int32_t networkType() const override { return 0; }
};

// A dial plan: ordered rules that rewrite a dialled text or attach an action to it. Runs on the engine's loop thread;
// an account makes its own from its element for the caller, and the engine context owns the main one.
class Rewriter
{
public:
    // 1 "startsWith" ... 10 "numeric"; 0 never holds.
    enum ConditionType : int32_t
    {
        startsWith = 1,
        doesntStartWith,
        equals,
        lengthEquals,
        shorterThan,
        longerThan,
        networkType,
        ssid,
        contains,
        numeric,
    };
    // 1 "replace" ... 14 "showAlert"; 0 does nothing.
    enum ActionType : int32_t
    {
        replace = 1,
        prepend,
        append,
        continueEvaluation,
        callThrough,
        dialOut,
        recordCall,
        overrideDialAction,
        setHeader,
        rejectCall,
        forwardCall,
        answerImmediately,
        overrideLocationPolicy,
        showAlert,
    };

    // One test of a rule; part of its rule.
    struct Condition
    {
        int32_t type = 0;
        qor::string param;
    };
    // What a rule does when it matches; part of its rule.
    struct Action
    {
        int32_t type = 0;
        qor::string param;
        // The whole element as read, for attributes beyond "type" and "param"; empty for actions made in code.
        qor::xml::tree element;
    };
    // Its conditions and actions, in the plan's order; part of its plan.
    struct Rule
    {
        qor::array<Condition> conditions;
        qor::array<Action> actions;
    };

    // What a query of the plan came to. A value, returned to the caller.
    struct Result
    {
        // 0 none, 1 reject, 2 forward, 3 answer immediately.
        int32_t incomingAction = 0;
        qor::string incomingActionParam;
        qor::string number;
        bool dialOut = false;
        bool dialOutValue = true;
        bool recordCall = false;
        qor::string dialAction;
        qor::small_string_map<> headers;
        qor::xml::tree dialActionElement;
        qor::string locationPolicy;
        qor::string alert;
    };

    virtual ~Rewriter() = default;

    // Replaces the rules by the "rule" children of the element.
    void load(const qor::xml::tree& element);
    // Replaces the element's content by the rules; an element without a name becomes "rewriting".
    void save(qor::xml::tree& element) const;
    // A text "scheme:rest" keeps its prefix; the rules see and rewrite the rest.
    Result rewrite(qor::array_const_ref<char> text, const Context& context) const;
    // Every number the rules make on their own: each rule that ends an evaluation gives its number (without the
    // prefix) and the next rule starts again from the text; a number changed by "continue" rules alone comes
    // last, with the prefix.
    qor::array<qor::string> rewriteAll(qor::array_const_ref<char> text, const Context& context) const;
    // Whether a rule decided on dialling out; `value` gets the decision, true when none was made.
    bool shouldDialOut(qor::array_const_ref<char> text, const Context& context, bool& value) const;
    // True and the text when a rule set a dial action.
    bool dialActionOverride(qor::array_const_ref<char> text, qor::string& action, const Context& context) const;
    // True and the text when a rule set a location policy.
    bool locationPolicyOverride(qor::array_const_ref<char> text, qor::string& policy, const Context& context) const;
    bool shouldRecordCall(qor::array_const_ref<char> text, const Context& context) const;
    // Whether the first "overrideLocationPolicy" action of some rule names a policy other than "none".
    bool hasLocationPolicyOverride() const noexcept;
    // An empty rule at the end, for the caller to fill.
    Rule& appendRule();
    const qor::array<Rule>& rules() const noexcept { return mRules; }
    qor::array<Rule>& rules() noexcept { return mRules; }

    // A whole non-zero decimal is the code itself; otherwise the name's code, or 0.
    static int32_t parseConditionType(qor::array_const_ref<char> text) noexcept;
    static int32_t parseActionType(qor::array_const_ref<char> text) noexcept;
    // Empty outside the tables.
    static qor::array_const_ref<char> conditionTypeName(int32_t type) noexcept;
    static qor::array_const_ref<char> actionTypeName(int32_t type) noexcept;
    // "rejectCall" 1, "forwardCall" 2, "answerImmediately" 3, anything else 0 ("none").
    static int32_t parseIncomingCallAction(qor::array_const_ref<char> name) noexcept;
    static qor::array_const_ref<char> incomingCallActionName(int32_t action) noexcept;

private:
    qor::array<Rule> mRules;
};
} // namespace NumberRewriting

namespace Softphone
{
// The living engine's rewriting context; without an engine one that knows nothing, made on first use.
const NumberRewriting::Context& currentNumberRewritingContext();
} // namespace Softphone
