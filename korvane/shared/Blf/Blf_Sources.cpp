#include "Blf/Blf_Sources.h"

#include "Account/Registrator_Account.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include <algorithm>

namespace Softphone::BlfSources
{
namespace
{
using text = qor::array_const_ref<char>;

const text entryName("entry");
const text uriName("uri");
const text sourcesName("sources");
const text extProv("extProv");
const text broadsoftXsi("broadsoft xsi");

bool isEntry(const qor::xml::tree& child) noexcept
{
    return child.name.view() == entryName;
}

text uriOf(const qor::xml::tree& entry) noexcept
{
    return entry.children.get(uriName).text.view();
}

bool matches(const qor::xml::tree& source, text type, text id) noexcept
{
    if (source.attributes.get("type").value.view() != type)
        return false;
    const int32_t at = source.attributes.find_index("id");
    return at == source.attributes.size() || source.attributes.get("id").value.view() == id;
}

bool entryHasSource(const qor::xml::tree& entry, text type, text id) noexcept
{
    for (const qor::xml::tree& source : entry.children.get(sourcesName).children)
        if (matches(source, type, id))
            return true;
    return false;
}

// A copy of the account with the "blf" element merged in, stored in its place.
void storeBlf(PreferenceKeys::Settings& settings, const qor::xml::tree& account, const qor::xml::tree& blf)
{
    qor::xml::tree changed = account;
    Mergeable::mergeTree(changed, blf, Mergeable::Source::system(), Mergeable::Filter::AllAllowed());
    settings.addOrReplaceAccount(changed);
}

// The edit of a copy of the account's "blf" element (an empty "blf" when it has none); the edit answers whether it
// changed anything, and only then is the copy stored.
template <typename Edit>
void editAccountBlf(PreferenceKeys::Settings& settings, const qor::xml::tree& account, Edit&& edit)
{
    qor::xml::tree blf = account.children.get("blf");
    if (blf.name.empty())
        blf.name = qor::stable_string::intern("blf");
    if (edit(blf))
        storeBlf(settings, account, blf);
}
} // namespace

qor::xml::tree& entryFor(text uri, qor::xml::tree& blf)
{
    for (qor::xml::tree& entry : blf.children) {
        if (!isEntry(entry))
            continue;
        if (entry["uri"].text.view() == uri)
            return entry;
    }
    return blf.children.add(qor::stable_string::intern(entryName));
}

void addSource(text uri, text type, text id, qor::xml::tree& blf)
{
    qor::xml::tree& entry = entryFor(uri, blf);
    if (entry.children.empty())
        entry.children.add(qor::stable_string::intern(uriName), qor::stable_string::intern(uri));
    qor::xml::tree& source = entry[sourcesName].children.add(qor::stable_string::intern("source"));
    source.attributes["type"] = qor::stable_string::intern(type);
    if (!id.empty())
        source.attributes["id"] = qor::stable_string::intern(id);
}

bool hasSource(text uri, text type, text id, const qor::xml::tree& blf)
{
    return indexOfSource(uri, type, id, blf) < blf.children.size();
}

int32_t indexOfSource(text uri, text type, text id, const qor::xml::tree& blf)
{
    const int32_t count = blf.children.size();
    for (int32_t i = 0; i < count; ++i) {
        const qor::xml::tree& entry = blf.children[i];
        if (isEntry(entry) && uriOf(entry) == uri && entryHasSource(entry, type, id))
            return i;
    }
    return count;
}

void removeSource(text uri, text type, text id, qor::xml::tree& blf)
{
    const int32_t index = indexOfSource(uri, type, id, blf);
    if (index == blf.children.size())
        return;
    qor::xml::tree& sources = blf.children[index][sourcesName];
    for (int32_t i = sources.children.size() - 1; i >= 0; --i)
        if (matches(sources.children[i], type, id))
            sources.children.extract(i);
    if (sources.children.empty())
        blf.children.extract(index);
}

qor::array<qor::string> monitoredUris(const Registrator::Account& account)
{
    qor::array<qor::string> out;
    for (const qor::xml::tree& entry : account.element.children.get("blf").children) {
        const text uri = uriOf(entry);
        if (isEntry(entry) && !uri.empty())
            out.push_back(qor::string(uri));
    }
    return out;
}

bool urisDiffer(const Registrator::Account& a, const Registrator::Account& b)
{
    qor::array<qor::string> first = monitoredUris(a);
    qor::array<qor::string> second = monitoredUris(b);
    if (first.size() != second.size())
        return true;
    auto byBytes = [](const qor::string& x, const qor::string& y) {
        const text left = x;
        const text right = y;
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    };
    std::sort(first.begin(), first.end(), byBytes);
    std::sort(second.begin(), second.end(), byBytes);
    for (int32_t i = 0; i < first.size(); ++i)
        if (!(first[i] == second[i]))
            return true;
    return false;
}

void assignSource(PreferenceKeys::Settings& settings, text uri, text type, text id, text accountId)
{
    // A target that names no account would only have the others lose the source.
    if (uri.empty() || !settings.findAccount(accountId))
        return;
    for (int32_t index = 0; index < settings.getAccountCount(); ++index) {
        const qor::xml::tree* account = settings.getAccount(index);
        if (!account)
            continue;
        if (account->attributes.get("id").value.view() != accountId) {
            editAccountBlf(settings, *account, [&](qor::xml::tree& blf) {
                if (blf.children.empty() || !hasSource(uri, type, id, blf))
                    return false;
                removeSource(uri, type, id, blf);
                return true;
            });
            continue;
        }
        // The accounts after one that has the source already keep theirs.
        if (hasSource(uri, type, id, account->children.get("blf")))
            return;
        editAccountBlf(settings, *account, [&](qor::xml::tree& blf) {
            addSource(uri, type, id, blf);
            return true;
        });
    }
}

void removeSourceFromAccount(PreferenceKeys::Settings& settings, text uri, text type, text id, text accountId)
{
    const qor::xml::tree* account = settings.findAccount(accountId);
    if (!account || uri.empty())
        return;
    editAccountBlf(settings, *account, [&](qor::xml::tree& blf) {
        if (blf.children.empty() || !hasSource(uri, type, id, blf))
            return false;
        removeSource(uri, type, id, blf);
        return true;
    });
}

bool syncProvisionedUris(const qor::xml::tree& list, qor::xml::tree& blf)
{
    if (blf.name.empty() && blf.children.empty())
        blf.name = qor::stable_string::intern("blf");
    else
        blf.attributes.clear();
    bool changed = false;
    for (const qor::xml::tree& child : list.children) {
        if (child.name.view() != uriName || hasSource(child.text.view(), extProv, {}, blf))
            continue;
        addSource(child.text.view(), extProv, {}, blf);
        changed = true;
    }
    for (int32_t i = blf.children.size() - 1; i >= 0; --i) {
        // Read by value: the removal below may delete the entry that holds it.
        const qor::string uri(uriOf(blf.children[i]));
        if (!hasSource(uri, extProv, {}, blf))
            continue;
        bool listed = false;
        for (const qor::xml::tree& child : list.children)
            listed = listed || child.text.view() == text(uri);
        if (listed)
            continue;
        removeSource(uri, extProv, {}, blf);
        changed = true;
    }
    return changed;
}

qor::optional<qor::string> findAccountForUri(PreferenceKeys::Settings& settings, text uri)
{
    if (uri.empty())
        return {};
    for (int32_t index = 0; index < settings.getAccountCount(); ++index) {
        const qor::xml::tree* account = settings.getAccount(index);
        if (!account)
            continue;
        for (const qor::xml::tree& entry : account->children.get("blf").children)
            if (isEntry(entry) && uriOf(entry) == uri)
                return qor::string(account->attributes.get("id").value);
    }
    return {};
}

bool isProvisionedUri(PreferenceKeys::Settings& settings, text uri)
{
    for (int32_t index = 0; index < settings.getAccountCount(); ++index) {
        const qor::xml::tree* account = settings.getAccount(index);
        if (!account)
            continue;
        const qor::xml::tree& blf = account->children.get("blf");
        if (hasSource(uri, extProv, {}, blf) || hasSource(uri, broadsoftXsi, {}, blf))
            return true;
    }
    return false;
}

void migrateLegacy(PreferenceKeys::Settings& settings, const WatchingSources& watchingSources)
{
    for (int32_t index = 0; index < settings.getAccountCount(); ++index) {
        const qor::xml::tree* account = settings.getAccount(index);
        // Passed over, not ended at: the record of the pass is kept afterwards, and a later account left in the
        // older form would never be converted.
        if (!account || account->children.get("blf").children.empty())
            continue;
        const qor::string id(account->attributes.get("id").value);
        const qor::xml::tree& old = account->children.get("blf");
        const text source = old.attributes.get("source").value.view();
        // The older form named only a provisioned list's source; the address book tells who else watched a URI.
        const bool provisioned = source == extProv || source == broadsoftXsi;
        qor::xml::tree converted(qor::stable_string::intern("blf"));
        for (const qor::xml::tree& child : old.children) {
            if (child.name.view() != uriName || child.text.empty())
                continue;
            if (provisioned)
                addSource(child.text.view(), source, {}, converted);
            watchingSources(id, child.text.view(), converted);
        }
        if (!converted.children.empty())
            storeBlf(settings, *account, converted);
    }
}
} // namespace Softphone::BlfSources
