// The root's system sub-interface.
#include "Interface/Softphone_Implementation.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Platform.h"
#include "siphone/Siphone_Shared.h"

namespace Softphone
{
// Answers the application's questions from the platform, the phone environment and the settings,
// keeping nothing of its own. The environment and the settings are fetched on each call and
// checked for null.
Implementation::System::System(Implementation& root) : SubInterface(root, "system") {}

qor::string Implementation::System::uniqueId()
{
    return Platform::uniqueId();
}

Rtp::Codec::List Implementation::System::audioCodecs()
{
    const Siphone::Shared* phones = context().getPhoneEnvironment();
    // A missing environment looks the same to the caller as one whose codec list is empty.
    return phones ? phones->audioCodecs() : Rtp::Codec::List();
}

Rtp::Codec::List Implementation::System::videoCodecs()
{
    const Siphone::Shared* phones = context().getPhoneEnvironment();
    return phones ? phones->videoCodecs() : Rtp::Codec::List();
}

qor::string Implementation::System::settingsText()
{
    const PreferenceKeys::Settings* settings = context().getSettings();
    return settings ? settings->getTree().to_pretty_string(2, 0, true) : qor::string();
}
} // namespace Softphone
