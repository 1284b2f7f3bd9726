// One request in flight over a link: sent, resent on a growing delay, answered by the first response with its id.
#pragma once

#include "UdpClient/UdpClient_Link.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::UdpClient
{
// Sends one request up to `maxAttempts` times, again whenever the link comes Up, and hands every matching
// response, or one null response after the last attempt, to `mCompletion`. Runs on the engine's loop thread; owned
// by whoever sends the request, which may destroy it from inside `mCompletion`.
class RequestProcessor
{
public:
    using Completion = qor::callback<void(qor::string requestId, const AbstractPacket* response)>;

    static constexpr int32_t maxAttempts = 6;
    // The wait after the n-th attempt is n times this.
    static constexpr int32_t resendStepMs = 500;

    // Takes the request over and listens to the link; sends nothing yet.
    RequestProcessor(qor::shared_ptr<LinkBase> link, qor::auto_ptr<AbstractPacket> request);
    RequestProcessor(const RequestProcessor&) = delete;
    RequestProcessor& operator=(const RequestProcessor&) = delete;
    // Nothing posted for the processor runs after it; its listener and handler leave the link.
    ~RequestProcessor();

    // One attempt; the owner calls it once after setting `mCompletion`, the processor after that. Nothing once a
    // response has come.
    void send();

    int32_t attempts() const noexcept { return mAttempts; }
    const AbstractPacket& request() const noexcept { return *mRequest; }

private:
    void onLinkStateChanged(LinkBase::State::Type state);
    void onResponse(const AbstractPacket& response);
    void reportFailure(qor::string requestId);

    int32_t mAttempts = 0;
    uint32_t mResendTimer = 0;
    uint32_t mFailureMessage = 0;
    bool mAnswered = false;

public:
    // Set by the owner before the first `send`.
    Completion mCompletion;

private:
    qor::auto_ptr<AbstractPacket> mRequest;
    qor::shared_ptr<LinkBase> mLink;
};
} // namespace Softphone::UdpClient
