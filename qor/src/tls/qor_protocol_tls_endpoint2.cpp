/*
 * Joins an application's pipes to the wire's byte pipe through a record layer and a handshake
 * pipeline, with the parts that do not depend on the side's own states. Outgoing application data
 * is cut into records stamped with the current write epoch and queued for the record layer, whose
 * output is then moved on to the wire. Received records are sorted by type: handshake traffic goes
 * to the pipeline, application data to the reader, and an alert is kept in a member that stops the
 * sorting.
 */
#include "tls/qor_protocol_tls_endpoint2.h"

#include "core/qor_callback.h"
#include "core/qor_incident.h"

#include <iterator>
#include <utility>

namespace qor::protocol::tls
{
namespace
{
// TLS limits the plaintext of one record to 2^14 bytes.
constexpr int32_t max_fragment = 16384;
} // namespace

// The pipeline is handed the record layer's outgoing pipe, so m_record has to be constructed
// before m_pipeline; the class's declaration order decides that, not this list.
endpoint2::endpoint2(role side, transport_kind kind, shared_ptr<message::dispatcher> dispatcher,
                     pipe<array<unsigned char>>& application_in, pipe<array<unsigned char>>& bytes_out)
    : application_out(callback<void()>(this, &endpoint2::on_application_out)),
      bytes_in(callback<void()>(this, &endpoint2::on_bytes_in)),
      state_changed(dispatcher),
      m_kind(kind),
      m_dispatcher(dispatcher),
      m_application_in(application_in),
      m_bytes_out(bytes_out),
      m_flights_in(callback<void()>(this, &endpoint2::take_flights)),
      m_records_in(callback<void()>(this, &endpoint2::dispatch_received_records)),
      m_wire_out(callback<void()>(this, &endpoint2::forward_record_output)),
      m_record(side, kind, dispatcher, m_records_in, m_wire_out),
      m_pipeline(side, kind, dispatcher, m_flights_in, m_record.outgoing())
{
    m_record.state_notifier().set(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &endpoint2::record_state_changed)));
}

endpoint2::~endpoint2()
{
    // The parameters hold the master secret, so they are cleared before their memory is released.
    m_parameters.wipe();
}

// Values 2 to 4 are null in the shared table and come from stage_names, so 3 gives stage_names[1]
// while 5 gives "Connected". A value outside 0 to 7 gives "!!!" instead of reading past the table.
array_const_ref<char> endpoint2::state_name(int32_t value, const char* const (&stage_names)[3]) noexcept
{
    // The stages' entries are the side's.
    static constexpr const char* shared_names[] = {
        "Not Started", "Inactive", nullptr, nullptr, nullptr, "Connected", "Disconnected", "Error",
    };
    if (value < 0 || value >= int32_t(std::size(shared_names)))
        return array_const_ref<char>("!!!");
    return array_const_ref<char>(shared_names[value] ? shared_names[value] : stage_names[value - 2]);
}

void endpoint2::pump()
{
    if (!m_pipeline.flights_out.empty())
        m_pipeline.flights_out.notify();
    if (!m_record.outgoing().empty())
        m_record.outgoing().notify();
}

void endpoint2::queue_alert_record(alert notice)
{
    pipe<plaintext_record>& out = m_record.outgoing();
    // Once the outgoing side is finished nothing may follow, so a late alert is dropped.
    if (out.finished())
        return;
    plaintext_record r;
    r.epoch = m_record.write_epoch();
    r.type = content_type::alert;
    r.fragment.push_back(notice.level);
    r.fragment.push_back(notice.description);
    out.push(std::move(r));
}

void endpoint2::protect_application_out()
{
    pipe<plaintext_record>& out = m_record.outgoing();
    // Comparing this counter at the end allows one notification for the whole batch, and none when
    // nothing was pushed.
    const uint32_t pushed_before = out.write_counter();
    while (!application_out.empty()) {
        array<unsigned char> chunk = application_out.take();
        int32_t at = 0;
        // A chunk of 40000 bytes gives two full parts here, leaving at = 32768 and a last record
        // of 7232. One of exactly 16384 skips the loop and is moved whole, without a copy.
        while (chunk.size() - at > max_fragment) {
            plaintext_record part;
            part.epoch = m_record.write_epoch();
            part.type = content_type::application_data;
            part.fragment.assign(array_const_ref<unsigned char>(chunk.data() + at, max_fragment));
            out.push(std::move(part));
            at += max_fragment;
        }
        if (at > 0)
            chunk.erase(0, at);
        plaintext_record last;
        last.epoch = m_record.write_epoch();
        last.type = content_type::application_data;
        last.fragment = std::move(chunk);
        out.push(std::move(last));
    }
    if (application_out.finished()) {
        // The close_notify has to be queued before the pipe is marked finished, because
        // queue_alert_record refuses a finished pipe. That same refusal keeps a repeated call from
        // sending a second one.
        queue_alert_record(alert{uint8_t(alert_level::warning), alert_description::close_notify});
        out.set_finished(true);
    }
    if (out.write_counter() != pushed_before || out.finished())
        out.notify();
}

void endpoint2::start_layers(protocol_version min_version, protocol_version max_version)
{
    m_pipeline.transport().start();
    m_record.start(min_version, max_version);
    // The state is handled directly below, so a pending notification is cancelled first;
    // record_state_changed then arms the notifier again.
    m_record.state_notifier().cancel();
    record_state_changed();
}

void endpoint2::record_state_changed()
{
    // Armed again before the state is handled, so that a change caused by on_record_state is
    // reported too.
    m_record.state_notifier().set(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &endpoint2::record_state_changed)));
    on_record_state();
}

void endpoint2::release_application_in()
{
    // An empty chunk at the front does not wake the reader, but the end of the data does, even
    // with nothing left to read.
    if ((!m_application_in.empty() && !m_application_in.front().empty()) || m_application_in.finished()) {
        check_disconnected();
        m_application_in.notify();
    }
}

void endpoint2::forward_record_output()
{
    if (move_content(m_wire_out, m_bytes_out)) {
        check_disconnected();
        m_bytes_out.notify();
    }
}

bool endpoint2::sort_received_records()
{
    bool application_added = false;
    // Stops at the first alert that received_alert reports, leaving later records in the pipe. The
    // result tells the caller whether application data was added.
    while (!m_records_in.empty() && m_received_alert == no_alert) {
        plaintext_record r = m_records_in.take();
        switch (r.type) {
        case content_type::change_cipher_spec:
        case content_type::handshake:
            m_pipeline.records_in.push(std::move(r));
            break;
        case content_type::alert:
            m_received_alert = tls::received_alert(r, m_kind);
            break;
        case content_type::application_data:
            // DTLS keeps record boundaries, while TLS is a byte stream and may join unread data:
            // records of 100 and 50 bytes become two chunks under DTLS, but one of 150 under TLS.
            if (m_kind == transport_kind::dtls || m_application_in.empty())
                m_application_in.push(std::move(r.fragment));
            else
                m_application_in.back().append(r.fragment);
            application_added = true;
            m_pipeline.transport().application_data_received();
            break;
        default:
            break;
        }
    }
    return application_added;
}

void endpoint2::log_state_error(qor::location at, array_const_ref<char> origin, array_const_ref<char> state,
                                qor::location where, alert failure, array_const_ref<char> note)
{
    if (incident::hidden::log log = incident::log_debug(at); log.entry)
        log.message(origin)
            .attribute("State", state)
            .attribute("Location", where)
            .attribute("Alert", alert_description::to_string(failure.description).view())
            .attribute("Note", note);
}

void endpoint2::log_state_error(qor::location at, array_const_ref<char> origin, array_const_ref<char> state,
                                qor::location where, const error_code& failure, array_const_ref<char> note)
{
    // The code is formatted only when there is an entry to write, and the string outlives the view
    // passed to the log.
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
} // namespace qor::protocol::tls
