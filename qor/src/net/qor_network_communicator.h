// The socket owner that network clients are created over; for now it carries the dispatcher they post to.
#pragma once

#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"

namespace qor::network
{
class communicator2
{
public:
    // A null dispatcher stands for the platform loop.
    explicit communicator2(shared_ptr<message::dispatcher> dispatcher = {}) noexcept
        : m_dispatcher(std::move(dispatcher))
    {
    }

    const shared_ptr<message::dispatcher>& dispatcher() const noexcept { return m_dispatcher; }

private:
    shared_ptr<message::dispatcher> m_dispatcher;
};
} // namespace qor::network
