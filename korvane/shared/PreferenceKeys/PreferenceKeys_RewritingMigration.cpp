#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"

namespace PreferenceKeys
{
namespace
{
using Rewriter = NumberRewriting::Rewriter;

bool hasCondition(const Rewriter& rules, int32_t type, qor::array_const_ref<char> param) noexcept
{
    for (const Rewriter::Rule& rule : rules.rules())
        for (const Rewriter::Condition& condition : rule.conditions)
            if (condition.type == type && condition.param == param)
                return true;
    return false;
}

// The single-condition rule startsWith "+" with its single replace action, or null.
Rewriter::Action* plusReplacement(Rewriter& rules) noexcept
{
    for (Rewriter::Rule& found : rules.rules()) {
        if (found.conditions.size() != 1 || found.actions.size() != 1)
            continue;
        const Rewriter::Condition& condition = found.conditions[0];
        if (condition.type == Rewriter::startsWith && condition.param == "+" &&
            found.actions[0].type == Rewriter::replace)
            return &found.actions[0];
    }
    return nullptr;
}

void addRule(Rewriter& rules, std::initializer_list<Rewriter::Condition> conditions, int32_t action,
             qor::array_const_ref<char> param)
{
    Rewriter::Rule& rule = rules.appendRule();
    for (const Rewriter::Condition& condition : conditions)
        rule.conditions.push_back(condition);
    rule.actions.push_back(Rewriter::Action{action, qor::string(param), {}});
}

// Migrates one account; true when it asks for the main rewriter to be emptied.
bool migrateAccount(qor::xml::tree& account)
{
    const bool disabled = account.attributes["disabled"].value == "1";
    qor::xml::tree& rewriting = account["rewriting"];
    Rewriter rules;
    rules.load(rewriting);
    const qor::xml::attribute_map kept = rewriting.attributes;

    // A disabled account keeps its dialling settings too: the old children go either way.
    const qor::stable_string countryCode = account.children.get("defaultCountryCode").text;
    const bool removeLeadingZero = account.children.get("removeLeadingZero").text == "1";

    for (const qor::xml::tree& replace : account.children.get("replacements").children) {
        if (!(replace.name == "replace") || !(replace.attributes.get("from").value == "+"))
            continue;
        const qor::stable_string to = replace.attributes.get("to").value;
        if (!(to == "+")) {
            if (Rewriter::Action* action = plusReplacement(rules))
                action->param.append(to.view());
            else
                addRule(rules, {{Rewriter::startsWith, qor::string("+")}}, Rewriter::replace, to.view());
        }
        break;
    }

    if (!countryCode.empty()) {
        if (removeLeadingZero && !hasCondition(rules, Rewriter::startsWith, "0"))
            addRule(rules, {{Rewriter::startsWith, qor::string("0")}, {Rewriter::longerThan, qor::string("6")}},
                    Rewriter::replace, countryCode.view());
        if (!hasCondition(rules, Rewriter::doesntStartWith, "+"))
            addRule(rules, {{Rewriter::doesntStartWith, qor::string("+")}, {Rewriter::longerThan, qor::string("6")}},
                    Rewriter::prepend, countryCode.view());
    }

    rules.save(rewriting);
    rewriting.attributes = kept;
    for (const char* old : {"replacements", "defaultCountryCode", "removeLeadingZero"})
        account.children.erase_by_name(old);
    return !disabled && !countryCode.empty();
}
} // namespace

void Settings::migrateLegacyRewriting(NumberRewriting::PersistentRewriter& mainRewriter)
{
    qor::xml::tree& accounts = accountsElement();
    bool emptyMain = false;
    for (int32_t i = 0; i < mAccounts.size(); ++i) {
        emptyMain = migrateAccount(mAccounts[i]) || emptyMain;
        const int32_t child = accountChildIndex(i);
        if (child >= 0 && !(accounts.children[child] == mAccounts[i]))
            accounts.children[child] = mAccounts[i];
    }
    if (emptyMain)
        mainRewriter.replaceRules(qor::xml::tree());
}
} // namespace PreferenceKeys
