// The shared SIP user agent over the real transaction layer and a recording transport, on the manual clock:
// tests read what was sent and deliver what the network would.
#pragma once

#include "qor_test_dispatcher.h"
#include "qor_test_sip_transaction.h"

#include "sipua/Sip_Shared.h"

#include "core/qor_message_loop.h"
#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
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

class Agent
{
public:
    explicit Agent(qor::auto_ptr<Settings> settings = aliceSettings())
        : agent(new Shared(communicator, &global, transport, std::move(settings), "Test"))
    {
    }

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
