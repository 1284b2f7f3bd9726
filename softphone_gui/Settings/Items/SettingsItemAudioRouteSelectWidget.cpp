/*
 * Turns a route name into two preference keys and a device direction, and fills a combo box whose
 * entries carry a device identifier or one of two markers as their data. A bind and a change of
 * the devices both go through the same fill, with the updating flag raised so that the box's own
 * signals write nothing. A choice made outside a fill is what reaches the storage.
 */
#include "Settings/Items/SettingsItemAudioRouteSelectWidget.h"

#include "Storage/DesktopConfigurationStorage.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_SettingsItemAudioRouteSelectWidget.h"

#include <QColor>
#include <QJsonObject>

namespace
{
// Entry data that stands for no present device. The slot tests for both before it looks up an
// identifier, so neither may equal a device's uid.
const QString systemDefault = QStringLiteral("AUDIO_DEVICE_SYSTEM_DEFAULT");
const QString notAvailable = QStringLiteral("AUDIO_DEVICE_NOT_AVAILABLE");

struct Route
{
    const char* name;
    const char* uidKey;
    const char* nameKey;
};

constexpr Route routes[] = {
    {"audioInput", "preferredInputDeviceUid", "preferredInputDeviceName"},
    {"audioOutput", "preferredOutputDeviceUid", "preferredOutputDeviceName"},
    {"ringtoneAudioOutput", "preferredRingtoneDeviceUid", "preferredRingtoneDeviceName"},
};
} // namespace

SettingsItemAudioRouteSelectWidget::SettingsItemAudioRouteSelectWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWidget(storage, parent), mForm(new Ui::SettingsItemAudioRouteSelectWidget)
{
    mForm->setupUi(this);
    WidgetUtils::setDropShadow(mForm->settingsItemComboBox, Qt::gray, 8, 0, 0);
    mForm->settingsItemComboBox->wheelDisabled = true;
}

SettingsItemAudioRouteSelectWidget::~SettingsItemAudioRouteSelectWidget()
{
    delete mForm;
}

bool SettingsItemAudioRouteSelectWidget::routeKeys(const char*& uidKey, const char*& nameKey) const
{
    const QString route = mItem.toObject().value(QStringLiteral("routeIdentifier")).toString();
    for (const Route& known : routes) {
        if (route.compare(QLatin1String(known.name), Qt::CaseInsensitive) == 0) {
            uidKey = known.uidKey;
            nameKey = known.nameKey;
            return true;
        }
    }
    // Both pointers stay untouched here, so callers check the result before they use the keys.
    return false;
}

int SettingsItemAudioRouteSelectWidget::direction() const
{
    return AudioDeviceUtils::deviceTypeFromName(mItem.toObject().value(QStringLiteral("routeIdentifier")).toString());
}

void SettingsItemAudioRouteSelectWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWidget::setItem(item);
    fill();
    mUpdating = false;
}

void SettingsItemAudioRouteSelectWidget::onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot&)
{
    // A row that was not bound yet has a null item, and so no route to fill for.
    if (mItem.isNull())
        return;
    // No bind runs here to raise the flag. Without it, emptying and refilling the box would count
    // as the user's choice and be stored.
    mUpdating = true;
    fill();
    mUpdating = false;
}

void SettingsItemAudioRouteSelectWidget::fill()
{
    ComboBox* box = mForm->settingsItemComboBox;
    box->clear();
    mForm->settingsItemTitle->setText(mTitle);
    showDescription(mForm->settingsItemDescription, mDescription);
    const char* uidKey = nullptr;
    const char* nameKey = nullptr;
    if (routeKeys(uidKey, nameKey)) {
        mPreferredUid = storage()->readString(uidKey);
        mPreferredName = storage()->readString(nameKey);
    }
    box->addItem(GuiTranslate::translate("system_default"), systemDefault);
    // With devices a and b and b preferred, the box holds the system default at 0, a at 1 and b at
    // 2, so this becomes 2; -1 means not found.
    int matching = -1;
    for (const Softphone::AudioDevice& device : AudioDeviceUtils::devices(direction())) {
        box->addItem(QtText::fromUtf8(device.displayName), QtText::fromUtf8(device.uid));
        // An empty uid records the system default, so it must not be matched against the devices.
        if (!mPreferredUid.empty() && device.uid == mPreferredUid)
            matching = box->count() - 1;
    }
    if (matching < 0 && !mPreferredUid.empty() && !mPreferredName.empty())
        box->addItem(QtText::fromUtf8(mPreferredName) + GuiTranslate::translate("unavailable"), notAvailable);
    // The unavailable entry is not made current. The stored preference stays as it is, so the
    // device is selected again by the first fill that finds its uid.
    box->setCurrentIndex(matching < 0 ? 0 : matching);
    // This only ever disables, so a refill does not reopen a box that setEditable has closed.
    if (!mEnabled)
        box->setEnabled(false);
    WidgetUtils::fitComboBoxPopup(box);
}

void SettingsItemAudioRouteSelectWidget::setEditable(bool editable)
{
    mForm->settingsItemComboBox->setEnabled(editable);
}

void SettingsItemAudioRouteSelectWidget::storeDevice(const qor::string& uid, const qor::string& name)
{
    const char* uidKey = nullptr;
    const char* nameKey = nullptr;
    if (!routeKeys(uidKey, nameKey))
        return;
    mPreferredUid = uid;
    mPreferredName = name;
    storage()->writeString(uidKey, mPreferredUid);
    storage()->writeString(nameKey, mPreferredName);
}

// setupUi connects this slot by its name, which therefore has to match the combo box's object name
// and the signal.
void SettingsItemAudioRouteSelectWidget::on_settingsItemComboBox_currentIndexChanged(int index)
{
    // Clearing the box reports -1, and the first entry added to it reports 0 while the flag is up.
    if (mUpdating || index < 0)
        return;
    const QString chosen = mForm->settingsItemComboBox->itemData(index).toString();
    if (chosen == notAvailable)
        return;
    if (chosen == systemDefault) {
        // Two empty strings record the default; the next fill reads them as no preference and
        // shows entry 0.
        storeDevice({}, {});
        return;
    }
    // The entry's own device, looked up afresh: one gone since the list was filled is not stored, and the next change
    // of the devices fills the list again.
    const qor::string uid = QtText::toUtf8(chosen);
    for (const Softphone::AudioDevice& device : AudioDeviceUtils::devices(direction())) {
        if (device.uid == uid) {
            storeDevice(device.uid, device.displayName);
            return;
        }
    }
}
