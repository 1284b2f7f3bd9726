/*
 * Runs a text through an ordered list of rules and converts those rules from and to XML. A query
 * cuts off the text up to the first colon, then passes one state from rule to rule: when all
 * conditions of a rule hold, its actions change the number or the result in that state, so a later
 * rule sees what an earlier one left. A matching rule ends the walk unless one of its actions lets
 * it go on. The questions about dialling out, recording and overrides run a whole rewrite and pick
 * out one field.
 */
#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include "Softphone/Softphone_Engine.h"
#include "core/qor_integer_text.h"
#include "core/qor_utf8.h"

#include <algorithm>

namespace NumberRewriting
{
namespace
{
using text_view = qor::array_const_ref<char>;

// The position gives the code: index 8, "contains", is code 9. The order must therefore follow
// ConditionType, and a new name belongs at the end of both, or the numeric codes in existing rule
// files change their meaning.
constexpr const char* conditionNames[] = {"startsWith", "doesntStartWith", "equals", "lengthEquals", "shorterThan",
                                          "longerThan", "networkType",     "ssid",   "contains",     "numeric"};
// Ordered like ActionType, by the same rule of index plus one: "continue" at index 3 is code 4,
// continueEvaluation.
constexpr const char* actionNames[] = {"replace",
                                       "prepend",
                                       "append",
                                       "continue",
                                       "callThrough",
                                       "dialOut",
                                       "recordCall",
                                       "overrideDialAction",
                                       "setHeader",
                                       "rejectCall",
                                       "forwardCall",
                                       "answerImmediately",
                                       "overrideLocationPolicy",
                                       "showAlert"};

template <size_t N>
int32_t parseType(text_view text, const char* const (&names)[N]) noexcept
{
    int32_t code = 0;
    // A number wins over the names and is not checked against the table: "12" as a condition type
    // gives 12, which `holds` answers with false. "0" is no code here and ends as 0 after the
    // search through the names.
    if (qor::parse_int32(code, text) && code != 0)
        return code;
    for (size_t i = 0; i < N; ++i)
        if (text == names[i])
            return int32_t(i + 1);
    return 0;
}

template <size_t N>
text_view typeName(int32_t type, const char* const (&names)[N]) noexcept
{
    // The lower bound is tested first, so a zero or negative code reaches neither the cast nor the
    // index.
    return type >= 1 && size_t(type) <= N ? text_view(names[type - 1]) : text_view();
}

// The rules' prefixes are a few bytes long: compared in place, without a call into the library.
bool startsWithText(text_view text, text_view prefix) noexcept
{
    // Keeps the loop below within the text. An empty prefix passes and matches every text.
    if (text.size() < prefix.size())
        return false;
    for (int32_t i = 0; i < prefix.size(); ++i)
        if (text[i] != prefix[i])
            return false;
    return true;
}

int32_t indexOf(text_view text, text_view needle) noexcept
{
    const char* at = std::search(text.data(), text.data() + text.size(), needle.data(), needle.data() + needle.size());
    // The end of the text means "not found", except for an empty needle, which is found at 0 even
    // in an empty text.
    return at == text.data() + text.size() && !needle.empty() ? -1 : int32_t(at - text.data());
}

constexpr text_view countryCodePlaceholder = "%defaultCC%";

qor::string substituted(text_view param, text_view countryCode)
{
    static constexpr text_view placeholder = countryCodePlaceholder;
    qor::string out;
    // One pass from left to right, where each branch moves `i` on by itself. With country code
    // "49", "%defaultCC%171" first skips the 11 bytes of the placeholder and then copies three,
    // giving "49171". The inserted code is not searched again.
    for (int32_t i = 0; i < param.size();) {
        if (startsWithText(text_view(param.data() + i, param.size() - i), placeholder)) {
            out.append(countryCode);
            i += placeholder.size();
        } else {
            out.push_back(param[i++]);
        }
    }
    return out;
}

bool isNumberSpace(uint32_t c) noexcept
{
    // These are code points, not bytes: 160, for one, takes two bytes in UTF-8, so the text has to
    // be decoded before it is tested here.
    return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160 || c == 5760 || c == 6158 ||
           (c >= 8192 && c <= 8202) || c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 12288;
}

// Wants at least one digit besides the allowed signs and spaces: "+49 (171) 5" passes, while "+-",
// "1a" and an empty text do not.
bool isNumeric(text_view text) noexcept
{
    static constexpr text_view allowed = "0123456789*#,+;-()/.";
    bool digit = false;
    for (int32_t i = 0; i < text.size();) {
        uint32_t c = 0;
        const int32_t length = qor::utf8::decode(c, text_view(text.data() + i, text.size() - i));
        // Besides refusing text that does not decode, this keeps the loop from standing still,
        // since a length of 0 would not move `i`.
        if (length == 0)
            return false;
        i += length;
        digit = digit || (c >= '0' && c <= '9');
        // The limit of 128 must come before the cast to char: code point 304 would otherwise be
        // cut to 48 and pass as the digit "0".
        if (!isNumberSpace(c) && !(c < 128 && std::find(allowed.begin(), allowed.end(), char(c)) != allowed.end()))
            return false;
    }
    return digit;
}

// An action element as read, or one made in code (nothing in it).
bool isEmptyElement(const qor::xml::tree& element) noexcept
{
    return element.name.empty() && element.text.empty() && element.children.empty() && element.attributes.empty();
}

// Indexed by `Result::incomingAction`, so the order must match the codes 1 to 3 that `apply` sets.
constexpr const char* incomingCallActionNames[] = {"none", "rejectCall", "forwardCall", "answerImmediately"};

// What one evaluation carries from rule to rule. `matchStart` and `matchLength` mark the bytes of
// `result.number` that a condition matched, for a later "replace"; `stop` tells the caller that a
// matching rule ended the evaluation.
struct MatchState
{
    Rewriter::Result result;
    int32_t matchStart = 0;
    int32_t matchLength = 0;
    bool stop = false;
    // Asked of the context on the first parameter that names it.
    bool countryCodeRead = false;
    qor::string defaultCountryCode;
    // The parameter of the condition or action at hand with the country code put in.
    qor::string substitutedParameter;
};

// Up to and including the first ":"; the rules never see it.
text_view prefixOf(text_view text) noexcept
{
    const int32_t colon = indexOf(text, ":");
    // "sip:123" has its colon at 3 and gives the four bytes "sip:". The view points into the
    // caller's text, which must outlive it.
    return colon < 0 ? text_view() : text_view(text.data(), colon + 1);
}

MatchState freshState(text_view text, text_view prefix)
{
    MatchState state;
    state.result.number = text_view(text.data() + prefix.size(), text.size() - prefix.size());
    return state;
}

// The parameter as the rules see it: most name no country code, and are used as they stand, uncopied.
text_view parameter(text_view param, MatchState& state, const Context& context)
{
    // A parameter shorter than the placeholder cannot contain it, which saves the search for most
    // short prefixes.
    if (param.size() < countryCodePlaceholder.size() || indexOf(param, countryCodePlaceholder) < 0)
        return param;
    if (!state.countryCodeRead) {
        state.defaultCountryCode = context.defaultCountryCode();
        state.countryCodeRead = true;
    }
    state.substitutedParameter = substituted(param, state.defaultCountryCode);
    // This view lies in the state and holds only until the next parameter with a placeholder
    // overwrites it, so a caller must be done with one parameter before asking for another.
    return state.substitutedParameter;
}

// Tests one condition against the number as rewritten so far. "startsWith", "equals" and
// "contains" also record the range they matched, and the last of them in a rule wins: on "00491",
// "startsWith" 00 followed by "contains" 9 leaves start 3 and length 1. The other types leave the
// range alone.
bool holds(const Rewriter::Condition& condition, MatchState& state, const Context& context)
{
    const text_view param = parameter(condition.param, state, context);
    const qor::string& number = state.result.number;
    int32_t limit = 0;
    switch (condition.type) {
    case Rewriter::startsWith:
        if (!startsWithText(number, param))
            return false;
        state.matchStart = 0;
        state.matchLength = param.size();
        return true;
    case Rewriter::doesntStartWith:
        // An empty parameter does not hold, whatever the number.
        return !param.empty() && !startsWithText(number, param);
    case Rewriter::equals:
        if (!(text_view(number) == param))
            return false;
        state.matchStart = 0;
        state.matchLength = param.size();
        return true;
    case Rewriter::lengthEquals:
        // For the three length tests a parameter that does not parse as a number makes the
        // condition fail, so the rule is skipped.
        return qor::parse_int32(limit, param) && number.size() == limit;
    case Rewriter::shorterThan:
        return qor::parse_int32(limit, param) && number.size() < limit;
    case Rewriter::longerThan:
        return qor::parse_int32(limit, param) && number.size() > limit;
    case Rewriter::networkType: {
        const int32_t type = context.networkType();
        // A word other than these three, the empty one included, asks for the absence of a
        // network.
        return param == "wifi" ? type == 2 : param == "cellular" ? type == 1 : param == "any" ? type != 0 : type == 0;
    }
    case Rewriter::ssid:
        return text_view::equals_nocase(param, context.ssid());
    case Rewriter::contains: {
        // Without this, an empty parameter would be found at 0 in an empty number and the
        // condition would hold.
        if (number.empty())
            return false;
        const int32_t at = indexOf(number, param);
        if (at < 0)
            return false;
        state.matchStart = at;
        state.matchLength = param.size();
        return true;
    }
    case Rewriter::numeric:
        return isNumeric(number);
    default:
        return false;
    }
}

void apply(const Rewriter::Action& action, MatchState& state, const Context& context)
{
    const text_view param = parameter(action.param, state, context);
    Rewriter::Result& result = state.result;
    switch (action.type) {
    case Rewriter::replace:
        // The length is -1 when no condition of the rule recorded a range and 0 when it matched an
        // empty parameter; the number then stays as it is. For "0049171" matched by "startsWith"
        // 00, start 0 and length 2 make `end` 2, and the parameter "+" gives "+49171".
        if (state.matchLength > 0) {
            qor::string number(text_view(result.number.data(), state.matchStart));
            number.append(param);
            const int32_t end = state.matchStart + state.matchLength;
            number.append(text_view(result.number.data() + end, result.number.size() - end));
            result.number = std::move(number);
        }
        break;
    case Rewriter::prepend: {
        qor::string number(param);
        number.append(result.number);
        result.number = std::move(number);
        break;
    }
    case Rewriter::append:
        result.number.append(param);
        break;
    case Rewriter::continueEvaluation:
        // Takes back the stop that `evaluate` set before the actions, so it works from any place
        // in the action list, and the next rule goes on with the changed number.
        state.stop = false;
        break;
    case Rewriter::callThrough:
        result.dialAction = "callThrough";
        break;
    case Rewriter::dialOut:
        result.dialOut = true;
        // Only "1" means yes; any other parameter is a decision against dialling out. `load` has
        // already turned a missing one into "1".
        result.dialOutValue = action.param == "1";
        break;
    case Rewriter::recordCall:
        result.recordCall = true;
        break;
    case Rewriter::overrideDialAction:
        // Uses the stored parameter, not `param`, so a country code placeholder stays in the text
        // as written. The same goes for the location policy and the alert.
        result.dialAction = action.param;
        if (!isEmptyElement(action.element))
            result.dialActionElement = action.element;
        break;
    case Rewriter::setHeader: {
        // Only the first colon splits: "X-A:b:c" gives the name "X-A" and the value "b:c", with
        // any space after the colon kept. Without a colon the value is empty, and a name set again
        // takes the later value.
        const int32_t colon = indexOf(param, ":");
        const text_view name = colon < 0 ? text_view(param) : text_view(param.data(), colon);
        const text_view value = colon < 0 ? text_view() : text_view(param.data() + colon + 1, param.size() - colon - 1);
        result.headers[name] = value;
        break;
    }
    case Rewriter::rejectCall:
        result.incomingAction = 1;
        // Removes the target that a "forwardCall" of an earlier, continuing rule may have left.
        result.incomingActionParam.clear();
        break;
    case Rewriter::forwardCall:
        result.incomingAction = 2;
        result.incomingActionParam = qor::string(param);
        break;
    case Rewriter::answerImmediately:
        result.incomingAction = 3;
        result.incomingActionParam.clear();
        break;
    case Rewriter::overrideLocationPolicy:
        result.locationPolicy = action.param;
        break;
    case Rewriter::showAlert:
        result.alert = action.param;
        break;
    default:
        break;
    }
}

void evaluate(const Rewriter::Rule& rule, MatchState& state, const Context& context)
{
    // Drops the range of the previous rule, so that a "replace" can only use what this rule's own
    // conditions matched.
    state.matchLength = -1;
    for (const Rewriter::Condition& condition : rule.conditions)
        if (!holds(condition, state, context)) {
            state.matchStart = 0;
            state.matchLength = 0;
            return;
        }
    // Set before the actions run, because "continue" clears it. A rule without conditions gets
    // here for every number.
    state.stop = true;
    for (const Rewriter::Action& action : rule.actions)
        apply(action, state, context);
}
} // namespace

int32_t Rewriter::parseConditionType(text_view text) noexcept
{
    return parseType(text, conditionNames);
}

int32_t Rewriter::parseActionType(text_view text) noexcept
{
    return parseType(text, actionNames);
}

text_view Rewriter::conditionTypeName(int32_t type) noexcept
{
    return typeName(type, conditionNames);
}

text_view Rewriter::actionTypeName(int32_t type) noexcept
{
    return typeName(type, actionNames);
}

Rewriter::Rule& Rewriter::appendRule()
{
    // The returned reference lies inside `mRules` and ends at the latest with the next `load`,
    // which clears the array.
    mRules.push_back(Rule());
    return mRules.back();
}

void Rewriter::load(const qor::xml::tree& element)
{
    mRules.clear();
    for (const qor::xml::tree& ruleElement : element.children) {
        if (!(ruleElement.name == "rule"))
            continue;
        Rule rule;
        // A condition of unknown type is kept with type 0, which never holds. Dropping it instead
        // would let the rule match more numbers than its file says.
        for (const qor::xml::tree& condition : ruleElement.children.get("conditions").children)
            if (condition.name == "condition")
                rule.conditions.push_back(Condition{parseConditionType(condition.attributes.get("type").value),
                                                    qor::string(condition.attributes.get("param").value)});
        for (const qor::xml::tree& actionElement : ruleElement.children.get("actions").children) {
            if (!(actionElement.name == "action"))
                continue;
            // Keeps the element beside the parsed fields, so that `save` can write back attributes
            // and children that the rules do not interpret.
            Action action{parseActionType(actionElement.attributes.get("type").value),
                          qor::string(actionElement.attributes.get("param").value), actionElement};
            // A "dialOut" that says nothing means yes. The filled-in "1" also appears in the XML
            // at the next save.
            if (action.type == dialOut && action.param.empty())
                action.param = "1";
            rule.actions.push_back(std::move(action));
        }
        mRules.push_back(std::move(rule));
    }
}

void Rewriter::save(qor::xml::tree& element) const
{
    if (element.name.empty())
        element.name = qor::stable_string::intern("rewriting");
    // Whatever else the element held besides its name is lost here; just the rules are written
    // back.
    element.children = qor::xml::trees();
    element.attributes.clear();
    element.text = qor::stable_string();
    for (const Rule& rule : mRules) {
        qor::xml::tree& ruleElement = element.children.add(qor::stable_string::intern("rule"));
        qor::xml::tree& conditions = ruleElement.children.add(qor::stable_string::intern("conditions"));
        qor::xml::tree& actions = ruleElement.children.add(qor::stable_string::intern("actions"));
        for (const Condition& condition : rule.conditions) {
            qor::xml::tree& out = conditions.children.add(qor::stable_string::intern("condition"));
            out.attributes["type"] = conditionTypeName(condition.type);
            if (!condition.param.empty())
                out.attributes["param"] = condition.param;
        }
        for (const Action& action : rule.actions) {
            const qor::xml::tree& stored = action.element;
            // The stored element serves as the base, so its further attributes survive, and type
            // and parameter are then set from the fields, which may have changed since the load.
            qor::xml::tree& out = isEmptyElement(stored) ? actions.children.add(qor::stable_string::intern("action"))
                                                         : actions.children.add(stored);
            out.attributes["type"] = actionTypeName(action.type);
            if (!action.param.empty())
                out.attributes["param"] = action.param;
        }
    }
}

// For "sip:0049171" the rules see "0049171"; if they make "+49171" of it, the result is
// "sip:+49171". When no rule matches, the text comes back unchanged with the default decisions.
Rewriter::Result Rewriter::rewrite(text_view text, const Context& context) const
{
    const text_view prefix = prefixOf(text);
    MatchState state = freshState(text, prefix);
    for (const Rule& rule : mRules) {
        evaluate(rule, state, context);
        if (state.stop)
            break;
    }
    if (!prefix.empty()) {
        qor::string number(prefix);
        number.append(state.result.number);
        state.result.number = std::move(number);
    }
    // A member of a local is not moved on return by itself; without the move the whole result
    // would be copied.
    return std::move(state.result);
}

qor::array<qor::string> Rewriter::rewriteAll(text_view text, const Context& context) const
{
    const text_view prefix = prefixOf(text);
    // The starting number, kept for the comparison after the loop.
    const text_view number(text.data() + prefix.size(), text.size() - prefix.size());
    qor::array<qor::string> out;
    MatchState state = freshState(text, prefix);
    for (const Rule& rule : mRules) {
        evaluate(rule, state, context);
        if (state.stop) {
            // A rule that stops without changing the number still adds it, and equal numbers from
            // several rules all stay in the list.
            out.push_back(std::move(state.result.number));
            state = freshState(text, prefix);
        }
    }
    // Differs only when "continue" rules changed the number since the last restart. From "5", a
    // continuing rule that prepends "0" and a stopping one that appends "9" add "059"; a
    // continuing third that prepends "1" starts from "5" again and leaves "15" for this step.
    if (!(text_view(state.result.number) == number)) {
        qor::string last(prefix);
        last.append(state.result.number);
        out.push_back(std::move(last));
    }
    return out;
}

bool Rewriter::shouldDialOut(text_view text, const Context& context, bool& value) const
{
    const Result result = rewrite(text, context);
    // Written even when the answer is false, and then true, the default of the result.
    value = result.dialOutValue;
    return result.dialOut;
}

bool Rewriter::dialActionOverride(text_view text, qor::string& action, const Context& context) const
{
    Result result = rewrite(text, context);
    // An empty action counts as none, and the caller's text is left untouched in that case.
    if (result.dialAction.empty())
        return false;
    action = std::move(result.dialAction);
    return true;
}

bool Rewriter::locationPolicyOverride(text_view text, qor::string& policy, const Context& context) const
{
    Result result = rewrite(text, context);
    if (result.locationPolicy.empty())
        return false;
    policy = std::move(result.locationPolicy);
    return true;
}

bool Rewriter::shouldRecordCall(text_view text, const Context& context) const
{
    return rewrite(text, context).recordCall;
}

bool Rewriter::hasLocationPolicyOverride() const noexcept
{
    for (const Rule& rule : mRules) {
        // Looks at the actions without testing any condition, so true means that a rule may set a
        // policy, not that it does so for a given number.
        const auto first = std::find_if(rule.actions.begin(), rule.actions.end(),
                                        [](const Action& action) { return action.type == overrideLocationPolicy; });
        if (first != rule.actions.end() && !(text_view(first->param) == "none"))
            return true;
    }
    return false;
}

int32_t Rewriter::parseIncomingCallAction(text_view name) noexcept
{
    // Starts at 1, so "none" ends at 0 in the same way as an unknown name.
    for (int32_t action = 1; action <= 3; ++action)
        if (name == incomingCallActionNames[action])
            return action;
    return 0;
}

text_view Rewriter::incomingCallActionName(int32_t action) noexcept
{
    return incomingCallActionNames[action >= 1 && action <= 3 ? action : 0];
}
} // namespace NumberRewriting

namespace Softphone
{
const NumberRewriting::Context& currentNumberRewritingContext()
{
    // Static because a reference to it is returned and must stay valid after the call.
    static const NumberRewriting::EmptyContext none;
    const Engine* engine = Engine::current();
    return engine ? engine->getNumberRewritingContext() : none;
}
} // namespace Softphone
