// What the second-generation client and server share between the owner's pipes, the handshake transport and
// the record layer.
#pragma once

#include "core/qor_array.h"
#include "core/qor_error.h"
#include "core/qor_pipe.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_handshake_transport2.h"
#include "tls/qor_protocol_tls_record2.h"

namespace qor::protocol::tls::endpoint2
{
// Runs the transport on waiting flights, then the record layer on waiting records.
void pump(handshake::transport2::pipeline& pipeline, record2& record);
// The alert as a record of the write epoch, unless the record layer's outgoing pipe is finished; the caller
// pumps.
void queue_alert_record(record2& record, alert notice);
// The owner's data as application records of at most 16384 bytes, then close_notify once the owner finished;
// the record layer runs when records came or the end did.
void protect_application_out(pipe<array<unsigned char>>& application_out, record2& record);
// Decrypted records up to the first alert, which goes to `received_alert`: handshake and ChangeCipherSpec
// records to the transport's pipe, left for the caller to notify; application data to the owner, one element
// per record on DTLS and appended to the last on TLS. True when application data reached the owner.
bool sort_received_records(pipe<plaintext_record>& records_in, handshake::transport2::pipeline& pipeline,
                           pipe<array<unsigned char>>* application_in, transport_kind kind, alert& received_alert);
// The Debug entry of a failure that puts an endpoint in error, logged at `at` under `origin`.
void log_state_error(qor::location at, array_const_ref<char> origin, array_const_ref<char> state, qor::location where,
                     alert failure, array_const_ref<char> note);
void log_state_error(qor::location at, array_const_ref<char> origin, array_const_ref<char> state, qor::location where,
                     const error_code& failure, array_const_ref<char> note);
} // namespace qor::protocol::tls::endpoint2
