// The settings row that chooses the preferred sound device of one route.
#pragma once

#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif
#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemAudioRouteSelectWidget;
}

// A title, a description and a combo box of "System Default" and the engine's devices of the route's direction
// ("routeIdentifier": "audioInput", "audioOutput" or "ringtoneAudioOutput", in any letter case). The choice is kept in
// the route's two preference keys, the device's identifier and name; a preferred device that is not plugged in is
// offered last as its name and "(Unavailable)", with the system default current. The list is filled again at every
// change of the devices, without writing. An unknown route lists the output devices and stores nothing. Main thread;
// owned as its base.
class SettingsItemAudioRouteSelectWidget : public SettingsItemBaseWidget, public AudioRouteDelegate
{
    Q_OBJECT

public:
    explicit SettingsItemAudioRouteSelectWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemAudioRouteSelectWidget() override;

    void setItem(const QJsonValue& item) override;
    void setEditable(bool editable) override;
    void onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot& devices) override;

    const qor::string& preferredUid() const { return mPreferredUid; }
    const qor::string& preferredName() const { return mPreferredName; }

private slots:
    void on_settingsItemComboBox_currentIndexChanged(int index);

private:
    void fill();
    // The route's identifier and name keys; false for an unknown route.
    bool routeKeys(const char*& uidKey, const char*& nameKey) const;
    int direction() const;
    void storeDevice(const qor::string& uid, const qor::string& name);

    Ui::SettingsItemAudioRouteSelectWidget* mForm;
    qor::string mPreferredUid;
    qor::string mPreferredName;
};
