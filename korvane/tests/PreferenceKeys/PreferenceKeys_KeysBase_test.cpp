/*
 * Compares the whole catalogue of preference keys with a table kept beside the tests, and checks
 * the defaults, validators and calling codes that the catalogue depends on. The table's rows stand
 * in registration order, so row i is held against the i-th key the container saw. Most tests build
 * the catalogue under a fixed Austrian telephone locale, because one default is derived from the
 * environment at construction. Two tests run a child process: one makes the table anew with its
 * script, the other asks OpenSSL which cipher suite names it knows.
 */
#include "CountryCode/CountryCode_CallingCodes.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys_TestContainer.h"
#include "Softphone/Softphone_Region.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_locale.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::BasicKey;
using PreferenceKeys::Keys;
using PreferenceKeys::test::failureOf;
using PreferenceKeys::test::TestContainer;
using PreferenceKeys::test::text;

const std::filesystem::path kTable =
    std::filesystem::path(qor::test::repository_root()) / "korvane/tests/data/preferences/catalogue.tsv";

// One line of the table. The list of allowed values is filled only if the line names some, and a
// default that begins with '*' is one the table doesn't fix.
struct Row
{
    std::string name, type, defaultText;
    bool readOnly = false;
    std::vector<std::string> allowed;
    bool hasValidator = false;
    bool commaList = false;
};

// The view doesn't own its characters, so the string must live as long as the view is used.
qor::array_const_ref<char> viewOf(const std::string& text)
{
    return {text.data(), int32_t(text.size())};
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    // getline gives no last field when the line ends in the separator. "a|" would yield only "a",
    // so the empty field is added here to give {"a", ""}; an allowed empty value at the end of a
    // list depends on it.
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

std::vector<Row> expectedCatalogue()
{
    std::vector<Row> rows;
    std::ifstream in(kTable);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = split(line, '\t');
        // Pads a short line with empty fields, so the indexes up to 6 can be read below whatever
        // the line holds.
        fields.resize(7);
        Row row{fields[1], fields[2], fields[3], fields[4] == "yes", {}, !fields[5].empty(), fields[6] == "yes"};
        // Without this test a key with no validator and a key with a list would look alike, since
        // both could show an empty list.
        if (row.hasValidator)
            row.allowed = split(fields[5], '|');
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string joined(const std::vector<std::string>& parts)
{
    // The comma is put in only once there is some text, so an empty first part leaves no trace:
    // {"", "a"} gives "a", while {"a", ""} gives "a,".
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ",") + part;
    return out;
}

// A fixed region, so that the catalogue is built the same way on every machine.
struct CatalogueOverTestContainer
{
    qor::test::scoped_environment environment;
    TestContainer container;
    // Held by pointer so that the constructor can set the environment before the catalogue is
    // built. As the last member it is also destroyed before the container it is registered in.
    qor::auto_ptr<Keys> keys;

    CatalogueOverTestContainer()
    {
        // LC_ALL takes precedence over LC_TELEPHONE, so a value inherited from the machine would
        // hide the one set next.
        environment.set("LC_ALL", nullptr);
        environment.set("LC_TELEPHONE", "de_AT.UTF-8");
        environment.set("LANG", nullptr);
        keys = qor::auto_ptr<Keys>(new Keys(container));
    }
};

TEST(KeyCatalogue, Golden)
{
    const std::vector<Row> rows = expectedCatalogue();
    // Must hold before the loop runs, as the rows and the registered keys are read by the same
    // index.
    ASSERT_EQ(rows.size(), 347u) << kTable;
    CatalogueOverTestContainer catalogue;
    const std::vector<const BasicKey*>& keys = catalogue.container.registered;
    // The platform's twenty audio keys follow the shared catalogue; their own test reads them.
    ASSERT_EQ(keys.size(), rows.size() + 20);

    std::set<std::string> names;
    int32_t readOnly = 0;
    // A text meant to be in no list of allowed values. The escape ends at the 'o', which isn't a
    // hex digit; a letter from a to f in that place would be taken into it.
    const std::string outside = "\x01outside";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const BasicKey& key = *keys[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(key.getName()), row.name) << "registration " << i + 1;
        // insert() reports false for a name seen before, so each name of the table may be
        // registered only once.
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_EQ(catalogue.container.findKey(key.getName()), &key);
        EXPECT_EQ(text(key.getType()), row.type);
        if (row.defaultText.empty() || row.defaultText.front() != '*') {
            EXPECT_EQ(text(key.getDefault()), row.defaultText);
        }
        EXPECT_EQ(key.isReadOnly(), row.readOnly);
        readOnly += key.isReadOnly();
        // A default that its own validator refuses could not be stored through the key, so each
        // one is tried.
        EXPECT_TRUE(key.isValid(key.getDefault()));

        // The allowed values, as the validator shows them: each passes, nothing else does.
        EXPECT_EQ(key.isValid(viewOf(outside)), !row.hasValidator);
        for (const std::string& value : row.allowed)
            EXPECT_TRUE(key.isValid(viewOf(value))) << value;
        // For a comma list the empty text passes and so do all values joined, but a single foreign
        // piece spoils the whole text.
        if (row.commaList) {
            EXPECT_TRUE(key.isValid(""));
            EXPECT_TRUE(key.isValid(viewOf(joined(row.allowed))));
            EXPECT_FALSE(key.isValid(viewOf(row.allowed.front() + "," + outside)));
        } else if (row.allowed.size() >= 2) {
            // Tells a plain set from a comma list: two allowed values joined by a comma are no
            // member of the set. It takes at least two values to try this.
            EXPECT_FALSE(key.isValid(viewOf(row.allowed[0] + "," + row.allowed[1])));
        }
    }
    EXPECT_EQ(readOnly, 31);
}

TEST(KeyCatalogue, TableIsTheScriptsTranscription)
{
    qor::test::temp_folder folder;
    const std::filesystem::path script = kTable.parent_path() / "catalogue_from_tables.py";
    const qor::test::child_result result =
        qor::test::run_child({qor::test::python, script.string(), (folder / "catalogue.tsv").string()}, folder);
    // A failed script may have left no table to compare, so the test stops here and shows what the
    // script wrote as errors.
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    // The texts are compared whole, so an edit by hand to the stored table shows up here unless
    // the script yields the same.
    EXPECT_EQ(folder.read("catalogue.tsv"), qor::test::read_file(kTable));
}

TEST(KeyCatalogue, TypedReadsOfAnEmptyContainer)
{
    // Nothing stored: the values a fresh catalogue reads before the settings document fills in defaults.
    CatalogueOverTestContainer catalogue;
    Keys& keys = *catalogue.keys;
    // With nothing stored these keys read an empty text, which their types must turn into an empty
    // value or zero and not into a failure.
    EXPECT_TRUE(keys.office365.office365ContactsDeltaUpdateToken.get().empty());
    EXPECT_TRUE(keys.office365.office365CalendarEventsDeltaUpdateToken.get().empty());
    EXPECT_EQ(keys.google.googleAccessTokenExpiry.get(), 0.0);
    EXPECT_EQ(keys.office365.office365AccessTokenExpiry.get(), 0.0);
    EXPECT_TRUE(keys.localNuvel.localNuvelCommProtectionKey.get().empty());
    EXPECT_TRUE(keys.natBridge.natBridgeReceipt.get().empty());
    EXPECT_EQ(text(keys.natBridge.natBridgeReceipt.getDefault()), "");

    // Read-only keys read their value without the container.
    const PreferenceKeys::StringMap idd = keys.iddFormattingMap.get();
    ASSERT_EQ(idd.size(), 1);
    EXPECT_EQ(text(idd.begin()->key), "+");
    // The length 3 is given because the value holds two zero bytes, and a plain C string would end
    // at the first.
    EXPECT_EQ(text(idd.begin()->value), std::string("1\0\0", 3));
    // The map's text form has key=value pairs closed by ';' with special bytes percent-encoded:
    // '+' becomes %2B and each zero byte %00.
    EXPECT_EQ(text(keys.iddFormattingMap.getString()), "%2B=1%00%00;");
    // Austria's code, from the locale that the fixture sets.
    EXPECT_EQ(text(keys.defaultCC.getString()), "43");
    EXPECT_EQ(text(keys.allCodecs.getString()), "0,8,9,3,102,18,103,109");
}

TEST(KeyCatalogue, DefaultsReadBackThroughTheirTypes)
{
    CatalogueOverTestContainer catalogue;
    Keys& keys = *catalogue.keys;
    // What the settings document does when it loads: every key's default stored under its name.
    for (const BasicKey* key : catalogue.container.registered)
        catalogue.container.store(key->getName(), key->getDefault());

    EXPECT_EQ(text(keys.doNotDisturb.getString()), "<doNotDisturb/>");
    EXPECT_EQ(text(keys.doNotDisturb.get().name), "doNotDisturb");
    EXPECT_TRUE(keys.doNotDisturb.get().children.empty());
    EXPECT_EQ(keys.icm.get(), Softphone::IncomingCallsMode::push);
    EXPECT_EQ(keys.ringerSettingOverride.get(), (Softphone::RingerSetting{0, 0}));
    EXPECT_EQ(text(keys.dialActionOnDoubleTap.get().text), "off");
    EXPECT_EQ(text(keys.networkChangeResetStrategy.getString()), "if_needed");
    EXPECT_EQ(keys.agcf.get(), 1.0f);
    // The text form of a float has six decimals, so the stored 1 reads back as "1.000000".
    EXPECT_EQ(text(keys.agcf.getString()), "1.000000");
    EXPECT_EQ(keys.minRsaKeySize.get(), 1024);
    EXPECT_EQ(keys.minDhKeySize.get(), 1024);
    EXPECT_EQ(keys.eposPort.get(), 8001);
    EXPECT_EQ(keys.talkTimeMonth.get(), -1);
    for (const PreferenceKeys::Key<int32_t>* counter :
         {&keys.totalTalkTimeInSeconds, &keys.prevMonthTalkTimeInSeconds, &keys.thisMonthTalkTimeInSeconds,
          &keys.prevMonthCallCount, &keys.thisMonthCallCount, &keys.totalCallCount})
        EXPECT_EQ(counter->get(), 0) << text(counter->getName());
    EXPECT_EQ(text(keys.google.googleClientId.getString()),
              "405193826071-vq2mxk8sd7hw3tnc6jb0pzrl4efgy5au.apps.googleusercontent.com");
    // The catalogue has no state of its own here: the answer follows the container's flag, even
    // after construction.
    EXPECT_TRUE(keys.isReady());
    catalogue.container.ready = false;
    EXPECT_FALSE(keys.isReady());
}

TEST(KeyCatalogue, InstallationSaltIsFreshPerCatalogue)
{
    CatalogueOverTestContainer first;
    CatalogueOverTestContainer second;
    EXPECT_EQ(first.keys->instSalt.getDefault().size(), 16);
    EXPECT_EQ(second.keys->instSalt.getDefault().size(), 16);
    // The two catalogues live in one process and under equal conditions, so a salt fixed in the
    // code or kept for the process would fail here.
    EXPECT_NE(text(first.keys->instSalt.getDefault()), text(second.keys->instSalt.getDefault()));
}

TEST(KeyCatalogue, DefaultCallingCodeFollowsTheTelephoneLocale)
{
    // LC_ALL wins over LC_TELEPHONE, and LANG counts when both are unset. With "fr_FR" in the
    // first and "de_AT" in the second the code is 33. The plain "C" locale and the unknown region
    // ZZ give an empty text, not some fallback code.
    const struct
    {
        const char* all;
        const char* telephone;
        const char* lang;
        const char* code;
    } cases[] = {
        {nullptr, "de_AT.UTF-8", nullptr, "43"},       {nullptr, nullptr, "ps_AF.UTF-8", "93"},
        {"fr_FR.UTF-8", "de_AT.UTF-8", nullptr, "33"}, {nullptr, nullptr, "C", ""},
        {nullptr, nullptr, "en_ZZ.UTF-8", ""},
    };
    for (const auto& c : cases) {
        qor::test::scoped_environment environment;
        environment.set("LC_ALL", c.all);
        environment.set("LC_TELEPHONE", c.telephone);
        environment.set("LANG", c.lang);
        // Built only after the environment is set, since the code becomes the key's default during
        // construction.
        TestContainer container;
        const Keys keys(container);
        EXPECT_EQ(text(keys.defaultCC.getString()), c.code) << (c.lang ? c.lang : c.telephone);
        EXPECT_EQ(text(Softphone::defaultCountryCallingCode()), c.code);
    }
}

TEST(KeyCatalogue, CallingCodesOfRegions)
{
    // The ends of the table, the shared zone codes, the table's own additions, and texts naming no region.
    const struct
    {
        const char* region;
        const char* code;
    } cases[] = {
        {"AC", "247"}, {"AF", "93"}, {"AL", "355"}, {"AT", "43"},  {"CA", "1"},   {"US", "1"},   {"JM", "1"},
        {"KZ", "7"},   {"RU", "7"},  {"VA", "39"},  {"XK", "383"}, {"ZW", "263"}, {"DG", "246"}, {"AN", "599"},
        {"", ""},      {"A", ""},    {"at", ""},    {"AAA", ""},   {"ZZ", ""},    {"AA", ""},    {"ZX", ""},
    };
    // Only two capital letters name a region: "AT" gives 43, but "at", "A" and "AAA" give an empty
    // text.
    for (const auto& c : cases)
        EXPECT_EQ(text(Softphone::CountryCode::callingCodeOfRegion(c.region)), c.code) << c.region;
}

TEST(KeyCatalogue, ValidatorsOfTheTables)
{
    CatalogueOverTestContainer catalogue;
    // Accepted texts are stored exactly as written: "optionalWithWait, none" keeps its space,
    // although the pieces are trimmed for the check.
    const struct
    {
        const char* key;
        const char* text;
        bool stored;
    } cases[] = {
        {"locationPolicy", "optional,required", true},
        {"locationPolicy", "", true},
        {"locationPolicy", "always", false},
        {"regLocationPolicy", "optionalWithWait, none", true},
        {"recordingFormat", "opus", true},
        {"recordingFormat", "mp3", false},
        {"gsmCallInterruptionBehavior", "holdWithMusic", true},
        {"gsmCallInterruptionBehavior", "Hold", false},
        {"sipCallInterruptionBehavior", "reject", true},
        {"sipCallInterruptionBehavior", "hold", false},
        {"quickdialMode", "readOnly", true},
        {"quickdialMode", "readonly", false},
        {"webviewNavBarMode", "sticky", true},
        {"webviewNavBarMode", "", true},
        {"webviewNavBarMode", "hidden", false},
        {"zrtpAcceptableSecurityLevel", "ultra", true},
        {"zrtpAcceptableSecurityLevel", "medium", false},
        {"icm", "localPush", true},
        {"icm", "auto", false},
        {"whitelabelUpdaterMode", "notifyNewVersionOnly", true},
        {"whitelabelUpdaterMode", "always", false},
        {"genericUpdaterMode", "always", true},
        {"contactSourceType", "ab,broadsoft", true},
        {"syncContactSources", "ab,google", true},
        {"syncContactSources", "ab,broadsoft", false},
        {"contactSortOrder", "lastFirst", true},
        {"contactSortOrder", "LastFirst", false},
        {"wsContactsMethod", "", true},
        {"wsContactsMethod", "get", false},
        {"msgActivationState", "active", true},
        {"msgActivationState", "enabled", false},
        {"globalExtProvMethod", "POST", true},
        {"globalExtProvMethod", "PUT", false},
        {"networkChangeResetStrategy", "always", true},
        {"networkChangeResetStrategy", "never", false},
        {"allCodecs", "0,8", false},
        {"maxNumberOfConcurrentCalls", "4", false},
    };
    for (const auto& c : cases) {
        BasicKey* key = catalogue.container.findKey(c.key);
        ASSERT_NE(key, nullptr) << c.key;
        const std::string before = "before";
        // Put straight into the container, past the validator, so that a refused write shows up as
        // this text still being there.
        catalogue.container.store(c.key, viewOf(before));
        key->setString(c.text);
        // An accepted text reads back as itself. A refused one leaves "before" on a writable key,
        // while a read-only key doesn't look at the container and answers with its default.
        EXPECT_EQ(text(key->getString()), c.stored            ? std::string(c.text)
                                          : key->isReadOnly() ? text(key->getDefault())
                                                              : before)
            << c.key << " " << c.text;
    }

    // Read-only keys take a new value only as their default.
    Keys& keys = *catalogue.keys;
    // The very texts that setString() dropped above are taken as defaults, and so become the
    // values.
    keys.allCodecs.setDefault("0,8");
    keys.maxNumberOfConcurrentCalls.setDefault("4");
    EXPECT_EQ(text(keys.allCodecs.getString()), "0,8");
    EXPECT_EQ(keys.maxNumberOfConcurrentCalls.get(), 4);
}

TEST(KeyCatalogue, ARefusedRegistrationEndsTheConstruction)
{
    const std::vector<Row> rows = expectedCatalogue();
    // Guards the read of rows[99] below.
    ASSERT_GE(rows.size(), 100u);
    qor::test::scoped_environment environment;
    TestContainer container;
    container.failingRegistration = 100;
    const std::string failure = failureOf([&container] { Keys keys(container); });
    // Row 99 counts from zero and is thus the hundredth registration. This holds only as long as
    // the table keeps the order in which the keys are registered.
    EXPECT_NE(failure.find("creating key " + rows[99].name), std::string::npos) << failure;
    // The exception must leave the constructor at once: a higher count would mean that later keys
    // were still registered.
    EXPECT_EQ(container.registrations, 100);
}

TEST(KeyCatalogue, TalkTimeMonthRollsOverTheCatalogue)
{
    qor::test::manual_clock clock;
    clock.set_wall_time(1'769'907'600LL * 1'000'000); // 1 February, 01:00 UTC
    CatalogueOverTestContainer catalogue;
    Keys& keys = *catalogue.keys;
    // January is stored while the clock stands in February, so the roll is due. The previous
    // month's counters are left empty and get their values from it alone.
    keys.talkTimeMonth.set(1);
    keys.thisMonthTalkTimeInSeconds.set(600);
    keys.thisMonthCallCount.set(7);
    keys.rollTalkTimeMonth();
    EXPECT_EQ(keys.talkTimeMonth.get(), 2);
    EXPECT_EQ(keys.prevMonthTalkTimeInSeconds.get(), 600);
    EXPECT_EQ(keys.prevMonthCallCount.get(), 7);
    EXPECT_EQ(keys.thisMonthTalkTimeInSeconds.get(), 0);
    EXPECT_EQ(keys.thisMonthCallCount.get(), 0);
}

TEST(KeyCatalogue, EnabledSuiteNamesAreKnownToOpenssl)
{
    qor::test::temp_folder folder;
    const qor::test::child_result result =
        qor::test::run_child({"openssl", "ciphers", "-stdname", "ALL:@SECLEVEL=0"}, folder);
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    CatalogueOverTestContainer catalogue;
    const std::vector<std::string> names = split(text(catalogue.keys->tlsEnabledCipherSuites.getDefault()), ',');
    EXPECT_EQ(names.size(), 24u);
    // Debian's OpenSSL may be built without a whole key exchange (finite-field DHE): such a family is left
    // out, every other name must be one that OpenSSL gives the same suite.
    size_t checked = 0;
    for (const std::string& name : names) {
        // Takes the name up to and including "_WITH_", which is six characters long:
        // "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" gives "TLS_ECDHE_RSA_WITH_".
        const std::string family = name.substr(0, name.find("_WITH_") + 6);
        if (result.output.find(family) == std::string::npos)
            continue;
        ++checked;
        // The space after the name keeps a longer one from matching: a name ending in "_CCM" must
        // not be found inside "_CCM_8".
        EXPECT_NE(result.output.find(name + " "), std::string::npos) << name;
    }
    // Keeps the skipping above within bounds: of the 24 names at most six may go unchecked, so the
    // test can't pass by leaving nearly everything out.
    EXPECT_GE(checked, 18u);
}
} // namespace
