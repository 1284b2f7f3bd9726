// The root's voice-unit monitor sub-interface: the application's hooks as the call repository's audio taps.
#include "Interface/Softphone_Implementation.h"

#include "Call/Call_Repository.h"
#include "core/qor_integer_text.h"

#include <utility>

namespace Softphone
{
// Adapts the application's two hooks to the call repository's audio taps. Setting or clearing a
// hook stores it and installs both taps again, because the repository takes them as a pair.
// Destruction empties the taps if a hook is still set.
Implementation::VoiceUnitMonitor::VoiceUnitMonitor(Implementation& root) : SubInterface(root, "voiceUnitMonitor") {}

Implementation::VoiceUnitMonitor::~VoiceUnitMonitor()
{
    if ((mCallHook || mGroupHook) && context().getCallRepository())
        context().getCallRepository()->setAudioTaps({}, {});
}

void Implementation::VoiceUnitMonitor::setCallMonitor(Hook hook)
{
    mCallHook = std::move(hook);
    install();
}

void Implementation::VoiceUnitMonitor::setGroupMonitor(Hook hook)
{
    mGroupHook = std::move(hook);
    install();
}

void Implementation::VoiceUnitMonitor::clearCallMonitor()
{
    if (mCallHook)
        setCallMonitor({});
}

void Implementation::VoiceUnitMonitor::clearGroupMonitor()
{
    if (mGroupHook)
        setGroupMonitor({});
}

void Implementation::VoiceUnitMonitor::install()
{
    Call::Repository* calls = context().getCallRepository();
    if (!calls)
        return;
    // A tap without a hook stays empty, so clearing the call hook while a group hook is set passes
    // a filled group tap and an empty call tap.
    Call::Repository::GroupTap group;
    if (mGroupHook)
        group = [hook = mGroupHook](const qor::string& groupId, int32_t rate, const int16_t* samples, int32_t count) {
            // The tap calls its own copy of the hook, not the member; the result slot is dropped
            // afterwards.
            int32_t result = 0;
            hook(result, groupId, rate, samples, count);
        };
    Call::Repository::CallTap call;
    if (mCallHook)
        call = [hook = mCallHook](const Call::CallEventPointer& event, int32_t rate, const int16_t* samples,
                                  int32_t count) {
            int32_t result = 0;
            // Event id 42 gives the key "42"; a null event gives an empty key.
            const qor::string key = event ? qor::to_string(int64_t(event->eventId())) : qor::string();
            hook(result, key, rate, samples, count);
        };
    calls->setAudioTaps(std::move(group), std::move(call));
}
} // namespace Softphone
