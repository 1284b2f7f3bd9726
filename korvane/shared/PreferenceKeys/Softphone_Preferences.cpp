#include "PreferenceKeys/Softphone_Preferences.h"

namespace Softphone
{
Preferences::Preferences(PreferenceKeys::KeysBase& keys) noexcept
    : sipTrafficLogging(&keys.sipTrafficLogging),
      sipMessageCapture(&keys.sipMessageCapture),
      icm(&keys.icm),
      echoSuppressionEnabled(&keys.echoSuppressionEnabled),
      wo(&keys.wo),
      volumeBoostMicrophone(&keys.volumeBoostMicrophone),
      volumeBoostPlayback(&keys.volumeBoostPlayback),
      keypadVolume(&keys.keypadVolume),
      userAgentOverride(&keys.userAgentOverride),
      vmcheck(&keys.vmcheck),
      rtpTosByte(&keys.rtpTosByte),
      videoRtpTosByte(&keys.videoRtpTosByte),
      rtcpTosByte(&keys.rtcpTosByte),
      contactSourceType(&keys.contactSourceType),
      contactSortOrder(&keys.contactSortOrder),
      doNotDisturb(&keys.doNotDisturb),
      immediateDnd(&keys.immediateDnd),
      bnsIncoming(&keys.bnsIncoming),
      bnsOutgoing(&keys.bnsOutgoing),
      playDTMFEvenIfMuted(&keys.playDTMFEvenIfMuted),
      instSalt(&keys.instSalt),
      ringerSettingOverride(&keys.ringerSettingOverride),
      verifyCerts(&keys.verifyCerts),
      nuvelDisabled(&keys.nuvelDisabled),
      pushNotificationsEnabled(&keys.pushNotificationsEnabled),
      maxNumberOfConcurrentCalls(&keys.maxNumberOfConcurrentCalls),
      recordWarningBeep(&keys.recordWarningBeep),
      dtmfDuration(&keys.dtmfDuration),
      dtmfGap(&keys.dtmfGap),
      dtmfPause(&keys.dtmfPause),
      useLegacyStream(&keys.useLegacyStream),
      musicOnHoldEnabled(&keys.musicOnHoldEnabled),
      locationPolicy(&keys.locationPolicy),
      locationPolicyIntervalSeconds(&keys.locationPolicyIntervalSeconds)
{
}
} // namespace Softphone
