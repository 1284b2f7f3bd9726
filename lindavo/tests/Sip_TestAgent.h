// The shared SIP user agent over the real transaction layer and a recording transport, on the manual clock:
// tests read what was sent and deliver what the network would.
#pragma once

#include "qor_test_dispatcher.h"
#include "qor_test_sip_transaction.h"

#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_message_loop.h"
#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Sip::Test
{
using qor_test::sip::attribute_of;
using qor_test::sip::text_of;
using qor_test::sip::view_of;

// An account of "alice" at "example.com" with no route, as the tests start from.
inline qor::auto_ptr<Settings> aliceSettings()
{
    qor::auto_ptr<Settings> settings(new Settings);
    settings->accountId = "account-1";
    settings->userName = "alice";
    settings->domain = "example.com";
    return settings;
}

// The same account with one route to 192.0.2.10:5060 over UDP; without flags it only names the next hop.
inline qor::auto_ptr<Settings> routedSettings(uint16_t flags = 0)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    RouteSet::append(settings->routeSet, qor::network::address::parse("192.0.2.10:5060"), "udp", flags);
    return settings;
}

// The same account behind a loose outbound proxy there.
inline qor::auto_ptr<Settings> proxiedAliceSettings()
{
    return routedSettings(RouteSet::outboundProxy | RouteSet::looseRouter);
}

class Agent
{
public:
    explicit Agent(qor::auto_ptr<Settings> settings = aliceSettings())
        : agent(new Shared(communicator, &global, transport, std::move(settings), "Test"))
    {
    }

    // Only the environment: the owner puts an agent built over it into `agent`.
    struct EnvironmentOnly
    {};
    explicit Agent(EnvironmentOnly) {}

    Shared& operator*() const noexcept { return *agent; }
    Shared* operator->() const noexcept { return agent.get(); }

    const std::vector<qor_test::sip::recording_transport::sent_message>& sent() const { return transport->sent; }

    void deliverRequest(qor::auto_ptr<qor::xml::tree> request) { transport->on_request(std::move(request)); }
    // A request's datagram text as the network hands it over; false when it does not parse.
    bool deliverRequestText(const std::string& text);
    void deliverResponse(qor::auto_ptr<qor::xml::tree> response) { transport->on_response(std::move(response)); }
    void deliverError(qor::auto_ptr<Shared::Transport::error_info> info) { transport->on_error(std::move(info)); }
    void deliverChannelAddresses(qor::auto_ptr<Shared::Transport::channel_addresses_info> info)
    {
        transport->on_channel_addresses(std::move(info));
    }

    // The last message sent with this method (or code), or null; and how many were.
    const qor::xml::tree* lastSent(const std::string& what) const
    {
        for (size_t i = transport->sent.size(); i-- > 0;) {
            const qor::xml::tree& m = *transport->sent[i].tree;
            if (attribute_of(m, "method") == what || attribute_of(m, "code") == what)
                return &m;
        }
        return nullptr;
    }
    size_t sentCount(const std::string& what) const { return transport->times_of(what).size(); }
    // Every message sent with this method (or code), oldest first.
    std::vector<const qor::xml::tree*> sentWith(const std::string& what) const
    {
        std::vector<const qor::xml::tree*> out;
        for (const auto& sent : transport->sent) {
            if (attribute_of(*sent.tree, "method") == what || attribute_of(*sent.tree, "code") == what)
                out.push_back(sent.tree.get());
        }
        return out;
    }

    // The peer answers the last request sent with the method, through the layer's response builder; `change`
    // adds what the test needs. False when no such request left.
    bool answer(const std::string& method, const char* code, const char* phrase,
                const std::function<void(qor::xml::tree&)>& change = {})
    {
        const qor::xml::tree* request = lastSent(method);
        if (!request)
            return false;
        answer(*request, code, phrase, change);
        return true;
    }
    // The same for a request the test picked out of `sent()`.
    void answer(const qor::xml::tree& request, const char* code, const char* phrase,
                const std::function<void(qor::xml::tree&)>& change = {})
    {
        qor::auto_ptr<qor::xml::tree> response =
            qor::network::sip::layer::message::create_response(code, phrase, request);
        if (change)
            change(*response);
        deliverResponse(std::move(response));
    }

    // Runs what is ready, and what that posts.
    void run() { clock.run_ready(); }
    // Runs one ready message: the layer's report, before what the agent posts in turn.
    bool runOne() { return qor::message_loop::dispatch_one(0); }
    void advance(std::chrono::milliseconds span) { clock.advance(span); }

    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor_test::sip::naptr_communicator communicator{dispatcher};
    qor::shared_ptr<qor_test::sip::recording_transport> transport =
        qor::make_shared<qor_test::sip::recording_transport>(dispatcher, &clock);
    Global global;
    Shared::Reference agent;
};

// The errors that callbacks received, and every callback's run in order, for tests that check their order
// against other deliveries.
struct ErrorOutcomes
{
    Shared::ErrorCallback onError()
    {
        return [this](qor::shared_ptr<const qor::error_stack> error) {
            events.push_back("error");
            errors.push_back(std::move(error));
        };
    }

    std::vector<qor::shared_ptr<const qor::error_stack>> errors;
    std::vector<std::string> events;
};

// What the callbacks of client requests received, in the order they ran.
struct Outcomes : ErrorOutcomes
{
    struct Response
    {
        bool withRequest;
        std::string code;
        qor::auto_ptr<qor::xml::tree> response;
    };

    Shared::ResponseCallback onResponse()
    {
        return [this](qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response) {
            events.push_back("response " + attribute_of(*response, "code"));
            responses.push_back({bool(request), attribute_of(*response, "code"), std::move(response)});
        };
    }

    std::vector<Response> responses;
};

// A request of the method from the account to bob, with no Call-ID and no From tag.
inline qor::auto_ptr<qor::xml::tree> dialogRequest(Shared& agent, const char* method = "INVITE")
{
    qor::auto_ptr<qor::xml::tree> request = agent.newRequest(method);
    request->attributes["uri"] = qor::array_const_ref<char>("sip:bob@example.com");
    qor::xml::tree& to = (*request)["Headers"]["To"]["Uri"];
    to.attributes["scheme"] = qor::array_const_ref<char>("sip");
    to.attributes["user"] = qor::array_const_ref<char>("bob");
    to.attributes["host"] = qor::array_const_ref<char>("example.com");
    return request;
}

// A request with only its method, version and an empty Via, as users hand them over inside dialogs.
inline qor::auto_ptr<qor::xml::tree> inDialogRequest(const char* method)
{
    qor::auto_ptr<qor::xml::tree> request(new qor::xml::tree(qor::stable_string::intern("Request")));
    request->attributes["method"] = qor::array_const_ref<char>(method);
    request->attributes["version"] = qor::array_const_ref<char>("SIP/2.0");
    (*request)["Headers"]["Via-List"]["Via"];
    return request;
}

// A request of the method to bob over the agent's current route set, its CSeq numbers counted from 1.
inline qor::auto_ptr<Shared::ClientRequestId> writeRequest(Shared& agent, const char* method, Outcomes& outcomes)
{
    qor::auto_ptr<qor::xml::tree> request = dialogRequest(agent, method);
    (*request)["Headers"]["Call-ID"].text = agent.newCallId();
    qor::shared_ptr<uint32_t> cseq = qor::make_shared<uint32_t>(0u);
    return agent.writeClientRequest(agent.currentRouteSet(), std::move(request),
                                    Shared::SequenceSource([cseq] { return ++*cseq; }), outcomes.onResponse(),
                                    outcomes.onError());
}

// What the callbacks of a dialog-creating request received, in the order they ran, with how many messages had
// left by then; the dialogs kept unless the test lets them go.
struct CreateOutcomes : ErrorOutcomes
{
    struct Response
    {
        qor::auto_ptr<Dialog> dialog;
        qor::auto_ptr<qor::xml::tree> request;
        std::string code;
        qor::auto_ptr<qor::xml::tree> response;
        size_t sentBefore;
    };

    CreateOutcomes() = default;
    explicit CreateOutcomes(const Agent& observed) : agent(&observed) {}

    Shared::CreateDialogResponseCallback onResponse()
    {
        return [this](qor::auto_ptr<Dialog> dialog, qor::auto_ptr<qor::xml::tree> request,
                      qor::auto_ptr<qor::xml::tree> response) {
            const std::string code = attribute_of(*response, "code");
            events.push_back(code + (dialog ? " dialog" : "") + (request ? " request" : ""));
            if (!keepDialogs)
                dialog.reset();
            responses.push_back(
                {std::move(dialog), std::move(request), code, std::move(response), agent ? agent->sent().size() : 0});
        };
    }
    // The codes received, "+dialog" and "+request" for what came with them.
    std::vector<std::string> codes() const
    {
        std::vector<std::string> out;
        for (const Response& r : responses)
            out.push_back(r.code + (r.dialog ? "+dialog" : "") + (r.request ? "+request" : ""));
        return out;
    }

    // Null where the test does not read the messages sent.
    const Agent* agent = nullptr;
    std::vector<Response> responses;
    // False: each dialog is let go in its callback, as a user that hangs up at once.
    bool keepDialogs = true;
};

// An INVITE (or `method`) to bob through createDialog, the close request kept for the dialog. Dropping the id
// cancels it.
inline qor::auto_ptr<CreateDialogRequestId> startDialogRequest(Shared& agent, CreateOutcomes& outcomes,
                                                               qor::auto_ptr<qor::xml::tree> closeRequest = {},
                                                               const char* method = "INVITE")
{
    return agent.createDialog(dialogRequest(agent, method), std::move(closeRequest), outcomes.onResponse(),
                              outcomes.onError());
}

// The peer's side of a response: its To tag, and a Contact at the host and port unless the host is null.
inline void answeredBy(qor::xml::tree& response, const char* toTag, const char* host = nullptr,
                       const char* port = "5060")
{
    qor::xml::tree& headers = response["Headers"];
    headers["To"]["Params"].attributes["tag"] = qor::array_const_ref<char>(toTag);
    if (!host)
        return;
    qor::xml::tree& uri = headers["Contact-List"]["Contact"]["Uri"];
    uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
    uri.attributes["user"] = qor::array_const_ref<char>("bob");
    uri.attributes["host"] = qor::array_const_ref<char>(host);
    uri.attributes["port"] = qor::array_const_ref<char>(port);
}

// The domain, code and note of an error's first entry, as "SIP 4 Waiting for registration.".
inline std::string errorText(const qor::error_stack& error)
{
    if (error.entries.empty())
        return "<none>";
    const qor::error_stack::entry& first = error.entries[0];
    return text_of(first.error.domain->name()) + " " + std::to_string(first.error.code) + " " + text_of(first.text);
}

// The first message of a datagram's text, as the reader makes it; null when it is ill-formed.
inline qor::auto_ptr<qor::xml::tree> parseMessage(const std::string& text)
{
    namespace message = qor::network::sip::layer::message;
    message::reader reader(message::reader::framing::datagram);
    message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    while (!queue.empty()) {
        qor::auto_ptr<message::raw_message> received = queue.take();
        if (received->tree)
            return std::move(received->tree);
    }
    return {};
}

// The same, null unless that message is a response.
inline qor::auto_ptr<qor::xml::tree> parseResponse(qor::array_const_ref<char> text)
{
    qor::auto_ptr<qor::xml::tree> message = parseMessage(std::string(text.data(), size_t(text.size())));
    if (message && text_of(message->name) != "Response")
        message.reset();
    return message;
}

inline bool Agent::deliverRequestText(const std::string& text)
{
    qor::auto_ptr<qor::xml::tree> request = parseMessage(text);
    if (!request)
        return false;
    deliverRequest(std::move(request));
    return true;
}

// An address from its text ("192.0.2.1:5060", "[2001:db8::1]:5061", "proxy.example.com").
inline qor::network::address addressOf(const char* text)
{
    return qor::network::address::parse(text);
}

// A channel report naming one destination.
inline qor::auto_ptr<Shared::Transport::channel_addresses_info> channelReport(const char* host, const char* port,
                                                                              const char* transport, const char* local,
                                                                              const char* mapped, const char* remote)
{
    qor::auto_ptr<Shared::Transport::channel_addresses_info> info(new Shared::Transport::channel_addresses_info);
    Shared::Transport::identical_destination destination;
    destination.host = host;
    destination.port = port;
    info->identical_destinations.push_back(destination);
    info->transport = transport;
    info->addresses.local = addressOf(local);
    info->addresses.public_address = addressOf(mapped);
    info->addresses.remote = addressOf(remote);
    return info;
}
} // namespace Sip::Test
