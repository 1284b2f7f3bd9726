// The audio-route menu of the call screens: the sound devices to choose from, and what a choice does.
#pragma once

#ifndef Q_MOC_RUN
#include "VoiceUnit/Softphone_AudioDevice.h"
#include "core/qor_array.h"
#endif

class QAction;
class QString;
class QObject;
class QWidget;

// Each function asks the running SDK afresh; without it the lists are empty and a choice stores nothing. Main thread.
namespace AudioDeviceUtils
{
// The devices of the kind that the SDK lists now: 0 those that can capture (microphones), any other those that
// can play; each identifier once (a later device replaces an earlier one of the same identifier), ordered by
// identifier bytewise.
qor::array<Softphone::AudioDevice> audioDevices(int kind);
// The kind of a settings route name: 0 (capture) for "audioInput" in any letter case, 1 (play) for every other.
int deviceTypeFromName(const QString& name);
// Whether the SDK lists a microphone: a capture device other than the null device ("NullInput") that the platform
// lists in place of a missing one.
bool hasMicrophone();
// Pops up the menu "audioRouteSelectionMenu" under the button (its parent, deleted when it closes): the disabled
// "speaker" section with one checkable entry per output device, the current one checked, the "microphone" section
// with the input devices, and "sound_settings" last. Its `triggered(QAction*)` goes to the receiver's slot, a
// signature made by Qt's SLOT().
void showAudioRoutePicker(QWidget* button, QObject* receiver, const char* slot);
// A device entry stores the device as the preferred output or input (uid and name); "sound_settings" opens the
// settings page "Sound"; other entries do nothing.
void onAudioRoutePickerAction(QAction* action);
} // namespace AudioDeviceUtils
