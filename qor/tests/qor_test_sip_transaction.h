// SIP transaction test helpers, shared with the fuzz target: a transport that records what it is asked to send
// and a communicator whose NAPTR queries the test answers.
#pragma once

#include "qor_test_dispatcher.h"

#include "net/qor_net_communicator2.h"
#include "sip/qor_net_sip_layer_transaction.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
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

// Sends nothing: every message handed to it is kept with the manual clock's reading in milliseconds (0
// without one).
class recording_transport final : public layer::abstract_transport
{
public:
    struct sent_message
    {
        int64_t at_ms;
        qor::auto_ptr<qor::xml::tree> tree;
    };

    explicit recording_transport(qor::shared_ptr<qor::message::dispatcher> dispatcher,
                                 const qor::test::manual_clock* clock = nullptr)
        : m_dispatcher(std::move(dispatcher)), m_clock(clock)
    {
    }

    qor::shared_ptr<qor::message::dispatcher> dispatcher() const override { return m_dispatcher; }
    // The layer sees each message just before it leaves, as over a real channel.
    void do_send(qor::auto_ptr<qor::xml::tree> message) override
    {
        if (on_outgoing)
            on_outgoing(*message);
        sent.push_back({m_clock ? int64_t(m_clock->elapsed().count() / 1000000) : 0, std::move(message)});
    }
    void set_keep_alive(bool enabled, uint32_t interval_ms) override { keep_alives.push_back({enabled, interval_ms}); }
    void do_network_parameters_changed() override { ++network_changes; }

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
    // Every keep-alive setting asked for: on or off, and the interval.
    std::vector<std::pair<bool, uint32_t>> keep_alives;
    int32_t network_changes = 0;

private:
    qor::shared_ptr<qor::message::dispatcher> m_dispatcher;
    const qor::test::manual_clock* m_clock;
};

// Keeps each NAPTR query for the test to answer; with `finds_nothing` set it answers each at once, posted,
// with no records.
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
        : communicator2({.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, std::move(dispatcher))
    {
    }

    qor::auto_ptr<qor::handle> query_system_naptr(qor::auto_ptr<dns::request> asked, dns::naptr::callback done) override
    {
        if (finds_nothing) {
            qor::auto_ptr<nothing_found> answer(new nothing_found(dispatcher()));
            answer->sender.post(qor::make_handing_message(QOR_LOCATION, std::move(done), std::move(asked),
                                                          qor::auto_ptr<qor::array<dns::naptr::record>>()));
            return qor::auto_ptr<qor::handle>(std::move(answer));
        }
        queries.push_back({std::move(asked), std::move(done)});
        return qor::auto_ptr<qor::handle>(new withdraw_handle(*this, queries.size() - 1));
    }

    // Answers the query with the records, or with none.
    void answer(size_t index, qor::auto_ptr<qor::array<dns::naptr::record>> records)
    {
        if (index >= queries.size() || queries[index].withdrawn || !queries[index].request)
            return;
        queries[index].done(std::move(queries[index].request), std::move(records));
    }

    bool finds_nothing = false;
    std::vector<query> queries;

private:
    class nothing_found final : public qor::handle
    {
    public:
        explicit nothing_found(const qor::shared_ptr<qor::message::dispatcher>& target) : sender(target) {}
        qor::message::sender sender;
    };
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

} // namespace qor_test::sip
