// The choice of sound devices: the call screens' audio route menu, the preferred and current devices, and the sound
// settings kept per device.
#pragma once

#ifndef Q_MOC_RUN
#include "VoiceUnit/Softphone_AudioDevice.h"
#include "core/qor_array.h"
#include "core/qor_string.h"
#endif

class QAction;
class QMenu;
class QString;
class QObject;
class QWidget;

// Each function asks the running SDK afresh; without it the lists are empty, the devices empty and a choice stores
// nothing. Directions: 0 input (record), 1 output (play back). Main thread.
namespace AudioDeviceUtils
{
// The devices of the direction that the SDK lists now; each identifier once (a later device replaces an earlier one
// of the same identifier), ordered by identifier bytewise.
qor::array<Softphone::AudioDevice> devices(int direction);
// The SDK's device with that identifier; the empty device when none has it.
Softphone::AudioDevice findDevice(const qor::string& uid);
// The preferred device of the direction when one is stored (the empty device when it is not present), else the
// SDK's current one of its device list.
Softphone::AudioDevice currentDevice(int direction);
// The direction of a settings route name: 0 for "audioInput" in any letter case, 1 for every other.
int deviceTypeFromName(const QString& name);
// Whether the SDK lists a microphone: a capture device other than the null device ("NullInput") that the platform
// lists in place of a missing one.
bool hasMicrophone();

// Pops up the menu "audioRouteSelectionMenu" (a child of the anchor, deleted when it closes) at the anchor's
// bottom-left corner: the "speaker" section with one checkable entry per output device, the SDK's current one checked,
// the "microphone" section with the input devices, and "sound_settings" last. Its `triggered(QAction*)` goes to the
// receiver's slot, a signature made by Qt's SLOT().
void showAudioRouteMenu(QWidget* anchor, QObject* receiver, const char* slot);
// A disabled, uncheckable section title.
void addSectionHeader(QMenu* menu, const QString& title);
// One checkable entry per device, checked when its identifier is the current device's.
void addDeviceActions(QMenu* menu, int direction, const qor::array<Softphone::AudioDevice>& devices,
                      const Softphone::AudioDevice& current);
// A device entry stores the device as the preferred output or input (uid, then name); "sound_settings" opens the
// settings page "Sound"; section titles do nothing.
void onAudioRouteMenuTriggered(QAction* action);

// Stores the value under the name in the storage key's map of "applicationSettings.ini"; an equal value writes
// nothing.
void saveDeviceSetting(const QString& name, int value, const QString& storageKey);
// While "saveSoundPreferences" is on: the stored volumes, boosts and "bna" levels of the input and output device and
// the echo-cancellation mode of the pair become the preferences, devices seen for the first time get their defaults
// and store the current values, and the engine commits its settings.
void applyDeviceSettings(const Softphone::AudioDevice& input, const Softphone::AudioDevice& output);
} // namespace AudioDeviceUtils
