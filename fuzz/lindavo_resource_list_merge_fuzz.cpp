// Fuzzes the merge of an account's resource lists: the input is a local and a server document separated by the
// first NUL byte, merged on a Storage whose requests stay queued. Taken in turn by a copy of the server's
// document, every attribute request must name a list there and every element request a node there, under
// which it puts the element its selector ends with; a merged result whose every list, entry and external has
// a key of its own among its siblings merges with itself into no request.
#include "qor_fuzz_support.h"
#include "qor_test_dispatcher.h"

#include "presence/Presence.h"
#include "presence/ResourceLists_Storage.h"

#include "text/qor_uri.h"

#include <cstdint>

namespace
{
using qor::xml::tree;
using ResourceLists::Storage;
using view = qor::array_const_ref<char>;

[[noreturn]] void failed(const char* what)
{
    qor_fuzz::fail(what, __FILE__, __LINE__);
}

bool merged(const tree& element) noexcept
{
    return Presence::isEntry(element) || Presence::isList(element) || view(element.name) == view("external");
}

// The first index of the needle, or -1.
int32_t find(view text, view needle) noexcept
{
    const int32_t at = view::index_of_nocase(text, needle);
    return at < text.size() ? at : -1;
}

qor::string unescaped(view value)
{
    qor::string out;
    for (int32_t i = 0; i < value.size();) {
        bool replaced = false;
        for (const auto& [reference, c] :
             {std::pair{view("&quot;"), '"'}, std::pair{view("&amp;"), '&'}, std::pair{view("&lt;"), '<'}})
            if (value.slice(i, reference.size()) == reference) {
                out.push_back(c);
                i += reference.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out.push_back(value[i++]);
    }
    return out;
}

// The element the selector names in the document, as a server reads it, or null; a trailing attribute step
// is left in `attributeStep`.
tree* resolve(tree& root, view encoded, qor::string& attributeStep)
{
    qor::string decoded;
    qor::uri::append_decoded(decoded, encoded);
    view rest = decoded;
    tree* current = nullptr;
    while (!rest.empty()) {
        if (rest[0] != '/')
            return nullptr;
        rest = rest.slice(1);
        if (!rest.empty() && rest[0] == '@') {
            attributeStep = rest.slice(1);
            return find(rest, "/") < 0 ? current : nullptr;
        }
        int32_t end = 0;
        while (end < rest.size() && rest[end] != '[' && rest[end] != '/')
            ++end;
        const view name = rest.slice(0, end);
        rest = rest.slice(end);
        int32_t position = 0;
        view attribute;
        qor::string value;
        if (!rest.empty() && rest[0] == '[') {
            if (rest.size() > 1 && rest[1] == '@') {
                // The value is quoted and holds no quote: it ends at the first quote after it begins.
                const int32_t equals = find(rest, "=\"");
                const int32_t length = equals < 0 ? -1 : find(rest.slice(equals + 2), "\"]");
                if (length < 0)
                    return nullptr;
                const int32_t close = equals + 2 + length;
                attribute = rest.slice(2, equals - 2);
                value = unescaped(rest.slice(equals + 2, close - equals - 2));
                rest = rest.slice(close + 2);
            } else {
                const int32_t close = find(rest, "]");
                if (close < 2)
                    return nullptr;
                for (char c : rest.slice(1, close - 1))
                    position = position * 10 + (c - '0');
                rest = rest.slice(close + 1);
            }
        }
        const auto matches = [&](const tree& element) {
            if (name != view("*") && view(element.name) != name)
                return false;
            if (attribute.empty())
                return true;
            return element.attributes.get(attribute).value.view() == view(value);
        };
        if (!current) {
            if (!matches(root) || position)
                return nullptr;
            current = &root;
            continue;
        }
        tree* next = nullptr;
        if (position)
            next = position <= current->children.size() ? &current->children[position - 1] : nullptr;
        else
            for (tree& child : current->children)
                if (matches(child)) {
                    next = &child;
                    break;
                }
        if (!next || (position && !matches(*next)))
            return nullptr;
        current = next;
    }
    return current;
}

// Whether the document holds what no server keeps and a selector could not tell apart: a "resource-lists"
// element below the root (its step has no key), or two siblings of one name with the same key.
bool ambiguous(const tree& element)
{
    qor::array_map<qor::string, bool> keys;
    for (const tree& child : element.children) {
        if (Presence::isResourceLists(child) || ambiguous(child))
            return true;
        const view key = Presence::identifier(child);
        if (!merged(child) || key.empty())
            continue;
        qor::string named(child.name);
        named.append(" ").append(key);
        if (keys.contains(named))
            return true;
        keys.set(named, true);
    }
    return false;
}

// Every merged element has a key, and no two siblings share one.
bool selfConsistent(const tree& list)
{
    qor::array_map<qor::string, bool, qor::nocase_comparator> keys;
    for (const tree& child : list.children) {
        if (!merged(child))
            continue;
        const view key = Presence::identifier(child);
        if (key.empty() || keys.contains(key))
            return false;
        keys.set(key, true);
        if (Presence::isList(child) && !selfConsistent(child))
            return false;
    }
    return true;
}

qor::auto_ptr<Storage> makeStorage()
{
    qor::auto_ptr<Storage::Config> config(new Storage::Config);
    config->accountId = "acc";
    config->resourceListsXcap.reset(new Storage::XcapSettings);
    return qor::auto_ptr<Storage>(new Storage(nullptr, config, "Fuzz"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor::test::manual_clock clock;
    qor_fuzz::input_cursor input(data, size);
    const view localText = input.take_until('\0', size);
    const view serverText = input.rest_text();

    tree server;
    if (!server.parse(serverText))
        return 0;
    Presence::normalizeResourceLists(server);
    if (ambiguous(server))
        return 0;
    const qor::auto_ptr<Storage> storage = makeStorage();
    // The local lists as their file can hold them: a tree that reads back from its own text in both forms.
    tree local;
    tree reread;
    if (local.parse(localText)) {
        Presence::normalizeResourceLists(local);
        const auto readsBack = [&](bool selfClosing) {
            return reread.parse(local.to_string(selfClosing)) && reread == local;
        };
        if (Presence::isResourceLists(local) && readsBack(true) && readsBack(false))
            storage->resourceListsDocument() = std::move(local);
    }
    storage->processResourceListsFromXcapStorage(serverText);
    if (storage->resourceListsSource() != Storage::SourceXcapStorage)
        return 0;

    // The server takes each request before the next, which may address what the one before named.
    for (const qor::auto_ptr<Storage::XcapRequest>& request : storage->resourceListsChannel().queue) {
        if (request->kind != Storage::XcapRequest::Put)
            failed("the merge deletes nothing");
        const view selector = request->nodeSelector;
        qor::string attribute;
        if (view(request->contentType) == view("application/xcap-att+xml")) {
            tree* const list = resolve(server, selector, attribute);
            const view body = request->body;
            if (!list || !Presence::isList(*list) || attribute != view("name") || body.size() < 2)
                failed("an attribute request names no list of the server's document");
            list->attributes["name"] = body.slice(1, body.size() - 2);
            continue;
        }
        int32_t last = selector.size() - 1;
        while (last > 0 && selector[last] != '/')
            --last;
        tree* const parent = resolve(server, selector.slice(0, last), attribute);
        tree element;
        qor::string step;
        if (!parent || !attribute.empty())
            failed("an element request names no node the server has");
        if (!element.parse(request->body))
            failed("an element request sends no element");
        Storage::appendResourceListsStep(step, element);
        if (selector.slice(last) != view(step))
            failed("an element request names another element than it sends");
        Presence::normalizeResourceLists(element);
        element.attributes.remove("xmlns");
        element.attributes.remove("xmlns:xd");
        parent->children.add(std::move(element));
    }

    const tree& result = storage->resourceListsDocument();
    // Both sides read from the result's text, as a server that took it would answer.
    const qor::string text = result.to_string(true);
    tree again;
    if (!again.parse(text))
        failed("the merged lists do not read back");
    if (!selfConsistent(again))
        return 0;
    const qor::string expected = again.to_string(true);
    storage->resourceListsDocument() = std::move(again);
    storage->processResourceListsFromXcapStorage(text);
    if (storage->resourceListsChannel().pending() != 0)
        failed("merging the result with itself sends requests");
    if (storage->resourceListsDocument().to_string(true) != expected)
        failed("merging the result with itself changes it");
    return 0;
}
