// The settings descriptions the application ships: every file reads, names only known kinds, actions, forms and keys,
// has English texts, and shows the rows its conditions promise over the application's preferences; a provisioned
// description takes the embedded one's place.
#include "Product_TestContext.h"

#include "Context/Softphone_GuiTranslations.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Settings/SettingsRules.h"
#include "Softphone/Softphone_Platform.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The leading colon makes this a path in Qt's resource system, so the tests read the descriptions
// compiled into the binary. The trailing slash is needed because file names are appended without a
// separator.
const char* const resourceFolder = ":/Settings/Resources/Settings/";

// "sound" becomes ":/Settings/Resources/Settings/sound.json". A null document gives an empty array
// and an empty object, so a loop over a file that did not read runs zero times and reports
// nothing; the first test therefore checks for null explicitly.
QJsonDocument embedded(const QString& name)
{
    return GuiUtils::readJsonFile(QLatin1String(resourceFolder) + name + QStringLiteral(".json"));
}

// The names come from the resource directory and not from a list kept here, so a new description
// is picked up by every loop below.
QStringList shippedNames()
{
    QStringList names;
    // Sorting by name keeps the result comparable with the fixed list in the first test. The five
    // characters cut off are ".json", so "sound.json" gives "sound"; the suffix itself is not
    // checked.
    for (const QString& file : QDir(QLatin1String(resourceFolder)).entryList(QDir::Files, QDir::Name))
        names << file.chopped(5);
    return names;
}

// Every item of a description, the items of its groups included, with the description's name.
void forEachItem(const std::function<void(const QString&, const QJsonObject&)>& visit)
{
    // Two levels are walked: the top items and the items directly inside them. A group nested in a
    // group's items would be visited itself, but its own items would not.
    for (const QString& name : shippedNames()) {
        const QJsonDocument document = embedded(name);
        // A description is either a bare array of groups or an object with an "items" array; both
        // are brought to one array here.
        const QJsonArray items =
            document.isArray() ? document.array() : document.object().value(QStringLiteral("items")).toArray();
        for (const QJsonValue& item : items) {
            visit(name, item.toObject());
            // An item without "items" gives an undefined value, whose array is empty, so plain
            // rows need no special case.
            for (const QJsonValue& inner : item.toObject().value(QStringLiteral("items")).toArray())
                visit(name, inner.toObject());
        }
    }
}

// Whether the condition names the other platform family anywhere.
bool namesMac(const QJsonValue& condition)
{
    // A platform test is decided here at once, true for "Mac" and false for another value. The
    // operator that joins operands is not looked at, so a platform test under a negation would
    // count as well.
    const QJsonObject test = condition.toObject();
    if (test.value(QStringLiteral("@")) == QStringLiteral("platform"))
        return test.value(QStringLiteral("value")) == QStringLiteral("Mac");
    // Conditions nest, so the operands are searched recursively and one hit is enough. A test of
    // another kind without operands falls through to false.
    for (const QJsonValue& operand : test.value(QStringLiteral("operands")).toArray())
        if (namesMac(operand))
            return true;
    return false;
}

TEST(EmbeddedSettingsForms, EveryDescriptionReadsInItsShape)
{
    // The list has to stay in the order shippedNames() returns, which is sorted by name. A
    // description that is added, removed or renamed needs its entry changed here.
    const QStringList expected = {"accountBinding", "advancedSettings", "advancedSoundMac", "advancedSoundWin",
                                  "codecs",         "controls",         "editaccount",      "newaccount",
                                  "notifications",  "recording",        "settings",         "sound",
                                  "troubleshooting"};
    ASSERT_EQ(shippedNames(), expected);
    for (const QString& name : shippedNames()) {
        SCOPED_TRACE(name.toStdString());
        const QJsonDocument document = embedded(name);
        // Checked before the shape, because the members of a null document merely look empty.
        ASSERT_FALSE(document.isNull());
        // The group list is the one description that is a bare array, without a title or an
        // "items" member, so the object checks below are skipped for it.
        if (name == QStringLiteral("settings")) {
            ASSERT_TRUE(document.isArray());
            for (const QJsonValue& group : document.array())
                EXPECT_EQ(group.toObject().value(QStringLiteral("@")).toString(), QStringLiteral("group"));
            continue;
        }
        ASSERT_TRUE(document.isObject());
        EXPECT_TRUE(document.object().value(QStringLiteral("title")).isString());
        EXPECT_FALSE(document.object().value(QStringLiteral("items")).toArray().isEmpty());
    }
    // The help-desk address is this build's.
    const QJsonArray groups = embedded(QStringLiteral("settings")).array();
    // The help group is found by its title, so moving it within the list does not break the test.
    const auto help = std::find_if(groups.begin(), groups.end(), [](const QJsonValue& group) {
        return group.toObject().value(QStringLiteral("title")) == QStringLiteral("@help");
    });
    // Stops the test when there is no such group, since the next line dereferences the iterator.
    ASSERT_NE(help, groups.end());
    // The macro has to expand to a string literal for QStringLiteral, and the embedded description
    // must carry the same address as this test's build definition.
    EXPECT_EQ(help->toObject().value(QStringLiteral("action")).toObject().value(QStringLiteral("href")).toString(),
              QStringLiteral(SOFTPHONE_HELPDESK_URL));
}

TEST(EmbeddedSettingsForms, KindsActionsAndFormsAreKnown)
{
    // An item without "@" yields an empty string, which is not in the set, so a missing kind fails
    // just as an unknown one does.
    const std::set<QString> kinds = {
        "group",  "label",  "list", "input",      "button",       "select",   "dropDown", "selectAudioRoute",
        "switch", "slider", "icon", "accountSip", "accountOAuth", "orderable"};
    const std::set<QString> actions = {"form",
                                       "link",
                                       "reset",
                                       "retheme",
                                       "reprovision",
                                       "openSystemSettings",
                                       "openWelcomeWizard",
                                       "exportSipLogs",
                                       "clearSipLogs",
                                       "exportDiagnosticData",
                                       "clearDiagnosticData",
                                       "exportProblemReports",
                                       "clearProblemReports"};
    // A form action that has no "name" must choose its form by one of these types.
    const std::set<QString> types = {"aboutApplication", "editAccountSettings", "applicationLogs", "accountBinding"};
    const QStringList names = shippedNames();
    int forms = 0;
    // A return inside this function ends the work on one item only; the walk goes on with the
    // next.
    forEachItem([&](const QString& name, const QJsonObject& item) {
        SCOPED_TRACE((name + QStringLiteral(": ") + item.value(QStringLiteral("title")).toString()).toStdString());
        EXPECT_TRUE(kinds.count(item.value(QStringLiteral("@")).toString()));
        if (!item.contains(QStringLiteral("action")))
            return;
        const QJsonObject action = item.value(QStringLiteral("action")).toObject();
        const QString what = action.value(QStringLiteral("@")).toString();
        EXPECT_TRUE(actions.count(what)) << what.toStdString();
        if (what != QStringLiteral("form"))
            return;
        ++forms;
        if (action.contains(QStringLiteral("name"))) {
            // The two names compared by hand are not among the shipped descriptions but are
            // accepted as form names. For "srtp" the last test shows that reading it gives a null
            // document.
            const QString form = action.value(QStringLiteral("name")).toString();
            EXPECT_TRUE(names.contains(form) || form == QStringLiteral("srtp") ||
                        form == QStringLiteral("outboundproxy"))
                << form.toStdString();
        } else {
            EXPECT_TRUE(types.count(action.value(QStringLiteral("type")).toString()));
        }
    });
    // Guards against passing without having looked at anything: with no items visited, every check
    // above would be skipped. Form actions count whether they use a name or a type.
    EXPECT_GE(forms, 15);
}

// The application's preferences over the product's test context, and its English texts.
class SettingsFormsTest : public ::testing::Test
{
protected:
    // The context is created in the body, after all members exist, because it needs the ground and
    // must be ended before it.
    SettingsFormsTest()
    {
        context.emplace(ground);
        // An expectation and not an assertion, since the fatal macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(context->init());
        Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({"en"}));
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    }
    // The preferred locales are set through a free function and outlive the fixture, so they are
    // emptied for the next test. The context goes while the ground and the application object
    // still exist.
    ~SettingsFormsTest() override
    {
        Softphone::Platform::setPreferredLocales({});
        context.reset();
    }

    // Writes through the preference keys and reads back through the storage object that rows()
    // gives to the rules, so a value that does not arrive there is reported here. A failed
    // assertion leaves this helper only; the calling test continues.
    void set(const char* key, const char* value)
    {
        PreferenceKeys::BasicKey* found = PreferenceKeys::findKeyByName(key);
        ASSERT_NE(found, nullptr) << key;
        PreferenceKeys::setKeyValue(*found, qor::array_const_ref<char>(value));
        ASSERT_EQ(QtText::fromUtf8(storage.readString(key)).toStdString(), value) << key;
    }

    // The rows a form or the group list shows: each visible item's title (with its key or action after "|"), the
    // visible items of a visible group after it.
    std::vector<std::string> rows(const QString& name)
    {
        // A row with title "@language" and key "language" becomes "@language|language". An action
        // without a name leaves the part after the bar empty, as in "@export_the_log|", and a row
        // with neither key nor action is its title alone. When both are present, the key wins.
        const QJsonDocument document = embedded(name);
        const QJsonArray items =
            document.isArray() ? document.array() : document.object().value(QStringLiteral("items")).toArray();
        std::vector<std::string> shown;
        const auto add = [&](const QJsonObject& item) {
            QString label = item.value(QStringLiteral("title")).toString();
            if (item.contains(QStringLiteral("key")))
                label += QStringLiteral("|") + item.value(QStringLiteral("key")).toString();
            else if (item.contains(QStringLiteral("action")))
                label += QStringLiteral("|") +
                         item.value(QStringLiteral("action")).toObject().value(QStringLiteral("name")).toString();
            shown.push_back(label.toStdString());
        };
        for (const QJsonValue& item : items) {
            // A hidden group takes its inner items with it, even those whose own conditions hold.
            if (!SettingsRules::isItemVisible(item, &storage))
                continue;
            add(item.toObject());
            for (const QJsonValue& inner : item.toObject().value(QStringLiteral("items")).toArray())
                if (SettingsRules::isItemVisible(inner, &storage))
                    add(inner.toObject());
        }
        return shown;
    }
    // Compares the whole row, so "@accounts|" does not match a row with that title and a name
    // after the bar.
    static bool has(const std::vector<std::string>& shown, const std::string& row)
    {
        return std::find(shown.begin(), shown.end(), row) != shown.end();
    }

    // Declared first, so the application object is built before the other members and destroyed
    // after them.
    softphone_test::OffscreenApplication offscreen;
    Product::test::Ground ground;
    // Optional so that the constructor and destructor decide when the context begins and ends,
    // apart from the order of the members.
    std::optional<Product::test::TestContext> context;
    PreferenceStorage storage;
};

TEST_F(SettingsFormsTest, RowKeysArePreferencesOrAccountProperties)
{
    const std::set<QString> accountProperties = {"title", "username", "password", "host"};
    int keys = 0;
    forEachItem([&](const QString& name, const QJsonObject& item) {
        if (!item.contains(QStringLiteral("key")))
            return;
        // Counted before the exemptions below, so the final count covers the rows that have a key
        // and not just those looked up.
        ++keys;
        const QString key = item.value(QStringLiteral("key")).toString();
        SCOPED_TRACE((name + QStringLiteral(": ") + key).toStdString());
        // The rows of these two forms edit an account, so their keys are checked against the
        // account's property names instead of the preferences.
        if (name == QStringLiteral("editaccount") || name == QStringLiteral("newaccount")) {
            EXPECT_TRUE(accountProperties.count(key));
            return;
        }
        // Rows of the application's own settings file, and the other platform family's rows, whose keys this build
        // does not have.
        const QString source = item.value(QStringLiteral("source")).toString();
        if (source == QStringLiteral("settings") || source == QStringLiteral("qsettings") ||
            namesMac(item.value(QStringLiteral("condition"))))
            return;
        EXPECT_NE(PreferenceKeys::findKeyByName(qor::array_const_ref<char>(key.toUtf8().constData())), nullptr);
    });
    EXPECT_GT(keys, 40);
}

TEST_F(SettingsFormsTest, EveryKeyTextHasAnEnglishText)
{
    const qor::shared_ptr<Softphone::Translations::TranslationService> translations =
        Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    ASSERT_TRUE(translations);
    // A set, so a text used in several forms is translated once and the count at the end is one of
    // distinct keys.
    std::set<std::string> keys;
    forEachItem([&](const QString&, const QJsonObject& item) {
        // A member an item lacks adds an empty string, which the loop over the keys skips.
        for (const char* member : {"title", "description", "buttonTitle", "placeholder"})
            keys.insert(item.value(QLatin1String(member)).toString().toStdString());
        for (const QJsonValue& option : item.value(QStringLiteral("options")).toArray())
            keys.insert(option.toObject().value(QStringLiteral("title")).toString().toStdString());
    });
    // The group list is an array, so its object is empty and it adds no title here; its groups'
    // titles were collected above.
    for (const QString& name : shippedNames())
        keys.insert(embedded(name).object().value(QStringLiteral("title")).toString().toStdString());
    int checked = 0;
    for (const std::string& text : keys) {
        // Only texts that begin with "@" are keys. Others are literal texts and need no
        // translation.
        if (text.empty() || text[0] != '@')
            continue;
        ++checked;
        const QString key = SystemUtils::settingsLabelKey(QString::fromStdString(text));
        const qor::auto_ptr<qor::string> english = translations->translate(
            QtText::toUtf8(key), Softphone::Translations::test::localeList({"en"}), qor::optional<int32_t>());
        // Both a null result and an empty text count as a missing translation.
        EXPECT_TRUE(english && !english->empty()) << text;
    }
    EXPECT_GT(checked, 150);
    // The label table's English texts name keys with texts too.
    const qor::auto_ptr<qor::string> serverDefault =
        translations->translate(QtText::toUtf8(SystemUtils::settingsLabelKey(QStringLiteral("Server default"))),
                                Softphone::Translations::test::localeList({"en"}), qor::optional<int32_t>());
    // "Server default" has no "@", yet settingsLabelKey() must turn it into a key whose English
    // text is the same words again.
    ASSERT_TRUE(serverDefault);
    EXPECT_EQ(QtText::fromUtf8(*serverDefault), QStringLiteral("Server default"));
}

TEST_F(SettingsFormsTest, TheOtherPlatformsRowsAreHiddenAndTheirCounterpartsShown)
{
    // Some rows come in two variants under one title. "@advanced_sound_settings" leads to
    // advancedSoundMac or advancedSoundWin, so only the part after the bar tells which one is
    // shown. These expectations hold for a build whose platform is not "Mac".
    const std::vector<std::string> sound = rows(QStringLiteral("sound"));
    for (const char* hidden :
         {"@incoming_audio_noise_suppression|bnsIncoming", "@outgoing_audio_noise_suppression|bnsOutgoing",
          "@echo_cancellation|echoSuppressionEnabled", "@advanced_sound_settings|advancedSoundMac"})
        EXPECT_FALSE(has(sound, hidden)) << hidden;
    for (const char* shown :
         {"@incoming_audio_noise_suppression|bnaInput", "@outgoing_audio_noise_suppression|bnaOutput",
          "@echo_cancellation_mode|aecMode", "@mute_other_apps_during_call|muteEveryoneElse",
          "@microphone_volume|volumeMicrophone", "@advanced_sound_settings|advancedSoundWin"})
        EXPECT_TRUE(has(sound, shown)) << shown;

    set("initialWizardSteps", "Terms,DefaultApplication");
    // rows() returns a snapshot, so the form has to be read again after each change of a
    // preference.
    std::vector<std::string> controls = rows(QStringLiteral("controls"));
    EXPECT_FALSE(has(controls, "@default_calling_app|setAsDefaultCallingApp"));
    EXPECT_TRUE(has(controls, "@set_as_a_default_calling_app|"));
    set("initialWizardSteps", "Terms");
    controls = rows(QStringLiteral("controls"));
    EXPECT_FALSE(has(controls, "@set_as_a_default_calling_app|"));
    // Shows that the form still lists its other rows, so the absence checked just before is not
    // due to an empty result.
    EXPECT_TRUE(has(controls, "@language|language"));
}

TEST_F(SettingsFormsTest, TheGroupListFollowsRecordingAndTheAccountServices)
{
    set("norec", "off");
    // The preference is a negative one: "off" shows the recording group and "on" hides it.
    EXPECT_TRUE(has(rows(QStringLiteral("settings")), "@call_recording|recording"));
    set("norec", "on");
    EXPECT_FALSE(has(rows(QStringLiteral("settings")), "@call_recording|recording"));

    // One matching entry is enough: "dav,google" with "jitsi" gives the accounts group because of
    // "google", while "ab,dav" alone does not. "Chime" as the conferencing type does so without a
    // contact source.
    const struct
    {
        const char* contactSourceType;
        const char* conferencingType;
        bool accounts;
    } services[] = {
        {"", "", false},     {"office365,google", "", true}, {"google", "", true},  {"office365", "", true},
        {"", "Chime", true}, {"", "jitsi", false},           {"ab,dav", "", false}, {"dav,google", "jitsi", true},
    };
    for (const auto& c : services) {
        SCOPED_TRACE(std::string(c.contactSourceType) + " / " + c.conferencingType);
        set("contactSourceType", c.contactSourceType);
        set("conferencingType", c.conferencingType);
        const std::vector<std::string> groups = rows(QStringLiteral("settings"));
        // The two groups exclude each other, so exactly one of them has to be present in each
        // case.
        EXPECT_EQ(has(groups, "@accounts|"), c.accounts);
        EXPECT_EQ(has(groups, "@sip_accounts|"), !c.accounts);
    }
}

TEST_F(SettingsFormsTest, ThePortRowAndTheLogButtonsFollowTheirSwitches)
{
    set("headsetIntegrationEnabled", "off");
    EXPECT_FALSE(has(rows(QStringLiteral("sound")), "@epos_port|eposPort"));
    set("headsetIntegrationEnabled", "on");
    EXPECT_TRUE(has(rows(QStringLiteral("sound")), "@epos_port|eposPort"));
    // validateItem() takes the row's own description, so the port's row is picked from the top
    // level of the form as it was shipped.
    QJsonObject port;
    for (const QJsonValue& item : embedded(QStringLiteral("sound")).object().value(QStringLiteral("items")).toArray())
        if (item.toObject().value(QStringLiteral("key")) == QStringLiteral("eposPort"))
            port = item.toObject();
    QString message;
    // 65536 is one more than 65535, the highest port number, and 8001 lies within the range.
    EXPECT_FALSE(SettingsRules::validateItem(port, QStringLiteral("65536"), message));
    EXPECT_EQ(message, QStringLiteral("Input value outside of range"));
    message.clear();
    EXPECT_TRUE(SettingsRules::validateItem(port, QStringLiteral("8001"), message));

    // Compared as a whole list, so the order of the rows is checked along with their presence.
    // Entries without a bar are headings with neither key nor action.
    const std::vector<std::string> always = {"@sip_log",
                                             "@switch_to_turn_on_or_of_logging|sipTrafficLogging",
                                             "@diagnostic_data",
                                             "@switch_to_turn_on_or_of_diagnostic_data|audioDebug",
                                             "@export_diagnostic_data|",
                                             "@clear_diagnostic_data|",
                                             "@problem_reports",
                                             "@export_problem_reports|",
                                             "@clear_problem_reports|"};
    set("sipTrafficLogging", "off");
    EXPECT_EQ(rows(QStringLiteral("troubleshooting")), always);
    set("sipTrafficLogging", "on");
    std::vector<std::string> logging = always;
    // Position 2 is behind the heading and its switch. The three log buttons take positions 2 to
    // 4, and "@diagnostic_data" moves from 2 to 5.
    logging.insert(logging.begin() + 2, {"@export_the_log|", "@clear_traffic_log|", "@view_the_log|"});
    EXPECT_EQ(rows(QStringLiteral("troubleshooting")), logging);
}

TEST(EmbeddedSettingsForms, AProvisionedDescriptionReplacesTheEmbeddedOne)
{
    softphone_test::OffscreenApplication offscreen;
    Resources& resources = Resources::instance();
    // Read before anything is provisioned, so the path still leads to the embedded description.
    EXPECT_EQ(GuiUtils::readJsonFile(resources.settingsFormPath(QStringLiteral("sound")))
                  .object()
                  .value(QStringLiteral("title")),
              QStringLiteral("@sound"));
    // A form that an action names but that is not shipped opens empty.
    EXPECT_TRUE(GuiUtils::readJsonFile(resources.settingsFormPath(QStringLiteral("srtp"))).isNull());

    // Written after the first lookup of "sound", so the test also requires that settingsFormPath()
    // does not hold on to its earlier answer.
    const fs::path forms = offscreen.session.data() / "provisioned" / "forms";
    fs::create_directories(forms);
    qor::test::write_file(forms / "sound.json",
                          R"({"title": "@my_sound", "items": [{"@": "switch", "key": "audioDebug"}]})");
    qor::test::write_file(forms / "extra.json", R"({"title": "Extra", "items": []})");
    qor::test::write_file(forms / "controls.json", "<controls/>");
    EXPECT_EQ(GuiUtils::readJsonFile(resources.settingsFormPath(QStringLiteral("sound")))
                  .object()
                  .value(QStringLiteral("title")),
              QStringLiteral("@my_sound"));
    // A provisioned form needs no embedded one of the same name.
    EXPECT_EQ(GuiUtils::readJsonFile(resources.settingsFormPath(QStringLiteral("extra")))
                  .object()
                  .value(QStringLiteral("title")),
              QStringLiteral("Extra"));
    // The provisioned file is not JSON, yet it still takes the place of the embedded form: the
    // result is null and there is no return to the shipped description.
    EXPECT_TRUE(GuiUtils::readJsonFile(resources.settingsFormPath(QStringLiteral("controls"))).isNull());
}
} // namespace
