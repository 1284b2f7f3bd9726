// The sound device choices over a scripted device controller: the devices of a direction, the current device from the
// stored choice or the engine, the audio route menu and what its entries do, and the sound settings kept per device
// and device pair in "applicationSettings.ini".
#include "CallScreensTestSupport.h"
#include "SettingsItemsTestSupport.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantMap>

#include <map>
#include <string>
#include <vector>

namespace
{
using softphone_test::soundDevice;

// Copies by pointer and length, so the string's data needs no terminating zero.
std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

class AudioDeviceUtilsTest : public softphone_test::SettingsItemsFixture
{
protected:
    AudioDeviceUtilsTest()
    {
        // The engine context takes ownership through the auto_ptr; the plain pointer is kept so
        // that tests can script devices and defaults, and must not be deleted here.
        controller = new softphone_test::DeviceController(sdk.engine.settings(), sdk.calls(), tones);
        sdk.engine.context.setBridgeController(qor::auto_ptr<Rtp::Bridge::ControllerBase>(controller));
        sdk.remakeRoot();
        // One device that plays, one that records and one that does both. Tests refer to them by
        // position as well, 0 for "spk" and 1 for "mic", and the non-ASCII name shows that UTF-8
        // survives the way through.
        controller->devices.devices = {
            soundDevice("spk", "Speaker", Softphone::AudioDevice::CanPlay),
            soundDevice("mic", "Mikrofon – Büro", Softphone::AudioDevice::CanRecord),
            soundDevice("hs", "Headset", Softphone::AudioDevice::CanPlay | Softphone::AudioDevice::CanRecord)};
    }
    std::string preference(const char* key) { return text(PreferenceStorage().readString(key)); }
    void setPreference(const char* key, const char* value) { PreferenceStorage().writeString(key, value); }
    int number(const char* key) { return PreferenceStorage().readInt(key); }
    // The per-device maps live in the application settings, apart from the preferences that the
    // helpers above read and write.
    QVariantMap stored(const char* key) { return services.application().readMap(key); }

    softphone_test::DeviceController* controller = nullptr;
};

TEST_F(AudioDeviceUtilsTest, TheCurrentDeviceIsTheStoredChoiceWhenPresentElseTheEnginesDefault)
{
    // The defaults are positions in the device list, not uids, and -1 in the rows below means that
    // the engine has none.
    controller->devices.defaultOutput = 0;
    controller->devices.defaultInput = 1;
    const struct
    {
        const char* name;
        // 0 is input and 1 is output, here and in every call that takes a direction.
        int direction;
        const char* preferred;
        int32_t defaultIndex;
        // An empty uid expects no device at all. For "stored and unplugged" that holds although
        // the engine's default 0 would give "spk": a stored choice that is missing does not fall
        // back.
        const char* uid;
    } rows[] = {
        {"stored and present", 1, "hs", 0, "hs"}, {"stored and unplugged", 1, "gone", 0, ""},
        {"nothing stored", 1, "", 0, "spk"},      {"nothing stored, no default", 1, "", -1, ""},
        {"input stored", 0, "hs", 1, "hs"},       {"input from the engine", 0, "", 1, "mic"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Preferences last from row to row, so "nothing stored" has to be written as an empty
        // string; skipping the write would leave the previous row's choice in force.
        setPreference(row.direction == 0 ? "preferredInputDeviceUid" : "preferredOutputDeviceUid", row.preferred);
        (row.direction == 0 ? controller->devices.defaultInput : controller->devices.defaultOutput) = row.defaultIndex;
        const Softphone::AudioDevice device = AudioDeviceUtils::currentDevice(row.direction);
        EXPECT_EQ(text(device.uid), row.uid);
        if (!*row.uid) {
            // A device that was not found is recognised by its capability of 0, as it can neither
            // play nor record.
            EXPECT_EQ(device.capability, 0);
        }
    }
    EXPECT_EQ(text(AudioDeviceUtils::findDevice("mic").displayName), "Mikrofon – Büro");
    EXPECT_EQ(AudioDeviceUtils::findDevice("nothing").capability, 0);
    // No device of a direction: an empty list.
    controller->devices.devices = {soundDevice("spk", "Speaker", Softphone::AudioDevice::CanPlay)};
    // With the speaker alone left, nothing can record, so the input direction has no devices.
    EXPECT_TRUE(AudioDeviceUtils::devices(0).empty());
    // Type names are matched without regard to case.
    EXPECT_EQ(AudioDeviceUtils::deviceTypeFromName(QStringLiteral("AUDIOINPUT")), 0);
    EXPECT_EQ(AudioDeviceUtils::deviceTypeFromName(QStringLiteral("audioOutput")), 1);
}

// The menu's entries as "text|type|uid|checked|enabled", separators as "-".
std::vector<std::string> entriesOf(const QMenu& menu)
{
    std::vector<std::string> out;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out.push_back("-");
            continue;
        }
        // Each action carries its meaning in a map of its data; the type and uid come from there
        // and not from the visible text, which may be the same for two entries.
        const QVariantMap data = action->data().toMap();
        out.push_back(action->text().toStdString() + "|" + data.value("MENU_ACTION_TYPE").toString().toStdString() +
                      "|" + data.value("DEVICE_UID").toString().toStdString() + "|" +
                      (action->isCheckable() ? (action->isChecked() ? "checked" : "unchecked") : "plain") + "|" +
                      (action->isEnabled() ? "enabled" : "disabled"));
    }
    return out;
}

TEST_F(AudioDeviceUtilsTest, TheMenuListsSpeakersThenMicrophonesWithTheEnginesCurrentOnesChecked)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The margins move the button away from the window's corner, so a menu placed without regard
    // to the button's position would fail the check below.
    layout->setContentsMargins(40, 30, 0, 0);
    auto* button = new QPushButton(QStringLiteral("route"), &window);
    layout->addWidget(button);
    window.show();
    // The menu's place is computed in global coordinates, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // What the engine uses now, set apart from the list of available devices and from the stored
    // choice.
    controller->output = soundDevice("hs", "Headset", Softphone::AudioDevice::CanPlay);
    controller->input = soundDevice("mic", "Mikrofon – Büro", Softphone::AudioDevice::CanRecord);
    // The stored choice names another device: the check follows the engine.
    setPreference("preferredOutputDeviceUid", "spk");

    QAction* chosen = nullptr;
    QObject receiver;
    // Returns with the menu still open, so it can be examined. close() is just a slot that every
    // widget has; the test watches the menu's own signal instead.
    AudioDeviceUtils::showAudioRouteMenu(button, &window, SLOT(close()));
    auto* menu = button->findChild<QMenu*>(QStringLiteral("audioRouteSelectionMenu"));
    ASSERT_NE(menu, nullptr);
    QObject::connect(menu, &QMenu::triggered, &receiver, [&chosen](QAction* action) { chosen = action; });
    // Within a section the devices are ordered by name, not as the controller lists them: Headset
    // precedes Speaker although "spk" comes first there. The headset is in both sections but
    // checked for output alone, since the engine records from "mic".
    EXPECT_EQ(entriesOf(*menu), (std::vector<std::string>{
                                    "Speaker|AUDIO_DEVICES_SECTION||plain|disabled",
                                    "Headset|AUDIO_OUTPUT|hs|checked|enabled",
                                    "Speaker|AUDIO_OUTPUT|spk|unchecked|enabled",
                                    "-",
                                    "Microphone|AUDIO_DEVICES_SECTION||plain|disabled",
                                    "Headset|AUDIO_INPUT|hs|unchecked|enabled",
                                    "Mikrofon – Büro|AUDIO_INPUT|mic|checked|enabled",
                                    "-",
                                    "Sound settings|SHOW_AUDIO_SETTINGS||plain|enabled",
                                }));
    // The menu opens with its corner at the button's lower left.
    EXPECT_EQ(menu->pos(), window.mapToGlobal(button->pos() + QPoint(0, button->height())));
    // Position 0 is the disabled "Speaker" title, so position 1 is the first real device, the
    // headset.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(chosen, menu->actions().at(1));
    menu->close();

    // No devices: the two titles and the settings entry alone.
    controller->devices.devices = {};
    AudioDeviceUtils::showAudioRouteMenu(button, &window, SLOT(close()));
    QMenu* empty = nullptr;
    // The closed menu may still exist as a child of the button under the same name, so the new one
    // is picked out by being visible.
    for (QMenu* made : button->findChildren<QMenu*>(QStringLiteral("audioRouteSelectionMenu")))
        if (made->isVisible())
            empty = made;
    ASSERT_NE(empty, nullptr);
    // Two titles, two separators and the settings entry.
    EXPECT_EQ(entriesOf(*empty).size(), 5u);
    empty->close();
}

// Builds an action with the data a menu entry carries, so the handler can be tested without
// opening a menu. The parent owns the action.
QAction* entry(QObject* parent, const char* type, const char* uid = "", const char* name = "")
{
    auto* action = new QAction(parent);
    action->setData(QVariantMap{{"MENU_ACTION_TYPE", QString::fromLatin1(type)},
                                {"DEVICE_UID", QString::fromUtf8(uid)},
                                {"DEVICE_NAME", QString::fromUtf8(name)}});
    return action;
}

TEST_F(AudioDeviceUtilsTest, AChosenEntryStoresTheDeviceAsPreferredAndATitleDoesNothing)
{
    QObject parent;
    AudioDeviceUtils::onAudioRouteMenuTriggered(entry(&parent, "AUDIO_INPUT", "mic", "Mikrofon – Büro"));
    EXPECT_EQ(preference("preferredInputDeviceUid"), "mic");
    EXPECT_EQ(preference("preferredInputDeviceName"), "Mikrofon – Büro");
    // Choosing an input leaves the output choice alone.
    EXPECT_EQ(preference("preferredOutputDeviceUid"), "");
    // The type is written in lower case on purpose: the handler accepts it like the upper-case
    // form.
    AudioDeviceUtils::onAudioRouteMenuTriggered(entry(&parent, "audio_output", "hs", "Headset"));
    EXPECT_EQ(preference("preferredOutputDeviceUid"), "hs");
    EXPECT_EQ(preference("preferredOutputDeviceName"), "Headset");
    // The title is given a uid so that a handler looking at the uid alone would store "spk" and
    // fail the check below.
    AudioDeviceUtils::onAudioRouteMenuTriggered(entry(&parent, "AUDIO_DEVICES_SECTION", "spk", "Speaker"));
    AudioDeviceUtils::onAudioRouteMenuTriggered(nullptr);
    EXPECT_EQ(preference("preferredOutputDeviceUid"), "hs");
    EXPECT_EQ(preference("preferredInputDeviceUid"), "mic");
}

TEST_F(AudioDeviceUtilsTest, ASavedSettingRewritesItsDevicesMapOnlyWhenTheValueDiffers)
{
    const char* device = "alsa_output.usb-Vendor_Headset-00.analog-stereo";
    AudioDeviceUtils::saveDeviceSetting(QStringLiteral("volumePlayback"), 70, QString::fromLatin1(device));
    AudioDeviceUtils::saveDeviceSetting(QStringLiteral("bnaOutput"), 2, QString::fromLatin1(device));
    // The second save added its key to the map and kept the first one.
    EXPECT_EQ(stored(device), (QVariantMap{{"volumePlayback", 70}, {"bnaOutput", 2}}));
    const QString file = services.application().fileName();
    const QDateTime written = QFileInfo(file).lastModified();
    // Gives the clock time to move on, so that a needless rewrite would show as a later
    // modification time.
    QTest::qWait(20);
    AudioDeviceUtils::saveDeviceSetting(QStringLiteral("volumePlayback"), 70, QString::fromLatin1(device));
    EXPECT_EQ(QFileInfo(file).lastModified(), written);
    AudioDeviceUtils::saveDeviceSetting(QStringLiteral("volumePlayback"), 40, QString::fromLatin1(device));
    // Just the changed value is replaced; bnaOutput keeps its 2.
    EXPECT_EQ(stored(device), (QVariantMap{{"volumePlayback", 40}, {"bnaOutput", 2}}));
}

// The uid serves as the display name too. Form factor and product are set because the first-seen
// defaults depend on them.
Softphone::AudioDevice device(const char* uid, int32_t capability, int32_t category, const char* product = "")
{
    Softphone::AudioDevice made = soundDevice(uid, uid, capability);
    made.formFactor = category;
    made.productId = product;
    return made;
}

TEST_F(AudioDeviceUtilsTest, DeviceSettingsAreRestoredOrGetTheirFirstSeenDefaultsWhileSavingIsOn)
{
    const int32_t record = Softphone::AudioDevice::CanRecord;
    const int32_t play = Softphone::AudioDevice::CanPlay;
    // The order matters: the `values` of each row are compared position by position with these
    // keys.
    const char* const keys[] = {"bnaInput",         "bnaOutput",     "aecMode", "msSoundCardI2OLatency",
                                "volumeMicrophone", "volumePlayback"};
    const struct
    {
        const char* name;
        // "On", "on" and "1" switch the saving on, while "true" does not.
        const char* saving;
        Softphone::AudioDevice input;
        Softphone::AudioDevice output;
        // The keys' values afterwards, in the order of `keys`.
        std::vector<int> values;
        // Whether an entry for the device pair is expected in the application settings afterwards.
        bool stores;
    } rows[] = {
        {"off", "off", device("in", record, 2), device("out", play, 0), {7, 7, 7, 7, 7, 7}, false},
        {"true is not on", "true", device("in", record, 2), device("out", play, 0), {7, 7, 7, 7, 7, 7}, false},
        {"a headset",
         "On",
         device("hsIn", record, 3, "0a4b"),
         device("hsOut", play, 3, "0a4b"),
         {-1, -1, -1, 7, 7, 7},
         true},
        {"a headset without product",
         "1",
         device("hsIn2", record, 3),
         device("hsOut2", play, 3),
         {7, 7, 7, 7, 7, 7},
         true},
        {"microphone and speaker", "1", device("mic", record, 2), device("spk", play, 0), {2, 2, 4, 20, 7, 7}, true},
        {"headphones", "on", device("in3", record, 5), device("phones", play, 1), {7, -1, 0, 7, 7, 7}, true},
    };
    // The rows that store use uids of their own, so each pair is met for the first time and gets
    // defaults, not an earlier row's settings.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setPreference("saveSoundPreferences", row.saving);
        // Every key starts at 7, a value none of the expected defaults uses, so a 7 afterwards
        // marks a key that was left as it was. For headphones that is bnaInput, the latency and
        // both volumes.
        for (const char* key : keys)
            PreferenceStorage().writeInt(key, 7);
        AudioDeviceUtils::applyDeviceSettings(row.input, row.output);
        std::vector<int> values;
        for (const char* key : keys)
            values.push_back(number(key));
        EXPECT_EQ(values, row.values);
        // The pair's key joins both uids, input first, as in "hsIn_hsOut".
        const std::string pair = text(row.input.uid) + "_" + text(row.output.uid);
        EXPECT_EQ(services.application().contains(pair.c_str()), row.stores);
        if (row.stores) {
            // The values in force after the defaults are what gets stored: for the headset with a
            // product, bnaInput is kept as -1.
            EXPECT_EQ(stored(text(row.input.uid).c_str()).value("bnaInput").toInt(), row.values[0]);
            // No default touches the volume, so the current 7 is taken into the output device's
            // map.
            EXPECT_EQ(stored(text(row.output.uid).c_str()).value("volumePlayback").toInt(), 7);
            // aecMode belongs to the combination of both devices, so it is the pair's single entry
            // and not part of either device's map.
            EXPECT_EQ(stored(pair.c_str()), (QVariantMap{{"aecMode", row.values[2]}}));
        }
    }

    // Seen before: the stored maps win, a missing entry gives 0.
    setPreference("saveSoundPreferences", "on");
    // Replaces the map that the "microphone and speaker" row stored for "spk"; the entries for
    // "mic" and for the pair remain from that row.
    services.application().writeMap("spk", QVariantMap{{"bnaOutput", 3}, {"volumePlayback", 55}});
    AudioDeviceUtils::applyDeviceSettings(device("mic", record, 2), device("spk", play, 0));
    EXPECT_EQ(number("bnaOutput"), 3);
    EXPECT_EQ(number("volumePlayback"), 55);
    // Missing from the map written above, so it becomes 0 and does not keep its former value.
    EXPECT_EQ(number("volumeBoostPlayback"), 0);
    // The headphones row left the preference at 0, so this 4 must have come from the stored
    // "mic_spk" entry.
    EXPECT_EQ(number("aecMode"), 4);
}
} // namespace
