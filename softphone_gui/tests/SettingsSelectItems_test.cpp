// The drop-down rows over each value source: the storage typed by the key, the engine's application-specific values,
// the application settings' language choice and the dynamic source, and the audio-device rows over the scripted SDK's
// device list.
#include "SettingsItemsTestSupport.h"

#include "CallScreensTestSupport.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "Settings/Items/SettingsItemAudioRouteSelectWidget.h"
#include "Settings/Items/SettingsItemSelectWidget.h"
#include "Translations/Translations_Service.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/GuiUtils.h"
#include "Utils/WidgetUtils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace
{
using softphone_test::itemJson;

// The entries' texts and their data as texts.
std::vector<std::string> entries(const QComboBox* box)
{
    // Each entry becomes "text|data", so one comparison covers the texts, the data and the order.
    // An entry without data ends in the bar.
    std::vector<std::string> shown;
    for (int at = 0; at < box->count(); ++at)
        shown.push_back(box->itemText(at).toStdString() + "|" + box->itemData(at).toString().toStdString());
    return shown;
}

// Adds two shortcuts to the shared fixture: one to the combo box inside a row, one to a value kept
// by the engine. The audio-device tests further down build on this class too.
class SettingsSelectItems : public softphone_test::SettingsItemsFixture
{
protected:
    // Finds the box by its object name, so the tests need no access to the widget's members. The
    // result is null if no child has that name.
    QComboBox* comboOf(QWidget& row) { return row.findChild<QComboBox*>(QStringLiteral("settingsItemComboBox")); }
    std::string specific(const char* key)
    {
        // Reads the engine's settings directly, past the widget, so a test sees what was really
        // stored. A value never set compares as an empty text.
        return Softphone::Translations::test::stdText(sdk.root->settings->specificValue("TessaronDesktop", key).view());
    }
};

TEST_F(SettingsSelectItems, TheStoragesKeyIsShownAndWrittenInItsOwnType)
{
    // The two lists give the keys their types: "b" is a boolean and "n" an integer, while the
    // others stay text. That is why the option false is written as "off" and the option -1 as
    // "-1".
    storage.booleans = {"b"};
    storage.integers = {"n"};
    storage.values = {{"incomingCallDisplayMode", "notification"}, {"n", "2"}, {"b", "on"}, {"t", "gone"}};
    const struct
    {
        const char* item;
        int shown;
        // Has to differ from the index shown at first, because a combo box announces a change only
        // when its index really changes.
        int chosen;
        const char* written;
    } rows[] = {
        {R"({"@": "select", "key": "incomingCallDisplayMode", "options": [{"title": "All", "value": "all"},
            {"title": "Notification", "value": "notification"}, {"title": "None", "value": "none"}]})",
         1, 2, "incomingCallDisplayMode=none"},
        {R"({"@": "select", "key": "n", "options": [{"value": -1}, {"value": 0}, {"value": 1}, {"value": 2},
            {"value": 3}]})",
         3, 0, "n=-1"},
        {R"({"@": "select", "key": "b", "options": [{"value": false}, {"value": true}]})", 1, 0, "b=off"},
        // No option matches: the first is shown, and nothing is written until a choice.
        {R"({"@": "select", "key": "t", "options": [{"value": "x"}, {"value": "y"}]})", 0, 1, "t=y"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        // The storage belongs to the fixture and keeps its list of writes from row to row, so it
        // is emptied before each one.
        storage.writes.clear();
        SettingsItemSelectWidget select(owned);
        select.setEditable(true);
        select.setItem(itemJson(row.item));
        QComboBox* box = comboOf(select);
        EXPECT_EQ(box->currentIndex(), row.shown);
        // Filling the box and selecting the stored value must not count as a choice by the user.
        EXPECT_TRUE(storage.writes.empty());
        // Attached after the item is set, so it records only what the choice below causes.
        QSignalSpy changed(&select, &SettingsItemSelectWidget::settingsItemSelectWidget_valueChanged);
        box->setCurrentIndex(row.chosen);
        EXPECT_EQ(storage.writes, (std::vector<std::string>{row.written}));
        // Ends the test on a mismatch, because the next statement takes the first recorded signal.
        ASSERT_EQ(changed.size(), 1);
        // The signal carries the key, which is the part of the expected write before the equals
        // sign: "n" for "n=-1".
        EXPECT_EQ(changed.at(0).at(0).toString().toStdString(),
                  std::string(row.written).substr(0, std::string(row.written).find('=')));
    }

    // An item without options gives an empty box, and loading the value again has no entry to
    // select and must cope with that.
    SettingsItemSelectWidget empty(owned);
    empty.setItem(itemJson(R"({"@": "select", "key": "t"})"));
    EXPECT_EQ(comboOf(empty)->count(), 0);
    empty.loadValue();
    EXPECT_EQ(comboOf(empty)->count(), 0);
}

TEST_F(SettingsSelectItems, ARefreshSelectsTheEntryOfTheNewValueAndWritesItBackOnce)
{
    storage.values = {{"mode", "b"}};
    SettingsItemSelectWidget select(owned);
    select.setItem(itemJson(R"({"@": "dropDown", "key": "mode", "options": [{"value": "a"}, {"value": "b"},
        {"value": "c"}]})"));
    QComboBox* box = comboOf(select);
    EXPECT_EQ(box->currentIndex(), 1);
    // Changes the value behind the widget's back. The box still shows "b" until it is told to
    // refresh.
    storage.values["mode"] = "c";
    QSignalSpy changed(&select, &SettingsItemSelectWidget::settingsItemSelectWidget_valueChanged);
    select.onSettingsChanged();
    EXPECT_EQ(box->currentIndex(), 2);
    // Moving the box to the new entry passes through the same path as a choice, so the value is
    // written back and announced once.
    EXPECT_EQ(storage.writes, (std::vector<std::string>{"mode=c"}));
    EXPECT_EQ(changed.size(), 1);
    // The entry is already the current one, so this refresh changes no index and writes nothing.
    select.onSettingsChanged();
    // "C" differs from the option "c" only in case and still selects it. The index stays at 2, and
    // the single write from before remains the only one.
    storage.values["mode"] = "C";
    select.onSettingsChanged();
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_EQ(storage.writes.size(), 1u);
}

TEST_F(SettingsSelectItems, TheSettingsSourceIsTheEnginesApplicationSpecificValue)
{
    const char* item = R"({"@": "select", "key": "callRingtone", "source": "settings",
        "options": [{"title": "Classic", "value": "classic.wav"}, {"title": "Bells", "value": "bells.wav"}]})";
    // Nothing is stored yet: the first entry is shown, but showing it must not store
    // "classic.wav".
    SettingsItemSelectWidget absent(owned);
    absent.setItem(itemJson(item));
    EXPECT_EQ(comboOf(absent)->currentIndex(), 0);
    EXPECT_EQ(specific("callRingtone"), "");

    // Set before the second widget is made, so that widget finds the value while it fills its box
    // and starts on the second entry.
    sdk.root->settings->setSpecificValue("TessaronDesktop", "callRingtone", qor::stable_string::intern("bells.wav"));
    SettingsItemSelectWidget select(owned);
    select.setItem(itemJson(item));
    EXPECT_EQ(comboOf(select)->currentIndex(), 1);
    comboOf(select)->setCurrentIndex(0);
    EXPECT_EQ(specific("callRingtone"), "classic.wav");
    // The choice went to the engine alone. The storage that the default source uses must not see
    // it.
    EXPECT_TRUE(storage.writes.empty());
}

TEST_F(SettingsSelectItems, TheLanguageListOffersTheRegionalTranslationsAfterTheAutomaticEntry)
{
    // The languages on offer are taken from the loaded translations, so the test adds one key with
    // a known set of them.
    qor::json::dict tables;
    ASSERT_TRUE(tables.parse(
        R"({"probe_language": {"_default": "x", "de": "d", "de-AT": "d", "en": "e", "fr": "f", "fr-BE": "f"}})"));
    Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>()->addOverlay(
        Softphone::Translations::OverlayKind::PrefKey, qor::array_const_ref<qor::json::dict>(&tables, 1));
    const QMap<QString, QString> offered = GuiUtils::supportedLanguages();
    // "de" and "fr" give way to their regional forms, "en" stays because it has none, and
    // "_default" is not a language. The map keeps its keys sorted, so the order is fixed.
    EXPECT_EQ(offered.keys(), (QStringList{"de-AT", "en", "fr-BE"}));
    EXPECT_EQ(offered.value("fr-BE"), QStringLiteral("Français (Belgique)"));
    EXPECT_EQ(offered.value("de-AT"), QStringLiteral("Österreichisches Deutsch"));

    QSettingsStorage& application = services.application();
    // A stored language together with the automatic flag: the flag has to win, so the box starts
    // at entry 0 and not at the German one.
    application.writeString("language", "de-AT");
    application.writeBool("AUTO_LANGUAGE_SELECTED", true);
    const char* item = R"({"@": "dropDown", "key": "language", "source": "qsettings"})";
    SettingsItemSelectWidget select(owned);
    select.setItem(itemJson(item));
    QComboBox* box = comboOf(select);
    // Qt's native name of the system's en_US is "American English".
    EXPECT_EQ(entries(box), (std::vector<std::string>{"Auto - American English|en-US", "Österreichisches Deutsch|de-AT",
                                                      "American English|en", "Français (Belgique)|fr-BE"}));
    EXPECT_EQ(box->currentIndex(), 0);

    // Without the automatic flag the stored language is current.
    application.writeBool("AUTO_LANGUAGE_SELECTED", false);
    // Setting the same item again fills the box from the settings as they are now.
    select.setItem(itemJson(item));
    EXPECT_EQ(box->currentIndex(), 1);
    // The user's last choice wins over "language".
    application.writeString("USER_SELECTED_LANGUAGE_KEY", "fr-BE");
    select.setItem(itemJson(item));
    EXPECT_EQ(box->currentIndex(), 3);

    // Attached after the last refill, so the two signals expected below are those of the two
    // choices.
    QSignalSpy changed(&select, &SettingsItemSelectWidget::settingsItemSelectWidget_valueChanged);
    // Choosing a language by hand stores it as the user's choice and turns the automatic flag off.
    box->setCurrentIndex(1);
    EXPECT_EQ(application.readString("USER_SELECTED_LANGUAGE_KEY"), qor::array_const_ref<char>("de-AT"));
    EXPECT_FALSE(application.readBool("AUTO_LANGUAGE_SELECTED"));
    // The automatic entry stores the system's language, "en-US", from its own data and turns the
    // flag on again.
    box->setCurrentIndex(0);
    EXPECT_EQ(application.readString("USER_SELECTED_LANGUAGE_KEY"), qor::array_const_ref<char>("en-US"));
    EXPECT_TRUE(application.readBool("AUTO_LANGUAGE_SELECTED"));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("language"));
    // Neither choice touched "language". The last one stored "en-US" under the user's key, while
    // this one still holds the text written at the start.
    EXPECT_EQ(application.readString("language"), qor::array_const_ref<char>("de-AT"));

    // Another key of the application settings stores nothing and is still announced.
    SettingsItemSelectWidget other(owned);
    other.setItem(itemJson(R"({"@": "dropDown", "key": "theme", "source": "qsettings",
        "options": [{"value": "a"}, {"value": "b"}]})"));
    QSignalSpy otherChanged(&other, &SettingsItemSelectWidget::settingsItemSelectWidget_valueChanged);
    comboOf(other)->setCurrentIndex(1);
    EXPECT_EQ(otherChanged.size(), 1);
    EXPECT_FALSE(application.contains("theme"));
    EXPECT_TRUE(storage.writes.empty());
}

TEST_F(SettingsSelectItems, TheDefaultLocaleIsTheSystemsFirstWhenOfferedElseEnglish)
{
    qor::json::dict tables;
    // Only these two regional languages are on offer, with no plain "pt", "de" or "en".
    ASSERT_TRUE(tables.parse(R"({"probe_language": {"_default": "x", "pt-BR": "p", "de-AT": "d"}})"));
    Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>()->addOverlay(
        Softphone::Translations::OverlayKind::PrefKey, qor::array_const_ref<qor::json::dict>(&tables, 1));
    const struct
    {
        const char* system;
        // A match has to be exact. "pt-PT" does not settle for "pt-BR", nor "de" for "de-AT", and
        // both end at English.
        const char* locale;
    } rows[] = {{"de-AT", "de_AT"}, {"pt-BR", "pt_BR"}, {"pt-PT", "en_US"}, {"ja", "en_US"}, {"de", "en_US"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.system);
        // "de-AT" always follows as the second preference and is on offer. The rows that expect
        // en_US therefore show that only the first preference counts.
        Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({row.system, "de-AT"}));
        EXPECT_EQ(GuiUtils::defaultLocale().name().toStdString(), row.locale);
    }
}

TEST_F(SettingsSelectItems, ThePopupIsWidenedAfterTheCurrentEventAndAGoneBoxIsLeftAlone)
{
    SettingsItemSelectWidget select(owned);
    select.setItem(itemJson(R"({"@": "select", "key": "k", "options": [{"title": "A rather long option title",
        "value": "a"}]})"));
    QComboBox* box = comboOf(select);
    // Puts the width at a value the fitting would not choose, so the width found after the events
    // were processed can only come from the postponed step.
    box->view()->setMinimumWidth(1);
    QApplication::processEvents();
    EXPECT_EQ(box->view()->minimumWidth(), box->minimumSizeHint().width());

    auto gone = std::make_unique<QComboBox>();
    WidgetUtils::fitComboBoxPopup(gone.get());
    // The box is destroyed between the request and the event loop's next turn. The postponed step
    // then has to notice that its box is gone; the test passes if nothing crashes.
    gone.reset();
    QApplication::processEvents();
}

TEST_F(SettingsSelectItems, TheDynamicSourceShowsItsPlaceholderAndStoresNothing)
{
    SettingsItemSelectWidget select(owned);
    // The option "a" is there to show that this source ignores the options of the item.
    select.setItem(itemJson(R"({"@": "select", "key": "k", "source": "dynamic", "options": [{"value": "a"}]})"));
    QComboBox* box = comboOf(select);
    EXPECT_EQ(entries(box), (std::vector<std::string>{"TODO: Dynamic Loading|"}));
    QSignalSpy changed(&select, &SettingsItemSelectWidget::settingsItemSelectWidget_valueChanged);
    // The placeholder is the only entry, so a second one is added by hand to have something to
    // choose. Even that choice is neither announced nor stored.
    box->addItem(QStringLiteral("picked"), QStringLiteral("p"));
    box->setCurrentIndex(1);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_TRUE(storage.writes.empty());
}
} // namespace

namespace
{
using softphone_test::soundDevice;

// The audio-device rows over a controller whose device list the test scripts: B before A, both playing, and a
// microphone M.
class SettingsAudioRouteItems : public SettingsSelectItems
{
protected:
    // The controller needs the engine, the calls and the tones of the base fixture, which are
    // complete before this body runs.
    SettingsAudioRouteItems()
    {
        controller = new softphone_test::DeviceController(sdk.engine.settings(), sdk.calls(), tones);
        // The engine's context takes ownership here. The plain pointer is kept only so that the
        // tests can change the device list.
        sdk.engine.context.setBridgeController(qor::auto_ptr<Rtp::Bridge::ControllerBase>(controller));
        sdk.remakeRoot();
        plugAll();
    }
    // Replaces the whole list, which also undoes any removal. The order matters to the tests:
    // position 0 is Speaker B and position 1 is Speaker A, and they erase by position.
    void plugAll()
    {
        controller->devices.devices = {soundDevice("b", "Speaker B", Softphone::AudioDevice::CanPlay),
                                       soundDevice("a", "Speaker A", Softphone::AudioDevice::CanPlay),
                                       soundDevice("m", "Microphone M", Softphone::AudioDevice::CanRecord)};
    }
    // The engine's report of changed devices, through the delegate registry.
    void report() { SoftphoneDelegate::instance().onAudioDevicesChanged(controller->devices); }

    // Not owned and never deleted here; the constructor hands the object to the engine's context.
    softphone_test::DeviceController* controller = nullptr;
};

TEST_F(SettingsAudioRouteItems, TheListIsTheSystemDefaultAndTheRoutesDevicesInIdentifierOrder)
{
    storage.values = {{"preferredOutputDeviceUid", "b"}, {"preferredOutputDeviceName", "Speaker B"}};
    SettingsItemAudioRouteSelectWidget output(owned);
    output.setEditable(true);
    output.setItem(itemJson(R"({"@": "selectAudioRoute", "routeIdentifier": "audioOutput", "title": "Speaker"})"));
    QComboBox* box = comboOf(output);
    EXPECT_EQ(entries(box),
              (std::vector<std::string>{"System Default|AUDIO_DEVICE_SYSTEM_DEFAULT", "Speaker A|a", "Speaker B|b"}));
    // Speaker B comes first in the scripted list but last in the box, so the selection has to
    // follow the identifier and not the position.
    EXPECT_EQ(box->currentIndex(), 2);

    // Nothing ever chosen: the system default, and no unavailable entry.
    SettingsItemAudioRouteSelectWidget input(owned);
    // The route's name is written in capitals and still selects the recording devices, so case
    // does not matter.
    input.setItem(itemJson(R"({"@": "selectAudioRoute", "routeIdentifier": "AUDIOINPUT"})"));
    EXPECT_EQ(entries(comboOf(input)),
              (std::vector<std::string>{"System Default|AUDIO_DEVICE_SYSTEM_DEFAULT", "Microphone M|m"}));
    EXPECT_EQ(comboOf(input)->currentIndex(), 0);
    // One choice makes two writes, the identifier and then the name. The stored name is what a row
    // can still show when the device is no longer in the list.
    comboOf(input)->setCurrentIndex(1);
    EXPECT_EQ(storage.writes,
              (std::vector<std::string>{"preferredInputDeviceUid=m", "preferredInputDeviceName=Microphone M"}));

    storage.writes.clear();
    // Going back to the system default stores two empty texts, not the marker that the entry
    // carries as its data.
    box->setCurrentIndex(0);
    EXPECT_EQ(storage.writes, (std::vector<std::string>{"preferredOutputDeviceUid=", "preferredOutputDeviceName="}));
    EXPECT_TRUE(output.preferredUid().empty());
}

TEST_F(SettingsAudioRouteItems, AnUnpluggedPreferredDeviceIsOfferedAsUnavailableUntilItComesBack)
{
    storage.values = {{"preferredRingtoneDeviceUid", "b"}, {"preferredRingtoneDeviceName", "Speaker B"}};
    SettingsItemAudioRouteSelectWidget row(owned);
    row.setItem(itemJson(R"({"@": "selectAudioRoute", "routeIdentifier": "ringtoneAudioOutput"})"));
    QComboBox* box = comboOf(row);
    EXPECT_EQ(box->currentIndex(), 2);

    // Position 0 is Speaker B, the preferred device. The row learns of it only through the report
    // that follows.
    controller->devices.devices.erase(0);
    report();
    // The device is no longer in the list, so its name comes from the storage, and the entry
    // carries a marker in place of the identifier.
    EXPECT_EQ(entries(box), (std::vector<std::string>{"System Default|AUDIO_DEVICE_SYSTEM_DEFAULT", "Speaker A|a",
                                                      "Speaker B(Unavailable)|AUDIO_DEVICE_NOT_AVAILABLE"}));
    EXPECT_EQ(box->currentIndex(), 0);
    // Choosing the unavailable entry must not overwrite the preference, or the device could not be
    // selected again on its return.
    box->setCurrentIndex(2);
    EXPECT_TRUE(storage.writes.empty());

    plugAll();
    report();
    EXPECT_EQ(box->count(), 3);
    // The stored identifier was never changed, so the row finds its way back to Speaker B, and
    // does so without a write.
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_TRUE(storage.writes.empty());
}

TEST_F(SettingsAudioRouteItems, TheDeviceListHasEachIdentifierOnceInIdentifierOrder)
{
    // "b" appears twice and the later entry wins, so the list shows "New B". "a" can both play and
    // record and has to appear in both lists.
    controller->devices.devices = {
        soundDevice("b", "Old B", Softphone::AudioDevice::CanPlay),
        soundDevice("ab", "AB", Softphone::AudioDevice::CanPlay),
        soundDevice("a", "A", Softphone::AudioDevice::CanPlay | Softphone::AudioDevice::CanRecord),
        soundDevice("b", "New B", Softphone::AudioDevice::CanPlay),
        soundDevice("m", "M", Softphone::AudioDevice::CanRecord)};
    std::vector<std::string> output;
    for (const Softphone::AudioDevice& device : AudioDeviceUtils::devices(1))
        output.push_back(Softphone::Translations::test::stdText(device.uid) + " " +
                         Softphone::Translations::test::stdText(device.displayName));
    EXPECT_EQ(output, (std::vector<std::string>{"a A", "ab AB", "b New B"}));
    // Type 0 lists the recording devices, here "a" and "m"; type 1 above lists the playing ones.
    EXPECT_EQ(AudioDeviceUtils::devices(0).size(), 2u);
    EXPECT_EQ(AudioDeviceUtils::deviceTypeFromName(QStringLiteral("AudioInput")), 0);
    EXPECT_EQ(AudioDeviceUtils::deviceTypeFromName(QStringLiteral("ringtoneAudioOutput")), 1);
    // A name that is not the input route, even an empty one, counts as playback.
    EXPECT_EQ(AudioDeviceUtils::deviceTypeFromName(QString()), 1);
}

TEST_F(SettingsAudioRouteItems, AnUnknownRouteOrAVanishedDeviceStoresNothing)
{
    SettingsItemAudioRouteSelectWidget unknown(owned);
    // The unknown route is filled like a playback route, but there is no preference to store a
    // choice under, so neither choice below writes anything.
    unknown.setItem(itemJson(R"({"@": "selectAudioRoute", "routeIdentifier": "videoInput"})"));
    EXPECT_EQ(entries(comboOf(unknown)),
              (std::vector<std::string>{"System Default|AUDIO_DEVICE_SYSTEM_DEFAULT", "Speaker A|a", "Speaker B|b"}));
    comboOf(unknown)->setCurrentIndex(1);
    comboOf(unknown)->setCurrentIndex(0);
    EXPECT_TRUE(storage.writes.empty());

    // A gone since the fill, unreported: its entry stores nothing, and B keeps its own identifier and name.
    SettingsItemAudioRouteSelectWidget row(owned);
    row.setItem(itemJson(R"({"@": "selectAudioRoute", "routeIdentifier": "audioOutput"})"));
    // Position 1 is Speaker A. Without a report the box keeps its old three entries while the
    // device list has already shrunk.
    controller->devices.devices.erase(1);
    comboOf(row)->setCurrentIndex(1);
    EXPECT_TRUE(storage.writes.empty());
    // With A gone, B has moved up in the device list. Looking the device up by the entry's
    // identifier still finds it, where the entry's position would not.
    comboOf(row)->setCurrentIndex(2);
    EXPECT_EQ(storage.writes,
              (std::vector<std::string>{"preferredOutputDeviceUid=b", "preferredOutputDeviceName=Speaker B"}));
}
} // namespace
