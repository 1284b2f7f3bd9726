#include "tls/qor_protocol_tls_endpoint2.h"

#include "core/qor_incident.h"
#include "core/qor_string.h"

#include <utility>

namespace qor::protocol::tls::endpoint2
{
namespace
{
constexpr int32_t max_fragment = 16384;
} // namespace

void pump(handshake::transport2::pipeline& pipeline, record2& record)
{
    if (!pipeline.flights_out.empty())
        pipeline.flights_out.notify();
    if (!record.outgoing().empty())
        record.outgoing().notify();
}

void queue_alert_record(record2& record, alert notice)
{
    pipe<plaintext_record>& out = record.outgoing();
    if (out.finished())
        return;
    plaintext_record r;
    r.epoch = record.write_epoch();
    r.type = content_type::alert;
    r.fragment.push_back(notice.level);
    r.fragment.push_back(notice.description);
    out.push(std::move(r));
}

void protect_application_out(pipe<array<unsigned char>>& application_out, record2& record)
{
    pipe<plaintext_record>& out = record.outgoing();
    const uint32_t pushed_before = out.write_counter();
    while (!application_out.empty()) {
        array<unsigned char> chunk = application_out.take();
        int32_t at = 0;
        while (chunk.size() - at > max_fragment) {
            plaintext_record part;
            part.epoch = record.write_epoch();
            part.type = content_type::application_data;
            part.fragment.assign(array_const_ref<unsigned char>(chunk.data() + at, max_fragment));
            out.push(std::move(part));
            at += max_fragment;
        }
        if (at > 0)
            chunk.erase(0, at);
        plaintext_record last;
        last.epoch = record.write_epoch();
        last.type = content_type::application_data;
        last.fragment = std::move(chunk);
        out.push(std::move(last));
    }
    if (application_out.finished()) {
        queue_alert_record(record, alert{uint8_t(alert_level::warning), alert_description::close_notify});
        out.set_finished(true);
    }
    if (out.write_counter() != pushed_before || out.finished())
        out.notify();
}

bool sort_received_records(pipe<plaintext_record>& records_in, handshake::transport2::pipeline& pipeline,
                           pipe<array<unsigned char>>* application_in, transport_kind kind, alert& received_alert)
{
    bool application_added = false;
    while (!records_in.empty() && received_alert == no_alert) {
        plaintext_record r = records_in.take();
        switch (r.type) {
        case content_type::change_cipher_spec:
        case content_type::handshake:
            pipeline.records_in.push(std::move(r));
            break;
        case content_type::alert:
            received_alert = tls::received_alert(r, kind);
            break;
        case content_type::application_data:
            if (application_in) {
                if (kind == transport_kind::dtls || application_in->empty())
                    application_in->push(std::move(r.fragment));
                else
                    application_in->back().append(r.fragment);
                application_added = true;
            }
            pipeline.transport().application_data_received();
            break;
        default:
            break;
        }
    }
    return application_added;
}

void log_state_error(qor::location at, array_const_ref<char> origin, array_const_ref<char> state, qor::location where,
                     alert failure, array_const_ref<char> note)
{
    if (incident::hidden::log log = incident::log_debug(at); log.entry)
        log.message(origin)
            .attribute("State", state)
            .attribute("Location", where)
            .attribute("Alert", alert_description::to_string(failure.description).view())
            .attribute("Note", note);
}

void log_state_error(qor::location at, array_const_ref<char> origin, array_const_ref<char> state, qor::location where,
                     const error_code& failure, array_const_ref<char> note)
{
    if (incident::hidden::log log = incident::log_debug(at); log.entry) {
        string code;
        failure.format(code);
        log.message(origin)
            .attribute("State", state)
            .attribute("Location", where)
            .attribute("Code", array_const_ref<char>(code))
            .attribute("Note", note);
    }
}
} // namespace qor::protocol::tls::endpoint2
