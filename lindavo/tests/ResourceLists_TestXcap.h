// The resource-list tests' network: a communicator on the test dispatcher, XCAP settings for a scripted
// server, the server's answers, and a Storage configuration in a test folder.
#pragma once

#include "presence/Presence.h"
#include "presence/ResourceLists_Storage.h"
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
} // namespace ResourceListsTest
