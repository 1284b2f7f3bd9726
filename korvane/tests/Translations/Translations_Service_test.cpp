/*
 * Runs a translation service inside a real service provider: JSON tables go in as a baseline and
 * overlays, texts come out by key, and the mode that frames keys is read from a stored preference.
 * The tests up to the last one build a ServiceFixture, which records what the change and error
 * callbacks receive, so a test can check both the text shown and the notifications sent. Overlays
 * take effect only once a baseline is there, and a later call for the same overlay kind replaces
 * the earlier one. The last test uses a Context instead and checks that it throws a translation
 * error on with its message and key.
 */
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "PreferenceKeys_TestStorage.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::Translations;
using namespace Softphone::Translations::test;
using Softphone::PersistentStorage::PersistentStorageService;

// Frames a key that has a text while translations mode is on. Escapes keep the comparison
// independent of the encoding this source is read in.
const std::string textMark = "\xE2\x9C\x94\xEF\xB8\x8F";
// Frames a key that has no text when the request carries no count.
const std::string missingMark = "\xE2\x9D\x97";
// Frames a key that has no text when the request does carry a count.
const std::string missingCountMark = "\xE2\x80\xBC\xEF\xB8\x8F";

// The service and the storage service it reads translations mode from, registered and started.
struct ServiceFixture
{
    // One entry per call of the change callback, in call order. Tests compare the whole vector, so
    // an extra or a missing notification fails them too. It is declared before the provider and so
    // outlives it, as does the error list.
    std::vector<bool> changes;
    std::vector<std::string> errors;
    qor::shared_ptr<qor::service_provider> provider = qor::service_provider::create();
    qor::shared_ptr<TranslationService> service;
    qor::shared_ptr<PersistentStorageService> storage;

    // With false the service gets an empty error callback, and a malformed overlay then throws to
    // whoever added it.
    explicit ServiceFixture(bool withErrorCallback = true)
    {
        TranslationService::ErrorCallback onError;
        if (withErrorCallback)
            onError = [this](const GenericTranslationException& e) {
                // The callback takes the base type by reference; the cast checks that the object
                // behind it is still the derived exception and was not sliced on the way.
                EXPECT_NE(dynamic_cast<const KeyFormatException*>(&e), nullptr);
                errors.push_back(stdText(e.describe()));
            };
        // The callbacks capture this, so a fixture must stay where it was built: a copy's service
        // would still report to the first object.
        service = provider->set<TranslationService>(
            Platform::desktop, emptyPlurals(), [this](bool changed) { changes.push_back(changed); },
            std::move(onError));
        storage = provider->set<PersistentStorageService>(
            qor::auto_ptr<PreferenceKeys::KeyStorage>(new PreferenceKeys::test::TestStorage));
        provider->start();
    }
    ~ServiceFixture()
    {
        // The fixture gives up its own handles first, so that it holds neither service any more
        // when the provider is cleared.
        service.reset();
        storage.reset();
        provider->clear();
    }

    // Stores raw text instead of a boolean, which lets a test try any spelling a stored value may
    // have.
    void mode(const char* text) { storage->isTranslationsModeEnabled.setString(text); }
    std::string text(const char* key, std::initializer_list<const char*> locales = {},
                     qor::optional<int32_t> count = {}) const
    {
        return textOf(service->translate(qor::string(key), localeList(locales), count));
    }
};

// Keeps the order of the arguments, which matters because a later table can override an earlier
// one.
qor::array<qor::json::dict> tables(std::initializer_list<const char*> jsons)
{
    qor::array<qor::json::dict> out;
    for (const char* json : jsons)
        out.push_back(parsedTable(json));
    return out;
}

// Lists two languages, "de" from the one German text and "en", which the service reports for the
// defaults.
const char* const baselineJson = R"({"tab_history": {"_default": "History", "de": "Verlauf"},
                                     "label": {"_default": "Label"}, "only_old": {"_default": "Base"}})";

TEST(TranslationService, TranslationsModeFramesTheKeyWithItsMark)
{
    ServiceFixture f;
    // Without a baseline and with the mode off there is nothing to show, not even the key.
    EXPECT_EQ(f.text("tab_history"), "<none>");
    f.mode("on");
    EXPECT_EQ(f.text("tab_history"), missingMark + "tab_history" + missingMark);
    // Switching the mode notifies even though no dictionary has been added yet.
    EXPECT_EQ(f.changes, std::vector<bool>({true}));

    f.service->addBaseline(tables({baselineJson}));
    // The key asked for is "tabHistory", the key framed is "tab_history": the lookup turns camel
    // case into the table's spelling, and the frame shows the key as looked up.
    EXPECT_EQ(f.text("tabHistory", {"de"}), textMark + "tab_history" + textMark);
    // The count of 3 alone selects the other mark; the next line asks for the same key without it.
    EXPECT_EQ(f.text("missing_key", {}, 3), missingCountMark + "missing_key" + missingCountMark);
    EXPECT_EQ(f.text("missing_key"), missingMark + "missing_key" + missingMark);
    f.mode("off");
    EXPECT_EQ(f.text("tabHistory", {"de"}), "Verlauf");
    // One notification each for the mode going on, the baseline and the mode going off.
    EXPECT_EQ(f.changes, std::vector<bool>({true, true, true}));
}

TEST(TranslationService, OnlyTheBooleanReadingOfTheStoredTextSwitchesTheMode)
{
    const struct
    {
        // Case does not matter for "on", and "1" counts as on, but "true" and "yes" do not.
        const char* stored;
        bool on;
    } cases[] = {{"ON", true}, {"1", true}, {"On", true}, {"true", false}, {"off", false}, {"yes", false}};
    for (const auto& c : cases) {
        // A new fixture per spelling keeps the mode of one case from leaking into the next.
        ServiceFixture f;
        f.service->addBaseline(tables({baselineJson}));
        f.mode(c.stored);
        EXPECT_EQ(f.text("label"), c.on ? textMark + "label" + textMark : "Label") << c.stored;
    }
}

// The mode is read once per change of its key, so each switch must be seen at once, by the change
// callback too, and a storage service registered in place of the one subscribed to is read as it stands.
TEST(TranslationService, EverySwitchOfTheModeIsSeenAtOnce)
{
    ServiceFixture f;
    f.service->addBaseline(tables({baselineJson}));
    std::vector<std::string> seen;
    // The watcher asks the service for a text while the storage is still notifying, so a mode
    // value cached from before the switch would show up in the list.
    const PersistentStorageService::Subscription watcher = f.storage->subscribe(
        [](PersistentStorageService& storage) -> PreferenceKeys::BasicKey& {
            return storage.isTranslationsModeEnabled;
        },
        [&](const PreferenceKeys::BasicKey&) { seen.push_back(f.text("label")); });
    for (const char* stored : {"on", "off", "1", "0", "ON"})
        f.mode(stored);
    // One text per stored value, in order: framed for "on", plain for "off", framed for "1", plain
    // for "0", framed for "ON".
    EXPECT_EQ(seen, (std::vector<std::string>{textMark + "label" + textMark, "Label", textMark + "label" + textMark,
                                              "Label", textMark + "label" + textMark}));
    EXPECT_EQ(f.text("label"), textMark + "label" + textMark);

    const qor::shared_ptr<PersistentStorageService> replacement = f.provider->set<PersistentStorageService>(
        qor::auto_ptr<PreferenceKeys::KeyStorage>(new PreferenceKeys::test::TestStorage));
    // The replacement storage holds no mode yet, so the text is plain although the old storage
    // still says "ON".
    EXPECT_EQ(f.text("label"), "Label");
    // The service must follow the new storage from here on, not just have read it once.
    replacement->isTranslationsModeEnabled.setString("on");
    EXPECT_EQ(f.text("label"), textMark + "label" + textMark);
}

TEST(TranslationService, AnOverlayBeforeTheBaselineWaitsForIt)
{
    qor_test::incident_recorder incidents;
    ServiceFixture f;
    f.service->addOverlay(OverlayKind::Provisioning, tables({R"({"label": {"_default": "Provisioned"}})"}));
    // The log line is written when the overlay is handed in, before it has any effect.
    EXPECT_EQ(incidents.count("Adding translations overlay Provisioning"), 1);
    EXPECT_TRUE(f.changes.empty());
    EXPECT_EQ(f.text("label"), "<none>");

    f.service->addBaseline(tables({baselineJson}));
    EXPECT_EQ(incidents.count("Adding translations baseline"), 1);
    // The baseline and the waiting overlay go live together, with a single notification.
    EXPECT_EQ(f.changes, std::vector<bool>({true}));
    EXPECT_EQ(f.text("label"), "Provisioned");

    // A second baseline is ignored without a log line.
    f.service->addBaseline(tables({R"({"label": {"_default": "Other"}, "new": {"_default": "New"}})"}));
    EXPECT_EQ(incidents.count("Adding translations baseline"), 1);
    EXPECT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.text("label"), "Provisioned");
    EXPECT_EQ(f.text("new"), "<none>");
}

TEST(TranslationService, OverlaysMergeByKindAndAKindIsReplacedWhole)
{
    ServiceFixture f;
    f.service->addBaseline(tables({baselineJson}));
    // Added before the Provisioning overlay, yet its German label wins below: the kind decides
    // precedence, not the order of the calls.
    f.service->addOverlay(OverlayKind::PrefKey, tables({R"({"label": {"de": "Schild"}})"}));
    f.service->addOverlay(OverlayKind::Provisioning,
                          tables({R"({"label": {"de": "Etikett"}})", R"({"only_old": {"_default": "Old"}})"}));
    EXPECT_EQ(f.text("label", {"de"}), "Schild");
    EXPECT_EQ(f.text("only_old"), "Old");

    // This one table replaces both tables of the earlier Provisioning call, so "only_old" falls
    // back from "Old" to the baseline's "Base". The PrefKey overlay is a kind of its own and
    // stays.
    f.service->addOverlay(OverlayKind::Provisioning, tables({R"({"tab_history": {"_default": "Calls"}})"}));
    EXPECT_EQ(f.text("only_old"), "Base");
    EXPECT_EQ(f.text("tab_history"), "Calls");
    EXPECT_EQ(f.text("label", {"de"}), "Schild");
    EXPECT_EQ(f.changes, std::vector<bool>({true, true, true, true}));
}

// The active dictionary without overlays is the baseline itself: the overlays merged since must have left it
// as it was added.
TEST(TranslationService, AKindReplacedByNoTablesBringsBackTheBaselineAsAdded)
{
    ServiceFixture f;
    f.service->addBaseline(tables({baselineJson}));
    const auto languages = [&] {
        std::vector<std::string> out;
        for (const qor::string& language : f.service->availableLanguages())
            out.push_back(stdText(language));
        return out;
    };
    // The second round would show anything the first one had left behind in the baseline.
    for (int round = 0; round < 2; ++round) {
        f.service->addOverlay(OverlayKind::Provisioning,
                              tables({R"({"label": {"_default": "Provisioned", "fr": "Etiquette"},
                                          "extra": {"_default": "Extra"}})"}));
        EXPECT_EQ(f.text("label"), "Provisioned");
        EXPECT_EQ(f.text("label", {"fr"}), "Etiquette");
        EXPECT_EQ(languages(), (std::vector<std::string>{"de", "en", "fr"}));

        // An empty list of tables is how a kind is taken away again.
        f.service->addOverlay(OverlayKind::Provisioning, {});
        EXPECT_EQ(f.text("label"), "Label");
        // French is gone with the overlay, so the request falls back to the default text.
        EXPECT_EQ(f.text("label", {"fr"}), "Label");
        EXPECT_EQ(f.text("extra"), "<none>");
        EXPECT_EQ(f.text("tab_history", {"de"}), "Verlauf");
        EXPECT_EQ(languages(), (std::vector<std::string>{"de", "en"}));
    }
    // One notification for the baseline and two for each of the two rounds.
    EXPECT_EQ(f.changes, std::vector<bool>({true, true, true, true, true}));
}

// A baseline table that overrides an entry's locales takes their languages away, with or without overlays.
TEST(TranslationService, TheBaselineListsTheLanguagesItsTextsHave)
{
    const auto languages = [](const ServiceFixture& f) {
        std::vector<std::string> out;
        for (const qor::string& language : f.service->availableLanguages())
            out.push_back(stdText(language));
        return out;
    };
    const char* first = R"({"label": {"_default": "Label", "fr": "Etiquette"}, "tab": {"_default": "Tab"}})";
    // "_default_override" clears the entry's earlier locales, so "fr" goes and no other entry
    // brings it back.
    const char* second = R"({"label": {"_default_override": "Label"}})";
    ServiceFixture bare;
    bare.service->addBaseline(tables({first, second}));
    EXPECT_EQ(languages(bare), (std::vector<std::string>{"en"}));
    // Recomputing must give the same list as adding the baseline did.
    bare.service->updateAvailableLanguages();
    EXPECT_EQ(languages(bare), (std::vector<std::string>{"en"}));

    ServiceFixture overlaid;
    overlaid.service->addBaseline(tables({first, second}));
    // The overlay repeats a baseline text, so both services hold equal texts and their lists must
    // agree.
    overlaid.service->addOverlay(OverlayKind::Provisioning, tables({R"({"tab": {"_default": "Tab"}})"}));
    EXPECT_EQ(languages(overlaid), languages(bare));
    EXPECT_EQ(overlaid.text("label", {"fr"}), "Label");
}

TEST(TranslationService, AnOverlayThatChangesNothingKeepsTheDictionary)
{
    ServiceFixture f;
    f.service->addBaseline(tables({baselineJson}));
    // Compared by address below: the service must keep the very same dictionary object, not swap
    // in an equal one.
    const TranslationsProvider* before = &f.service->activeProvider();
    f.service->addOverlay(OverlayKind::Provisioning, tables({R"({"label": {"_default": "Label"}})"}));
    EXPECT_EQ(&f.service->activeProvider(), before);
    // The callback still runs for an overlay without effect, but with false.
    EXPECT_EQ(f.changes, std::vector<bool>({true, false}));
}

TEST(TranslationService, AMalformedOverlayGoesToTheErrorCallbackAndChangesNothing)
{
    ServiceFixture f;
    f.service->addBaseline(tables({baselineJson}));
    f.service->addOverlay(OverlayKind::Provisioning, tables({R"({"label": {"_default": "First"}})"}));
    // The first table is well formed and the second is not, as its "one" comes without an "other".
    // The call counts as a whole, so "Second" must not show either.
    f.service->addOverlay(OverlayKind::Provisioning, tables({R"({"label": {"_default": "Second"}})",
                                                             R"({"files": {"one": {"_default": "%d file"}}})"}));
    // Stops the test here if the list is empty, since the next line reads its first element.
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_NE(f.errors[0].find("files"), std::string::npos) << f.errors[0];
    EXPECT_EQ(f.text("label"), "First");
    // The failed call adds no entry, not even a false one.
    EXPECT_EQ(f.changes, std::vector<bool>({true, true}));

    // The rejected tables are not kept: a good overlay of the same kind goes in and no second
    // error is reported.
    f.service->addOverlay(OverlayKind::Provisioning, tables({R"({"label": {"_default": "Third"}})"}));
    EXPECT_EQ(f.text("label"), "Third");
    EXPECT_EQ(f.errors.size(), 1u);
}

TEST(TranslationService, WithoutAnErrorCallbackTheCallerGetsTheException)
{
    ServiceFixture f(false);
    f.service->addBaseline(tables({baselineJson}));
    EXPECT_THROW(f.service->addOverlay(OverlayKind::PrefKey, tables({R"({"files": {"one": "%d file"}})"})),
                 GenericTranslationException);
    // The exception leaves the dictionary as it was before the call.
    EXPECT_EQ(f.text("label"), "Label");
}

TEST(TranslationService, TranslationsModeLeavesTheLanguageListAlone)
{
    ServiceFixture f;
    f.service->addBaseline(tables({baselineJson}));
    const std::vector<std::string> before = [&] {
        std::vector<std::string> out;
        for (const qor::string& language : f.service->availableLanguages())
            out.push_back(stdText(language));
        return out;
    }();
    EXPECT_EQ(before, (std::vector<std::string>{"de", "en"}));
    f.mode("on");
    // Recomputing while the mode is on must still count the real texts, not the framed keys.
    f.service->updateAvailableLanguages();
    EXPECT_EQ(f.service->availableLanguages().size(), int32_t(before.size()));
}

TEST(TranslationService, RequestsAreLookedUpUnchangedAndFilled)
{
    ServiceFixture f;
    // The raw string needs its own delimiter, because the text "(%d)" followed by a quote would
    // end a plain one.
    f.service->addBaseline(tables({R"json({"call_from": {"_default": "Call from %s (%d)", "de": "Anruf von %s"},
                                           "label": {"_default": "Label"}})json"}));
    const qor::array<ArgumentValue> arguments{ArgumentValue(qor::string("Bob")), ArgumentValue(int32_t(2))};
    const auto keyed = [&](const char* key, std::initializer_list<const char*> locales = {}) {
        return textOf(
            f.service->translateRequest(KeyedTranslationRequest{qor::string(key), {}, arguments}, localeList(locales)));
    };
    EXPECT_EQ(keyed("call_from"), "Call from Bob (2)");
    // The German text has one conversion for two arguments; the surplus number is ignored.
    EXPECT_EQ(keyed("call_from", {"de"}), "Anruf von Bob");
    // No text: null, arguments or not; the caller shows the key.
    EXPECT_EQ(keyed("no_such_key"), "<none>");
    // A raw request has no key to look up: its text is itself the pattern, and the first argument
    // fills it.
    EXPECT_EQ(textOf(f.service->translateRequest(RawTranslationRequest{qor::string("%s rings"), arguments}, {})),
              "Bob rings");
    // A raw request left at its defaults gives an empty text, not null.
    EXPECT_EQ(textOf(f.service->translateRequest(RawTranslationRequest{}, {})), "");

    // Translations mode shows the framed key, which holds no conversion.
    f.mode("on");
    EXPECT_EQ(keyed("label"), textMark + "label" + textMark);
    EXPECT_EQ(keyed("no_such_key"), missingMark + "no_such_key" + missingMark);
}

TEST(TranslationService, TheEngineContextThrowsTheErrorAgain)
{
    // Declared before the context built from its parts, so it is destroyed after it.
    Registrator::test::EngineGround ground;
    Softphone::Context context(qor::stable_string::intern("test.application"), ground.parts());
    const GenericTranslationException error("Translation data seems to be in the wrong format.", qor::string("label"));
    // Caught by hand, because the message and the key of the thrown error are checked as well as
    // its type.
    try {
        context.raiseTranslationError(error);
        ADD_FAILURE() << "nothing thrown";
    } catch (const GenericTranslationException& thrown) {
        EXPECT_NE(stdText(thrown.describe()).find("Translation data seems to be in the wrong format."),
                  std::string::npos);
        // The key is optional, so its presence is asserted before it is read.
        ASSERT_TRUE(thrown.key());
        EXPECT_EQ(stdText(*thrown.key()), "label");
    }
}
} // namespace
