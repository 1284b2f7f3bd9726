#include "Utils/AudioDeviceUtils.h"

#include "EngineBridge/ApplicationInterface.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "core/qor_default_comparator.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Interface/Softphone_Implementation.h"
#pragma pop_macro("slots")

#include <QAction>
#include <QMenu>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <algorithm>

namespace
{
const char* const actionType = "MENU_ACTION_TYPE";
const char* const deviceName = "DEVICE_NAME";
const char* const deviceUid = "DEVICE_UID";

Softphone::Instance::Audio* sdkAudio()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root ? root->audio.get() : nullptr;
}

// The disabled section title, then the kind's devices with the current one checked.
void addSection(QMenu& menu, const char* titleKey, int kind, const char* type)
{
    QAction* title = menu.addAction(GuiTranslate::translate(titleKey));
    title->setEnabled(false);
    title->setData(QVariantMap{{actionType, QStringLiteral("AUDIO_DEVICES_SECTION")}});
    Softphone::Instance::Audio* audio = sdkAudio();
    const qor::string current = audio ? audio->currentAudioDevice(kind != 0).uid : qor::string();
    for (const Softphone::AudioDevice& device : AudioDeviceUtils::audioDevices(kind)) {
        QAction* entry = menu.addAction(QtText::fromUtf8(device.displayName));
        entry->setCheckable(true);
        entry->setChecked(device.uid == current);
        entry->setData(QVariantMap{{actionType, QString::fromLatin1(type)},
                                   {deviceName, QtText::fromUtf8(device.displayName)},
                                   {deviceUid, QtText::fromUtf8(device.uid)}});
    }
}

void storeDevice(const QVariantMap& data, const char* uidKey, const char* nameKey)
{
    PreferenceStorage preferences;
    preferences.writeString(QtText::fromStd(uidKey), QtText::toUtf8(data.value(deviceUid).toString()));
    preferences.writeString(QtText::fromStd(nameKey), QtText::toUtf8(data.value(deviceName).toString()));
}
} // namespace

namespace AudioDeviceUtils
{
qor::array<Softphone::AudioDevice> audioDevices(int kind)
{
    qor::array<Softphone::AudioDevice> devices;
    Softphone::Instance::Audio* audio = sdkAudio();
    if (!audio)
        return devices;
    const int32_t capability = kind == 0 ? Softphone::AudioDevice::CanRecord : Softphone::AudioDevice::CanPlay;
    for (const Softphone::AudioDevice& device : audio->availableAudioDevices().devices) {
        if (!(device.capability & capability))
            continue;
        const auto place = std::lower_bound(devices.begin(), devices.end(), device, [](const auto& a, const auto& b) {
            return qor::default_comparator::less(a.uid, b.uid);
        });
        if (place != devices.end() && place->uid == device.uid)
            *place = device;
        else
            devices.insert(int32_t(place - devices.begin()), device);
    }
    return devices;
}

int deviceTypeFromName(const QString& name)
{
    return name.compare(QLatin1String("audioInput"), Qt::CaseInsensitive) == 0 ? 0 : 1;
}

bool hasMicrophone()
{
    for (const Softphone::AudioDevice& device : audioDevices(0))
        if (!(device.uid == "NullInput"))
            return true;
    return false;
}

void showAudioRoutePicker(QWidget* button, QObject* receiver, const char* slot)
{
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("audioRouteSelectionMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addSection(*menu, "speaker", 1, "AUDIO_OUTPUT");
    menu->addSeparator();
    addSection(*menu, "microphone", 0, "AUDIO_INPUT");
    menu->addSeparator();
    QAction* settings = menu->addAction(GuiTranslate::translate("sound_settings"));
    settings->setData(QVariantMap{{actionType, QStringLiteral("SHOW_AUDIO_SETTINGS")}});
    QObject::connect(menu, SIGNAL(triggered(QAction*)), receiver, slot);
    const QPoint corner = button->pos() + QPoint(0, button->height());
    menu->popup(button->parentWidget() ? button->parentWidget()->mapToGlobal(corner)
                                       : button->mapToGlobal(QPoint(0, 0)));
}

void onAudioRoutePickerAction(QAction* action)
{
    if (!action)
        return;
    const QVariantMap data = action->data().toMap();
    const QString type = data.value(actionType).toString();
    if (type == QLatin1String("SHOW_AUDIO_SETTINGS")) {
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->openSettings(QStringLiteral("Sound"), 0);
    } else if (type == QLatin1String("AUDIO_INPUT")) {
        storeDevice(data, "preferredInputDeviceUid", "preferredInputDeviceName");
    } else if (type == QLatin1String("AUDIO_OUTPUT")) {
        storeDevice(data, "preferredOutputDeviceUid", "preferredOutputDeviceName");
    }
}
} // namespace AudioDeviceUtils
