// SIP transaction test helpers: a transport that records what it is asked to send, a communicator whose
// NAPTR queries the test answers, and a layer over both on the manual clock, with its reports recorded.
#pragma once

#include "qor_test_dispatcher.h"
#include "qor_test_sip.h"

#include "net/qor_net_communicator2.h"
#include "sip/qor_net_sip_layer_transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qor_test::sip
{
namespace layer = qor::network::sip::layer;
namespace dns = qor::network::dns;

inline qor::array_const_ref<char> view_of(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

inline std::string text_of(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

inline std::string attribute_of(const qor::xml::tree& element, const char* key)
{
    return text_of(element.attributes.get(key).value);
}

// The top Via's branch.
inline std::string branch_of(const qor::xml::tree& message)
{
    const qor::xml::tree* list = message.children.find_path("Headers", "Via-List");
    if (!list || list->children.empty())
        return "<none>";
    return attribute_of(list->children[0].children.get("Params"), "branch");
}

// Sends nothing: every message handed to it is kept with the clock's reading in milliseconds.
class recording_transport final : public layer::abstract_transport
{
public:
    struct sent_message
    {
        int64_t at_ms;
        qor::auto_ptr<qor::xml::tree> tree;
    };

    recording_transport(qor::shared_ptr<qor::message::dispatcher> dispatcher, const qor::test::manual_clock& clock)
        : m_dispatcher(std::move(dispatcher)), m_clock(clock)
    {
    }

    qor::shared_ptr<qor::message::dispatcher> dispatcher() const override { return m_dispatcher; }
    void do_send(qor::auto_ptr<qor::xml::tree> message) override
    {
        sent.push_back({int64_t(m_clock.elapsed().count() / 1000000), std::move(message)});
    }

    // The times of the messages sent with this start-line word (method or code).
    std::vector<int64_t> times_of(const std::string& what) const
    {
        std::vector<int64_t> out;
        for (const sent_message& m : sent) {
            if (attribute_of(*m.tree, "method") == what || attribute_of(*m.tree, "code") == what)
                out.push_back(m.at_ms);
        }
        return out;
    }

    std::vector<sent_message> sent;

private:
    qor::shared_ptr<qor::message::dispatcher> m_dispatcher;
    const qor::test::manual_clock& m_clock;
};

// Keeps each NAPTR query for the test to answer; refuses them all when `refuse` is set.
class naptr_communicator final : public qor::network::communicator2
{
public:
    struct query
    {
        qor::auto_ptr<dns::request> request;
        dns::naptr::callback done;
        bool withdrawn = false;
    };

    explicit naptr_communicator(qor::shared_ptr<qor::message::dispatcher> dispatcher)
        : communicator2({}, std::move(dispatcher))
    {
    }

    qor::auto_ptr<qor::handle> query_system_naptr(qor::auto_ptr<dns::request> asked, dns::naptr::callback done) override
    {
        if (refuse)
            return {};
        queries.push_back({std::move(asked), std::move(done)});
        return qor::auto_ptr<qor::handle>(new withdraw_handle(*this, queries.size() - 1));
    }

    // Answers the query with the records, or with none.
    void answer(size_t index, qor::auto_ptr<qor::array<dns::naptr::record>> records)
    {
        ASSERT_LT(index, queries.size());
        ASSERT_FALSE(queries[index].withdrawn);
        queries[index].done(std::move(queries[index].request), std::move(records));
    }

    bool refuse = false;
    std::vector<query> queries;

private:
    class withdraw_handle final : public qor::handle
    {
    public:
        withdraw_handle(naptr_communicator& owner, size_t index) : m_owner(owner), m_index(index) {}
        ~withdraw_handle() override { m_owner.queries[m_index].withdrawn = true; }

    private:
        naptr_communicator& m_owner;
        size_t m_index;
    };
};

inline qor::auto_ptr<qor::array<dns::naptr::record>>
naptr_records(const std::vector<std::tuple<std::string, std::vector<std::string>, std::string, std::string>>& rows)
{
    qor::auto_ptr<qor::array<dns::naptr::record>> out(new qor::array<dns::naptr::record>);
    for (const auto& [service, more, regexp, replacement] : rows) {
        dns::naptr::record& r = out->emplace_back();
        r.flags = "s";
        r.service = view_of(service);
        for (const std::string& piece : more)
            r.more_services.push_back(qor::string(view_of(piece)));
        r.regexp = view_of(regexp);
        r.replacement = view_of(replacement);
    }
    return out;
}

// A request of the method as a user agent hands it to the layer, with the next hop in its attributes.
inline qor::auto_ptr<qor::xml::tree> make_request(const std::string& method, const std::string& uri,
                                                  const std::string& host, const std::string& transport,
                                                  const std::string& branch = "z9hG4bKclient1")
{
    const std::string text = method + " " + uri +
                             " SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=" +
                             branch +
                             "\r\n"
                             "Max-Forwards: 70\r\n"
                             "To: <sip:bob@example.net>\r\n"
                             "From: <sip:alice@example.org>;tag=1928\r\n"
                             "Call-ID: a84b4c76e66710\r\n"
                             "CSeq: 314159 " +
                             method +
                             "\r\n"
                             "Content-Length: 0\r\n\r\n";
    qor::auto_ptr<qor::xml::tree> tree = parse_datagram(text);
    EXPECT_TRUE(tree) << text;
    if (!tree)
        return qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
    tree->attributes["host"] = view_of(host);
    tree->attributes["port"] = "5060";
    if (!transport.empty())
        tree->attributes["transport"] = view_of(transport);
    return tree;
}

// The response a peer gives to a request as it went out, with the peer's To tag.
inline qor::auto_ptr<qor::xml::tree> make_response(const std::string& code, const qor::xml::tree& request,
                                                   const std::string& to_tag = "peer")
{
    qor::auto_ptr<qor::xml::tree> response = message::create_response(view_of(code), "Phrase", request);
    if (!to_tag.empty())
        (*response)["Headers"]["To"]["Params"].attributes["tag"] = view_of(to_tag);
    return response;
}

// A layer over the recording transport and the NAPTR communicator, with every report recorded.
struct transaction_fixture : ::testing::Test
{
    struct report
    {
        int64_t at_ms;
        int32_t id;
        std::string what;
    };

    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    naptr_communicator communicator{dispatcher};
    qor::shared_ptr<recording_transport> transport = qor::make_shared<recording_transport>(dispatcher, clock);
    layer::transaction layer{communicator, transport, "Test"};

    std::vector<report> responses;
    std::vector<report> errors;
    std::vector<report> requests;
    std::vector<qor::auto_ptr<qor::xml::tree>> received_requests;
    int hooked = 0;

    transaction_fixture()
    {
        layer.request_observer = [this](int32_t id, qor::auto_ptr<qor::xml::tree> request) {
            requests.push_back({now_ms(), id, attribute_of(*request, "method")});
            received_requests.push_back(std::move(request));
        };
        layer.request_error_observer = [this](int32_t id, qor::shared_ptr<const qor::error_stack> stack) {
            errors.push_back({now_ms(), id, error_text(*stack)});
        };
        layer.response_observer = [this](int32_t id, qor::auto_ptr<qor::xml::tree> response) {
            responses.push_back({now_ms(), id, attribute_of(*response, "code")});
        };
        layer.response_error_observer = layer.request_error_observer;
        layer.authenticate_hook = [this](qor::xml::tree&) { ++hooked; };
    }

    int64_t now_ms() const { return int64_t(clock.elapsed().count() / 1000000); }
    void advance_ms(int64_t ms) { clock.advance(std::chrono::milliseconds(ms)); }
    void advance_to_ms(int64_t ms) { clock.advance(std::chrono::milliseconds(ms - now_ms())); }

    // The errors' codes with their texts, without the places.
    static std::string error_text(const qor::error_stack& stack)
    {
        qor::string out;
        for (const qor::error_stack::entry& entry : stack.entries) {
            if (!out.empty())
                out.append("; ");
            entry.error.format(out);
        }
        return text_of(out);
    }

    const qor::xml::tree& last_sent() const { return *transport->sent.back().tree; }
};
} // namespace qor_test::sip
