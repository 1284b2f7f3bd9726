// The SIP transport on scripted sockets, shared by the transport tests and the fuzz target: a transport
// that can open channels directly, on a communicator whose platform sockets the test drives.
#pragma once

#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include "net/qor_net_communicator2.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "sip/qor_net_sip_layer_transport_channel.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <string>
#include <vector>

namespace qor_test::sip
{
namespace layer = qor::network::sip::layer;

// What a run over many inputs keeps: the clock, the loop and a communicator over scripted sockets.
struct scripted_world
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    qor::network::communicator2 communicator{
        {.sockets = factory, .tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};

    // The one of a fuzzer's run, which lives until the process ends.
    static scripted_world& shared()
    {
        static scripted_world* w = new scripted_world;
        return *w;
    }

    // Forgets what the dispatcher and the socket factory recorded of an input, which would grow for the
    // whole run otherwise.
    void forget()
    {
        clock.run_ready();
        dispatcher->forget_posts();
        factory->made.clear();
        factory->stream_options.clear();
        factory->datagram_options.clear();
        factory->locals.clear();
        factory->remotes.clear();
    }
};

// The tree of an OPTIONS request to the host, which has been parsed from text.
inline qor::auto_ptr<qor::xml::tree> options_to(const std::string& host)
{
    const std::string text = "OPTIONS sip:s@" + host +
                             " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bKf\r\n"
                             "Call-ID: f\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    layer::message::reader reader;
    layer::message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    return std::move(queue.front()->tree);
}

// The transport with a way for the test to open channels to several entries at once.
class scripted_transport final : public layer::transport2
{
public:
    using transport2::transport2;

    // A stream channel to the entries ("127.0.0.1:5060", "[2001:db8::1]:5060"), in that order; a host
    // name before "=" ("sip.example=127.0.0.1:5060") names the entry.
    layer::transport2::stream_channel1& open(const std::vector<std::string>& entries,
                                             const std::string& transport = "tcp",
                                             const qor::network::address& local = {})
    {
        const int32_t kind = transport == "tcp" ? 2 : is_tls_transport(transport.c_str()) ? 3 : 0;
        return static_cast<stream_channel1&>(add_channel(qor::auto_ptr<channel>(
            new stream_channel1(*this, destination_of(entries, transport), kind, local, false))));
    }

    // A UDP channel to the entries, written as for `open`.
    layer::transport2::udp_channel2& open_udp(const std::vector<std::string>& entries,
                                              const qor::network::address& local = {}, bool enforce_local_port = false)
    {
        return static_cast<udp_channel2&>(add_channel(qor::auto_ptr<channel>(
            new udp_channel2(*this, destination_of(entries, "udp"), local, enforce_local_port))));
    }

private:
    qor::auto_ptr<destination> destination_of(const std::vector<std::string>& entries, const std::string& transport)
    {
        qor::auto_ptr<destination> served(
            new destination(qor::array_const_ref<char>(transport.data(), int32_t(transport.size())), on_error));
        for (const std::string& text : entries) {
            const size_t named = text.find('=');
            const std::string address = named == std::string::npos ? text : text.substr(named + 1);
            destination_entry entry;
            entry.address =
                qor::network::address::parse(qor::array_const_ref<char>(address.data(), int32_t(address.size())), 5060);
            if (named != std::string::npos)
                entry.address.host = qor::string(text.substr(0, named).c_str());
            served->entries.push_back(entry);
        }
        return served;
    }
};
} // namespace qor_test::sip
