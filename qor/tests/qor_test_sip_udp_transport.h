// A SIP transport for tests and benchmarks against real peers until the SIP transport exists: one UDP socket
// of the communicator on 127.0.0.1, connected to one peer, with the message reader and writer.
#pragma once

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket_options.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_transport.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qor_test::sip
{
// Call open() once, and send only after it has returned true. Sending goes from do_send through
// the waiting queue to the socket; receiving goes from a read notification through the message
// reader to on_response or on_request. Both depend on the message loop being run.
class udp_test_transport final : public qor::network::sip::layer::abstract_transport
{
public:
    // Opens no socket yet. The communicator is held by reference and has to outlive this object,
    // whose destructor still uses it.
    udp_test_transport(qor::network::communicator2& communicator, uint16_t peer_port)
        : m_communicator(communicator), m_peer_port(peer_port)
    {
    }
    ~udp_test_transport() override
    {
        // The id stays -1 until a socket is created, so an unopened transport closes nothing,
        // while a socket left by a failed open() is closed here.
        if (m_id >= 0)
            m_communicator.close_socket(m_id);
    }

    // Binds to a port of the system's choice and connects to the peer; false when that fails.
    bool open()
    {
        m_id = m_communicator.create_socket(qor::network::datagram_socket_options());
        if (m_id < 0)
            return false;
        // Port 0 lets the system choose, which is why the real port is read back after the
        // connection is made.
        m_communicator.set_local_address(m_id, qor::network::address::parse("127.0.0.1:0"));
        bool done = false;
        if (!m_communicator.connect(m_id, qor::network::address::parse(view(peer_address())),
                                    [&done](int32_t) { done = true; }))
            return false;
        qor::message_loop::run_until([&done] { return done; }, 5000);
        qor::network::address local;
        // The callback only says that connecting has ended, and its argument is ignored. The state
        // check is what tells success from failure or from five seconds without an end.
        if (m_communicator.socket_state(m_id) != qor::network::socket::connected ||
            !m_communicator.get_local_address(m_id, local))
            return false;
        m_local_port = local.port;
        // Without this first request for a read notification nothing would ever be received;
        // receive() renews it afterwards.
        arm();
        return true;
    }

    uint16_t local_port() const noexcept { return m_local_port; }

    qor::shared_ptr<qor::message::dispatcher> dispatcher() const override { return m_communicator.dispatcher(); }

    void do_send(qor::auto_ptr<qor::xml::tree> message) override
    {
        if (on_outgoing)
            on_outgoing(*message);
        ++sent_count;
        // Asked after on_outgoing and the count, so a dropped message looks sent to the layer,
        // like a datagram lost on the way.
        if (drop && drop(*message))
            return;
        qor::string text;
        qor::network::sip::layer::message::formatter::write_message(text, *message, {});
        // Each datagram goes through the queue even when the socket could take it at once, so a
        // new one cannot overtake those still waiting.
        m_waiting.emplace_back(text.data(), size_t(text.size()));
        flush();
    }

    // Messages for which it returns true are counted but not sent.
    std::function<bool(const qor::xml::tree&)> drop;
    int sent_count = 0;
    int received_count = 0;

private:
    static qor::array_const_ref<char> view(const std::string& text)
    {
        return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
    }
    std::string peer_address() const { return "127.0.0.1:" + std::to_string(m_peer_port); }

    // Datagrams the socket could not take yet wait, in order, until it can write again.
    void flush()
    {
        while (!m_waiting.empty()) {
            const std::string& datagram = m_waiting.front();
            const int32_t n = m_communicator.write(
                m_id, qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(datagram.data()),
                                                          int32_t(datagram.size())));
            // The datagram stays at the front and is tried again later. With three waiting and the
            // second refused, the first is gone and two remain, still in order.
            if (n <= 0) {
                // Keeps a single write notification outstanding, however many messages are sent
                // while the socket is blocked.
                if (!m_write_armed)
                    m_write_armed = m_communicator.notify_can_write(m_id, [this](int32_t) {
                        // Cleared before flush(), so that flush() can ask for another notification
                        // if the socket blocks again.
                        m_write_armed = false;
                        flush();
                    });
                return;
            }
            m_waiting.pop_front();
        }
    }

    void arm()
    {
        m_communicator.notify_can_read(m_id, [this](int32_t) { receive(); });
    }

    void receive()
    {
        namespace message = qor::network::sip::layer::message;
        // Larger than the largest UDP payload, so no datagram is cut short.
        std::vector<unsigned char> buffer(65536);
        // Reads until the socket has nothing more, as several datagrams may have arrived by the
        // time of one notification.
        for (;;) {
            const int32_t n = m_communicator.read(m_id, qor::array_ref<unsigned char>(buffer.data(), 65536));
            if (n <= 0)
                break;
            // A new reader for each datagram, so a broken or incomplete one leaves nothing behind
            // that could spoil the next.
            message::reader reader(message::reader::framing::datagram);
            message::raw_message_queue queue;
            qor::array_const_ref<char> input(reinterpret_cast<const char*>(buffer.data()), n);
            reader.feed(queue, input);
            while (!queue.empty()) {
                qor::auto_ptr<message::raw_message> raw = queue.take();
                // Input that gave no tree is skipped and not counted in received_count.
                if (!raw->tree)
                    continue;
                ++received_count;
                qor::auto_ptr<qor::xml::tree> tree = std::move(raw->tree);
                // The socket is connected to one peer, so the source is known without asking for
                // it.
                tree->attributes["host"] = "127.0.0.1";
                tree->attributes["port"] = view(std::to_string(m_peer_port));
                tree->attributes["transport"] = "udp";
                // Worked out before the tree is moved into an observer. A message whose observer
                // is not set is counted and then discarded.
                const bool response = tree->name == qor::array_const_ref<char>("Response");
                if (response && on_response)
                    on_response(std::move(tree));
                else if (!response && on_request)
                    on_request(std::move(tree));
            }
        }
        // The socket may have failed, or been closed, during the reads; then no further
        // notification is asked for.
        if (m_communicator.socket_state(m_id) == qor::network::socket::connected)
            arm();
    }

    qor::network::communicator2& m_communicator;
    uint16_t m_peer_port;
    uint16_t m_local_port = 0;
    int32_t m_id = -1;
    std::deque<std::string> m_waiting;
    bool m_write_armed = false;
};
} // namespace qor_test::sip
