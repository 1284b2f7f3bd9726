#include "Interface/Softphone_Observer.h"

#include "files/qor_filesystem2_path.h"

namespace Softphone
{
qor::auto_ptr<Ringtone::Base> Observer::createRingtone(CallEventPointer event)
{
    const RingtoneDescription description = ringtoneDescription(event);
    if (description.text.empty() && description.texts.empty())
        return {};
    // The engine's generated ringtone plays one file: the description's text names it.
    return qor::auto_ptr<Ringtone::Base>(
        new Ringtone::Generated(qor::filesystem2::path(qor::wstring::from_utf8(description.text)), 0, 0));
}

void Observer::requestPermission(PermissionType, qor::callback<void(bool)> done)
{
    if (!done.empty())
        done(true);
}
} // namespace Softphone
