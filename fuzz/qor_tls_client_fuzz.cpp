// Fuzzes the TLS client with the server's side of a connection: records of any content type and body, cut
// into chunks anywhere, after a started handshake. The owner trusts every chain, and now and then refuses
// one. Whatever arrives, the client stays in a known state, records an error whenever it ends in Error, and
// sends nothing once it has ended.
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "tls/qor_protocol_tls_client.h"

#include "qor_fuzz_support.h"

#include <cstdint>

namespace
{
namespace tls = qor::protocol::tls;
using state = tls::client::state;

// The process loop for every message; background work runs at once where it is posted.
class loop_dispatcher final : public qor::message::dispatcher
{
public:
    uint32_t post(qor::auto_ptr<qor::message> m, int32_t delay, int32_t mode, const void* owner,
                  const void* tag) override
    {
        return qor::message_loop::post(std::move(m), delay, mode, owner, tag);
    }
    int32_t cancel(uint32_t id) override { return qor::message_loop::cancel(id); }
    void cancel_owner(const void* owner) override { qor::message_loop::cancel_all_for(owner); }
    void cancel_tag(const void*) override {}
    void cancel_owner_tag(const void*, const void*) override {}
    qor::shared_ptr<multi_thread_context> context() override { return qor::message_loop::dispatcher(); }
};

void run_ready()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qor::message_loop loop;
    static const qor::shared_ptr<loop_dispatcher> dispatcher = qor::make_shared<loop_dispatcher>();
    qor_fuzz::input_cursor in(data, size);
    const uint8_t setup = in.take_byte();
    {
        tls::client c(tls::transport_kind::tls, dispatcher);
        tls::client_settings s;
        s.min_version = (setup & 1) ? tls::tls_1_0 : tls::tls_1_2;
        s.max_version = tls::tls_1_2;
        for (const uint16_t suite : {uint16_t(0xC02F), uint16_t(0xC02B), uint16_t(0x009E), uint16_t(0x0033),
                                     uint16_t(0x002F), uint16_t(0x0035), uint16_t(0x000A), uint16_t(0x0005)})
            s.cipher_suites.push_back(suite);
        for (const uint16_t curve : {uint16_t(23), uint16_t(24), uint16_t(26)})
            s.named_curves.push_back(curve);
        c.start(s);
        run_ready();
        static const tls::content_type types[4] = {tls::content_type::handshake, tls::content_type::handshake,
                                                   tls::content_type::alert, tls::content_type::change_cipher_spec};
        bool ended = false;
        for (int steps = 0; steps < 64 && !in.rest_bytes().empty(); ++steps) {
            const uint8_t op = in.take_byte();
            const int32_t length = int32_t(in.take_byte()) << 8 | in.take_byte();
            const qor::array_const_ref<unsigned char> body = in.rest_bytes().slice(0, length);
            qor::array<unsigned char> record;
            record.push_back((op & 0x10) ? uint8_t(tls::content_type::application_data) : uint8_t(types[op & 3]));
            record.push_back(3);
            record.push_back((op & 0x20) ? 1 : 3);
            record.push_back(uint8_t(body.size() >> 8));
            record.push_back(uint8_t(body.size()));
            record.append(body);
            for (int32_t i = 0; i < body.size(); ++i)
                in.take_byte();
            // A record cut in two chunks at a point the input picks.
            const qor::array_const_ref<unsigned char> whole = record;
            const int32_t cut = (op & 0x80) ? (op & 0x0C) + 1 : whole.size();
            c.bytes_in().push(qor::array<unsigned char>(whole.slice(0, cut)));
            if (cut < whole.size())
                c.bytes_in().push(qor::array<unsigned char>(whole.slice(cut, whole.size() - cut)));
            c.bytes_in_notifier().notify();
            run_ready();
            if (c.current_state() == state::received_server_hello_done) {
                if (op & 0x40)
                    c.send_alert(tls::alert{2, tls::alert_description::bad_certificate}, QOR_LOCATION, {});
                else
                    c.continue_handshake();
                run_ready();
            }
            QOR_FUZZ_CHECK(int32_t(c.current_state()) >= 0 && int32_t(c.current_state()) <= int32_t(state::error));
            if (c.current_state() == state::error)
                QOR_FUZZ_CHECK(!c.errors().empty());
            if (ended)
                QOR_FUZZ_CHECK(c.bytes_out().empty());
            c.bytes_out().clear();
            ended = c.current_state() == state::disconnected || c.current_state() == state::error;
        }
    }
    run_ready();
    return 0;
}
