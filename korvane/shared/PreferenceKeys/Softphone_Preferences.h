// The preferences view: direct handles on the catalogue's keys that the application's screens read and change.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_IncomingCallsMode.h"
#include "Softphone/Softphone_RingerSetting.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone
{
// Handles on 34 keys of the engine's catalogue, each member named after its key; it owns none of them and must not
// outlive the catalogue. Made once on the main thread right after the catalogue, handed to the application's
// preferences callback, then owned by the SDK root's settings sub-interface.
class Preferences
{
public:
    explicit Preferences(PreferenceKeys::KeysBase& keys) noexcept;
    virtual ~Preferences() = default;

    PreferenceKeys::Key<bool>* sipTrafficLogging;
    PreferenceKeys::Key<bool>* sipMessageCapture;
    PreferenceKeys::Key<IncomingCallsMode>* icm;
    PreferenceKeys::Key<bool>* echoSuppressionEnabled;
    PreferenceKeys::Key<qor::string>* wo;
    PreferenceKeys::Key<int32_t>* volumeBoostMicrophone;
    PreferenceKeys::Key<int32_t>* volumeBoostPlayback;
    PreferenceKeys::Key<int32_t>* keypadVolume;
    PreferenceKeys::Key<qor::string>* userAgentOverride;
    PreferenceKeys::ROKey<bool>* vmcheck;
    PreferenceKeys::Key<int32_t>* rtpTosByte;
    PreferenceKeys::Key<int32_t>* videoRtpTosByte;
    PreferenceKeys::Key<int32_t>* rtcpTosByte;
    PreferenceKeys::Key<qor::string>* contactSourceType;
    PreferenceKeys::Key<qor::string>* contactSortOrder;
    PreferenceKeys::Key<qor::xml::tree>* doNotDisturb;
    PreferenceKeys::Key<bool>* immediateDnd;
    PreferenceKeys::Key<bool>* bnsIncoming;
    PreferenceKeys::Key<bool>* bnsOutgoing;
    PreferenceKeys::Key<bool>* playDTMFEvenIfMuted;
    PreferenceKeys::Key<qor::string>* instSalt;
    PreferenceKeys::Key<RingerSetting>* ringerSettingOverride;
    PreferenceKeys::Key<bool>* verifyCerts;
    PreferenceKeys::ROKey<bool>* nuvelDisabled;
    PreferenceKeys::ROKey<bool>* pushNotificationsEnabled;
    PreferenceKeys::ROKey<int32_t>* maxNumberOfConcurrentCalls;
    PreferenceKeys::Key<bool>* recordWarningBeep;
    PreferenceKeys::Key<int32_t>* dtmfDuration;
    PreferenceKeys::Key<int32_t>* dtmfGap;
    PreferenceKeys::Key<int32_t>* dtmfPause;
    PreferenceKeys::ROKey<bool>* useLegacyStream;
    PreferenceKeys::Key<bool>* musicOnHoldEnabled;
    PreferenceKeys::Key<qor::string>* locationPolicy;
    PreferenceKeys::Key<int32_t>* locationPolicyIntervalSeconds;
};
} // namespace Softphone
