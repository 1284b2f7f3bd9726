/*
 * Turns an account's presence rules into decisions about its watchers, and builds rule elements
 * for a ruleset. processPresenceRules keeps the document, lets decidePass collect one decision per
 * identity in two passes, and applies the result to the watcher records. The remaining functions
 * read single parts of a rule or append elements in the shape and with the prefixes the readers
 * expect.
 */
#include "presence/Presence.h"
#include "presence/Presence_Internal.h"

#include <utility>

using qor::array_const_ref;
using qor::stable_string;
using qor::xml::tree;

namespace
{
using Decisions = qor::array_map<qor::string, int32_t, qor::nocase_comparator>;

// A missing child comes back as an element with an empty name, so lookups can be chained and
// checked once at the end.
const tree& firstChild(const tree& element, array_const_ref<char> name)
{
    return element.children.get(name);
}

void decide(Decisions& decisions, array_const_ref<char> id, int32_t state)
{
    // A later decision for the same identity, ignoring case, replaces the earlier one; the order
    // of the passes relies on this.
    if (id.size() > 0)
        decisions.set(id, state);
}

// One pass over the usable rules. Blocking: the "cp:one" identities of refusing rules and the exceptions of
// allowing "cp:many"; otherwise the reverse. The allowing pass runs last, so allowing wins.
void decidePass(const tree& ruleset, Decisions& decisions, bool blocking)
{
    for (const tree& rule : ruleset.children) {
        if (!named(rule, "cp:rule"))
            continue;
        int32_t value = 0;
        // A rule without a known handling decides nothing. The result has to be tested, as 0 is
        // also the value of "block".
        if (!Presence::parseSubHandling(firstChild(firstChild(rule, "cp:actions"), "pr:sub-handling"), value))
            continue;
        const tree& identity = Presence::identityOf(Presence::conditionsOf(rule));
        if (identity.name.empty())
            continue;
        // "block" and "polite-block" refuse, "allow" allows, and "confirm" (10) is neither, so
        // such a rule leaves its identities undecided.
        const bool refusing = value == 0 || value == 20;
        const bool allowing = value == 30;
        const int32_t state = blocking ? Presence::Watcher::Blocked : Presence::Watcher::Allowed;
        for (const tree& child : identity.children) {
            if (named(child, "cp:one") && (blocking ? refusing : allowing)) {
                decide(decisions, child.attributes.get("id").value, state);
            } else if (Presence::isMany(child) && (blocking ? allowing : refusing)) {
                // An exception gets the opposite of its rule: "allow" for many except bob marks
                // bob Blocked in the first pass. If another rule allows bob by "cp:one", the
                // second pass turns that into Allowed.
                for (const tree& exception : child.children)
                    if (Presence::isExcept(exception))
                        decide(decisions, exception.attributes.get("id").value, state);
            }
        }
    }
}

// The first child of the name whose attribute has exactly the value, appended when there is none.
tree& childWithAttribute(tree& parent, array_const_ref<char> name, array_const_ref<char> attribute,
                         array_const_ref<char> value)
{
    if (tree* found = parent.children.find_with_attribute(name, attribute, value))
        return *found;
    tree& child = parent.children.add(stable_string::intern(name));
    child.attributes[attribute] = value;
    return child;
}

// The children have fixed places: conditions 0, actions 1, transformations 2. makeAllowRule
// reaches the last by index. The conditions start empty, so decidePass skips the rule until an
// identity is added.
tree& appendRule(tree& ruleset, array_const_ref<char> prefix, array_const_ref<char> handling)
{
    const qor::string id = Presence::uniqueRuleId(prefix, ruleset);
    tree& rule = ruleset.children.add(stable_string::intern("cp:rule"));
    rule.attributes["id"] = array_const_ref<char>(id);
    rule.children.add(stable_string::intern("cp:conditions"));
    rule.children.add(stable_string::intern("cp:actions"))
        .children.add(stable_string::intern("pr:sub-handling"), stable_string(handling));
    rule.children.add(stable_string::intern("cp:transformations"));
    return rule;
}
} // namespace

// A null document or one that is no ruleset leaves the former rules and all watcher states
// untouched.
void Presence::processPresenceRules(const qor::string& accountId, qor::auto_ptr<tree> document)
{
    if (!document)
        return;
    if (!named(*document, "cp:ruleset"))
        normalizePresenceRules(*document);
    if (!named(*document, "cp:ruleset"))
        return;
    AccountWatchers& account = accountWatchers(accountId);
    account.rules = std::move(document);
    Decisions decisions;
    // The blocking pass must come first; swapped, a block would override an explicit allow.
    decidePass(*account.rules, decisions, true);
    decidePass(*account.rules, decisions, false);
    bool changed = false;
    for (int32_t i = decisions.size() - 1; i >= 0; --i) {
        Watcher& record = watcher(account, decisions.at(i).key);
        const int32_t decision = decisions.at(i).value;
        if (record.state == decision)
            continue;
        // Only a Pending or Revoked record takes the decision at once; any other state that
        // differs goes to Pending first. An Allowed watcher that the rules now block becomes
        // Pending here, and Blocked if a further document still blocks it.
        record.state =
            record.state == Watcher::Pending || record.state == Watcher::Revoked ? decision : Watcher::Pending;
        changed = true;
    }
    // One notification covers the whole document, however many watchers changed, and none is sent
    // when no state did.
    if (changed)
        notify(&Observer::watchersChanged, accountId);
}

// The text must match exactly, including case: "Allow" is not known. On false, out keeps its
// value.
bool Presence::parseSubHandling(const tree& element, int32_t& out)
{
    static const struct
    {
        const char* text;
        int32_t value;
    } values[] = {{"block", 0}, {"confirm", 10}, {"polite-block", 20}, {"allow", 30}};
    for (const auto& value : values)
        if (array_const_ref<char>(element.text) == array_const_ref<char>(value.text)) {
            out = value.value;
            return true;
        }
    return false;
}

const tree& Presence::conditionsOf(const tree& rule)
{
    return firstChild(rule, "cp:conditions");
}

const tree& Presence::identityOf(const tree& conditions)
{
    return firstChild(conditions, "cp:identity");
}

bool Presence::isMany(const tree& element) noexcept
{
    return named(element, "cp:many");
}

bool Presence::isExcept(const tree& element) noexcept
{
    return named(element, "cp:except");
}

// Documents may bind the namespaces to other prefixes; the readers compare literal names such as
// "cp:rule", so the prefixes are brought into line first.
void Presence::normalizePresenceRules(tree& element)
{
    element.normalize_namespaces(PresenceNamespaces::presenceRules());
}

void Presence::makeRuleset(tree& element)
{
    element.name = stable_string::intern("cp:ruleset");
    setRulesetNamespaces(element);
}

// Binds the prefixes that the elements built here use; without the declarations the written
// document would not be namespace well-formed.
void Presence::setRulesetNamespaces(tree& element)
{
    element.attributes["xmlns:cp"] = array_const_ref<char>("urn:ietf:params:xml:ns:common-policy");
    element.attributes["xmlns:pr"] = array_const_ref<char>("urn:ietf:params:xml:ns:pres-rules");
    element.attributes["xmlns:ocp"] = array_const_ref<char>("urn:oma:xml:xdm:common-policy");
}

qor::string Presence::uniqueRuleId(array_const_ref<char> prefix, const tree& ruleset)
{
    return firstFreeName(prefix, [&](array_const_ref<char> id) { return ruleIdIsFree(ruleset, id); });
}

// Ids that differ only in case count as taken, although ruleWithId looks for the exact text.
bool Presence::ruleIdIsFree(const tree& ruleset, array_const_ref<char> id)
{
    for (const tree& rule : ruleset.children)
        if (named(rule, "cp:rule") && array_const_ref<char>::equals_nocase(rule.attributes.get("id").value, id))
            return false;
    return true;
}

tree& Presence::makeAllowRule(tree& ruleset)
{
    tree& rule = appendRule(ruleset, "tessaron_allow_rule_", "allow");
    // Index 2 is the "cp:transformations" element that appendRule adds last.
    rule.children[2].children.add(stable_string::intern("pr:provide-all-attributes"));
    return rule;
}

tree& Presence::makeBlockRule(tree& ruleset)
{
    return appendRule(ruleset, "tessaron_block_rule_", "polite-block");
}

// A rule that has to be added here carries nothing but its id, unlike those from appendRule, so
// the caller fills in conditions and actions.
tree& Presence::ruleWithId(tree& ruleset, array_const_ref<char> id)
{
    return childWithAttribute(ruleset, "cp:rule", "id", id);
}

tree& Presence::ocpEntry(tree& element, array_const_ref<char> anchor)
{
    return childWithAttribute(element, "ocp:entry", "anc", anchor);
}
