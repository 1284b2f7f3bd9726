#include "net/qor_net_certificate_operation.h"

#include "crypto/qor_pem.h"

namespace qor::network
{
namespace
{
// Owns the record until it runs on the TLS layer's loop.
class completion_message final : public message
{
public:
    explicit completion_message(shared_ptr<certificate_async_operation::info> record) noexcept
        : message(QOR_LOCATION), m_record(std::move(record))
    {
    }

    void run() override
    {
        if (!m_record->waiting)
            return;
        shared_ptr<certificate_async_operation::info>* slot = m_record->waiting;
        m_record->waiting = nullptr;
        slot->reset();
        m_record->continuation(m_record);
    }

private:
    shared_ptr<certificate_async_operation::info> m_record;
};
} // namespace

certificate_async_operation& certificate_async_operation::operator=(certificate_async_operation&& other) noexcept
{
    if (this != &other) {
        refuse();
        m_info = std::move(other.m_info);
    }
    return *this;
}

certificate_async_operation::~certificate_async_operation()
{
    refuse();
}

void certificate_async_operation::complete(
    bool accepted, shared_ptr<const public_key_cryptography::pem::binary_data> client_certificate)
{
    m_info->accepted = accepted;
    m_info->client_certificate = std::move(client_certificate);
    const shared_ptr<message::dispatcher> channel = m_info->completion_channel;
    auto_ptr<message> answer(new completion_message(std::move(m_info)));
    if (channel)
        channel->post_now(std::move(answer), nullptr, nullptr);
    else
        message::post_to_message_loop(std::move(answer), nullptr, nullptr);
}

void certificate_async_operation::refuse() noexcept
{
    if (!m_info)
        return;
    try {
        complete(false, {});
    } catch (...) {
        // Out of memory for the message: the handshake then ends with its socket.
        m_info.reset();
    }
}
} // namespace qor::network
