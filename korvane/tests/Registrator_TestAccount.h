// Account elements and global preferences for the account tests: elements from key/value pairs, a key ring
// that holds just the preferences a test sets.
#pragma once

#include "Account/Account_Xml.h"
#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace Registrator::test
{
using Values = std::vector<std::pair<std::string, std::string>>;

inline qor::array_const_ref<char> ref(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// An "account" element with the id "a1" and one child per value, in order.
inline Softphone::Account::Xml element(const Values& values = {})
{
    Softphone::Account::Xml out(Softphone::Account::Type::sip);
    out.attributes["id"] = qor::stable_string::intern("a1");
    for (const auto& [key, value] : values)
        out.children.add(qor::stable_string::intern(ref(key)), qor::stable_string::intern(ref(value)));
    return out;
}

// The global preferences: text keys made on first use; the ring outlives them.
struct Globals
{
    PreferenceKeys::test::TestContainer container;
    std::deque<PreferenceKeys::Key<qor::string>> keys;

    void set(const std::string& name, const std::string& value)
    {
        if (!container.findKey(ref(name)))
            keys.emplace_back(container, ref(name), qor::string());
        container.findKey(ref(name))->setString(ref(value));
    }
    Account account(const Values& values = {}) const { return Account(element(values), container); }
};
} // namespace Registrator::test
