// The reset marker "do.reset" of the data folder, for the first-run sign-in and the product context while no engine
// context handles it.
#pragma once

namespace Softphone::Provisioning
{
// All on the main thread, for the build's application identifier.
// True when "do.reset" is a file in the data folder.
bool isResetPending();
// Writes "do.reset" with the text "reset the app", so that the next sign-in or start wipes the stored data; a marker
// that cannot be written only means that no reset follows.
void scheduleReset();
// Deletes the marker; true when it was deleted.
bool clearResetMarker();
// With the marker present: the storage folder wiped (the marker with it) and the ZRTP cache reset; true when it ran.
bool processPendingReset();
} // namespace Softphone::Provisioning
