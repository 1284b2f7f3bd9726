// The list layout of servers that keep the fixed lists of the RCS presence documents, granted or blocked by
// fixed rules; watchers are moved between lists, the rules stay as created.
#pragma once

#include "presence/ResourceLists_Storage.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"

#include <initializer_list>

// The list layout of servers that keep the fixed lists of the RCS presence documents. Owned by its storage, on its
// thread.
class ResourceLists::Storage::VariantRcs final : public ResourceLists::Storage::Variant
{
public:
    // The fixed lists of the layout. Constants of the layout.
    struct Lists
    {
        // One list of the layout, by name; it creates itself with the externals it refers to. A constant of the layout.
        class List
        {
        public:
            explicit List(qor::array_const_ref<char> name) noexcept : mName(name) {}
            virtual ~List() = default;
            // Appends the list when the storage has resource-lists settings.
            virtual void createIn(Storage& storage, qor::xml::tree& resourceLists);
            virtual void fillExternals(const XcapSettings& settings, qor::xml::tree& list);
            // The index of the first list of the name (ignoring case), or the child count.
            int32_t findIn(const qor::xml::tree& resourceLists) const;
            qor::array_const_ref<char> name() const noexcept { return mName; }

        protected:
            // Appends an external naming each list in turn.
            static void appendExternals(const XcapSettings& settings, qor::xml::tree& list,
                                        std::initializer_list<qor::array_const_ref<char>> names);

        private:
            qor::array_const_ref<char> mName;
        };
        class OmaBuddyList;
        class OmaGrantedContacts;
        class OmaBlockedContacts;
        class Rcs;
        class RcsBasicSpiOnly;
        class RcsBasicSpiOnlyGrantedContacts;
        class RcsBlockedContacts;
        class RcsRevokedContacts;
        class Null;
    };

    explicit VariantRcs(Storage& storage);
    ~VariantRcs() override;

    void completeResourceLists(qor::xml::tree& resourceLists) override;
    void makePresenceResourceLists(qor::auto_ptr<qor::xml::tree>& out) override;
    void makeDefaultPresenceRules(qor::auto_ptr<qor::xml::tree>& out) override;
    void makeDefaultRlsServices(qor::auto_ptr<qor::xml::tree>& out) override;
    void doPresenceListEntryCreated(const Presence::ListEntry::Path& path, const Presence::ListEntry& entry) override;
    void doPresenceListEntryChanged(const Presence::ListEntry::Path& path, const Presence::ListEntry& entry) override;
    void doPresenceListEntryDeleted(const Presence::ListEntry::Path& path) override;
    void doPresenceWatcherChanged(const Presence::Watcher* watcher) override;

private:
    NodeLocation findList(const Lists::List& list);
    NodeLocation findEntry(const Lists::List& list, qor::array_const_ref<char> uri);
    void addEntryToList(const NodeLocation& list, qor::array_const_ref<char> uri,
                        qor::array_const_ref<char> displayName);
    void removeFromBlockedLists(qor::array_const_ref<char> uri);
    qor::string findBuddyListServiceUri();
    // Takes the entry out of its list, here and on the server.
    void removeEntry(const NodeLocation& entry);
    // The entry of a path when it may change: an entry of "rcs".
    NodeLocation editableEntry(const Presence::ListEntry::Path& path);

    Storage* mStorage;
    // In the order the lists are created.
    qor::array<qor::auto_ptr<Lists::List>> mLists;
    const Lists::List* mRcs;
    const Lists::List* mBlocked;
    const Lists::List* mRevoked;
};
