// The capture of the SIP messages that the engine sends and receives, for the user's problem reports.
#pragma once

namespace Softphone
{
// Part of the engine context, made with it with the capture off; used on the main thread.
class SipMessageCapture
{
public:
    SipMessageCapture() = default;
    SipMessageCapture(const SipMessageCapture&) = delete;
    SipMessageCapture& operator=(const SipMessageCapture&) = delete;

    bool isEnabled() const noexcept { return mEnabled; }

private:
    bool mEnabled = false;
};
} // namespace Softphone
