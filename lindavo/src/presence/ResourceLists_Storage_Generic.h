// The list layout of servers that keep the plain documents: a buddy list, rls services and presence rules.
#pragma once

#include "presence/ResourceLists_Storage.h"

// The list layout of servers that keep the plain documents: a buddy list, rls services and presence rules. Owned by its
// storage, on its thread.
class ResourceLists::Storage::VariantGeneric final : public ResourceLists::Storage::Variant
{
public:
    explicit VariantGeneric(Storage& storage) noexcept : mStorage(&storage) {}

    void completeResourceLists(qor::xml::tree& resourceLists) override;
    void makePresenceResourceLists(qor::auto_ptr<qor::xml::tree>& out) override;
    void makeDefaultPresenceRules(qor::auto_ptr<qor::xml::tree>& out) override;
    void makeDefaultRlsServices(qor::auto_ptr<qor::xml::tree>& out) override;
    void doPresenceListEntryCreated(const Presence::ListEntry::Path& path, const Presence::ListEntry& entry) override;
    void doPresenceListEntryChanged(const Presence::ListEntry::Path& path, const Presence::ListEntry& entry) override;
    void doPresenceListEntryDeleted(const Presence::ListEntry::Path& path) override;
    void doPresenceWatcherChanged(const Presence::Watcher* watcher) override;

    // What both layouts share.
    // A refused edit: one debug entry with the path and the reason.
    static void logRefused(const Storage& storage, qor::array_const_ref<char> operation,
                           qor::array_const_ref<char> message, const Presence::ListEntry::Path& path,
                           qor::array_const_ref<char> reason);
    // Sets or removes the node's display name, here and on the server.
    static void changeDisplayName(Storage& storage, const NodeLocation& location, const Presence::ListEntry& entry);
    // Services, persons, devices and all attributes.
    static void fillFullTransformations(qor::xml::tree& transformations);
    // The rls-services document with one presence service over the list the reference names.
    static void makeRlsServices(qor::xml::tree& out, qor::array_const_ref<char> serviceUri,
                                qor::array_const_ref<char> listReference);

private:
    Storage* mStorage;
};
