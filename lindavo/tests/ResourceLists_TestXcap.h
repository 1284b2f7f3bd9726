// The resource-list tests' network: a communicator on the test dispatcher, XCAP settings for a scripted
// server, the server's answers, and a Storage configuration in a test folder.
#pragma once

#include "presence/Presence.h"
#include "presence/ResourceLists_Storage.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include "net/qor_net_communicator2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ResourceListsTest
{
using qor_test::script_server;
using reply = script_server::reply;
using view = qor::array_const_ref<char>;

inline view of(const std::string& s)
{
    return view(s.data(), int32_t(s.size()));
}

inline std::string text(view value)
{
    return std::string(value.data(), size_t(value.size()));
}

inline qor::string qtext(const std::string& s)
{
    return qor::string(of(s));
}

// An element with one attribute.
inline qor::xml::tree element(const char* name, const char* attribute, const std::string& value)
{
    qor::xml::tree out(qor::stable_string::intern(name));
    out.attributes[attribute] = of(value);
    return out;
}

inline std::string bodyText(const qor::array<unsigned char>& body)
{
    return std::string(reinterpret_cast<const char*>(body.data()), size_t(body.size()));
}

// A whole answer with its length; `extra` are header lines ending in CRLF.
inline reply answer(const std::string& status, const std::string& body = "", const std::string& extra = "")
{
    return reply{"HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body};
}

inline const std::string challenge =
    "WWW-Authenticate: Digest realm=\"xcap\", nonce=\"6b0e9f3a\", qop=\"auth\", algorithm=MD5\r\n";

inline ResourceLists::Storage::XcapSettings xcapSettings(const std::string& root, const char* auid = "resource-lists")
{
    ResourceLists::Storage::XcapSettings s;
    s.userName = "alice";
    s.password = "s3cret-Pa55";
    s.root = of(root);
    s.auid = auid;
    s.xui = "sip:alice@example.com";
    s.documentName = "index";
    return s;
}

inline std::string rootOf(const script_server& server, const std::string& path = "/xcap-root")
{
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// A communicator whose notifications go to the process loop.
struct Network
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
};

// A variant that records what the Storage asks of it and has default presence rules and rls services.
class RecordingVariant final : public ResourceLists::Storage::Variant
{
public:
    static std::vector<std::string>& calls()
    {
        static std::vector<std::string> recorded;
        return recorded;
    }
    static qor::auto_ptr<Variant> make(ResourceLists::Storage& storage, int32_t)
    {
        return qor::auto_ptr<Variant>(new RecordingVariant(storage));
    }

    explicit RecordingVariant(ResourceLists::Storage& storage) : mStorage(storage) {}

    void completeResourceLists(qor::xml::tree&) override { calls().push_back("complete"); }
    void makePresenceResourceLists(qor::auto_ptr<qor::xml::tree>& out) override
    {
        out = mStorage.resourceListsDocument().clone();
    }
    void makeDefaultPresenceRules(qor::auto_ptr<qor::xml::tree>& out) override
    {
        out.reset(new qor::xml::tree);
        Presence::makeRuleset(*out);
    }
    void makeDefaultRlsServices(qor::auto_ptr<qor::xml::tree>& out) override
    {
        out.reset(new qor::xml::tree);
        Presence::makeRlsServices(*out);
    }
    void doPresenceListEntryCreated(const Presence::ListEntry::Path& path, const Presence::ListEntry& entry) override
    {
        calls().push_back("created " + text(path.toString()) + " [" + text(entry.displayName) + "]");
    }
    void doPresenceListEntryChanged(const Presence::ListEntry::Path& path, const Presence::ListEntry&) override
    {
        calls().push_back("changed " + text(path.toString()));
    }
    void doPresenceListEntryDeleted(const Presence::ListEntry::Path& path) override
    {
        calls().push_back("deleted " + text(path.toString()));
    }
    void doPresenceWatcherChanged(const Presence::Watcher* watcher) override
    {
        calls().push_back("watcher " + (watcher ? text(watcher->uri) : std::string("null")));
    }

private:
    ResourceLists::Storage& mStorage;
};

// The entries of the Storage's convention that carry this operation and message.
inline int logged(const qor_test::incident_recorder& recorder, const std::string& operation,
                  const std::string& message = "")
{
    return recorder.count("ResourceLists::Storage::" + operation + "\n" + message);
}

// The entries whose text starts with the Storage's name.
inline std::vector<qor_test::logged_entry> storageEntries(const qor_test::incident_recorder& recorder)
{
    std::vector<qor_test::logged_entry> out;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message.rfind("ResourceLists::Storage::", 0) == 0)
            out.push_back(e);
    return out;
}

inline qor::filesystem2::path filePath(const std::string& native)
{
    qor::filesystem2::path p;
    p.parse_utf8(of(native));
    return p;
}

inline const char* const emptyLists = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"/>";
// A Storage of the account "acc" with no network: requests stay in their queues for the test to read.
struct OfflineStorage
{
    // Generic (0) or RCS (1), with resource-lists and presence-rules settings unless `xcap` is false.
    explicit OfflineStorage(int32_t kind = 0, bool xcap = true, const char* buddyList = "buddies")
    {
        qor::auto_ptr<ResourceLists::Storage::Config> config(new ResourceLists::Storage::Config);
        config->accountId = "acc";
        config->variantKind = kind;
        config->rlsUri = "sip:rls@example.com";
        config->buddyListName = buddyList;
        if (xcap) {
            config->resourceListsXcap.reset(
                new ResourceLists::Storage::XcapSettings(xcapSettings("http://xcap.example.com/xcap-root")));
            config->presenceRulesXcap.reset(new ResourceLists::Storage::XcapSettings(
                xcapSettings("http://xcap.example.com/xcap-root", "pres-rules")));
        }
        storage = std::make_unique<ResourceLists::Storage>(nullptr, config, "Test");
    }

    // The server's resource lists as a successful GET brings them: merged, with the requests that follow.
    void fromServer(const std::string& lists) { storage->processResourceListsFromXcapStorage(of(lists)); }
    void rulesFromServer(const std::string& rules) { storage->processPresenceRulesFromXcapStorage(of(rules)); }

    // "PUT <selector> <content type> <body>" or "DELETE <selector>", with the query after " ?" when there is one.
    static std::vector<std::string> requests(const ResourceLists::Storage::XcapChannel& channel)
    {
        std::vector<std::string> out;
        for (const qor::auto_ptr<ResourceLists::Storage::XcapRequest>& r : channel.queue) {
            std::string line = r->kind == ResourceLists::Storage::XcapRequest::Put ? "PUT " : "DELETE ";
            line += text(r->nodeSelector);
            if (r->kind == ResourceLists::Storage::XcapRequest::Put)
                line += " " + text(r->contentType) + " " + text(r->body);
            if (!r->query.empty())
                line += " ?" + text(r->query);
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> listRequests() const { return requests(storage->resourceListsChannel()); }
    std::vector<std::string> ruleRequests() const { return requests(storage->presenceRulesChannel()); }

    std::string lists() const
    {
        return text(const_cast<ResourceLists::Storage&>(*storage).resourceListsDocument().to_string(true));
    }

    qor::test::manual_clock clock;
    qor_test::incident_recorder recorder;
    std::unique_ptr<ResourceLists::Storage> storage;
};

// What a node selector names in a document, as the XCAP server resolves it: lxml evaluates the selector
// (percent-decoded, predicate values read as XML attribute values, unprefixed steps in the resource-lists
// namespace) and tells, per case, how many nodes it found and "name|key|text" of the first; a trailing
// "/@attribute" names the attribute of the element found.
struct Addressed
{
    int count = 0;
    std::string node;
};

inline std::vector<Addressed> addressed(const std::vector<std::pair<std::string, std::string>>& documentAndSelector)
{
    static const char* const script = R"PY(
import sys, urllib.parse
from lxml import etree
from xml.sax.saxutils import unescape
NS = {'rl': 'urn:ietf:params:xml:ns:resource-lists', 'cp': 'urn:ietf:params:xml:ns:common-policy',
      'pr': 'urn:ietf:params:xml:ns:pres-rules', 'ocp': 'urn:oma:xml:xdm:common-policy'}
KEYS = ('uri', 'name', 'anchor', 'id')
def steps(selector):
    out, step, quoted, depth = [], '', False, 0
    for c in selector:
        if c == '"' and depth:
            quoted = not quoted
        elif not quoted and c == '[':
            depth += 1
        elif not quoted and c == ']':
            depth -= 1
        if c == '/' and not quoted and not depth:
            out.append(step)
            step = ''
        else:
            step += c
    out.append(step)
    return out[1:]
def xpath(selector):
    parts, variables, attribute = [], {}, None
    for step in steps(selector):
        if step.startswith('@'):
            attribute = step[1:]
            continue
        name, _, rest = step.partition('[')
        if name != '*' and ':' not in name:
            name = 'rl:' + name
        predicate = ''
        if rest:
            body = rest[:-1]
            if body.startswith('@'):
                key, _, value = body[1:].partition('=')
                var = 'v%d' % len(variables)
                variables[var] = unescape(value[1:-1], {'&quot;': '"', '&apos;': "'"})
                predicate = '[@%s=$%s]' % (key, var)
            else:
                predicate = '[%s]' % body
        parts.append(name + predicate)
    return '/' + '/'.join(parts), variables, attribute
def describe(node, attribute):
    name = etree.QName(node).localname
    key = next((node.get(k) for k in KEYS if node.get(k) is not None), '')
    text = (node.text or '') if name == 'display-name' else ''
    return name + '|' + key + '|' + text + ('|@' + attribute if attribute else '')
for line in open(sys.argv[1]):
    document, selector = bytes.fromhex(line.strip()).split(b'\0')
    root = etree.fromstring(document)
    expression, variables, attribute = xpath(urllib.parse.unquote(selector.decode()))
    found = root.getroottree().xpath(expression, namespaces=NS, **variables)
    print(len(found), ':' + (describe(found[0], attribute).encode().hex() if found else ''))
)PY";
    std::vector<std::string> inputs;
    for (const auto& [document, selector] : documentAndSelector)
        inputs.push_back(document + std::string(1, '\0') + selector);
    std::vector<Addressed> out;
    for (const std::vector<std::string>& row : qor::test::run_python_over(script, inputs))
        out.push_back(row.size() == 2 ? Addressed{std::stoi(row[0]), qor::test::from_hex(row[1])} : Addressed{-1, ""});
    return out;
}

// The node selector of a request line.
inline std::string selectorOf(const std::string& request)
{
    const size_t start = request.find(' ') + 1;
    const size_t end = request.find(' ', start);
    return request.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
} // namespace ResourceListsTest
