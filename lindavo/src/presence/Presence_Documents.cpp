#include "presence/Presence.h"
#include "presence/Presence_Internal.h"

#include "core/qor_number_text.h"
#include "text/qor_mime_multipart.h"

#include <utility>

using qor::array_const_ref;
using qor::stable_string;
using qor::xml::tree;

namespace
{
// A list server nests one multipart body per nested list; deeper bodies than any list would need are refused,
// so that a hostile body cannot exhaust the stack.
constexpr int32_t maxMultipartDepth = 16;

using NamespaceMap = qor::array_map<qor::string, qor::string>;

void replaceWith(tree& element, array_const_ref<char> name)
{
    element = tree(stable_string(name));
}

void setAttribute(tree& element, array_const_ref<char> name, array_const_ref<char> value)
{
    element.attributes[name] = value;
}

void removeAttribute(tree& element, array_const_ref<char> name)
{
    element.attributes.remove(name);
}

void intakeBody(Presence& presence, const qor::string& accountId, const qor::mime::content_type& type,
                array_const_ref<char> body, int32_t depth);

void intakeRelated(Presence& presence, const qor::string& accountId, const qor::mime::content_type& type,
                   array_const_ref<char> body, int32_t depth)
{
    qor::mime::content_type root;
    if (!root.parse(type.parameters.get("type").value))
        return;
    const array_const_ref<char> boundary = type.parameters.get("boundary").value;
    if (boundary.size() == 0)
        return;
    qor::mime::multipart parts;
    if (!parts.parse(body, boundary) || !root.is_application("rlmi+xml") || depth >= maxMultipartDepth)
        return;
    for (const qor::auto_ptr<qor::mime::multipart::part>& part : parts.parts) {
        const qor::mime::header* contentType = nullptr;
        for (const qor::auto_ptr<qor::mime::header>& header : part->headers)
            if (array_const_ref<char>::equals_nocase(header->name, "Content-Type")) {
                contentType = header.get();
                break;
            }
        qor::mime::content_type partType;
        if (!contentType || !partType.parse(contentType->value))
            continue;
        const array_const_ref<char> partBody(reinterpret_cast<const char*>(part->body.data()), part->body.size());
        intakeBody(presence, accountId, partType, partBody, depth + 1);
    }
}

void intakeBody(Presence& presence, const qor::string& accountId, const qor::mime::content_type& type,
                array_const_ref<char> body, int32_t depth)
{
    if (array_const_ref<char>::ends_with_nocase(type.subtype, "+xml")) {
        qor::auto_ptr<tree> document;
        if (body.size() > 0) {
            document.reset(new tree);
            if (!document->parse(body))
                return;
        }
        presence.setDocument(accountId, type, std::move(document));
    } else if (type.is_multipart() && array_const_ref<char>::equals_nocase(type.subtype, "related")) {
        intakeRelated(presence, accountId, type, body, depth);
    }
}
} // namespace

const NamespaceMap& PresenceNamespaces::watcherInfo()
{
    static const NamespaceMap map{{"urn:ietf:params:xml:ns:watcherinfo", "wi"}};
    return map;
}

const NamespaceMap& PresenceNamespaces::resourceLists()
{
    static const NamespaceMap map{{"urn:ietf:params:xml:ns:resource-lists", ""},
                                  {"urn:oma:xml:xdm:xcap-directory", "xd"}};
    return map;
}

const NamespaceMap& PresenceNamespaces::rlsServices()
{
    static const NamespaceMap map{{"urn:ietf:params:xml:ns:rls-services", ""}};
    return map;
}

const NamespaceMap& PresenceNamespaces::presenceRules()
{
    static const NamespaceMap map{{"urn:ietf:params:xml:ns:common-policy", "cp"},
                                  {"urn:ietf:params:xml:ns:pres-rules", "pr"},
                                  {"urn:oma:xml:xdm:common-policy", "ocp"}};
    return map;
}

void Presence::setDocument(const qor::string& accountId, const qor::mime::content_type& type,
                           array_const_ref<char> body)
{
    intakeBody(*this, accountId, type, body, 0);
}

void Presence::setDocument(const qor::string& accountId, const qor::mime::content_type& type,
                           qor::auto_ptr<tree> document)
{
    if (type.is_application("pidf+xml")) {
        if (!document)
            return;
        qor::auto_ptr<qor::pidf::presence> presentity(new qor::pidf::presence);
        if (presentity->read(document))
            setPresentity(accountId, std::move(presentity));
    } else if (type.is_application("watcherinfo+xml")) {
        if (document)
            processWatcherInfo(accountId, std::move(document));
    } else if (type.is_application("resource-lists+xml")) {
        setLists(accountId, std::move(document));
    } else if (type.is_application("auth-policy+xml")) {
        if (document)
            processPresenceRules(accountId, std::move(document));
    }
}

void Presence::processWatcherInfo(const qor::string& accountId, qor::auto_ptr<tree> document)
{
    if (!document)
        return;
    document->normalize_namespaces(PresenceNamespaces::watcherInfo());
    if (!named(*document, "wi:watcherinfo"))
        return;
    uint64_t version = 0;
    array_const_ref<char> rest;
    if (!qor::parse_unsigned_decimal(version, 0, 0xFFFFFFFFu, document->attributes.get("version").value, &rest) ||
        rest.size() > 0)
        return;
    const array_const_ref<char> state = document->attributes.get("state").value;
    const bool partial = state == array_const_ref<char>("partial");
    if (!partial && state != array_const_ref<char>("full"))
        return;
    AccountWatchers& account = accountWatchers(accountId);
    bool changed = false;
    qor::xml::trees& lists = document->children;
    for (int32_t i = lists.size() - 1; i >= 0; --i) {
        tree& reported = lists[i];
        const qor::string resource(reported.attributes.get("resource").value);
        if (!named(reported, "wi:watcher-list") ||
            array_const_ref<char>(reported.attributes.get("package").value) != array_const_ref<char>("presence") ||
            resource.empty())
            continue;
        qor::auto_ptr<WatcherList>& slot = account.watcherLists[resource];
        if (!slot) {
            slot.reset(new WatcherList);
            mergeWatcherList(*slot, uint32_t(version), false, reported);
        } else {
            mergeWatcherList(*slot, uint32_t(version), partial, reported);
        }
        for (int32_t w = slot->watchers.size() - 1; w >= 0; --w) {
            const tree& stored = *slot->watchers.at(w).value;
            const array_const_ref<char> status = stored.attributes.get("status").value;
            if (status != array_const_ref<char>("pending") && status != array_const_ref<char>("waiting"))
                continue;
            Watcher& record = watcher(account, qor::string(stored.text));
            const array_const_ref<char> displayName = stored.attributes.get("display-name").value;
            if (record.displayName == record.uri && displayName.size() > 0)
                record.displayName = displayName;
            record.state = Watcher::Pending;
            changed = true;
        }
    }
    if (changed)
        notify(&Observer::watchersChanged, accountId);
}

void Presence::mergeWatcherList(WatcherList& list, uint32_t version, bool partial, tree& element)
{
    if (!partial)
        list.watchers.clear();
    else if (version <= list.version)
        return;
    for (int32_t i = element.children.size() - 1; i >= 0; --i) {
        tree& reported = element.children[i];
        if (!named(reported, "wi:watcher"))
            continue;
        const array_const_ref<char> id = reported.attributes["id"].value;
        if (id.size() == 0 || reported.text.size() == 0)
            continue;
        const qor::string key(id);
        list.watchers.set(key, element.children.extract(i));
    }
    list.version = version;
}

void Presence::makeResourceLists(tree& element)
{
    replaceWith(element, "resource-lists");
    setResourceListsNamespaces(element);
}

void Presence::makeAccountResourceLists(tree& element, array_const_ref<char> name)
{
    makeResourceLists(element);
    setAttribute(element, "name", name);
}

void Presence::setResourceListsNamespaces(tree& element)
{
    setAttribute(element, "xmlns", "urn:ietf:params:xml:ns:resource-lists");
    setAttribute(element, "xmlns:xd", "urn:oma:xml:xdm:xcap-directory");
}

void Presence::makeList(tree& element, array_const_ref<char> name)
{
    replaceWith(element, "list");
    setAttribute(element, "name", name);
}

void Presence::makeEntry(tree& element, array_const_ref<char> uri)
{
    replaceWith(element, "entry");
    setAttribute(element, "uri", uri);
}

void Presence::makeExternal(tree& element, array_const_ref<char> anchor)
{
    replaceWith(element, "external");
    setAttribute(element, "anchor", anchor);
}

void Presence::makeRlsServices(tree& element)
{
    replaceWith(element, "rls-services");
    setAttribute(element, "xmlns", "urn:ietf:params:xml:ns:rls-services");
}

void Presence::makeService(tree& element, array_const_ref<char> uri)
{
    replaceWith(element, "service");
    setAttribute(element, "uri", uri);
}

void Presence::makePackage(tree& element, array_const_ref<char> name)
{
    element = tree(stable_string::intern("package"), stable_string(name));
}

int32_t Presence::indexOfPackage(const tree& element, array_const_ref<char> name)
{
    for (int32_t i = 0; i < element.children.size(); ++i) {
        const tree& child = element.children[i];
        if (named(child, "package") && array_const_ref<char>::equals_nocase(child.text.view().trim(), name))
            return i;
    }
    return element.children.size();
}

array_const_ref<char> Presence::identifierAttribute(const tree& element)
{
    if (isEntry(element))
        return "uri";
    if (named(element, "external"))
        return "anchor";
    return "name";
}

array_const_ref<char> Presence::identifier(const tree& element)
{
    return element.attributes.get(identifierAttribute(element)).value;
}

void Presence::setIdentifier(tree& element, qor::string text)
{
    element.attributes[identifierAttribute(element)] = stable_string::intern_moved(std::move(text));
}

array_const_ref<char> Presence::uriAttribute(const tree& element)
{
    return isEntry(element) || isList(element) ? array_const_ref<char>("uri") : array_const_ref<char>();
}

array_const_ref<char> Presence::subscriptionAttributeValue(const tree& element)
{
    const array_const_ref<char> name = uriAttribute(element);
    return name.size() > 0 ? element.attributes.get(name).value.view() : array_const_ref<char>();
}

void Presence::setUri(tree& element, qor::string text)
{
    if (text.empty())
        removeAttribute(element, "uri");
    else
        element.attributes["uri"] = stable_string::intern_moved(std::move(text));
}

void Presence::setUriCopy(tree& element, array_const_ref<char> text)
{
    setUri(element, qor::string(text));
}

array_const_ref<char> Presence::getDisplayName(const tree& element)
{
    if (!element.children.empty() && named(element.children[0], "display-name"))
        return element.children[0].text;
    return identifier(element);
}

void Presence::setDisplayName(tree& element, qor::string text)
{
    setDisplayName(element, text.empty() ? stable_string() : stable_string::intern_moved(std::move(text)));
}

void Presence::setDisplayName(tree& element, const stable_string& text)
{
    qor::xml::trees& children = element.children;
    const bool leading = !children.empty() && named(children[0], "display-name");
    if (!text.empty() && text.view() != identifier(element)) {
        tree& name = leading ? children[0] : children.insert(0, stable_string::intern("display-name"));
        name.text = text;
    } else if (leading) {
        children.extract(0);
    }
}

void Presence::setDisplayNameCopy(tree& element, array_const_ref<char> text)
{
    setDisplayName(element, qor::string(text));
}

bool Presence::isEntry(const tree& element) noexcept
{
    return named(element, "entry");
}

bool Presence::isList(const tree& element) noexcept
{
    return named(element, "list") || isResourceLists(element);
}

bool Presence::isResourceLists(const tree& element) noexcept
{
    return named(element, "resource-lists");
}

bool Presence::nameIsFree(const tree& element, array_const_ref<char> name)
{
    if (name.size() == 0)
        return false;
    for (const tree& child : element.children) {
        const bool taken =
            (isList(child) && array_const_ref<char>::equals_nocase(child.attributes.get("name").value, name)) ||
            (isEntry(child) && array_const_ref<char>::equals_nocase(child.attributes.get("uri").value, name));
        if (taken)
            return false;
    }
    return true;
}

qor::string Presence::uniqueListName(const tree& element)
{
    return firstFreeName("list-", [&](array_const_ref<char> name) { return nameIsFree(element, name); });
}

void Presence::normalizeResourceLists(tree& element)
{
    element.normalize_namespaces(PresenceNamespaces::resourceLists());
}

void Presence::normalizeRlsServices(tree& element)
{
    element.normalize_namespaces(PresenceNamespaces::rlsServices());
}
