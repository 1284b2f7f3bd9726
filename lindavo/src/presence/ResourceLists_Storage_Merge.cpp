#include "presence/Presence_Internal.h"
#include "presence/ResourceLists_Storage.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "text/qor_uri.h"

using qor::array_const_ref;
using qor::xml::tree;

namespace ResourceLists
{
namespace
{
using view = array_const_ref<char>;

bool merged(const tree& element) noexcept
{
    return Presence::isEntry(element) || Presence::isList(element) || named(element, "external");
}

// Cuts the selector back to the length it had when the scope began.
class SelectorScope
{
public:
    explicit SelectorScope(qor::string& selector) noexcept : mSelector(selector), mLength(selector.size()) {}
    SelectorScope(const SelectorScope&) = delete;
    SelectorScope& operator=(const SelectorScope&) = delete;
    ~SelectorScope() { mSelector.resize(mLength); }

private:
    qor::string& mSelector;
    int32_t mLength;
};

void appendNameStep(qor::string& selector, const tree& element)
{
    selector.append("/");
    qor::uri::append_encoded(selector, element.name);
}

void appendPredicate(qor::string& selector, const tree& element, view attribute)
{
    appendNameStep(selector, element);
    selector.append("%5b@").append(attribute).append("=%22");
    Storage::appendSelectorValue(selector, element.attributes.get(attribute).value);
    selector.append("%22%5d");
}
} // namespace

void Storage::appendSelectorValue(qor::string& selector, view value)
{
    qor::string escaped;
    for (char c : value) {
        if (c == '&')
            escaped.append("&amp;");
        else if (c == '"')
            escaped.append("&quot;");
        else if (c == '<')
            escaped.append("&lt;");
        else
            escaped.push_back(c);
    }
    qor::uri::append_encoded(selector, escaped);
}

void Storage::appendResourceListsStep(qor::string& selector, const tree& element)
{
    if (named(element, "list"))
        appendPredicate(selector, element, "name");
    else if (named(element, "entry"))
        appendPredicate(selector, element, "uri");
    else if (named(element, "external"))
        appendPredicate(selector, element, "anchor");
    else if (named(element, "display-name"))
        appendNameStep(selector, element), selector.append("%5b1%5d");
    else
        appendNameStep(selector, element);
}

void Storage::appendPresenceRulesStep(qor::string& selector, const tree& element)
{
    if (named(element, "cp:rule") || named(element, "cp:one") || named(element, "cp:except"))
        appendPredicate(selector, element, "id");
    else
        appendNameStep(selector, element);
}

void Storage::appendPositionalStep(qor::string& selector, int32_t position)
{
    selector.append("/*%5b");
    qor::append_decimal(selector, position);
    selector.append("%5d");
}

void Storage::renameServerList(qor::string& selector, qor::xml::tree& list, int32_t index, const qor::string& fresh,
                               qor::array_const_ref<char> operation, qor::array_const_ref<char> text)
{
    Presence::setIdentifier(list, fresh);
    SelectorScope scope(selector);
    appendPositionalStep(selector, index + 1);
    selector.append("/@name");
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, operation, text);
        log.attribute("Node Selector", decodedSelector(selector)).attribute("New List Name", fresh);
    }
    putResourceListsAttribute(selector, fresh);
}

qor::string Storage::decodedSelector(view selector)
{
    qor::string decoded;
    qor::uri::append_decoded(decoded, selector);
    return decoded;
}

void Storage::mergeInListFromXcapStorage(qor::string& selector, tree& local, tree& xcap)
{
    mergeInDisplayNameFromXcapStorage(selector, local, xcap);

    MergeMap map;
    for (tree& child : local.children)
        if (merged(child))
            map[Presence::identifier(child)].local = &child;
    for (tree& child : xcap.children)
        if (merged(child) && !Presence::identifier(child).empty())
            map[Presence::identifier(child)].xcap = &child;

    // Server lists without a usable name get a fresh one, there and here, first come first named.
    for (int32_t i = 0; i < xcap.children.size(); ++i) {
        tree& list = xcap.children[i];
        if (!Presence::isList(list))
            continue;
        const view key = Presence::identifier(list);
        MergeMap::entry* const found = key.empty() ? nullptr : map.find_entry(key);
        MergeSides* const sides = found ? &found->value : nullptr;
        if (!key.empty() && !(sides && sides->local && sides->local->name != list.name))
            continue;
        if (sides && sides->xcap == &list)
            sides->xcap = nullptr;
        qor::string fresh = Presence::uniqueListName(map);
        renameServerList(selector, list, i, fresh, "ResourceLists::Storage::mergeInListFromXcapStorage",
                         "Fixing nameless or incompatible list entry in XCAP storage.");
        map[std::move(fresh)].xcap = &list;
    }

    // Local lists that clash with a server entry or external are renamed, in document order; the names given
    // here are taken for the lists after them.
    qor::array_map<qor::string, bool, qor::nocase_comparator> taken;
    for (tree& child : local.children) {
        if (!Presence::isList(child))
            continue;
        MergeSides& sides = map[Presence::identifier(child)];
        if (sides.local != &child || !sides.xcap || sides.xcap->name == child.name)
            continue;
        if (taken.empty())
            for (const MergeMap::entry& item : map)
                taken.set(item.key, true);
        sides.freshName = Presence::uniqueListName(taken);
        taken.set(sides.freshName, true);
    }

    for (MergeMap::entry& item : map) {
        MergeSides& sides = item.value;
        if (sides.local && sides.xcap) {
            tree& mine = *sides.local;
            if (mine.name == sides.xcap->name) {
                if (named(mine, "external"))
                    continue;
                // Keys match ignoring case, the server's selectors do not: its node is named as it spells it.
                SelectorScope scope(selector);
                appendResourceListsStep(selector, *sides.xcap);
                if (Presence::isList(mine))
                    mergeInListFromXcapStorage(selector, mine, *sides.xcap);
                else
                    mergeInDisplayNameFromXcapStorage(selector, mine, *sides.xcap);
            } else if (Presence::isList(mine)) {
                if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
                    beginEntry(log, mConfig->accountId, "ResourceLists::Storage::mergeInListFromXcapStorage",
                               "Fixing incompatible local list.");
                    log.attribute("Current List Name", item.key).attribute("New List Name", sides.freshName);
                }
                Presence::setIdentifier(mine, sides.freshName);
                SelectorScope scope(selector);
                appendResourceListsStep(selector, mine);
                if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
                    beginEntry(log, mConfig->accountId, "ResourceLists::Storage::mergeInListFromXcapStorage",
                               "Copying entry to XCAP storage.");
                    log.attribute("Node Selector", decodedSelector(selector))
                        .attribute("Entry", mine.to_pretty_string(2, 0, true));
                }
                putResourceListsElement(selector, mine);
            }
        } else if (sides.local) {
            SelectorScope scope(selector);
            appendResourceListsStep(selector, *sides.local);
            if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
                beginEntry(log, mConfig->accountId, "ResourceLists::Storage::mergeInListFromXcapStorage",
                           "Copying entry to XCAP storage.");
                log.attribute("Node Selector", decodedSelector(selector))
                    .attribute("Entry", sides.local->to_pretty_string(2, 0, true));
            }
            putResourceListsElement(selector, *sides.local);
        } else if (sides.xcap) {
            copyInEntryFromXcapStorage(selector, local, *sides.xcap);
        }
    }
}

void Storage::mergeInDisplayNameFromXcapStorage(qor::string& selector, tree& local, tree& xcap)
{
    const bool localHas = hasDisplayName(local);
    const bool xcapHas = hasDisplayName(xcap);
    if (!localHas && !xcapHas)
        return;
    if (!localHas)
        return Presence::setDisplayName(local, xcap.children[0].text);
    if (xcapHas) {
        const view mine = local.children[0].text;
        const view theirs = xcap.children[0].text;
        if (mine == theirs)
            return;
        qor::string combined(mine);
        combined.append(" (").append(theirs).append(")");
        Presence::setDisplayName(local, std::move(combined));
        if (!hasDisplayName(local))
            return;
    }
    SelectorScope scope(selector);
    appendResourceListsStep(selector, local.children[0]);
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, "ResourceLists::Storage::mergeInDisplayNameFromXcapStorage",
                   "Copying entry to XCAP storage.");
        log.attribute("Node Selector", decodedSelector(selector))
            .attribute("Entry", local.children[0].to_pretty_string(2, 0, true));
    }
    putResourceListsElement(selector, local.children[0]);
}

void Storage::copyInEntryFromXcapStorage(qor::string& selector, tree& localParent, tree& xcap)
{
    SelectorScope scope(selector);
    appendResourceListsStep(selector, xcap);
    if (Presence::isList(xcap))
        sanitizeListFromXcapStorage(selector, xcap);
    tree& copied = localParent.children.add(std::move(xcap));
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, "ResourceLists::Storage::copyInEntryFromXcapStorage",
                   "Copying entry to local storage (after sanitization).");
        log.attribute("Node Selector", decodedSelector(selector))
            .attribute("Entry", copied.to_pretty_string(2, 0, true));
    }
}

void Storage::sanitizeListFromXcapStorage(qor::string& selector, tree& list)
{
    for (int32_t i = list.children.size() - 1; i >= 0; --i) {
        tree& child = list.children[i];
        bool keep = false;
        if (Presence::isEntry(child) || named(child, "external")) {
            keep = !Presence::identifier(child).empty();
        } else if (isDisplayName(child)) {
            keep = i == 0;
        } else if (Presence::isList(child)) {
            keep = true;
            if (Presence::identifier(child).empty()) {
                renameServerList(selector, child, i, Presence::uniqueListName(list),
                                 "ResourceLists::Storage::sanitizeListFromXcapStorage",
                                 "Fixing nameless list entry in XCAP storage.");
            }
            SelectorScope scope(selector);
            appendResourceListsStep(selector, child);
            sanitizeListFromXcapStorage(selector, child);
        }
        if (!keep)
            list.children.extract(i);
    }
}
} // namespace ResourceLists
