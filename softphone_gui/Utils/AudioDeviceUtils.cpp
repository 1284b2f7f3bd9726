/*
 * Lists the sound devices the engine reports, builds a popup menu from them and turns the chosen
 * entry into stored preferences, and separately keeps sound settings per device. The menu builders
 * put a type, name and identifier into the data of the entries, and the trigger handler works from
 * that data alone, so both sides must agree on its keys. Per-device settings live as maps in the
 * application's INI storage, under a device identifier or a key made from an input and output
 * pair. Applying them moves values between those maps and the preferences, then schedules one
 * engine commit. No device list is cached between calls.
 */
#include "Utils/AudioDeviceUtils.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_default_comparator.h"

#include "EngineBridge/ApplicationInterface.h"
#include "Storage/PreferenceStorage.h"
#include "Storage/QSettingsStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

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
#include <initializer_list>

namespace
{
// Keys of the map in each menu action's data: written by the menu builders, read back by
// `onAudioRouteMenuTriggered` and `storeDevice`.
const char* const actionType = "MENU_ACTION_TYPE";
const char* const deviceName = "DEVICE_NAME";
const char* const deviceUid = "DEVICE_UID";

// The category codes of the platform's enumeration that pick the first-seen defaults.
constexpr int32_t speakerCategory = 0;
constexpr int32_t headphoneCategory = 1;
constexpr int32_t microphoneCategory = 2;
// Counts only when input and output both have it and share a non-empty product identifier; see
// `applyDeviceSettings`.
constexpr int32_t headsetCategory = 3;

Softphone::Instance::Audio* sdkAudio()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root ? root->audio.get() : nullptr;
}

// The engine's own answer, without a look at the stored preference; `currentDevice` consults the
// preference first.
Softphone::AudioDevice sdkCurrentDevice(int direction)
{
    Softphone::Instance::Audio* audio = sdkAudio();
    return audio ? audio->currentAudioDevice(direction != 0) : Softphone::AudioDevice();
}

// Writes the identifier and the name as a pair under the given keys. `currentDevice` later looks
// the device up by the identifier alone.
void storeDevice(const QVariantMap& data, const char* uidKey, const char* nameKey)
{
    PreferenceStorage preferences;
    preferences.writeString(QtText::fromStd(uidKey), QtText::toUtf8(data.value(deviceUid).toString()));
    preferences.writeString(QtText::fromStd(nameKey), QtText::toUtf8(data.value(deviceName).toString()));
}

// The application's INI storage; null before the application made it.
QSettingsStorage* deviceStorage()
{
    const qor::shared_ptr<QSettingsStorageService> service = QSettingsStorageService::find();
    return service ? &service->storage(false) : nullptr;
}

// A device's stored map, or the current values of the keys stored as its new map when it has none.
void restoreOrStore(QSettingsStorage& storage, const qor::string& storageKey, std::initializer_list<const char*> names)
{
    // The existence of the map decides the direction of the copy: a known key overwrites the
    // preferences, an unknown one is filled from them. Defaults for a new device must therefore be
    // in the preferences before this runs.
    PreferenceStorage preferences;
    if (storage.contains(storageKey)) {
        const QVariantMap stored = storage.readMap(storageKey);
        for (const char* name : names)
            preferences.writeInt(name, stored.value(QString::fromLatin1(name), 0).toInt());
        return;
    }
    QVariantMap current;
    for (const char* name : names)
        current.insert(QString::fromLatin1(name), preferences.readInt(name));
    storage.writeMap(storageKey, current);
}
} // namespace

namespace AudioDeviceUtils
{
qor::array<Softphone::AudioDevice> devices(int direction)
{
    qor::array<Softphone::AudioDevice> found;
    Softphone::Instance::Audio* audio = sdkAudio();
    if (!audio)
        return found;
    // Capabilities are bit flags, so a device that can both record and play turns up in the lists
    // of both directions.
    const int32_t capability = direction == 0 ? Softphone::AudioDevice::CanRecord : Softphone::AudioDevice::CanPlay;
    for (const Softphone::AudioDevice& device : audio->availableAudioDevices().devices) {
        if (!(device.capability & capability))
            continue;
        // Binary search for the insertion point, which keeps the list sorted after every step.
        // With identifiers "b", "a", "b" the list grows from [b] to [a, b], and the second "b"
        // then replaces the entry at index 1. The search must use the order the list was built
        // with.
        const auto place = std::lower_bound(found.begin(), found.end(), device, [](const auto& a, const auto& b) {
            return qor::default_comparator::less(a.uid, b.uid);
        });
        if (place != found.end() && place->uid == device.uid)
            *place = device;
        else
            found.insert(int32_t(place - found.begin()), device);
    }
    return found;
}

Softphone::AudioDevice findDevice(const qor::string& uid)
{
    Softphone::Instance::Audio* audio = sdkAudio();
    if (!audio)
        return {};
    for (const Softphone::AudioDevice& device : audio->availableAudioDevices().devices)
        if (device.uid == uid)
            return device;
    return {};
}

Softphone::AudioDevice currentDevice(int direction)
{
    const qor::string preferred =
        PreferenceStorage().readString(direction == 0 ? "preferredInputDeviceUid" : "preferredOutputDeviceUid");
    // A stored preference ends the search even when its device is unplugged: the result is then
    // the empty device, not the engine's default.
    if (!preferred.empty())
        return findDevice(preferred);
    Softphone::Instance::Audio* audio = sdkAudio();
    if (!audio)
        return {};
    // The index and the list come from one snapshot, so they belong together. An index outside the
    // list, such as -1, gives the empty device.
    const Softphone::AudioDeviceSnapshot snapshot = audio->availableAudioDevices();
    const int32_t index = direction == 0 ? snapshot.defaultInput : snapshot.defaultOutput;
    return index >= 0 && index < snapshot.devices.size() ? snapshot.devices[index] : Softphone::AudioDevice();
}

int deviceTypeFromName(const QString& name)
{
    return name.compare(QLatin1String("audioInput"), Qt::CaseInsensitive) == 0 ? 0 : 1;
}

// With "NullInput" as the sole capture device, or with no engine, the answer is false.
bool hasMicrophone()
{
    for (const Softphone::AudioDevice& device : devices(0))
        if (!(device.uid == "NullInput"))
            return true;
    return false;
}

void addSectionHeader(QMenu* menu, const QString& title)
{
    QAction* header = menu->addAction(title);
    // This type matches no branch of `onAudioRouteMenuTriggered`, so a header does nothing even if
    // it reaches the handler.
    header->setData(QVariantMap{{actionType, QStringLiteral("AUDIO_DEVICES_SECTION")}});
    header->setCheckable(false);
    header->setEnabled(false);
}

void addDeviceActions(QMenu* menu, int direction, const qor::array<Softphone::AudioDevice>& devices,
                      const Softphone::AudioDevice& current)
{
    const QString type = direction == 0 ? QStringLiteral("AUDIO_INPUT") : QStringLiteral("AUDIO_OUTPUT");
    for (const Softphone::AudioDevice& device : devices) {
        QAction* entry = menu->addAction(QtText::fromUtf8(device.displayName));
        entry->setData(QVariantMap{{actionType, type},
                                   {deviceName, QtText::fromUtf8(device.displayName)},
                                   {deviceUid, QtText::fromUtf8(device.uid)}});
        entry->setCheckable(true);
        // The mark is set once, when the menu is built. The handler ignores the checked state, so
        // picking the marked entry stores the same device again.
        entry->setChecked(device.uid == current.uid);
    }
}

void showAudioRouteMenu(QWidget* anchor, QObject* receiver, const char* slot)
{
    // `popup` returns at once, so the menu has to outlive this function; it lives on the heap and
    // deletes itself on closing.
    auto* menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("audioRouteSelectionMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addSectionHeader(menu, GuiTranslate::translate("speaker"));
    // The marks follow the engine's current devices, which can differ from the stored preference.
    addDeviceActions(menu, 1, devices(1), sdkCurrentDevice(1));
    menu->addSeparator();
    addSectionHeader(menu, GuiTranslate::translate("microphone"));
    addDeviceActions(menu, 0, devices(0), sdkCurrentDevice(0));
    menu->addSeparator();
    QAction* settings = menu->addAction(GuiTranslate::translate("sound_settings"));
    settings->setData(QVariantMap{{actionType, QStringLiteral("SHOW_AUDIO_SETTINGS")}});
    settings->setCheckable(false);
    QObject::connect(menu, SIGNAL(triggered(QAction*)), receiver, slot);
    // `pos()` is in the parent's coordinates, so the parent does the mapping: an anchor at (10,
    // 200) with height 30 gives (10, 230) there. An anchor without a parent maps its own
    // bottom-left corner instead.
    const QPoint corner = anchor->pos() + QPoint(0, anchor->height());
    menu->popup(anchor->parentWidget() ? anchor->parentWidget()->mapToGlobal(corner)
                                       : anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void onAudioRouteMenuTriggered(QAction* action)
{
    if (!action)
        return;
    // An action without such data yields an empty type, which matches no branch.
    const QVariantMap data = action->data().toMap();
    const QString type = data.value(actionType).toString();
    const auto is = [&type](const char* name) { return type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("SHOW_AUDIO_SETTINGS")) {
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->openSettings(QStringLiteral("Sound"), 0);
    } else if (is("AUDIO_INPUT")) {
        storeDevice(data, "preferredInputDeviceUid", "preferredInputDeviceName");
    } else if (is("AUDIO_OUTPUT")) {
        storeDevice(data, "preferredOutputDeviceUid", "preferredOutputDeviceName");
    }
}

void saveDeviceSetting(const QString& name, int value, const QString& storageKey)
{
    QSettingsStorage* storage = deviceStorage();
    if (!storage)
        return;
    const qor::string key = QtText::toUtf8(storageKey);
    // The whole map is read, changed and written back, so the other settings under the same key
    // survive. `applyDeviceSettings` finds the value if the key is the device's identifier or its
    // pair key.
    QVariantMap stored = storage->readMap(key);
    const auto entry = stored.constFind(name);
    if (entry != stored.constEnd() && *entry == QVariant(value))
        return;
    stored.insert(name, value);
    storage->writeMap(key, stored);
}

void applyDeviceSettings(const Softphone::AudioDevice& input, const Softphone::AudioDevice& output)
{
    const PreferenceKeys::BasicKey* enabled = PreferenceKeys::findKeyByName("saveSoundPreferences");
    QSettingsStorage* storage = deviceStorage();
    if (!enabled || !PreferenceKeys::isKeyOn(*enabled) || !storage)
        return;
    // The order is input, then output; changing the format would orphan the pair maps already
    // stored.
    const qor::string pairKey = qor::formatted("%{}_%{}", input.uid, output.uid);
    // Taken before anything is stored, because `restoreOrStore` creates the missing maps and every
    // device would then look known.
    const bool inputKnown = storage->contains(input.uid);
    const bool outputKnown = storage->contains(output.uid);
    const bool pairKnown = storage->contains(pairKey);
    PreferenceStorage preferences;
    // Non-zero capabilities rule out empty devices, and the product identifier must be non-empty
    // because two missing ones would compare equal.
    const bool oneHeadset = input.capability != 0 && output.capability != 0 && input.formFactor == headsetCategory &&
                            output.formFactor == headsetCategory && !input.productId.empty() &&
                            input.productId == output.productId;
    if (oneHeadset) {
        // Input, output and pair are judged separately: a known microphone side keeps its map
        // while a new output side still gets its default.
        if (!inputKnown)
            preferences.writeInt("bnaInput", -1);
        if (!outputKnown)
            preferences.writeInt("bnaOutput", -1);
        if (!pairKnown)
            preferences.writeInt("aecMode", -1);
    } else {
        // Defaults for separate devices. A new microphone sets "bnaInput" to 2, which the restore
        // step below then reads back and stores in that device's new map.
        if (input.formFactor == microphoneCategory && !inputKnown) {
            preferences.writeInt("msSoundCardI2OLatency", 20);
            preferences.writeInt("bnaInput", 2);
        }
        if (output.formFactor == speakerCategory && !outputKnown) {
            // This is provisional: if the pair already has a map, its "aecMode" replaces the value
            // below.
            preferences.writeInt("aecMode", 4);
            preferences.writeInt("bnaOutput", 2);
        } else if (output.formFactor == headphoneCategory && !outputKnown) {
            preferences.writeInt("bnaOutput", -1);
            preferences.writeInt("aecMode", 0);
        }
    }
    restoreOrStore(*storage, input.uid, {"bnaInput", "volumeMicrophone", "volumeBoostMicrophone"});
    restoreOrStore(*storage, output.uid, {"bnaOutput", "volumePlayback", "volumeBoostPlayback"});
    // Two known devices in a new combination get no default here; the "aecMode" in force at that
    // moment becomes the pair's stored value.
    restoreOrStore(*storage, pairKey, {"aecMode"});
    // Comes last so that the commit is requested after all the preferences have been written.
    Softphone::scheduleSettingsCommit();
}
} // namespace AudioDeviceUtils
