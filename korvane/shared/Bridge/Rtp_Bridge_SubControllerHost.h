// What the playback, recording and ringing sub-controllers ask of the media bridge controller that owns them.
#pragma once

#include "Softphone/Softphone_RingerSetting.h"
#include "VoiceUnit/VoiceUnitBase.h"

#include <cstdint>

namespace Call
{
class Repository;
}
namespace PreferenceKeys
{
class Container;
}

namespace Rtp::Bridge
{
// The controller's side of its sub-controllers: re-evaluation, the render feeder, the ringer and the rates, and
// for the platform hooks the voice unit, the calls and the settings. Implemented by the media bridge controller,
// which owns the sub-controllers and outlives them; main thread.
class SubControllerHost
{
public:
    enum Direction : int32_t
    {
        Input = 0,
        Output = 1,
    };

    virtual ~SubControllerHost() = default;

    virtual void doAttemptModeChange() = 0;
    virtual void scheduleHeartBeat() = 0;
    // Chooses the render feeder and installs it.
    virtual void updateFeeds() = 0;
    // Installs the feeder as the voice unit's render source, an empty one to stop rendering.
    virtual void doUpdateFeeds(VoiceUnitBase::ProbeCallback feeder) = 0;
    virtual Softphone::RingerSetting getRingerSetting() = 0;
    virtual int32_t getSampleRate(Direction direction) = 0;
    // Null while the controller has none.
    virtual VoiceUnitBase* voiceUnit() = 0;
    virtual const Call::Repository& callRepository() = 0;
    virtual const PreferenceKeys::Container& settings() = 0;

    // The mode change, then the heartbeat: what each sub-controller runs after a change.
    void reevaluate()
    {
        doAttemptModeChange();
        scheduleHeartBeat();
    }
};
} // namespace Rtp::Bridge
