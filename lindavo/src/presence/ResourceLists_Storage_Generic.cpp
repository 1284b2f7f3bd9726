#include "presence/ResourceLists_Storage_Generic.h"
#include "presence/Presence_Internal.h"

#include "core/qor_incident.h"

using qor::array_const_ref;
using qor::xml::tree;
using Path = Presence::ListEntry::Path;

namespace ResourceLists
{
namespace
{
using view = array_const_ref<char>;

// The first child of the name, or null.
tree* findChild(tree& parent, view name, int32_t& index) noexcept
{
    index = parent.children.find_next(name, -1);
    return index >= 0 ? &parent.children[index] : nullptr;
}

// A node the presence list may change or delete: an entry or a list below the root.
bool editable(const Storage::NodeLocation& location) noexcept
{
    return location.node && location.parent && (Presence::isEntry(*location.node) || named(*location.node, "list"));
}

enum class Mark
{
    None,
    Blocked,
    Allowed,
};
} // namespace

void Storage::VariantGeneric::logRefused(const Storage& storage, view operation, view message, const Path& path,
                                         view reason)
{
    if (auto log = qor::incident::log_debug(QOR_LOCATION, storage.logOrigin()); log.entry) {
        beginEntry(log, storage.config().accountId, operation, message);
        log.attribute("Entry Path", path.toString()).attribute("Reason", reason);
    }
}

void Storage::VariantGeneric::changeDisplayName(Storage& storage, const NodeLocation& location,
                                                const Presence::ListEntry& entry)
{
    tree& node = *location.node;
    qor::string selector = location.selector;
    if (!entry.displayName.empty() && view(entry.displayName) != Presence::identifier(node)) {
        Presence::setDisplayNameCopy(node, entry.displayName);
        appendResourceListsStep(selector, node.children[0]);
        storage.putResourceListsElement(selector, node.children[0]);
    } else if (hasDisplayName(node)) {
        appendResourceListsStep(selector, node.children[0]);
        node.children.extract(0);
        storage.deleteResourceListsNode(selector);
    }
    storage.scheduleSave();
}

void Storage::VariantGeneric::fillFullTransformations(tree& transformations)
{
    childOf(childOf(transformations, "pr:provide-services"), "pr:all-services");
    childOf(childOf(transformations, "pr:provide-persons"), "pr:all-persons");
    childOf(childOf(transformations, "pr:provide-devices"), "pr:all-devices");
    childOf(transformations, "pr:provide-all-attributes");
}

void Storage::VariantGeneric::makeRlsServices(tree& out, view serviceUri, view listReference)
{
    Presence::makeRlsServices(out);
    tree& service = out.children.add();
    Presence::makeService(service, serviceUri);
    service.children.add(qor::stable_string::intern("resource-list"), qor::stable_string(listReference));
    Presence::makePackage(service.children.add(qor::stable_string::intern("packages")).children.add(), "presence");
}

void Storage::VariantGeneric::completeResourceLists(tree& resourceLists)
{
    // Without a name there is no buddy list: a nameless one could not be addressed on the server.
    const view buddyList = mStorage->config().buddyListName;
    if (!buddyList.empty() && findListIndex(resourceLists, buddyList) == resourceLists.children.size())
        Presence::makeList(resourceLists.children.add(), buddyList);
}

void Storage::VariantGeneric::makePresenceResourceLists(qor::auto_ptr<tree>& out)
{
    const Config& config = mStorage->config();
    const tree& lists = mStorage->resourceListsDocument();
    tree& services = mStorage->rlsServicesDocument();
    out.reset(new tree);
    Presence::makeResourceLists(*out);
    for (const tree& service : services.children) {
        if (!named(service, "service"))
            continue;
        const tree& packages = service.children.get("packages");
        if (Presence::indexOfPackage(packages, "presence") == packages.children.size())
            continue;
        const qor::string name = listNameFromReference(service.children.get("resource-list").text);
        const view uri = service.attributes.get("uri").value;
        const int32_t index = findListIndex(lists, name);
        if (name.empty() || uri.empty() || index == lists.children.size())
            continue;
        Presence::setUriCopy(out->children.add(lists.children[index]), uri);
    }
    if (!out->children.empty() || config.buddyListName.empty())
        return;
    const int32_t index = findListIndex(lists, config.buddyListName);
    if (index < lists.children.size())
        Presence::setUriCopy(out->children.add(lists.children[index]), config.rlsUri);
}

void Storage::VariantGeneric::makeDefaultPresenceRules(qor::auto_ptr<tree>& out)
{
    if (!mStorage->config().resourceListsXcap)
        return;
    out.reset(new tree);
    Presence::makeRuleset(*out);
    tree& whitelist = Presence::ruleWithId(*out, "zunt_whitelist");
    childOf(actionsOf(whitelist), "pr:sub-handling").text = qor::stable_string::intern("allow");
    fillFullTransformations(childOf(whitelist, "cp:transformations"));
    tree& blacklist = Presence::ruleWithId(*out, "zunt_blacklist");
    childOf(actionsOf(blacklist), "pr:sub-handling").text = qor::stable_string::intern("block");
}

void Storage::VariantGeneric::makeDefaultRlsServices(qor::auto_ptr<tree>& out)
{
    const Config& config = mStorage->config();
    if (!config.resourceListsXcap)
        return;
    out.reset(new tree);
    makeRlsServices(*out, config.rlsUri, listReference(*config.resourceListsXcap, config.buddyListName));
}

void Storage::VariantGeneric::doPresenceListEntryCreated(const Path& path, const Presence::ListEntry& entry)
{
    const NodeLocation parent = mStorage->findNode(path, path.components.size() - 1);
    const bool list = entry.type == Presence::ListEntry::List;
    if (!parent.node || !Presence::isList(*parent.node) || (!list && !parent.parent))
        return logRefused(*mStorage, "ResourceLists::Storage::VariantGeneric::doPresenceListEntryCreated",
                          "Entry not saved.", path, "Invalid parent list.");
    tree& node = parent.node->children.add();
    if (list)
        Presence::makeList(node, entry.uri);
    else
        Presence::makeEntry(node, entry.uri);
    Presence::setDisplayNameCopy(node, entry.displayName);
    qor::string selector = parent.selector;
    appendResourceListsStep(selector, node);
    mStorage->putResourceListsElement(selector, node);
    mStorage->scheduleSave();
}

void Storage::VariantGeneric::doPresenceListEntryChanged(const Path& path, const Presence::ListEntry& entry)
{
    const NodeLocation location = mStorage->findNode(path, path.components.size());
    if (!editable(location))
        return logRefused(*mStorage, "ResourceLists::Storage::VariantGeneric::doPresenceListEntryChanged",
                          "Entry changes not saved.", path, "Invalid or read-only entry.");
    changeDisplayName(*mStorage, location, entry);
}

void Storage::VariantGeneric::doPresenceListEntryDeleted(const Path& path)
{
    const NodeLocation location = mStorage->findNode(path, path.components.size());
    if (!editable(location))
        return logRefused(*mStorage, "ResourceLists::Storage::VariantGeneric::doPresenceListEntryDeleted",
                          "Entry deletion not saved.", path, "Invalid or read-only entry.");
    location.parent->children.extract(location.index);
    mStorage->deleteResourceListsNode(location.selector);
    mStorage->scheduleSave();
}

void Storage::VariantGeneric::doPresenceWatcherChanged(const Presence::Watcher* watcher)
{
    tree& rules = mStorage->presenceRulesDocument();
    if (!watcher || !named(rules, "cp:ruleset") || watcher->state == Presence::Watcher::Pending)
        return;
    const view uri = watcher->uri;
    const auto matches = [&](const tree& element) {
        const view id = element.attributes.get("id").value;
        return !id.empty() && view::equals_nocase(id, uri);
    };
    qor::string rulesetSelector;
    appendPresenceRulesStep(rulesetSelector, rules);

    NodeLocations blockIdentities, allowIdentities, blockingMarks, allowingMarks;
    Mark state = Mark::None;
    for (const bool firstPass : {true, false}) {
        for (tree& rule : rules.children) {
            if (!named(rule, "cp:rule"))
                continue;
            int32_t value = 0;
            int32_t index = 0;
            tree* const actions = findChild(rule, "cp:actions", index);
            tree* const handling = actions ? findChild(*actions, "pr:sub-handling", index) : nullptr;
            tree* const conditions = findChild(rule, "cp:conditions", index);
            tree* const identity = conditions ? findChild(*conditions, "cp:identity", index) : nullptr;
            if (!handling || !Presence::parseSubHandling(*handling, value) || !identity)
                continue;
            const bool blocking = value == 0 || value == 20;
            const bool allowing = value == 30;
            NodeLocation here{identity, conditions, index, rulesetSelector};
            appendPresenceRulesStep(here.selector, rule);
            appendPresenceRulesStep(here.selector, *conditions);
            appendPresenceRulesStep(here.selector, *identity);
            // The marks of this pass: a "cp:one" of one kind of rule, the exceptions of a "cp:many" of the other.
            const bool oneCounts = firstPass ? blocking : allowing;
            const bool manyCounts = firstPass ? allowing : blocking;
            NodeLocations& marks = firstPass ? blockingMarks : allowingMarks;
            for (int32_t p = 0; p < identity->children.size(); ++p) {
                tree& child = identity->children[p];
                if (named(child, "cp:one") && oneCounts && matches(child)) {
                    NodeLocation mark{&child, identity, p, here.selector};
                    appendPresenceRulesStep(mark.selector, child);
                    marks.push_back(std::move(mark));
                    state = firstPass ? Mark::Blocked : Mark::Allowed;
                } else if (Presence::isMany(child) && manyCounts) {
                    for (int32_t e = 0; e < child.children.size(); ++e) {
                        tree& exception = child.children[e];
                        if (!Presence::isExcept(exception) || !matches(exception))
                            continue;
                        NodeLocation mark{&exception, &child, e, here.selector};
                        appendPositionalStep(mark.selector, p + 1);
                        appendPresenceRulesStep(mark.selector, exception);
                        marks.push_back(std::move(mark));
                        state = firstPass ? Mark::Blocked : Mark::Allowed;
                    }
                }
            }
            if (firstPass && (blocking || allowing))
                (blocking ? blockIdentities : allowIdentities).push_back(std::move(here));
        }
    }

    // A new rule of its own for the watcher, sent whole.
    const auto addRule = [&](tree& rule) {
        tree& one = addOne(childOf(conditionsOf(rule), "cp:identity"));
        one.attributes["id"] = uri;
        qor::string selector = rulesetSelector;
        appendPresenceRulesStep(selector, rule);
        mStorage->putPresenceRulesElement(selector, rule);
    };
    switch (watcher->state) {
    case Presence::Watcher::Allowed:
        if (state == Mark::Allowed)
            return;
        if (!allowIdentities.empty())
            mStorage->addWatcherToRules(allowIdentities, uri);
        else
            addRule(Presence::makeAllowRule(rules));
        mStorage->removePresenceRulesNodes(blockingMarks);
        break;
    case Presence::Watcher::Blocked:
        if (state == Mark::Blocked)
            return;
        if (blockingMarks.empty()) {
            if (!blockIdentities.empty())
                mStorage->addWatcherToRules(blockIdentities, uri);
            else
                addRule(Presence::makeBlockRule(rules));
        }
        mStorage->removePresenceRulesNodes(allowingMarks);
        break;
    case Presence::Watcher::Revoked:
        mStorage->removePresenceRulesNodes(allowingMarks);
        mStorage->removePresenceRulesNodes(blockingMarks);
        break;
    default:
        break;
    }
}
} // namespace ResourceLists
