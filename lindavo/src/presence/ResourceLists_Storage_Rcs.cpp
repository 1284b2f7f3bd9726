#include "presence/ResourceLists_Storage_Rcs.h"
#include "presence/Presence_Internal.h"

#include "core/qor_time.h"
#include "presence/ResourceLists_Storage_Generic.h"

using qor::array_const_ref;
using qor::xml::tree;
using Path = Presence::ListEntry::Path;
using List = ResourceLists::Storage::VariantRcs::Lists::List;

namespace ResourceLists
{
namespace
{
using view = array_const_ref<char>;

const view rcsName = "rcs";
const view revokedName = "rcs_revokedcontacts";
const view buddyListSelector = "list%5B@name=%22oma_buddylist%22%5D";

bool listNamed(const tree& element, view name) noexcept
{
    return view::equals_nocase(element.attributes.get("name").value, name);
}

Path pathOf(const qor::string& accountId, std::initializer_list<view> keys)
{
    Path path;
    path.components.push_back(accountId);
    for (view key : keys)
        path.components.push_back(qor::string(key));
    return path;
}

// The rule with its children in their order; returns its conditions.
tree& appendRule(tree& ruleset, view id, view handling, int32_t transformations)
{
    tree& rule = Presence::ruleWithId(ruleset, id);
    tree& conditions = Storage::conditionsOf(rule);
    Storage::childOf(Storage::actionsOf(rule), "pr:sub-handling").text = qor::stable_string(handling);
    if (transformations == 2) {
        Storage::VariantGeneric::fillFullTransformations(Storage::childOf(rule, "cp:transformations"));
    } else if (transformations == 1) {
        tree& only = Storage::childOf(rule, "cp:transformations");
        Storage::childOf(Storage::childOf(only, "pr:provide-services"), "pr:all-services");
        Storage::childOf(only, "pr:provide-all-attributes");
    }
    return conditions;
}
} // namespace

void List::createIn(Storage& storage, tree& resourceLists)
{
    const XcapSettings* const settings = storage.config().resourceListsXcap.get();
    if (!settings)
        return;
    tree& list = resourceLists.children.add();
    Presence::makeList(list, mName);
    fillExternals(*settings, list);
}

void List::fillExternals(const XcapSettings&, tree&) {}

int32_t List::findIn(const tree& resourceLists) const
{
    return Storage::findListIndex(resourceLists, mName);
}

void List::appendExternals(const XcapSettings& settings, tree& list, std::initializer_list<view> names)
{
    for (view name : names)
        Presence::makeExternal(list.children.add(), Storage::listReference(settings, name));
}

class Storage::VariantRcs::Lists::OmaBuddyList final : public List
{
public:
    OmaBuddyList() : List("oma_buddylist") {}
    void fillExternals(const XcapSettings& settings, tree& list) override
    {
        appendExternals(settings, list, {"rcs", "rcs_basic_spi_only"});
    }
};

class Storage::VariantRcs::Lists::OmaGrantedContacts final : public List
{
public:
    OmaGrantedContacts() : List("oma_grantedcontacts") {}
    void fillExternals(const XcapSettings& settings, tree& list) override { appendExternals(settings, list, {"rcs"}); }
};

class Storage::VariantRcs::Lists::OmaBlockedContacts final : public List
{
public:
    OmaBlockedContacts() : List("oma_blockedcontacts") {}
    void fillExternals(const XcapSettings& settings, tree& list) override
    {
        appendExternals(settings, list, {"rcs_blockedcontacts", "rcs_revokedcontacts"});
    }
};

class Storage::VariantRcs::Lists::Rcs final : public List
{
public:
    Rcs() : List(rcsName) {}
};

class Storage::VariantRcs::Lists::RcsBasicSpiOnly final : public List
{
public:
    RcsBasicSpiOnly() : List("rcs_basic_spi_only") {}
};

class Storage::VariantRcs::Lists::RcsBasicSpiOnlyGrantedContacts final : public List
{
public:
    RcsBasicSpiOnlyGrantedContacts() : List("rcs_basic_spi_only_grantedcontacts") {}
    void fillExternals(const XcapSettings& settings, tree& list) override
    {
        appendExternals(settings, list, {"rcs_basic_spi_only"});
    }
};

class Storage::VariantRcs::Lists::RcsBlockedContacts final : public List
{
public:
    RcsBlockedContacts() : List("rcs_blockedcontacts") {}
};

class Storage::VariantRcs::Lists::RcsRevokedContacts final : public List
{
public:
    RcsRevokedContacts() : List(revokedName) {}
};

class Storage::VariantRcs::Lists::Null final : public List
{
public:
    Null() : List("null") {}
    void createIn(Storage&, tree&) override {}
};

Storage::VariantRcs::VariantRcs(Storage& storage) : mStorage(&storage)
{
    mLists.push_back(qor::auto_ptr<List>(new Lists::OmaBuddyList));
    mLists.push_back(qor::auto_ptr<List>(new Lists::OmaGrantedContacts));
    mLists.push_back(qor::auto_ptr<List>(new Lists::OmaBlockedContacts));
    mLists.push_back(qor::auto_ptr<List>(new Lists::Rcs));
    mLists.push_back(qor::auto_ptr<List>(new Lists::RcsBasicSpiOnly));
    mLists.push_back(qor::auto_ptr<List>(new Lists::RcsBasicSpiOnlyGrantedContacts));
    mLists.push_back(qor::auto_ptr<List>(new Lists::RcsBlockedContacts));
    mLists.push_back(qor::auto_ptr<List>(new Lists::RcsRevokedContacts));
    mLists.push_back(qor::auto_ptr<List>(new Lists::Null));
    mRcs = mLists[3].get();
    mBlocked = mLists[6].get();
    mRevoked = mLists[7].get();
}

Storage::VariantRcs::~VariantRcs() = default;

Storage::NodeLocation Storage::VariantRcs::findList(const List& list)
{
    return mStorage->findNode(pathOf(mStorage->config().accountId, {list.name()}), 2);
}

Storage::NodeLocation Storage::VariantRcs::findEntry(const List& list, view uri)
{
    return mStorage->findNode(pathOf(mStorage->config().accountId, {list.name(), uri}), 3);
}

void Storage::VariantRcs::addEntryToList(const NodeLocation& list, view uri, view displayName)
{
    if (!list.node)
        return;
    tree& entry = list.node->children.add();
    Presence::makeEntry(entry, uri);
    Presence::setDisplayNameCopy(entry, displayName);
    if (listNamed(*list.node, revokedName))
        entry.attributes["xd:last-modified"] = view(qor::time::parts::now_utc().to_iso8601w3c_string());
    qor::string selector = list.selector;
    appendResourceListsStep(selector, entry);
    mStorage->putResourceListsElement(selector, entry);
    mStorage->scheduleSave();
}

void Storage::VariantRcs::removeEntry(const NodeLocation& entry)
{
    entry.parent->children.extract(entry.index);
    mStorage->deleteResourceListsNode(entry.selector);
    mStorage->scheduleSave();
}

void Storage::VariantRcs::removeFromBlockedLists(view uri)
{
    for (const List* list : {mBlocked, mRevoked})
        if (const NodeLocation found = findEntry(*list, uri); found.node)
            removeEntry(found);
}

qor::string Storage::VariantRcs::findBuddyListServiceUri()
{
    for (const tree& service : mStorage->rlsServicesDocument().children) {
        const view reference = service.children.get("resource-list").text;
        if (named(service, "service") && reference.size() >= buddyListSelector.size() &&
            reference.slice(reference.size() - buddyListSelector.size()) == buddyListSelector)
            return qor::string(service.attributes.get("uri").value);
    }
    return {};
}

Storage::NodeLocation Storage::VariantRcs::editableEntry(const Path& path)
{
    NodeLocation location = mStorage->findNode(path, path.components.size());
    if (location.node && location.parent && listNamed(*location.parent, rcsName) && Presence::isEntry(*location.node))
        return location;
    return NodeLocation();
}

void Storage::VariantRcs::completeResourceLists(tree& resourceLists)
{
    for (int32_t i = 0; i + 1 < mLists.size(); ++i)
        if (mLists[i]->findIn(resourceLists) == resourceLists.children.size())
            mLists[i]->createIn(*mStorage, resourceLists);
}

void Storage::VariantRcs::makePresenceResourceLists(qor::auto_ptr<tree>& out)
{
    const tree& lists = mStorage->resourceListsDocument();
    out.reset(new tree);
    Presence::makeResourceLists(*out);
    Presence::setUri(*out, findBuddyListServiceUri());
    const int32_t index = mRcs->findIn(lists);
    if (index < lists.children.size())
        out->children.add(lists.children[index]);
    else
        mLists[3]->createIn(*mStorage, *out);
}

void Storage::VariantRcs::makeDefaultPresenceRules(qor::auto_ptr<tree>& out)
{
    const XcapSettings* const settings = mStorage->config().resourceListsXcap.get();
    if (!settings)
        return;
    out.reset(new tree);
    tree& rules = *out;
    Presence::makeRuleset(rules);
    addOne(childOf(appendRule(rules, "wp_prs_allow_own", "allow", 2), "cp:identity")).attributes["id"] =
        view(settings->xui);
    childOf(appendRule(rules, "rcs_allow_services_anonymous", "allow", 1), "ocp:anonymous-request");
    childOf(appendRule(rules, "wp_prs_unlisted", "confirm", 0), "ocp:other-identity");
    Presence::ocpEntry(childOf(appendRule(rules, "wp_prs_grantedcontacts", "allow", 2), "ocp:external-list"),
                       listReference(*settings, "oma_grantedcontacts"));
    Presence::ocpEntry(childOf(appendRule(rules, "wp_prs_blockedcontacts", "block", 0), "ocp:external-list"),
                       listReference(*settings, "oma_blockedcontacts"));
}

void Storage::VariantRcs::makeDefaultRlsServices(qor::auto_ptr<tree>& out)
{
    const Config& config = mStorage->config();
    if (!config.resourceListsXcap)
        return;
    out.reset(new tree);
    VariantGeneric::makeRlsServices(*out, config.rlsUri, listReference(*config.resourceListsXcap, "oma_buddylist"));
}

void Storage::VariantRcs::doPresenceListEntryCreated(const Path& path, const Presence::ListEntry& entry)
{
    const view operation = "ResourceLists::Storage::VariantRcs::doPresenceListEntryCreated";
    if (entry.type == Presence::ListEntry::List)
        return VariantGeneric::logRefused(*mStorage, operation, "Entry not saved.", path,
                                          "Entry type not supported (RCS constraint).");
    const NodeLocation parent = mStorage->findNode(path, path.components.size() - 1);
    if (!parent.node || !Presence::isList(*parent.node) || !listNamed(*parent.node, rcsName))
        return VariantGeneric::logRefused(*mStorage, operation, "Entry not saved.", path, "Invalid parent list.");
    removeFromBlockedLists(entry.uri);
    addEntryToList(parent, entry.uri, entry.displayName);
    mStorage->scheduleSave();
}

void Storage::VariantRcs::doPresenceListEntryChanged(const Path& path, const Presence::ListEntry& entry)
{
    const NodeLocation location = editableEntry(path);
    if (!location.node)
        return VariantGeneric::logRefused(*mStorage, "ResourceLists::Storage::VariantRcs::doPresenceListEntryChanged",
                                          "Entry changes not saved.", path, "Invalid or read-only entry.");
    VariantGeneric::changeDisplayName(*mStorage, location, entry);
}

void Storage::VariantRcs::doPresenceListEntryDeleted(const Path& path)
{
    const NodeLocation location = editableEntry(path);
    if (!location.node)
        return VariantGeneric::logRefused(*mStorage, "ResourceLists::Storage::VariantRcs::doPresenceListEntryDeleted",
                                          "Entry deletion not saved.", path, "Invalid or read-only entry.");
    const view uri = path.components[path.components.size() - 1];
    if (!findEntry(*mRevoked, uri).node)
        addEntryToList(findList(*mRevoked), uri, {});
    removeEntry(location);
}

void Storage::VariantRcs::doPresenceWatcherChanged(const Presence::Watcher* watcher)
{
    if (!watcher)
        return;
    const view uri = watcher->uri;
    if (watcher->state == Presence::Watcher::Allowed) {
        removeFromBlockedLists(uri);
        if (findEntry(*mRcs, uri).node)
            return;
        addEntryToList(findList(*mRcs), uri, watcher->displayName);
        mStorage->scheduleUpdatePresenceResourceLists();
    } else if (watcher->state == Presence::Watcher::Blocked) {
        const NodeLocation contact = findEntry(*mRcs, uri);
        if (!contact.node) {
            if (!findEntry(*mBlocked, uri).node)
                addEntryToList(findList(*mBlocked), uri, watcher->displayName);
            return;
        }
        if (!findEntry(*mRevoked, uri).node)
            addEntryToList(findList(*mRevoked), uri, watcher->displayName);
        removeEntry(contact);
        mStorage->scheduleUpdatePresenceResourceLists();
    }
}
} // namespace ResourceLists
