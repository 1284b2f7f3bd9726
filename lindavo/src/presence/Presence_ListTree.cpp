/*
 * Merges a resource-lists document into the stored tree below mLists and tells the observers what
 * changed. setLists finds the account's element, and mergeListElement then walks the stored and
 * the incoming tree together, deleting, updating and adding children. Each level passes down a
 * path of identifiers, starting with the account, and the subscription URI inherited from the
 * elements above. Entries created or removed on the way go through addEntryPath and
 * removeEntryPath, which keep mEntries in step with the tree: one record per URI, holding the
 * paths where it is listed. Callbacks run in the middle of the merge, so the order of change and
 * notification matters throughout.
 */
#include "presence/Presence.h"
#include "presence/Presence_Internal.h"

#include <algorithm>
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
    // Case is ignored and the first match wins, so a later sibling with an equal identifier cannot
    // be reached by path.
    for (int32_t i = 0; i < parent.children.size(); ++i)
        if (array_const_ref<char>::equals_nocase(Presence::identifier(parent.children[i]), component))
            return i;
    return -1;
}

// The incoming display name goes over as its own text, shared rather than interned once more.
void takeDisplayName(tree& stored, const tree& incoming)
{
    // A display name counts only as the very first child; without one the identifier stands in for
    // it.
    if (!incoming.children.empty() && named(incoming.children[0], "display-name"))
        Presence::setDisplayName(stored, incoming.children[0].text);
    else
        Presence::setDisplayNameCopy(stored, Presence::identifier(incoming));
}

// The identifier is the incoming element's own attribute text, which lives as long as the element.
struct IndexRow
{
    array_const_ref<char> identifier;
    // Index in the incoming element's children, still valid after the rows are sorted.
    int32_t position = 0;
    // Index of the stored child this row was paired with; -1 means none yet, and after pairing it
    // marks a child to create.
    int32_t matched = -1;
};

// The row of the identifier (ignoring case), or null.
IndexRow* findRow(qor::array<IndexRow>& rows, array_const_ref<char> id)
{
    // Lower-bound search, so the rows must be sorted as indexChildren leaves them. With rows a, c,
    // e and id "d": middle 1 is "c", low becomes 2; middle 2 is "e", high becomes 2; row 2 is not
    // equal, so the result is null.
    int32_t low = 0;
    int32_t high = rows.size();
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (array_const_ref<char>::compare_nocase(rows[middle].identifier, id) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low < rows.size() && array_const_ref<char>::equals_nocase(rows[low].identifier, id) ? &rows[low] : nullptr;
}

// The mergeable children with an identifier, sorted by it ignoring case; of equal ones the first in document
// order stays.
qor::array<IndexRow> indexChildren(const tree& incoming)
{
    qor::array<IndexRow> rows;
    rows.reserve(incoming.children.size());
    for (int32_t i = 0; i < incoming.children.size(); ++i) {
        const tree& child = incoming.children[i];
        const array_const_ref<char> id = Presence::identifier(child);
        if (isMergeable(child) && id.size() > 0)
            rows.push_back(IndexRow{id, i, -1});
    }
    // The sort has to be stable: the pass below keeps the first of equal identifiers, and only
    // then is that the first in the document.
    std::stable_sort(rows.begin(), rows.end(), [](const IndexRow& a, const IndexRow& b) {
        return array_const_ref<char>::compare_nocase(a.identifier, b.identifier) < 0;
    });
    // Duplicates are squeezed out in place. "Bob", "amy", "BOB" sort to amy, Bob, BOB; BOB equals
    // the last kept row and is dropped, leaving two rows.
    int32_t kept = 0;
    for (int32_t i = 0; i < rows.size(); ++i)
        if (kept == 0 || !array_const_ref<char>::equals_nocase(rows[kept - 1].identifier, rows[i].identifier))
            rows[kept++] = rows[i];
    rows.resize(kept);
    return rows;
}

bool sameComponents(const Path& path, array_const_ref<char> first) noexcept
{
    return path.components.size() > 0 && array_const_ref<char>::equals_nocase(path.components[0], first);
}
} // namespace

Presence::Found Presence::findListElement(const ListEntry::Path& path) const
{
    // The search changes nothing, but Found carries mutable pointers so that its holder may edit
    // the element.
    tree* current = const_cast<tree*>(&mLists);
    // An empty path yields the root itself, with a null parent and index -1; callers that want a
    // real entry must check the parent.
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

// Fails for an unknown path, for the root and for elements that are neither entry nor list. The
// type bit is added to what out already holds, so the caller passes a fresh ListEntry.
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

// The outermost element on the path with a subscription value decides, as with the inherited value
// in a merge. A path that breaks off before such an element gives an empty string; what lies
// beyond the first hit is not looked at.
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

// A null document removes the account's lists. One that is no resource-lists document even after
// normalisation is dropped, and the stored lists stay as they were.
void Presence::setLists(const qor::string& accountId, qor::auto_ptr<tree> document)
{
    if (document) {
        if (!isResourceLists(*document))
            normalizeResourceLists(*document);
        if (!isResourceLists(*document))
            return;
        // The account id replaces whatever name the document brought, before the merge reads it.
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
            mergeListElement(path, mLists.children[index], *document, false, {});
        } else {
            // A new account gets its element first and is then merged as created, so observers
            // also hear of the account itself, by a path of one component.
            tree& account = mLists.children.add();
            makeAccountResourceLists(account, accountId);
            mergeListElement(path, account, *document, true, {});
        }
    } else if (index >= 0) {
        deleteListElement(path, mLists, index, {});
    }
}

// On entry the path names the parent; the element's own identifier is pushed here and popped at
// the end, so the path is unchanged for the caller. A non-empty inherited value overrides the
// element's own subscription value.
void Presence::mergeListElement(ListEntry::Path& path, tree& stored, const tree& incoming, bool created,
                                array_const_ref<char> inherited)
{
    path.components.push_back(qor::string(identifier(stored)));
    const array_const_ref<char> storedName = getDisplayName(stored);
    const array_const_ref<char> incomingName = getDisplayName(incoming);
    const bool differs = storedName != incomingName;
    if (created) {
        // A new element gets its name before it is announced, while an existing one is announced
        // once with the old name still readable and once with the new one.
        if (differs)
            takeDisplayName(stored, incoming);
        notify(&Observer::listEntryCreated, path);
    } else if (differs) {
        notify(&Observer::listEntryChanging, path);
        takeDisplayName(stored, incoming);
        notify(&Observer::listEntryChanged, path);
    }
    if (isEntry(stored)) {
        // An entry that was already stored has its path on record; adding it again would leave a
        // second path behind after removal.
        if (created)
            addEntryPath(path, inherited.size() > 0 ? inherited : subscriptionAttributeValue(stored));
    } else if (isList(stored)) {
        setUriCopy(stored, incoming.attributes.get("uri").value);
        const array_const_ref<char> below = inherited.size() > 0 ? inherited : subscriptionAttributeValue(stored);
        qor::array<IndexRow> rows = indexChildren(incoming);
        // Deletions come first. The index moves on only past a child that stays, because a
        // deletion shifts the next child into the same place.
        for (int32_t i = 0; i < stored.children.size();) {
            const tree& child = stored.children[i];
            if (!isMergeable(child)) {
                ++i;
                continue;
            }
            IndexRow* row = findRow(rows, identifier(child));
            // A row pairs with one stored child only, so stored duplicates are deleted. So is a
            // child whose element name changed, for instance from list to entry; it is created
            // anew below.
            if (row && row->matched < 0 && incoming.children[row->position].name == child.name) {
                row->matched = i;
                ++i;
            } else {
                deleteListElement(path, stored, i, below);
            }
        }
        // The matched indices hold because nothing is deleted from here on and new children go to
        // the end. Stored a, b, c with incoming c, d, a: b is deleted, a matches 0 and c matches
        // 1, then d is added at 2.
        for (int32_t r = rows.size() - 1; r >= 0; --r) {
            const tree& source = incoming.children[rows[r].position];
            if (rows[r].matched >= 0) {
                mergeListElement(path, stored.children[rows[r].matched], source, false, below);
            } else {
                // The row's identifier is the source's own attribute, whose text the new child shares.
                tree& child = stored.children.add(source.name);
                // The identifier must be set before the recursion, which builds the path from it.
                child.attributes[identifierAttribute(child)] = source.attributes.get(identifierAttribute(source)).value;
                mergeListElement(path, child, source, true, below);
            }
        }
    }
    path.components.pop_back();
}

// The records are dropped while the subtree still stands, since forgetListElement reads it. The
// element is destroyed before listEntryDeleted goes out, so observers no longer find it. Only the
// top of the subtree is announced, not its descendants.
void Presence::deleteListElement(ListEntry::Path& path, tree& parent, int32_t index, array_const_ref<char> inherited)
{
    forgetListElement(path, parent.children[index], inherited);
    qor::auto_ptr<tree> removed = parent.children.extract(index);
    path.components.push_back(qor::string(identifier(*removed)));
    removed.reset();
    notify(&Observer::listEntryDeleted, path);
    path.components.pop_back();
}

void Presence::forgetListElement(ListEntry::Path& path, const tree& element, array_const_ref<char> inherited)
{
    path.components.push_back(qor::string(identifier(element)));
    // The subscription value is chosen by the same rule as in mergeListElement.
    const array_const_ref<char> subscribed = inherited.size() > 0 ? inherited : subscriptionAttributeValue(element);
    if (isEntry(element))
        removeEntryPath(path, subscribed);
    else if (isList(element))
        for (const tree& child : element.children)
            forgetListElement(path, child, subscribed);
    path.components.pop_back();
}

// An entry listed in several places has one record with several paths. subscriptionNeeded goes out
// for each path added, even when the URI was known before.
void Presence::addEntryPath(const ListEntry::Path& path, array_const_ref<char> subscribed)
{
    const qor::string& uri = path.components.back();
    // One descent finds the record or makes its place; a record that cannot be made leaves no place behind.
    const EntryMap::insert_result placed = mEntries.insert(uri, qor::auto_ptr<EntryPresence>());
    if (placed.inserted == 0) {
        placed.where->value->paths.push_back(path);
    } else {
        try {
            placed.where->value.reset(new EntryPresence);
            placed.where->value->document.entity = uri;
            placed.where->value->paths.push_back(path);
        } catch (...) {
            mEntries.erase(uri);
            throw;
        }
        EntryPresence& stored = *placed.where->value;
        // A presence document that came in before its entity was listed waits in mOtherPresences;
        // it moves into the new record, and the observers learn of it.
        const int32_t waiting = mOtherPresences.find_index(uri);
        if (waiting < mOtherPresences.size()) {
            qor::auto_ptr<qor::pidf::presence> document = std::move(mOtherPresences.at(waiting).value);
            mOtherPresences.erase(waiting);
            stored.document.swap(*document);
            notify(&Observer::entityPresenceChanged, uri);
        }
    }
    // Asking first saves building the string for nobody.
    if (heard(&Observer::subscriptionNeeded))
        notify(&Observer::subscriptionNeeded, path.components[0], qor::string(subscribed));
}

void Presence::removeEntryPath(const ListEntry::Path& path, array_const_ref<char> subscribed)
{
    const qor::string& uri = path.components.back();
    // One descent finds the record and the path that removes it.
    const EntryMap::iterator found = mEntries.lower_bound(uri);
    // lower_bound gives the first key not below the URI, which may belong to another entry.
    if (found == mEntries.end() || !qor::nocase_comparator::equal(found->key, uri))
        return;
    qor::array<ListEntry::Path>& paths = found->value->paths;
    for (int32_t i = 0; i < paths.size(); ++i)
        if (paths[i] == path) {
            paths.erase(i);
            break;
        }
    // True when the entry was subscribed by its own URI and not through a list above it; only then
    // can its removal end a subscription.
    const bool direct = subscribed == array_const_ref<char>(uri);
    const qor::string& account = path.components[0];
    bool listedElsewhere = false;
    // This has to be settled before the record is erased, as paths is part of it. With an entry in
    // two lists of one account, removing the first leaves a path, so nothing is sent; removing the
    // second sends subscriptionNotNeeded.
    for (const ListEntry::Path& other : paths)
        listedElsewhere = listedElsewhere || sameComponents(other, account);
    if (paths.empty())
        mEntries.erase_at(found);
    if (direct && !listedElsewhere && heard(&Observer::subscriptionNotNeeded))
        notify(&Observer::subscriptionNotNeeded, account, qor::string(subscribed));
}
