// The one presence model of the stack: own presence, presentities' documents, watchers and every account's lists.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_default_comparator.h"
#include "core/qor_message.h"
#include "core/qor_number_text.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "protocols/qor_pidf.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

// The one presence model of the stack: the own presence, the presentities' documents, the watchers and every account's
// lists. Runs on the engine's loop thread; the engine's agents collection owns it and shares it with its accounts.
class Presence
{
public:
    class Observer;
    using List = Observer;
    using Permission = qor::pidf::permissions;

    // One entry of the merged lists. A value of the model.
    struct ListEntry
    {
        // [account id, list name, ..., entry uri or list name]; components match ignoring ASCII case. A value.
        struct Path
        {
            qor::array<qor::string> components;

            // "/" and the components joined by "/", unescaped.
            qor::string toString() const;
            friend bool operator==(const Path& a, const Path& b) noexcept;
        };

        enum Type : int32_t
        {
            Entry = 1,
            List = 2,
        };

        qor::string uri;
        qor::string displayName;
        int32_t type = 0;
    };

    // One watcher of the own presence. A value of the model.
    struct Watcher
    {
        enum State : int32_t
        {
            Pending = 0,
            Allowed = 1,
            Blocked = 2,
            // A decision withdrawn; the rules treat it as Pending.
            Revoked = 3,
        };

        qor::string uri;
        qor::string displayName;
        int32_t state = Pending;
    };
    using WatcherMap = qor::array_map<qor::string, qor::auto_ptr<Watcher>, qor::nocase_comparator>;

    // The "wi:watcher" elements of one resource's list, keyed by their id (byte order). A value of the model.
    struct WatcherList
    {
        uint32_t version = 0;
        qor::array_map<qor::string, qor::auto_ptr<qor::xml::tree>> watchers;
    };

    // The watchers of one account. A value of the model.
    struct AccountWatchers
    {
        WatcherMap watchers;
        qor::array_map<qor::string, qor::auto_ptr<WatcherList>, qor::nocase_comparator> watcherLists;
        // The last accepted presence rules, null until one arrives.
        qor::auto_ptr<qor::xml::tree> rules;
    };

    // The last document of one presentity. The model keeps it.
    struct EntryPresence
    {
        qor::pidf::presence document;
        // Every list path naming the URI, in the order they were added, each once.
        qor::array<ListEntry::Path> paths;
    };

    // The own presence is posted through the dispatcher (the platform loop without one).
    explicit Presence(qor::auto_ptr<qor::string> personId, qor::shared_ptr<qor::message::dispatcher> dispatcher = {});
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;
    // Detaches every observer, head first, calling slot 0 of each after unlinking it.
    ~Presence();

    // Bodies as they arrive (NOTIFY, XCAP); unusable input is dropped silently.
    void setDocument(const qor::string& accountId, const qor::mime::content_type& type,
                     qor::array_const_ref<char> body);
    // Parsed documents; a null resource-lists document removes the account's lists.
    void setDocument(const qor::string& accountId, const qor::mime::content_type& type,
                     qor::auto_ptr<qor::xml::tree> document);
    void setPresentity(const qor::string& accountId, qor::auto_ptr<qor::pidf::presence> document);
    void processWatcherInfo(const qor::string& accountId, qor::auto_ptr<qor::xml::tree> document);
    void processPresenceRules(const qor::string& accountId, qor::auto_ptr<qor::xml::tree> document);
    // Merges the account's resource-lists document into the tree, or removes its lists for null.
    void setLists(const qor::string& accountId, qor::auto_ptr<qor::xml::tree> document);

    bool getListEntry(const ListEntry::Path& path, ListEntry& out) const;
    qor::string subscriptionUri(const ListEntry::Path& path) const;
    const qor::xml::tree& lists() const noexcept { return mLists; }
    using EntryMap = qor::rb_tree_map<qor::string, qor::auto_ptr<EntryPresence>, qor::nocase_comparator>;
    const EntryMap& entries() const noexcept { return mEntries; }
    // The stored document of a presentity that no list names yet, or null.
    const qor::pidf::presence* otherPresence(qor::array_const_ref<char> uri) const noexcept;

    // 0 when the account's own tuple is exactly "open", else 1.
    int32_t myServiceStatus(const qor::string& accountId) const;
    // Status 0 open, 1 closed, anything else keeps the basic status; always posts myPresenceChanged.
    void setMyServiceStatus(const qor::string& accountId, int32_t status, const qor::string& contact);
    // RPID activity codes of the own person, in force from now on; posts myPresenceChanged.
    void setMyActivities(qor::array_const_ref<int32_t> codes);
    // The own note without language; empty removes it; posts myPresenceChanged.
    void setMyNote(qor::array_const_ref<char> note);
    // The own activities in force now, added ascending without duplicates.
    void myActivities(qor::array<int32_t>& out) const;
    qor::string myNote() const;
    const qor::pidf::presence& myPresence() const noexcept { return mMyPresence; }
    // Changes with each change of the own document or of restricted, to a number no store of the process had.
    uint64_t myPresenceRevision() const noexcept { return mMyPresenceRevision; }
    bool restricted() const noexcept { return mRestricted; }
    // Hides the own presence from watchers (polite-block, nothing optional); a change posts myPresenceChanged.
    void setRestricted(bool restricted);

    const WatcherMap& watchers(const qor::string& accountId) const;
    static Watcher* findWatcher(const WatcherMap& watchers, qor::array_const_ref<char> uri);
    // The last watcher information taken for the account's resource, or null.
    const WatcherList* watcherList(const qor::string& accountId, qor::array_const_ref<char> resource) const;
    Permission authorization(const qor::string& accountId, qor::array_const_ref<char> uri) const;
    // The user's decision on a watcher (Allowed, Blocked or Revoked): sets the record, creating it, and
    // tells slot 6.
    void decideWatcher(const qor::string& accountId, const qor::string& uri, int32_t state);

    // The names the SIP presence packages use.
    bool isHidden() const noexcept { return restricted(); }
    int32_t myPresenceState(const qor::string& accountId) const { return myServiceStatus(accountId); }
    void processDocument(const qor::string& accountId, const qor::mime::content_type& type,
                         qor::array_const_ref<char> body)
    {
        setDocument(accountId, type, body);
    }
    Permission watcherPermission(const qor::string& accountId, qor::array_const_ref<char> uri) const
    {
        return authorization(accountId, uri);
    }
    const WatcherMap& watcherRules(const qor::string& accountId) const { return watchers(accountId); }

    // Resource-lists and rls-services elements; "replace" operations replace name, text, attributes and children.
    static void makeResourceLists(qor::xml::tree& element);
    static void makeAccountResourceLists(qor::xml::tree& element, qor::array_const_ref<char> name);
    static void setResourceListsNamespaces(qor::xml::tree& element);
    static void makeList(qor::xml::tree& element, qor::array_const_ref<char> name);
    static void makeEntry(qor::xml::tree& element, qor::array_const_ref<char> uri);
    static void makeExternal(qor::xml::tree& element, qor::array_const_ref<char> anchor);
    static void makeRlsServices(qor::xml::tree& element);
    static void makeService(qor::xml::tree& element, qor::array_const_ref<char> uri);
    static void makePackage(qor::xml::tree& element, qor::array_const_ref<char> name);
    // The first "package" child whose trimmed text equals the name ignoring case, or the child count.
    static int32_t indexOfPackage(const qor::xml::tree& element, qor::array_const_ref<char> name);
    // "uri" for an entry, "anchor" for an external, "name" for anything else.
    static qor::array_const_ref<char> identifierAttribute(const qor::xml::tree& element);
    static qor::array_const_ref<char> identifier(const qor::xml::tree& element);
    static void setIdentifier(qor::xml::tree& element, qor::string text);
    // "uri" for entries, lists and resource-lists, empty otherwise.
    static qor::array_const_ref<char> uriAttribute(const qor::xml::tree& element);
    static qor::array_const_ref<char> subscriptionAttributeValue(const qor::xml::tree& element);
    // Empty removes the attribute.
    static void setUri(qor::xml::tree& element, qor::string text);
    static void setUriCopy(qor::xml::tree& element, qor::array_const_ref<char> text);
    // The first child's text when it is a "display-name", else the identifier.
    static qor::array_const_ref<char> getDisplayName(const qor::xml::tree& element);
    // A text that is empty or the identifier removes a leading "display-name".
    static void setDisplayName(qor::xml::tree& element, qor::string text);
    static void setDisplayName(qor::xml::tree& element, const qor::stable_string& text);
    static void setDisplayNameCopy(qor::xml::tree& element, qor::array_const_ref<char> text);
    static bool isEntry(const qor::xml::tree& element) noexcept;
    static bool isList(const qor::xml::tree& element) noexcept;
    static bool isResourceLists(const qor::xml::tree& element) noexcept;
    static bool nameIsFree(const qor::xml::tree& element, qor::array_const_ref<char> name);
    static qor::string uniqueListName(const qor::xml::tree& element);
    template <typename V>
    static qor::string uniqueListName(const qor::array_map<qor::string, V, qor::nocase_comparator>& taken)
    {
        return firstFreeName("list-", [&](qor::array_const_ref<char> name) { return !taken.contains(name); });
    }
    static void normalizeResourceLists(qor::xml::tree& element);
    static void normalizeRlsServices(qor::xml::tree& element);

    // Presence-rules elements.
    static bool parseSubHandling(const qor::xml::tree& element, int32_t& out);
    static const qor::xml::tree& conditionsOf(const qor::xml::tree& rule);
    static const qor::xml::tree& identityOf(const qor::xml::tree& conditions);
    static bool isMany(const qor::xml::tree& element) noexcept;
    static bool isExcept(const qor::xml::tree& element) noexcept;
    static void normalizePresenceRules(qor::xml::tree& element);
    static void makeRuleset(qor::xml::tree& element);
    static void setRulesetNamespaces(qor::xml::tree& element);
    static qor::string uniqueRuleId(qor::array_const_ref<char> prefix, const qor::xml::tree& ruleset);
    static bool ruleIdIsFree(const qor::xml::tree& ruleset, qor::array_const_ref<char> id);
    static qor::xml::tree& makeAllowRule(qor::xml::tree& ruleset);
    static qor::xml::tree& makeBlockRule(qor::xml::tree& ruleset);
    static qor::xml::tree& ruleWithId(qor::xml::tree& ruleset, qor::array_const_ref<char> id);
    static qor::xml::tree& ocpEntry(qor::xml::tree& element, qor::array_const_ref<char> anchor);

private:
    friend class Observer;

    // The records one running notification still has to call; unlinking a record clears its place.
    struct Walk
    {
        qor::array<Observer*> records;
        Walk* outer = nullptr;
    };

    struct Found
    {
        qor::xml::tree* element = nullptr;
        qor::xml::tree* parent = nullptr;
        int32_t index = -1;
    };

    template <typename Accept>
    static qor::string firstFreeName(qor::array_const_ref<char> prefix, Accept accept);

    // Whether an attached record binds the slot: arguments that cost a copy are made only for listeners.
    template <typename Slot>
    bool heard(Slot Observer::*slot) const noexcept;
    template <typename Slot, typename... Args>
    void notify(Slot Observer::*slot, const Args&... args);
    void unlink(Observer& record) noexcept;
    void deliverMyPresenceChanged();
    void armMyPresenceNotifier();
    void postMyPresenceChanged();

    AccountWatchers& accountWatchers(const qor::string& accountId);
    static Watcher& watcher(AccountWatchers& account, const qor::string& uri);
    void mergeWatcherList(WatcherList& list, uint32_t version, bool partial, qor::xml::tree& element);

    Found findListElement(const ListEntry::Path& path) const;
    // `inherited` is the subscription attribute of the nearest ancestor that has one, which makes the
    // subscription URI of the elements below without a walk from the root.
    void mergeListElement(ListEntry::Path& path, qor::xml::tree& stored, const qor::xml::tree& incoming, bool created,
                          qor::array_const_ref<char> inherited);
    void deleteListElement(ListEntry::Path& path, qor::xml::tree& parent, int32_t index,
                           qor::array_const_ref<char> inherited);
    void forgetListElement(ListEntry::Path& path, const qor::xml::tree& element, qor::array_const_ref<char> inherited);
    void addEntryPath(const ListEntry::Path& path, qor::array_const_ref<char> subscribed);
    void removeEntryPath(const ListEntry::Path& path, qor::array_const_ref<char> subscribed);

    Observer* mObservers = nullptr;
    Walk* mWalks = nullptr;
    qor::string mPersonId;
    qor::message::notifier mMyPresenceNotifier;
    qor::pidf::presence mMyPresence;
    qor::pidf::person* mMyPerson = nullptr;
    uint64_t mMyPresenceRevision;
    bool mRestricted = false;
    // A tree rather than a sorted array: a merge adds thousands of entries in descending order.
    EntryMap mEntries;
    qor::xml::tree mLists;
    qor::array_map<qor::string, qor::auto_ptr<qor::pidf::presence>, qor::nocase_comparator> mOtherPresences;
    qor::array_map<qor::string, qor::auto_ptr<AccountWatchers>, qor::nocase_comparator> mAccountWatchers;
    AccountWatchers mNoWatchers;
};

// The record a component embeds to hear from a presence object; unbound slots are skipped. A member of that component,
// on the model's thread; it detaches when it goes.
class Presence::Observer
{
public:
    using Path = Presence::ListEntry::Path;

    Observer() noexcept = default;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    // Unlinks without calling slot 0.
    ~Observer();

    // Leaves the current object, joins `presence` (null: none) at the head, then calls slot 0.
    void attach(Presence* presence);
    Presence* presence() const noexcept { return mPresence; }

    qor::callback<void()> presenceObjectChanged;
    qor::callback<void()> myPresenceChanged;
    qor::callback<void(const qor::string&, const qor::string&)> subscriptionNeeded;
    qor::callback<void(const qor::string&, const qor::string&)> subscriptionNotNeeded;
    qor::callback<void(const qor::string&)> entityPresenceChanged;
    qor::callback<void(const qor::string&)> watchersChanged;
    qor::callback<void(const qor::string&, const qor::string&)> watcherChanged;
    qor::callback<void(const Path&)> listEntryCreated;
    qor::callback<void(const Path&)> listEntryChanging;
    qor::callback<void(const Path&)> listEntryChanged;
    qor::callback<void(const Path&)> listEntryDeleted;

private:
    friend class Presence;

    Presence* mPresence = nullptr;
    Observer* mPrevious = nullptr;
    Observer* mNext = nullptr;
};

template <typename Accept>
qor::string Presence::firstFreeName(qor::array_const_ref<char> prefix, Accept accept)
{
    for (int64_t number = 1;; ++number) {
        qor::string candidate(prefix);
        qor::append_decimal(candidate, number);
        if (accept(qor::array_const_ref<char>(candidate)))
            return candidate;
    }
}
