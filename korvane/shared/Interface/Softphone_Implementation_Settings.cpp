// The root's settings sub-interface.
#include "Interface/Softphone_Implementation.h"

#include <utility>

namespace Softphone
{
Implementation::Settings::Settings(Implementation& root, qor::auto_ptr<Preferences> preferences)
    : SubInterface(root, "settings"), mPreferences(std::move(preferences))
{
}

Preferences* Implementation::Settings::preferences()
{
    return mPreferences.get();
}
} // namespace Softphone
