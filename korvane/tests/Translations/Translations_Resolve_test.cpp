#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_Translation.h"
#include "Translations_TestTables.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::Translations;
using namespace Softphone::Translations::test;

const qor::optional<int32_t> noCount{};

std::string translated(const Translation& dictionary, const char* key, std::initializer_list<const char*> locales,
                       const qor::optional<int32_t>& count = {})
{
    return textOf(dictionary.translate(qor::string(key), localeList(locales), count));
}

std::vector<std::string> chainOf(std::initializer_list<const char*> locales)
{
    std::vector<std::string> out;
    for (const qor::string& tag : Translation::localeChain(localeList(locales)))
        out.push_back(stdText(tag));
    return out;
}

// The message of the resolving failure and the key it names, or "" when the request answers.
std::string failure(const Translation& dictionary, const char* key, std::string* named = nullptr)
{
    try {
        dictionary.translate(qor::string(key), localeList({"de"}), noCount);
    } catch (const KeyResolvingException& e) {
        if (named)
            *named = e.key() ? stdText(*e.key()) : "<none>";
        return stdText(e.message());
    }
    return "";
}

// A table whose keys "k0" … refer onwards: each text holds `fanOut` placeholders of the next key, and
// the last key holds the leaf text.
qor::json::dict fanOutTable(int levels, int fanOut, const std::string& leaf)
{
    qor::json::dict table;
    for (int level = 0; level < levels; ++level) {
        std::string text;
        for (int i = 0; i < fanOut; ++i)
            text += "@{k" + std::to_string(level + 1) + "}";
        const std::string key = "k" + std::to_string(level);
        table.set(qor::array_const_ref<char>(key.data(), int32_t(key.size())),
                  qor::json::value(qor::array_const_ref<char>(text.data(), int32_t(text.size()))));
    }
    const std::string last = "k" + std::to_string(levels);
    table.set(qor::array_const_ref<char>(last.data(), int32_t(last.size())),
              qor::json::value(qor::array_const_ref<char>(leaf.data(), int32_t(leaf.size()))));
    return table;
}

TEST(TranslationResolve, LocaleChainsFollowTheFallbacks)
{
    EXPECT_EQ(chainOf({"de-CH", "fr"}), (std::vector<std::string>{"de-CH", "de", "fr", "_default"}));
    EXPECT_EQ(chainOf({"fr-CA"}), (std::vector<std::string>{"fr-CA", "fr-FR", "fr", "_default"}));
    EXPECT_EQ(chainOf({"en-US"}), (std::vector<std::string>{"en-US", "en", "_default", "_default"}));
    EXPECT_EQ(chainOf({}), (std::vector<std::string>{"_default"}));
}

// The thread keeps the chain of the locales it asked for last: each request must still get its own chain,
// also when the requests' bytes run together alike, the locales outgrow what is kept, or a request changes.
TEST(TranslationResolve, EachRequestGetsItsOwnChain)
{
    const std::string longTag(70, 'x');
    const struct
    {
        std::initializer_list<const char*> locales;
        std::vector<std::string> chain;
    } cases[] = {
        {{"de-CH", "fr"}, {"de-CH", "de", "fr", "_default"}},
        {{"de-CH", "fr"}, {"de-CH", "de", "fr", "_default"}},
        {{"de", "fr"}, {"de", "fr", "_default"}},
        {{"def", "r"}, {"def", "r", "_default"}},
        {{"fr", "de-CH"}, {"fr", "de-CH", "de", "_default"}},
        {{"fr-CA"}, {"fr-CA", "fr-FR", "fr", "_default"}},
        {{longTag.c_str(), "fr-CA"}, {longTag, "fr-CA", "fr-FR", "fr", "_default"}},
        {{longTag.c_str(), "fr-CA"}, {longTag, "fr-CA", "fr-FR", "fr", "_default"}},
        {{"", "fr"}, {"", "fr", "_default"}},
        {{}, {"_default"}},
        {{"de-CH", "fr"}, {"de-CH", "de", "fr", "_default"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chainOf(c.locales), c.chain) << c.chain.front();

    const Translation dictionary(parsedTable(R"({"k": {"_default": "K", "de": "K de", "fr-FR": "K fr"}})"),
                                 Platform::desktop, emptyPlurals());
    EXPECT_EQ(translated(dictionary, "k", {"de-CH"}), "K de");
    EXPECT_EQ(translated(dictionary, "k", {"fr-CA"}), "K fr");
    EXPECT_EQ(translated(dictionary, "k", {"it"}), "K");
    EXPECT_EQ(translated(dictionary, "k", {"de-CH"}), "K de");
    // A locale string reused for another tag.
    qor::array<qor::string> locales = localeList({"de-CH"});
    EXPECT_EQ(textOf(dictionary.translate(qor::string("k"), locales, noCount)), "K de");
    locales[0] = qor::string("fr-CA");
    EXPECT_EQ(textOf(dictionary.translate(qor::string("k"), locales, noCount)), "K fr");
}

// A plural provider that translates within the request that asks it, as a log handler might.
class TranslatingPlurals final : public IPluralProvider
{
public:
    Count pluralCategory(qor::array_const_ref<char>, int32_t) override
    {
        inner.push_back(translated(*dictionary, "b", {"fr"}));
        return Count::other;
    }

    const Translation* dictionary = nullptr;
    std::vector<std::string> inner;
};

// A request inside a request gets its own chain, and the outer one goes on with its own.
TEST(TranslationResolve, ARequestWithinARequestKeepsBothChains)
{
    auto* plurals = new TranslatingPlurals;
    const Translation dictionary(parsedTable(R"({"outer": "@{b} @{n|3} @{b}", "n": {"other": "N"},
                        "b": {"_default": "B", "de": "B de", "fr": "B fr"}})"),
                                 Platform::desktop, qor::shared_ptr<IPluralProvider>(plurals));
    plurals->dictionary = &dictionary;
    // The thread's last chain is the outer request's, and the inner one asks for other locales.
    EXPECT_EQ(translated(dictionary, "b", {"de"}), "B de");
    EXPECT_EQ(translated(dictionary, "outer", {"de"}), "B de N B de");
    EXPECT_EQ(translated(dictionary, "outer", {"de"}), "B de N B de");
    // One for each place of the chain "de", "_default", in each request.
    EXPECT_EQ(plurals->inner, (std::vector<std::string>(4, "B fr")));
    EXPECT_EQ(translated(dictionary, "b", {"fr"}), "B fr");
    EXPECT_EQ(translated(dictionary, "outer", {"fr"}), "B fr N B fr");
}

// Keys that share their beginnings, ends and lengths, as a table's keys do, each find their own text; near
// misses find none, and a merge's keys are found at once.
TEST(TranslationResolve, LookupsTellKeysApartAndFollowMerges)
{
    const auto keyOf = [](int i) { return "tessaron_call_state_" + std::to_string(1000 + i) + "_incoming_ringing"; };
    std::string json = "{";
    for (int i = 0; i < 300; ++i)
        json += (i ? ", \"" : "\"") + keyOf(i) + "\": \"Text " + std::to_string(i) + "\"";
    json += ", \"a\": \"A\", \"\": \"Empty\", \"ref\": \"<@{" + keyOf(299) + "}>\"}";
    Translation dictionary(parsedTable(json), Platform::desktop, emptyPlurals());
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(translated(dictionary, keyOf(i).c_str(), {"de"}), "Text " + std::to_string(i)) << i;
    EXPECT_EQ(translated(dictionary, "a", {"de"}), "A");
    EXPECT_EQ(translated(dictionary, "", {"de"}), "Empty");
    EXPECT_EQ(translated(dictionary, "ref", {"de"}), "<Text 299>");
    for (const std::string& miss :
         {keyOf(300), keyOf(0) + "_", keyOf(0).substr(1), std::string("b"), std::string("aa")})
        EXPECT_EQ(translated(dictionary, miss.c_str(), {"de"}), "<none>") << miss;

    dictionary.merge(parsedTable(R"({"b": "B", "a": {"de": "A de"}, "ref": "now @{b}"})"));
    EXPECT_EQ(translated(dictionary, "b", {"de"}), "B");
    EXPECT_EQ(translated(dictionary, "a", {"de"}), "A de");
    EXPECT_EQ(translated(dictionary, "ref", {"de"}), "now B");
    EXPECT_EQ(translated(dictionary, keyOf(7).c_str(), {"de"}), "Text 7");

    const Translation copy(dictionary);
    EXPECT_EQ(translated(copy, "b", {"de"}), "B");
    EXPECT_EQ(translated(copy, keyOf(123).c_str(), {"de"}), "Text 123");
}

TEST(TranslationResolve, CategoryListsAskTheProviderPerLocale)
{
    const Translation dictionary(qor::json::dict(), Platform::desktop, icuPlurals());
    const qor::array<qor::string> chain = Translation::localeChain(localeList({"pl", "de"}));
    std::vector<std::string> seen;
    for (const qor::optional<int32_t>& count : {qor::optional<int32_t>(3), qor::optional<int32_t>(1), noCount}) {
        for (const Translation::LocaleCategory& pair : dictionary.pluralCategories(chain, count))
            seen.push_back(stdText(pair.locale) + ":" + stdText(countName(pair.category)));
    }
    // "_default" follows English, where 1 is one (ICU's root rules would say other).
    EXPECT_EQ(seen, (std::vector<std::string>{"pl:few", "de:other", "_default:other", "pl:one", "de:one",
                                              "_default:one", "pl:singular", "de:singular", "_default:singular"}));
}

TEST(TranslationResolve, PicksTheFirstLocaleOfTheChainWithAText)
{
    const Translation dictionary(tableFile("baseline.json"), Platform::desktop, emptyPlurals());
    struct Case
    {
        const char* key;
        std::initializer_list<const char*> locales;
        const char* expected;
    };
    const Case cases[] = {
        {"greeting", {"de-CH"}, "Grüezi"},
        {"greeting", {"de-AT"}, "Hallo"},
        {"greeting", {"en-GB"}, "Howdy"},
        {"greeting", {"ja", "fr"}, "Hello"},
        {"greeting", {"fr", "de"}, "Hallo"},
        {"farewell", {"fr-CA", "de"}, "Au revoir"},
        {"greeting", {"de-ch"}, "Hello"},
        {"form_permissions_camera", {"de"}, "Kamera"},
        {"form_permissions_camera", {"fr-CA"}, "Caméra"},
        {"form_permissions_camera", {}, "Camera"},
        {"sentence", {"de-CH"}, "Grüezi, Kamera!"},
        {"platform_text", {"fr"}, "Desktop"},
        {"unknown_key", {"de"}, "<none>"},
        {"cameraButton", {"de"}, "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translated(dictionary, c.key, c.locales), c.expected) << c.key << " " << *c.locales.begin();
}

TEST(TranslationResolve, CountsChooseCategories)
{
    const Translation empty(tableFile("baseline.json"), Platform::desktop, emptyPlurals());
    const Translation icu(tableFile("baseline.json"), Platform::desktop, icuPlurals());
    struct Case
    {
        const Translation& dictionary;
        const char* key;
        const char* locale;
        qor::optional<int32_t> count;
        const char* expected;
    };
    const Case cases[] = {
        // The provider that always answers other.
        {empty, "messages", "en", 1, "%d messages"},
        {empty, "messages", "de", 1, "%d Nachrichten"},
        {empty, "messages", "en", noCount, "<none>"},
        {empty, "camera", "de", 1, "<none>"},
        // ICU's rules.
        {icu, "messages", "en", 1, "%d message"},
        {icu, "messages", "en-GB", 1, "%d message"},
        {icu, "messages", "de", 1, "%d Nachricht"},
        {icu, "messages", "de", 2, "%d Nachrichten"},
        // No Japanese text: the default follows English's rules.
        {icu, "messages", "ja", 1, "%d message"},
        {icu, "messages", "ja", 2, "%d messages"},
        {icu, "files", "pl", 3, "%d pliki"},
        {icu, "files", "pl", 1, "%d plik"},
        {icu, "files", "de", 3, "%d Dateien"},
        {icu, "files", "fr", 3, "%d files"},
        // Polish many has no text of its own: other holds no Polish text, so English's other is next.
        {icu, "files", "pl", 5, "%d files"},
        {icu, "files", "en", 1, "%d file"},
        {icu, "camera", "de", 1, "<none>"},
        {icu, "messages_one", "de", noCount, "Inbox: %d Nachricht"},
        {icu, "messages_one", "de", 7, "<none>"},
        {icu, "inbox_inherited", "en", 1, "Only %d message"},
        {icu, "inbox_inherited", "de", 2, "Inbox: %d Nachrichten"},
        {icu, "inbox_inherited", "en", noCount, "<none>"},
        {icu, "camera_counted", "de", 5, "Use the Kamera"},
        {empty, "camera_counted", "de", 1, "Use the Kamera"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translated(c.dictionary, c.key, {c.locale}, c.count), c.expected)
            << c.key << " " << c.locale << " " << (c.count ? std::to_string(*c.count) : "no count");
}

TEST(TranslationResolve, MissingPlaceholdersStayAndAreLoggedEachTime)
{
    const Translation dictionary(tableFile("baseline.json"), Platform::desktop, emptyPlurals());
    qor_test::incident_recorder incidents;
    for (int request = 1; request <= 2; ++request) {
        EXPECT_EQ(translated(dictionary, "missing_placeholders", {"de"}), "Call @{nowhere} and @{elsewhere}");
        EXPECT_EQ(incidents.count("Could not resolve placeholder!"), 2 * request);
    }
    std::vector<std::string> resources;
    for (const auto& entry : incidents.entries()) {
        if (entry.message == "Could not resolve placeholder!") {
            EXPECT_EQ(entry.level, qor::incident::level::error);
            resources.push_back(entry.attribute("resourceId"));
        }
    }
    EXPECT_EQ(resources, (std::vector<std::string>{"nowhere", "elsewhere", "nowhere", "elsewhere"}));
}

TEST(TranslationResolve, ASelfReferenceFailsNamingTheRequestedKey)
{
    Translation dictionary(tableFile("baseline.json"), Platform::desktop, emptyPlurals());
    dictionary.merge(parsedTable(R"({"outer": "see @{self_reference}"})"));
    qor_test::incident_recorder incidents;
    for (const char* key : {"self_reference", "outer"}) {
        std::string named;
        const std::string message = failure(dictionary, key, &named);
        EXPECT_EQ(named, key);
        EXPECT_EQ(message.rfind(std::string("Error while resolving key: '") + key +
                                    "': Maximum depth exceeded at placeholder: self_reference",
                                0),
                  0u)
            << message;
    }
    EXPECT_EQ(incidents.count("Exceeded maximum depth while resolving placeholders!"), 2);
}

TEST(TranslationResolve, PlaceholdersAreFollowedFiftyDeep)
{
    // k0 … k50 each hold a placeholder; the text of k51 is composed as long as it holds none.
    const Translation deepest(fanOutTable(51, 1, "end"), Platform::desktop, emptyPlurals());
    EXPECT_EQ(translated(deepest, "k0", {"de"}), "end");
    const Translation tooDeep(fanOutTable(52, 1, "end"), Platform::desktop, emptyPlurals());
    EXPECT_EQ(
        failure(tooDeep, "k0").rfind("Error while resolving key: 'k0': Maximum depth exceeded at placeholder: k52", 0),
        0u);
}

TEST(TranslationResolve, FanOutIsBoundedPerRequest)
{
    struct Case
    {
        int levels;
        int fanOut;
        int leafLength;
        const char* cause;
    };
    const Case cases[] = {
        {30, 2, 1, "Maximum number of resolutions exceeded at placeholder: k"},
        {4, 12, 1, "Maximum number of resolutions exceeded at placeholder: k"},
        {8, 2, 1000, "Maximum text length exceeded at placeholder: k"},
    };
    for (const Case& c : cases) {
        qor_test::incident_recorder incidents;
        const Translation dictionary(fanOutTable(c.levels, c.fanOut, std::string(size_t(c.leafLength), 'x')),
                                     Platform::desktop, emptyPlurals());
        std::string named;
        const std::string message = failure(dictionary, "k0", &named);
        EXPECT_EQ(named, "k0");
        EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        EXPECT_EQ(incidents.entries().back().level, qor::incident::level::error);
    }
    // 9 texts of 1000 placeholders: 9 009 resolutions, 9 000 bytes.
    qor::json::dict table = fanOutTable(2, 1000, "x");
    table["k0"] = qor::json::value("@{k1}@{k1}@{k1}@{k1}@{k1}@{k1}@{k1}@{k1}@{k1}");
    const Translation wide(table, Platform::desktop, emptyPlurals());
    EXPECT_EQ(translated(wide, "k0", {"de"}), std::string(9000, 'x'));
}

// A key is in identifier form exactly when converting leaves it as it is: every byte value, at every place
// of keys shorter and longer than a word and than a block of sixteen.
TEST(TranslationResolve, IdentifierFormIsTheFormThatConversionKeeps)
{
    for (const int32_t length : {1, 5, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 36}) {
        for (int32_t place = 0; place < length; ++place) {
            for (int32_t byte = 0; byte < 256; ++byte) {
                std::string key(size_t(length), 'q');
                key[size_t(place)] = char(byte);
                const qor::array_const_ref<char> view(key.data(), int32_t(key.size()));
                ASSERT_EQ(isTranslationId(view), stdText(toTranslationId(view)) == key)
                    << length << " " << place << " " << byte;
            }
        }
    }
    EXPECT_TRUE(isTranslationId(""));
    EXPECT_TRUE(isTranslationId("tessaron_call_state_incoming_ringing$2"));
    EXPECT_FALSE(isTranslationId("tessaron_call_state_incoming_ringinG"));
}

TEST(TranslationResolve, KeysConvertToTheIdentifierForm)
{
    struct Case
    {
        const char* key;
        const char* id;
    };
    const Case cases[] = {
        {"", ""},
        {"camera", "camera"},
        {"cameraButton", "camera_button"},
        {"CameraButton", "camera_button"},
        {"HTTPServer", "httpserver"},
        {"a_B", "a__b"},
        {"$Var", "$_var"},
        {"item2Count", "item2_count"},
        {"my-key.name here", "my_key_name_here"},
        {"Grüße", "gr____e"},
        {"tab\there", "tab_here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stdText(toTranslationId(c.key)), c.id) << c.key;
}
} // namespace
