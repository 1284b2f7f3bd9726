// What an RTP session holds of ZRTP: the "ZRTP" error domain and the session's shared ZRTP context, which the
// first completed exchange fills for the multistream exchanges of the session's other streams.
#pragma once

#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>

namespace Rtp::Zrtp
{
namespace Private
{
extern const qor::table_error_domain errorDomain;
} // namespace Private

// "ZRTP": the error codes of the protocol's Error message; "Unknown Error Code" for any other value.
class Error : public qor::error_codes<Private::errorDomain>
{};
} // namespace Rtp::Zrtp

namespace Rtp::Private
{
// The session's ZRTP context: the ZRTPSess key and the algorithms of the exchange that made it.
class SessionSharedInfo
{
public:
    explicit SessionSharedInfo(qor::shared_ptr<qor::message::dispatcher> dispatcher) noexcept
        : mDispatcher(std::move(dispatcher))
    {
    }
    SessionSharedInfo(const SessionSharedInfo&) = delete;
    SessionSharedInfo& operator=(const SessionSharedInfo&) = delete;

    const qor::shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept { return mDispatcher; }
    // A key and all four algorithms are known.
    bool complete() const noexcept
    {
        return !zrtpSess.empty() && hash != 0 && cipher != 0 && authTag != 0 && sasType != 0;
    }

    qor::secure_buffer zrtpSess;
    int32_t hash = 0;
    int32_t cipher = 0;
    int32_t authTag = 0;
    int32_t sasType = 0;

private:
    qor::shared_ptr<qor::message::dispatcher> mDispatcher;
};
} // namespace Rtp::Private
