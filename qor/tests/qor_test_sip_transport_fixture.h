// The SIP transport tests' fixture and helpers: a transport over scripted platform sockets on the test
// clock with every observer recorded, requests and responses as text, and a communicator that keeps the
// NAT64 detector's AAAA queries for the test to answer.
#pragma once

#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_sip.h"
#include "qor_test_sip_transport.h"
#include "qor_test_sockets.h"

#include "net/qor_net_socket_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor_test::sip
{
using layer::transport2;
using qor::network::address;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

inline std::string text_of(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

inline qor::array_const_ref<char> view(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

inline address parsed(const std::string& text)
{
    return address::parse(view(text), 5060);
}

inline std::string attribute(const qor::xml::tree& element, const char* key)
{
    return text_of(element.attributes.get(key).value);
}

// Tells a missing attribute from one that is present but empty, which attribute() cannot: a key
// that is not found has an index outside the attributes.
inline bool has(const qor::xml::tree& element, const char* key)
{
    return element.attributes.find_index(key) < element.attributes.size();
}

inline const qor::xml::tree& headers(const qor::xml::tree& message)
{
    return message.children.get("Headers");
}

inline const qor::xml::tree& top_via(const qor::xml::tree& message)
{
    return headers(message).children.get("Via-List").children.get("Via");
}

// Shares its branch z9hG4bKone, Call-ID c1 and CSeq number with response_text, so
// response_text("200", "OPTIONS") reads as an answer to it, although that one's Via names UDP.
inline const std::string options_request = "OPTIONS sip:service@127.0.0.1 SIP/2.0\r\n"
                                           "Via: SIP/2.0/TCP 127.0.0.1:40000;branch=z9hG4bKone\r\n"
                                           "To: <sip:service@127.0.0.1>\r\nFrom: <sip:t@127.0.0.1>;tag=a\r\n"
                                           "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

inline std::string response_text(const std::string& code, const std::string& method, const std::string& via_params = "")
{
    return "SIP/2.0 " + code + " Reason\r\nVia: SIP/2.0/UDP 127.0.0.1:40000;branch=z9hG4bKone" + via_params +
           "\r\nTo: <sip:service@127.0.0.1>;tag=b\r\nFrom: <sip:t@127.0.0.1>;tag=a\r\nCall-ID: c1\r\nCSeq: 1 " +
           method + "\r\nContent-Length: 0\r\n\r\n";
}

// The branch is built from the Call-ID, so requests with different Call-IDs also differ in branch:
// "c2" gives z9hG4bKc2. The default gives z9hG4bKc1, which is not the z9hG4bKone of
// options_request and response_text.
inline tree_ptr request(const std::string& method, const std::string& call_id = "c1")
{
    tree_ptr made = parse_datagram(method +
                                   " sip:service@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:40000;"
                                   "branch=z9hG4bK" +
                                   call_id +
                                   "\r\nTo: <sip:service@127.0.0.1>\r\nFrom: <sip:t@127.0.0.1>;tag=a\r\n"
                                   "Call-ID: " +
                                   call_id + "\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n");
    // EXPECT_TRUE records the failure but does not stop the test, so a text that does not parse
    // still comes back as null to the caller.
    EXPECT_TRUE(made);
    return made;
}

// Keeps the system resolver's AAAA queries (the NAT64 detector's and the UDP channel's) and A queries for
// the test to answer.
class aaaa_communicator final : public qor::network::communicator2
{
public:
    using communicator2::communicator2;

    // Owns the request together with its callback, so both outlive the query call and stay usable
    // until the test answers.
    template <typename Callback>
    struct kept_query
    {
        qor::auto_ptr<qor::network::dns::request> asked;
        Callback done;
    };
    using query = kept_query<qor::network::dns::aaaa::callback>;

    qor::auto_ptr<qor::handle> query_system_aaaa(qor::auto_ptr<qor::network::dns::request> asked,
                                                 qor::network::dns::aaaa::callback done) override
    {
        queries.push_back({std::move(asked), std::move(done)});
        // Dropping this handle leaves no trace in the kept query, unlike the handle of
        // naptr_communicator, which marks its query withdrawn. The test itself has to know whether
        // the asker still waits.
        return qor::auto_ptr<qor::handle>(new token);
    }
    qor::auto_ptr<qor::handle> query_system_a(qor::auto_ptr<qor::network::dns::request> asked,
                                              qor::network::dns::a::callback done) override
    {
        a_queries.push_back({std::move(asked), std::move(done)});
        return qor::auto_ptr<qor::handle>(new token);
    }

    std::vector<query> queries;
    std::vector<kept_query<qor::network::dns::a::callback>> a_queries;

private:
    // An empty handle, there so that the asker gets a non-null one while its query is pending.
    class token final : public qor::handle
    {};
};

// A transport over scripted platform sockets on the test clock, with every observer recorded; the
// communicator is of the test's kind.
template <typename Communicator>
struct basic_transport_fixture : ::testing::Test
{
    // Members are destroyed in reverse order, so the clock, declared first, outlives everything
    // that is built below it.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Its place matters: it is destroyed after the transport, the communicator and the socket
    // factory, but before the dispatcher and the clock. What those posted while going down is
    // therefore run while the loop's parts still exist.
    struct drain
    {
        ~drain() { qor::test::run_ready(); }
    } drained;
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    Communicator comm{{.sockets = factory, .tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                      dispatcher};
    // Declared before the transport, so it outlives it, and kept when make() replaces the
    // transport: a test can see what a new transport does with the entries of the one before.
    transport2::remote_table remotes;
    qor::auto_ptr<scripted_transport> transport;
    qor_test::incident_recorder log;
    // One line for each error, response and request, in order of arrival across the three kinds,
    // such as "request OPTIONS" followed by "error". The vectors below hold the details of each
    // kind.
    std::vector<std::string> events;
    // The error texts of each "error" event: the first such event belongs to the first element,
    // and so on.
    std::vector<std::vector<std::string>> reported;
    std::vector<tree_ptr> responses;
    std::vector<tree_ptr> requests;
    int addresses_told = 0;

    // Every test starts with a transport of default settings; one that needs other settings calls
    // make() again in its body.
    basic_transport_fixture() { make(); }

    // A new transport in place of the present one, on the fixture's table unless another is given.
    void make(const transport2::parameters& settings = {}, transport2::remote_table* table = nullptr)
    {
        // The old transport has to be gone before the new one is constructed, as both may use the
        // same table and communicator. The second reset alone would construct the new one first.
        // Recorded events are not cleared here.
        transport.reset();
        transport.reset(new scripted_transport(comm, table ? *table : remotes, settings, "Test"));
        transport->on_error = [this](qor::auto_ptr<layer::abstract_transport::error_info> info) {
            events.push_back("error");
            reported.push_back(qor::test::error_texts(qor::error_stack(info->errors)));
        };
        transport->on_response = [this](tree_ptr message) {
            // The code is read before the message is moved into the list; after the move the
            // pointer is empty.
            events.push_back("response " + attribute(*message, "code"));
            responses.push_back(std::move(message));
        };
        transport->on_request = [this](tree_ptr message) {
            events.push_back("request " + attribute(*message, "method"));
            requests.push_back(std::move(message));
        };
        // Only counted: the addresses themselves are dropped and no line is added to events.
        transport->on_channel_addresses = [this](qor::auto_ptr<layer::abstract_transport::channel_addresses_info>) {
            ++addresses_told;
        };
    }

    // The socket of the latest connection fails with the socket error (and the adapter's own).
    void fail_socket(int32_t kind)
    {
        // Reaches only the socket made last; with several channels open, the earlier ones are left
        // alone.
        qor::test::scripted_platform& platform = factory->last();
        // The cause is stored before the flags change, so that it is already there when the change
        // is noticed.
        platform.errors.push_back(
            qor::error_stack::entry{qor::network::socket_error::make(kind), QOR_LOCATION, qor::string()});
        platform.change(qor::network::low_latency::socket_flags::error |
                        qor::network::low_latency::socket_flags::read_would_block |
                        qor::network::low_latency::socket_flags::write_would_block);
        // Runs the handlers that the change made ready, so the test can check events and reported
        // as soon as this returns.
        clock.run_ready();
    }
};

using transport_fixture = basic_transport_fixture<aaaa_communicator>;
} // namespace qor_test::sip
