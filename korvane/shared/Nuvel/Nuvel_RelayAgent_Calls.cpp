#include "Nuvel/Nuvel_RelayAgent.h"

#include <charconv>
#include <cstdint>

namespace Softphone::Nuvel
{
namespace
{
using Text = qor::array_const_ref<char>;

// A value is newer than the stored one when the stored one is no whole number, or both are and it is greater.
bool isNewer(Text value, Text stored) noexcept
{
    int64_t old = 0;
    const auto [end, failure] = std::from_chars(stored.data(), stored.data() + stored.size(), old);
    if (stored.empty() || failure != std::errc() || end != stored.data() + stored.size())
        return true;
    int64_t number = 0;
    const auto [valueEnd, valueFailure] = std::from_chars(value.data(), value.data() + value.size(), number);
    return !value.empty() && valueFailure == std::errc() && valueEnd == value.data() + value.size() && number > old;
}

const qor::string& keyOf(const CallInfo& call) noexcept
{
    return call.serial.empty() ? call.timestamp : call.serial;
}
} // namespace

void RelayAgent::processCalls(const Packet& response)
{
    for (const CallInfo& call : response.mMissedCalls) {
        if (!call.serial.empty()) {
            if (isNewer(call.serial, mGotCallsUpToSerial)) {
                queueMissedCall(call);
                mGotCallsUpToSerial = call.serial;
            }
            if (isNewer(call.timestamp, mGotCallsUpTo))
                mGotCallsUpTo = call.timestamp;
        } else if (isNewer(call.timestamp, mGotCallsUpTo)) {
            queueMissedCall(call);
            mGotCallsUpTo = call.timestamp;
        }
    }

    // The pending calls in key order, the later of equal keys in place of the earlier.
    qor::array<CallInfo>& pending = pushedCalls();
    pending = {};
    for (const CallInfo& call : response.mPendingCalls) {
        int32_t at = 0;
        while (at < pending.size() && compareCallKeys(keyOf(pending[at]), keyOf(call)) < 0)
            ++at;
        if (at < pending.size() && compareCallKeys(keyOf(pending[at]), keyOf(call)) == 0)
            pending[at] = call;
        else
            pending.insert(at, call);
    }

    qor::array<CallInfo>& missed = missedCalls();
    for (int32_t i = missed.size(); i-- > 0;)
        for (const CallInfo& call : pending)
            if (compareCallKeys(keyOf(missed[i]), keyOf(call)) == 0) {
                missed.erase(i);
                break;
            }
}

void RelayAgent::postCallNotices(const Packet& response)
{
    if (response.mPendingTextMessages > 0)
        pushedTextMessagesNotice.notify();
    if (missedCallCount() > 0)
        missedCallsNotice.notify();
    if (pushedCallCount() > 0)
        pushedCallsNotice.notify();
}
} // namespace Softphone::Nuvel
