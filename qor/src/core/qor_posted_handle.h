// The handle of a message posted at once: destroying it before the message ran withdraws the message.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"

namespace qor
{
// Posts a message now with itself as owner; destroying it before the message ran withdraws the message. The
// handle of an answer that is ready at once but must still arrive as a posted message.
class posted_handle final : public handle
{
public:
    posted_handle(const shared_ptr<message::dispatcher>& dispatcher, auto_ptr<message> posted) : m_sender(dispatcher)
    {
        m_sender.post(std::move(posted));
    }

private:
    message::sender m_sender;
};
} // namespace qor
