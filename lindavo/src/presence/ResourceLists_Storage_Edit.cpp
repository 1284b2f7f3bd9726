#include "presence/Presence_Internal.h"
#include "presence/ResourceLists_Storage.h"

#include "core/qor_incident.h"
#include "text/qor_uri.h"

using qor::array_const_ref;
using qor::xml::tree;

namespace ResourceLists
{
namespace
{
using view = array_const_ref<char>;

const view presenceRulesQuery = "xmlns(cp=urn:ietf:params:xml:ns:common-policy)";
const view elementType = "application/xcap-el+xml";

bool isHexDigit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The five predefined references; anything else stays as written.
qor::string unescapeAttributeValue(view text)
{
    static const struct
    {
        view reference;
        char replacement;
    } references[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
    qor::string out;
    for (int32_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& r : references)
            if (text.slice(i, r.reference.size()) == r.reference) {
                out.push_back(r.replacement);
                i += r.reference.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out.push_back(text[i++]);
    }
    return out;
}
} // namespace

bool Storage::hasDisplayName(const tree& element) noexcept
{
    return !element.children.empty() && isDisplayName(element.children[0]);
}

bool Storage::isDisplayName(const tree& element) noexcept
{
    return named(element, "display-name");
}

bool Storage::isExternal(const tree& element) noexcept
{
    return named(element, "external");
}

Storage::NodeLocation Storage::findNode(const Presence::ListEntry::Path& path, int32_t depth)
{
    NodeLocation location;
    location.node = &resourceListsDocument();
    appendResourceListsStep(location.selector, *location.node);
    for (int32_t i = 1; i < depth && i < path.components.size(); ++i) {
        tree* const current = location.node;
        const view key = path.components[i];
        tree* found = nullptr;
        int32_t index = 0;
        if (Presence::isList(*current))
            for (; index < current->children.size(); ++index) {
                tree& child = current->children[index];
                if ((Presence::isList(child) || Presence::isEntry(child) || isExternal(child)) &&
                    view::equals_nocase(Presence::identifier(child), key)) {
                    found = &child;
                    break;
                }
            }
        if (!found)
            return NodeLocation();
        location.node = found;
        location.parent = current;
        location.index = index;
        appendResourceListsStep(location.selector, *found);
    }
    return location;
}

int32_t Storage::findListIndex(const tree& element, view name)
{
    for (int32_t i = 0; i < element.children.size(); ++i) {
        const tree& child = element.children[i];
        if (Presence::isList(child) && view::equals_nocase(child.attributes.get("name").value, name))
            return i;
    }
    return element.children.size();
}

qor::string Storage::listNameFromReference(view text)
{
    qor::string decoded;
    qor::uri::append_decoded(decoded, text);
    const view all = decoded;
    const view opening = "list[@name=\"";
    int32_t start = -1;
    for (int32_t at = all.size() - opening.size(); at >= 0; --at)
        if (all.slice(at, opening.size()) == opening) {
            start = at + opening.size();
            break;
        }
    if (start < 0)
        return {};
    for (int32_t at = start; at + 1 < all.size(); ++at)
        if (all[at] == '"' && all[at + 1] == ']')
            // The value is an XML attribute value: a quote inside it is written as a reference.
            return unescapeAttributeValue(all.slice(start, at - start));
    return {};
}

qor::string Storage::listReference(const XcapSettings& settings, view listName)
{
    qor::string url(settings.root);
    url.append("/").append(settings.auid).append("/users/");
    qor::uri::append_encoded(url, settings.xui);
    url.append("/").append(settings.documentName).append("/~~/resource-lists/list%5B@name=%22");
    appendSelectorValue(url, listName);
    return url.append("%22%5D");
}

tree& Storage::childOf(tree& parent, view name)
{
    const int32_t index = parent.children.find_next(name, -1);
    return index >= 0 ? parent.children[index] : parent.children.add(qor::stable_string::intern(name));
}

tree& Storage::actionsOf(tree& rule)
{
    return childOf(rule, "cp:actions");
}

tree& Storage::conditionsOf(tree& rule)
{
    return childOf(rule, "cp:conditions");
}

tree& Storage::addOne(tree& element)
{
    return element.children.add(qor::stable_string::intern("cp:one"));
}

bool Storage::sendable(const qor::string& selector)
{
    // Every key in a selector is percent-encoded, so an escape below %20 or %7F can only come from one.
    const view text = selector;
    for (int32_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '%' && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]) &&
            (text[i + 1] == '0' || text[i + 1] == '1' ||
             (text[i + 1] == '7' && (text[i + 2] == 'F' || text[i + 2] == 'f')))) {
            if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
                beginEntry(log, mConfig->accountId, "ResourceLists::Storage::sendable",
                           "Change not sent to XCAP storage.");
                log.attribute("Node Selector", decodedSelector(selector))
                    .attribute("Reason", "A key holds a control character.");
            }
            return false;
        }
    return true;
}

void Storage::addWatcherToRules(const NodeLocations& locations, view identity)
{
    for (const NodeLocation& location : locations) {
        tree& one = addOne(*location.node);
        one.attributes["id"] = identity;
        qor::string selector = location.selector;
        appendPresenceRulesStep(selector, one);
        putPresenceRulesElement(selector, one);
    }
}

void Storage::removePresenceRulesNodes(NodeLocations& locations)
{
    for (int32_t i = locations.size() - 1; i >= 0; --i) {
        const NodeLocation& location = locations[i];
        location.parent->children.extract(location.index);
        if (sendable(location.selector))
            queueRequest(presenceRulesKind(), XcapRequest::remove(location.selector, qor::string(presenceRulesQuery)));
    }
}

void Storage::putPresenceRulesElement(const qor::string& selector, const tree& element)
{
    if (!sendable(selector))
        return;
    tree copy = element;
    Presence::setRulesetNamespaces(copy);
    queueRequest(presenceRulesKind(), XcapRequest::put(selector, qor::string(elementType), copy.to_string(false),
                                                       qor::string(presenceRulesQuery)));
}

void Storage::putResourceListsElement(const qor::string& selector, const tree& element)
{
    if (mResourceListsSource != SourceXcapStorage || !sendable(selector))
        return;
    tree copy = element;
    Presence::setResourceListsNamespaces(copy);
    queueRequest(resourceListsKind(), XcapRequest::put(selector, qor::string(elementType), copy.to_string(false), {}));
}

void Storage::putResourceListsAttribute(const qor::string& selector, view value)
{
    if (mResourceListsSource != SourceXcapStorage || !sendable(selector))
        return;
    qor::string body("\"");
    body.append(value).append("\"");
    queueRequest(resourceListsKind(),
                 XcapRequest::put(selector, qor::string("application/xcap-att+xml"), std::move(body), {}));
}

void Storage::deleteResourceListsNode(const qor::string& selector)
{
    if (mResourceListsSource != SourceXcapStorage || !sendable(selector))
        return;
    queueRequest(resourceListsKind(), XcapRequest::remove(selector, {}));
}
} // namespace ResourceLists
