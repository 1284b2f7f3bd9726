#include "presence/Presence.h"
#include "presence/Presence_Internal.h"

#include <utility>

using qor::array_const_ref;
using qor::stable_string;
using qor::xml::tree;

namespace
{
using Path = Presence::ListEntry::Path;

// The elements a merge takes over; everything else of a document stays out of the tree.
bool isMergeable(const tree& element) noexcept
{
    return Presence::isList(element) || Presence::isEntry(element);
}

// The first child whose identifier matches, or -1; only lists have children to search.
int32_t childNamed(const tree& parent, array_const_ref<char> component)
{
    if (!Presence::isList(parent))
        return -1;
    for (int32_t i = 0; i < parent.children.size(); ++i)
        if (array_const_ref<char>::equals_nocase(Presence::identifier(parent.children[i]), component))
            return i;
    return -1;
}

struct IndexRow
{
    qor::string identifier;
    int32_t position = 0;
    int32_t matched = -1;
};

// The row of the identifier (ignoring case), or null; `place` gets where it would go.
IndexRow* findRow(qor::array<IndexRow>& rows, array_const_ref<char> id, int32_t& place)
{
    int32_t low = 0;
    int32_t high = rows.size();
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (array_const_ref<char>::compare_nocase(rows[middle].identifier, id) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    place = low;
    return low < rows.size() && array_const_ref<char>::equals_nocase(rows[low].identifier, id) ? &rows[low] : nullptr;
}

bool sameComponents(const Path& path, array_const_ref<char> first) noexcept
{
    return path.components.size() > 0 && array_const_ref<char>::equals_nocase(path.components[0], first);
}
} // namespace

Presence::Found Presence::findListElement(const ListEntry::Path& path) const
{
    tree* current = const_cast<tree*>(&mLists);
    Found found{current, nullptr, -1};
    for (const qor::string& component : path.components) {
        const int32_t index = childNamed(*current, component);
        if (index < 0)
            return Found{};
        found = Found{&current->children[index], current, index};
        current = found.element;
    }
    return found;
}

bool Presence::getListEntry(const ListEntry::Path& path, ListEntry& out) const
{
    const Found found = findListElement(path);
    if (!found.element || !found.parent)
        return false;
    const tree& element = *found.element;
    if (isEntry(element))
        out.type |= ListEntry::Entry;
    else if (isList(element))
        out.type |= ListEntry::List;
    else
        return false;
    out.uri = identifier(element);
    out.displayName = getDisplayName(element);
    return true;
}

qor::string Presence::subscriptionUri(const ListEntry::Path& path) const
{
    const tree* current = &mLists;
    for (const qor::string& component : path.components) {
        if (current->children.empty())
            break;
        const int32_t index = childNamed(*current, component);
        if (index < 0)
            break;
        current = &current->children[index];
        const array_const_ref<char> uri = subscriptionAttributeValue(*current);
        if (uri.size() > 0)
            return qor::string(uri);
    }
    return qor::string();
}

void Presence::setLists(const qor::string& accountId, qor::auto_ptr<tree> document)
{
    if (document) {
        if (!isResourceLists(*document))
            normalizeResourceLists(*document);
        if (!isResourceLists(*document))
            return;
        document->attributes["name"] = array_const_ref<char>(accountId);
    }
    int32_t index = -1;
    for (int32_t i = 0; i < mLists.children.size(); ++i) {
        const tree& child = mLists.children[i];
        if (isResourceLists(child) &&
            array_const_ref<char>::equals_nocase(child.attributes.get("name").value, accountId)) {
            index = i;
            break;
        }
    }
    ListEntry::Path path;
    if (document) {
        if (index >= 0) {
            mergeListElement(path, mLists.children[index], *document, false);
        } else {
            tree& account = mLists.children.add();
            makeAccountResourceLists(account, accountId);
            mergeListElement(path, account, *document, true);
        }
    } else if (index >= 0) {
        deleteListElement(path, mLists, index);
    }
}

void Presence::mergeListElement(ListEntry::Path& path, tree& stored, const tree& incoming, bool created)
{
    path.components.push_back(qor::string(identifier(stored)));
    const array_const_ref<char> storedName = getDisplayName(stored);
    const array_const_ref<char> incomingName = getDisplayName(incoming);
    const bool differs = storedName != incomingName;
    if (created) {
        if (differs)
            setDisplayNameCopy(stored, incomingName);
        notify(&Observer::listEntryCreated, path);
    } else if (differs) {
        notify(&Observer::listEntryChanging, path);
        setDisplayNameCopy(stored, getDisplayName(incoming));
        notify(&Observer::listEntryChanged, path);
    }
    if (isEntry(stored)) {
        if (created)
            addEntryPath(path);
    } else if (isList(stored)) {
        setUriCopy(stored, incoming.attributes.get("uri").value);
        qor::array<IndexRow> rows;
        for (int32_t i = incoming.children.size() - 1; i >= 0; --i) {
            const tree& child = incoming.children[i];
            const array_const_ref<char> id = identifier(child);
            if (!isMergeable(child) || id.size() == 0)
                continue;
            int32_t place = 0;
            if (IndexRow* seen = findRow(rows, id, place))
                seen->position = i;
            else
                rows.insert(place, IndexRow{qor::string(id), i, -1});
        }
        for (int32_t i = 0; i < stored.children.size();) {
            const tree& child = stored.children[i];
            if (!isMergeable(child)) {
                ++i;
                continue;
            }
            int32_t place = 0;
            IndexRow* row = findRow(rows, identifier(child), place);
            if (row && row->matched < 0 && incoming.children[row->position].name == child.name) {
                row->matched = i;
                ++i;
            } else {
                deleteListElement(path, stored, i);
            }
        }
        for (int32_t r = rows.size() - 1; r >= 0; --r) {
            const tree& source = incoming.children[rows[r].position];
            if (rows[r].matched >= 0) {
                mergeListElement(path, stored.children[rows[r].matched], source, false);
            } else {
                tree& child = stored.children.add(source.name);
                setIdentifier(child, rows[r].identifier);
                mergeListElement(path, child, source, true);
            }
        }
    }
    path.components.pop_back();
}

void Presence::deleteListElement(ListEntry::Path& path, tree& parent, int32_t index)
{
    forgetListElement(path, parent.children[index]);
    qor::auto_ptr<tree> removed = parent.children.extract(index);
    path.components.push_back(qor::string(identifier(*removed)));
    removed.reset();
    notify(&Observer::listEntryDeleted, path);
    path.components.pop_back();
}

void Presence::forgetListElement(ListEntry::Path& path, const tree& element)
{
    path.components.push_back(qor::string(identifier(element)));
    if (isEntry(element))
        removeEntryPath(path);
    else if (isList(element))
        for (const tree& child : element.children)
            forgetListElement(path, child);
    path.components.pop_back();
}

void Presence::addEntryPath(const ListEntry::Path& path)
{
    const qor::string& uri = path.components.back();
    if (auto* found = mEntries.find_entry(uri)) {
        found->value->paths.push_back(path);
    } else {
        qor::auto_ptr<EntryPresence> record(new EntryPresence);
        record->document.entity = uri;
        record->paths.push_back(path);
        EntryPresence& stored = *mEntries.set(uri, std::move(record));
        const int32_t waiting = mOtherPresences.find_index(uri);
        if (waiting < mOtherPresences.size()) {
            qor::auto_ptr<qor::pidf::presence> document = std::move(mOtherPresences.at(waiting).value);
            mOtherPresences.erase(waiting);
            stored.document.swap(*document);
            notify(&Observer::entityPresenceChanged, uri);
        }
    }
    notify(&Observer::subscriptionNeeded, path.components[0], subscriptionUri(path));
}

void Presence::removeEntryPath(const ListEntry::Path& path)
{
    const qor::string& uri = path.components.back();
    const int32_t index = mEntries.find_index(uri);
    if (index == mEntries.size())
        return;
    qor::array<ListEntry::Path>& paths = mEntries.at(index).value->paths;
    for (int32_t i = 0; i < paths.size(); ++i)
        if (paths[i] == path) {
            paths.erase(i);
            break;
        }
    const qor::string subscribed = subscriptionUri(path);
    const bool direct = array_const_ref<char>(subscribed) == array_const_ref<char>(uri);
    if (paths.empty()) {
        const qor::string account = path.components[0];
        mEntries.erase(index);
        if (direct)
            notify(&Observer::subscriptionNotNeeded, account, subscribed);
        return;
    }
    bool listedElsewhere = false;
    for (const ListEntry::Path& other : paths)
        listedElsewhere = listedElsewhere || sameComponents(other, path.components[0]);
    if (direct && !listedElsewhere)
        notify(&Observer::subscriptionNotNeeded, path.components[0], subscribed);
}
