// The resource-list tests' network: a communicator on the test dispatcher, XCAP settings for a scripted
// server, the server's answers, and a Storage configuration in a test folder.
#pragma once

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

inline const char* const emptyLists = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"/>";
} // namespace ResourceListsTest
