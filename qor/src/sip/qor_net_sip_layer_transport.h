// The SIP transport as the transaction layer sees it: the sending interface with its five observers, the
// records of failed destinations and channel addresses, and the Via token of a transport name.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "text/qor_xml_tree.h"

namespace qor::network::sip::layer
{
// What the standard transport shares with its users before its channels exist.
class transport2
{
public:
    // One (host-name, host, port) combination under which messages reached a destination.
    struct identical_destination
    {
        string host_name;
        string host;
        string port;

        friend bool operator==(const identical_destination&, const identical_destination&) = default;
    };

    // "TCP" for "tcp", "TLS" for "tls" and "tls+sip:", "UDP" for anything else.
    static array_const_ref<char> via_transport_token(array_const_ref<char> transport) noexcept;
};

// Sends message trees towards the next hop their attributes name, and reports what it receives through
// the observers, which the owner assigns; an empty observer means nobody listens.
class abstract_transport
{
public:
    // A failed destination: under which names messages reached it, its transport and what went wrong.
    struct error_info
    {
        array<transport2::identical_destination> identical_destinations;
        string transport;
        array<error_stack::entry> errors;

        // The transport text is the info's, and a destination has the host as host name or host and the
        // same port text.
        bool concerns(array_const_ref<char> host, array_const_ref<char> port,
                      array_const_ref<char> transport_name) const noexcept;
    };

    struct channel_addresses
    {
        network::address local;
        network::address public_address;
        network::address remote;
    };

    // The addresses of a channel whenever they change; the layer passes it on unread.
    struct channel_addresses_info
    {
        array<transport2::identical_destination> identical_destinations;
        string transport;
        abstract_transport::channel_addresses addresses;
    };

    abstract_transport() = default;
    abstract_transport(const abstract_transport&) = delete;
    abstract_transport& operator=(const abstract_transport&) = delete;
    virtual ~abstract_transport() = default;

    // The dispatcher of the loop the transport runs on; its users post there too.
    virtual shared_ptr<qor::message::dispatcher> dispatcher() const = 0;
    // Sends to the "host", "port", "transport", "host-name" and "dns-srv-name" of the tree's root.
    virtual void do_send(auto_ptr<xml::tree> message) = 0;

    // Received messages carry the "host", "port" and "transport" of their source.
    callback<void(auto_ptr<xml::tree>)> on_response;
    callback<void(auto_ptr<xml::tree>)> on_request;
    callback<void(auto_ptr<error_info>)> on_error;
    // Called synchronously before a message is written; it may change the tree.
    callback<void(xml::tree&)> on_outgoing;
    callback<void(auto_ptr<channel_addresses_info>)> on_channel_addresses;
};
} // namespace qor::network::sip::layer
