#include "Blf/Blf_AccountUris.h"

#include "Account/Registrator_Account.h"

#include <algorithm>

namespace Softphone::Blf
{
qor::array<qor::string> accountUris(const Registrator::Account& account)
{
    static const qor::stable_string blfKey = qor::stable_string::intern("blf");
    static const qor::stable_string uriKey = qor::stable_string::intern("uri");
    qor::array<qor::string> out;
    for (const qor::xml::tree& entry : account.element.children.get(blfKey).children) {
        const qor::stable_string& uri = entry.children.get(uriKey).text;
        if (!uri.empty())
            out.push_back(qor::string(uri));
    }
    return out;
}

bool accountUrisDiffer(const Registrator::Account& a, const Registrator::Account& b)
{
    qor::array<qor::string> first = accountUris(a);
    qor::array<qor::string> second = accountUris(b);
    if (first.size() != second.size())
        return true;
    auto byBytes = [](const qor::string& x, const qor::string& y) {
        const qor::array_const_ref<char> left = x;
        const qor::array_const_ref<char> right = y;
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    };
    std::sort(first.begin(), first.end(), byBytes);
    std::sort(second.begin(), second.end(), byBytes);
    for (int32_t i = 0; i < first.size(); ++i)
        if (!(first[i] == second[i]))
            return true;
    return false;
}
void addSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> type, qor::array_const_ref<char> id,
               qor::xml::tree& blf)
{
    qor::xml::tree* entry = nullptr;
    for (qor::xml::tree& candidate : blf.children) {
        if (candidate.name.view() != qor::array_const_ref<char>("entry"))
            continue;
        if (candidate["uri"].text.view() == uri) {
            entry = &candidate;
            break;
        }
    }
    if (!entry)
        entry = &blf.children.add(qor::stable_string::intern("entry"));
    if (entry->children.empty())
        entry->children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
    qor::xml::tree& source = (*entry)["sources"].children.add(qor::stable_string::intern("source"));
    source.attributes["type"] = qor::stable_string::intern(type);
    if (!id.empty())
        source.attributes["id"] = qor::stable_string::intern(id);
}
} // namespace Softphone::Blf
