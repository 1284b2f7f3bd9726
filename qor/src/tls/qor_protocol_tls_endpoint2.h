// What the second-generation client and server share: the owner's pipes, the handshake transport and the
// record layer wired between them, and the steps of either side's state machine that are the same.
#pragma once

#include "core/qor_array.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_pipe.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_handshake_transport2.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_record2.h"

#include <cstdint>
#include <initializer_list>

namespace qor::protocol::tls
{
class endpoint2
{
public:
    transport_kind kind() const noexcept { return m_kind; }
    const array<error_stack::entry>& errors() const noexcept { return m_errors; }
    const security_parameters& parameters() const noexcept { return m_parameters; }
    keying_material_exporter exporter() const noexcept { return keying_material_exporter(m_parameters); }

    // Data to protect and send; finishing it sends close_notify.
    pipe<array<unsigned char>> application_out;
    // Received datagrams or stream chunks; finishing it says the transport below ended.
    pipe<array<unsigned char>> bytes_in;
    // The owner installs the message it wants run after state changes.
    message::notifier state_changed;

protected:
    // The owner's pipes, which outlive the endpoint: decrypted application data (one element per record on
    // DTLS), and bytes to transmit. The pipes and the record layer's state run the side's handlers below.
    endpoint2(role side, transport_kind kind, shared_ptr<message::dispatcher> dispatcher,
              pipe<array<unsigned char>>& application_in, pipe<array<unsigned char>>& bytes_out);
    // The side drops its handshake state first; the keys are wiped here.
    ~endpoint2();
    endpoint2(const endpoint2&) = delete;
    endpoint2& operator=(const endpoint2&) = delete;

    // Both sides number their states alike but for the three handshake stages (2 to 4), named by the side;
    // "!!!" for a value outside the states.
    static array_const_ref<char> state_name(int32_t value, const char* const (&stage_names)[3]) noexcept;

    // Runs the transport on waiting flights, then the record layer on waiting records.
    void pump();
    // The alert as a record of the write epoch, unless the record layer's outgoing pipe is finished; the caller
    // pumps.
    void queue_alert_record(alert notice);
    // The owner's data as application records of at most 16384 bytes, then close_notify once the owner
    // finished; the record layer runs when records came or the end did.
    void protect_application_out();
    // After entering the first stage: starts the transport and the record layer between the versions, and
    // judges the record layer's state at once: a posted copy would run only after the first datagrams may have
    // moved the side on.
    void start_layers(protocol_version min_version, protocol_version max_version);
    // On entering Connected: application data that came with the handshake's last flight, or the end of it,
    // goes to the owner.
    void release_application_in();
    // The record layer's protected output to the owner.
    void forward_record_output();
    // Runs whenever either direction may have ended.
    virtual void check_disconnected() = 0;
    // Decrypted records up to the first alert, which goes to `m_received_alert`: handshake and ChangeCipherSpec
    // records to the transport's pipe, left for the caller to notify; application data to the owner, one
    // element per record on DTLS and appended to the last on TLS. True when application data reached the owner.
    bool sort_received_records();

    // The Debug entry of a failure that puts an endpoint in error, logged at `at` under `origin`.
    static void log_state_error(qor::location at, array_const_ref<char> origin, array_const_ref<char> state,
                                qor::location where, alert failure, array_const_ref<char> note);
    static void log_state_error(qor::location at, array_const_ref<char> origin, array_const_ref<char> state,
                                qor::location where, const error_code& failure, array_const_ref<char> note);

    // The handshake stages and Connected, where input, flights and records are processed.
    template <typename State>
    static bool in_handshake_or_connected(State s) noexcept
    {
        return s > State::inactive && s <= State::connected;
    }

    const transport_kind m_kind;
    const shared_ptr<message::dispatcher> m_dispatcher;
    pipe<array<unsigned char>>& m_application_in;
    pipe<array<unsigned char>>& m_bytes_out;
    array<error_stack::entry> m_errors;
    security_parameters m_parameters;
    pipe<handshake::flight> m_flights_in;
    pipe<plaintext_record> m_records_in;
    pipe<array<unsigned char>> m_wire_out;
    record2 m_record;
    // After the record layer, whose outgoing pipe it feeds.
    handshake::transport2::pipeline m_pipeline;
    alert m_received_alert = no_alert;

private:
    virtual void on_application_out() = 0;
    virtual void on_bytes_in() = 0;
    virtual void take_flights() = 0;
    virtual void dispatch_received_records() = 0;
    // Each change of the record layer's state runs the side's handler, after the next change is asked for.
    void record_state_changed();
    virtual void on_record_state() = 0;
};

// A side's state machine over the shared parts. The side names its states by `State`, numbered as
// `state_name` describes, and provides the hooks declared here; the steps over them are the same for both.
template <typename State>
class endpoint2_machine : public endpoint2
{
    static_assert(int32_t(State::not_started) == 0 && int32_t(State::inactive) == 1 && int32_t(State::connected) == 5 &&
                      int32_t(State::disconnected) == 6 && int32_t(State::error) == 7,
                  "a side numbers its shared states as state_name describes");

public:
    State current_state() const noexcept { return m_state; }

protected:
    using endpoint2::endpoint2;
    ~endpoint2_machine() = default;

    // A change of state, told to the owner. The side's handshake timer runs in its `timed` stages, armed on
    // entering each; Connected drops the handshake state and hands over early data; Disconnected and Error
    // stop the handshake's background work.
    void change_state(State next, std::initializer_list<State> timed);
    // Error with the failure: logged, noted and, with an alert in the handshake or Connected, sent to the peer.
    void enter_error(qor::location at, array_const_ref<char> origin, alert failure, qor::location where,
                     array_const_ref<char> note);
    void enter_error(qor::location at, array_const_ref<char> origin, const error_code& failure, qor::location where,
                     array_const_ref<char> note);
    // Once both directions ended: Disconnected from one of the `accepted` states, else an error unless in
    // Error already.
    void disconnect_when_ended(std::initializer_list<State> accepted);
    // The record layer's state judged: true when it is open in the side's `first_stage`, the only state it may
    // open in; open elsewhere, idle or failed puts the side in error.
    bool record_open_in(State first_stage);
    // The owner's abort: only with the record layer open in the side's `last_stage` or Connected.
    void abort_in(State last_stage, alert failure, qor::location where, array_const_ref<char> note);
    // Received records up to the first alert: handshake records to the transport, application data to the
    // owner; a received alert or an early end of the input fails the side. With `early_end_check`, both
    // directions ending before Connected is judged at once.
    void dispatch_records(bool early_end_check);

    State m_state = State::not_started;

private:
    // What each side provides. Its state's name for the log.
    virtual array_const_ref<char> name_of(State value) const noexcept = 0;
    // Enters the state, by `change_state` with the side's timed stages.
    virtual void set_state(State next) = 0;
    // Error with the failure, by `enter_error` under the side's name.
    virtual void set_state_error(alert failure, qor::location where, array_const_ref<char> note) = 0;
    virtual void set_state_error(error_code failure, qor::location where, array_const_ref<char> note) = 0;
    // The handshake state, present from the start until Connected.
    virtual bool has_handshake() const noexcept = 0;
    virtual void drop_handshake() noexcept = 0;
    // The handshake timer; only with the handshake state.
    virtual void arm_timer() = 0;
    virtual void cancel_timer() = 0;
    // Abandons the handshake's background work, if there is a handshake state.
    virtual void stop_work() = 0;
};

template <typename State>
void endpoint2_machine<State>::change_state(State next, std::initializer_list<State> timed)
{
    const auto is_timed = [timed](State s) {
        for (const State t : timed)
            if (t == s)
                return true;
        return false;
    };
    if (next == m_state)
        return;
    if (is_timed(m_state) && has_handshake())
        cancel_timer();
    m_state = next;
    state_changed.notify();
    if (is_timed(next)) {
        arm_timer();
    } else if (next == State::connected) {
        drop_handshake();
        release_application_in();
    } else if (next == State::disconnected || next == State::error) {
        stop_work();
    }
}

template <typename State>
void endpoint2_machine<State>::enter_error(qor::location at, array_const_ref<char> origin, alert failure,
                                           qor::location where, array_const_ref<char> note)
{
    log_state_error(at, origin, name_of(m_state), where, failure, note);
    if (m_state == State::error)
        return;
    m_errors.push_back(error_stack::entry{alert_description::make(failure.description), where, string(note)});
    if (in_handshake_or_connected(m_state))
        queue_alert_record(failure);
    set_state(State::error);
}

template <typename State>
void endpoint2_machine<State>::enter_error(qor::location at, array_const_ref<char> origin, const error_code& failure,
                                           qor::location where, array_const_ref<char> note)
{
    log_state_error(at, origin, name_of(m_state), where, failure, note);
    if (m_state == State::error)
        return;
    m_errors.push_back(error_stack::entry{failure, where, string(note)});
    set_state(State::error);
}

template <typename State>
void endpoint2_machine<State>::disconnect_when_ended(std::initializer_list<State> accepted)
{
    if (!m_application_in.finished() || !m_bytes_out.finished())
        return;
    for (const State s : accepted)
        if (m_state == s)
            return set_state(State::disconnected);
    if (m_state != State::error)
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION,
                        "Disconnected condition in unexpected state.");
}

template <typename State>
bool endpoint2_machine<State>::record_open_in(State first_stage)
{
    switch (m_record.state()) {
    case record_state::idle:
    case record_state::failed:
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, {});
        return false;
    case record_state::open:
        if (m_state == first_stage)
            return true;
        set_state_error(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
        return false;
    }
    return false;
}

template <typename State>
void endpoint2_machine<State>::abort_in(State last_stage, alert failure, qor::location where,
                                        array_const_ref<char> note)
{
    if (m_record.state() != record_state::open || (m_state != last_stage && m_state != State::connected))
        return;
    set_state_error(failure, where, note);
    pump();
}

template <typename State>
void endpoint2_machine<State>::dispatch_records(bool early_end_check)
{
    if (!in_handshake_or_connected(m_state))
        return;
    pipe<plaintext_record>& handshake_in = m_pipeline.records_in;
    pipe<plaintext_record>& records_in = m_records_in;
    const uint32_t handshake_before = handshake_in.write_counter();
    const bool application_added = sort_received_records();
    const alert received = m_received_alert;
    const alert close{uint8_t(alert_level::warning), alert_description::close_notify};
    if (received != no_alert && received != close) {
        set_state_error(alert_description::make(received.description), QOR_LOCATION, {});
    } else if (received == close) {
        if (records_in.empty()) {
            handshake_in.set_finished(records_in.finished());
            m_application_in.set_finished(records_in.finished());
            // Before Connected too: both directions ended early is an error.
            if (early_end_check && m_state != State::connected && records_in.finished())
                check_disconnected();
        } else {
            set_state_error(fatal_alert(alert_description::unexpected_message), QOR_LOCATION,
                            "Unexpected incoming data after close notify alert.");
        }
    } else if (records_in.finished()) {
        set_state_error(fatal_alert(alert_description::decode_error), QOR_LOCATION,
                        "Incoming data finished without close notify alert.");
    }
    if (handshake_in.write_counter() != handshake_before || handshake_in.finished())
        handshake_in.notify();
    if (m_state == State::connected && (application_added || m_application_in.finished())) {
        check_disconnected();
        m_application_in.notify();
    }
    // An alert queued above must reach the peer now, not with some later output.
    pump();
}
} // namespace qor::protocol::tls
