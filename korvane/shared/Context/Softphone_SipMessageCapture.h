// The capture of the SIP messages that the engine sends and receives, handed to the application.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_incident.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace Softphone
{
// One captured SIP message.
struct CapturedSipMessage
{
    // The entry's Unix microseconds.
    int64_t time = 0;
    // 0 unspecified, 1 outgoing, 2 incoming.
    int32_t direction = 0;
    qor::network::address localAddress;
    qor::network::address remoteAddress;
    qor::string text;
};

// An incident consumer of the SIP layer's message entries, which it hands to the application's capture callback while
// capture is on; its filter drops everything else before it is queued. Part of the engine context, made with
// capture off; used on the main thread (the loop's), where the SDK sets `callback` directly.
class SipMessageCapture final : public qor::incident::consumer
{
public:
    SipMessageCapture();
    SipMessageCapture(const SipMessageCapture&) = delete;
    SipMessageCapture& operator=(const SipMessageCapture&) = delete;
    ~SipMessageCapture() override;

    // Accepts (queued) the SIP domain's message entries while enabled, nothing otherwise.
    static qor::incident::filter makeFilter(bool enabled);
    void setEnabled(bool enabled);
    bool isEnabled() const noexcept { return mEnabled; }

    void consume(const qor::shared_ptr<const qor::incident::entry>& entry) override;

    qor::callback<void(const CapturedSipMessage&)> callback;

private:
    bool mEnabled = false;
};
} // namespace Softphone
