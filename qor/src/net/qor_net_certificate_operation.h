// The certificate question of one TLS handshake: the server's chain and whether a client certificate is
// wanted, answered once, now or later, through a message posted back to the TLS layer.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_address.h"

namespace qor::public_key_cryptography::pem
{
class binary_data;
} // namespace qor::public_key_cryptography::pem

namespace qor::network
{
// Move-only; an operation dropped unanswered refuses the chain.
class certificate_async_operation
{
public:
    // Made by the TLS layer, which keeps one reference in its wait slot while it waits.
    struct info
    {
        // The server the socket is connected to.
        optional<address> peer_address;
        // DER, as received, the server's own certificate first.
        shared_ptr<array<array<unsigned char>>> certificates;
        // Where the answer is posted; empty is the platform loop.
        shared_ptr<message::dispatcher> completion_channel;
        callback<void(shared_ptr<info>)> continuation;
        bool client_certificate_requested = false;
        // The answer: the client certificate and its key in PEM form, or empty.
        shared_ptr<const public_key_cryptography::pem::binary_data> client_certificate;
        bool accepted = false;
        // The TLS layer's wait slot; null once the layer stopped waiting.
        shared_ptr<info>* waiting = nullptr;
        // One view per certificate, filled by the deciding code.
        array<array_const_ptr<unsigned char>> certificate_views;
    };

    certificate_async_operation() noexcept = default;
    explicit certificate_async_operation(shared_ptr<info> record) noexcept : m_info(std::move(record)) {}
    certificate_async_operation(certificate_async_operation&& other) noexcept = default;
    // An operation that still holds its record refuses it first.
    certificate_async_operation& operator=(certificate_async_operation&& other) noexcept;
    certificate_async_operation(const certificate_async_operation&) = delete;
    certificate_async_operation& operator=(const certificate_async_operation&) = delete;
    ~certificate_async_operation();

    // At most once, while the record is held: stores the answer and posts it; the operation is empty then.
    // When the message runs, the TLS layer's continuation gets the record, unless the layer has gone.
    void complete(bool accepted, shared_ptr<const public_key_cryptography::pem::binary_data> client_certificate);

    info* get() const noexcept { return m_info.get(); }
    info* operator->() const noexcept { return m_info.get(); }
    explicit operator bool() const noexcept { return bool(m_info); }

private:
    // Refuses without letting a failure escape: a destructor's and a move's completion.
    void refuse() noexcept;

    shared_ptr<info> m_info;
};
} // namespace qor::network
