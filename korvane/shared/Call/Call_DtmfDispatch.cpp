#include "Call/Call_DtmfDispatch.h"

#include "Call/Call_Base.h"
#include "Call/Call_Repository.h"
#include "core/qor_string.h"

namespace Call
{
namespace
{
// The INFO body's "Duration=" in milliseconds.
constexpr int32_t infoDuration = 250;

bool mediaActive(const Base& call)
{
    const CodecInfo codecs = call.codecInfo();
    return codecs.audio.sending || codecs.audio.receiving;
}
} // namespace

int32_t dispatchDtmf(Repository& calls, qor::array_const_ref<char> groupId, char digit, bool mark)
{
    int32_t flags = groupId.empty() ? DtmfKeyTone : 0;
    const int32_t count = groupId.empty() ? 0 : calls.groupCallCount(groupId);
    for (int32_t index = 0; index < count; ++index) {
        Base* call = calls.callInGroup(groupId, index);
        if (!call)
            continue;
        const int32_t capabilities = call->dtmfMethods();
        qor::array<qor::string> methods;
        bool all = false;
        call->dtmfMethods(methods, all);
        for (int32_t at = 0; at < int32_t(methods.size()); ++at) {
            // Past the first method only while every method counts or nothing was sent yet.
            if (at > 0 && !all && flags != 0)
                break;
            const qor::string& method = methods[at];
            if (method == "info") {
                if ((capabilities & 4) && call->state() == State::Established && mediaActive(*call) &&
                    call->sendDtmfInfo(digit, infoDuration))
                    flags |= DtmfKeyTone;
            } else if (method == "rfc2833") {
                if (capabilities & 2)
                    flags |= DtmfTelephoneEvent;
            } else if (method == "audio") {
                flags |= DtmfInBand;
            }
        }
    }
    // The group records the digit and has its ringing and established calls report again.
    if (!groupId.empty() && mark)
        calls.setGroupDtmfDigit(digit, groupId);
    if (flags == 0)
        flags = DtmfKeyTone;
    calls.environment().playDtmf(flags, digit, groupId);
    return flags;
}
} // namespace Call
