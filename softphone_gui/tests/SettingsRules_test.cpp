// The settings descriptions' rules: conditions over an in-memory storage and over the engine's preferences, the
// validators with their translated messages, and documents built to exhaust the evaluation.
#include "Interface_TestEngine.h"

#include "Context/Softphone_GuiTranslations.h"
#include "Settings/SettingsRules.h"
#include "SettingsTestStorage.h"
#include "Softphone/Softphone_Platform.h"
#include "Storage/PreferenceStorage.h"
#include "Translations_TestTables.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <string>

namespace
{
using softphone_test::MemoryStorage;

// The JSON value of the text; an empty text stands for an absent value.
QJsonValue json(const char* text)
{
    // The text "null" does not end here: it goes on to the parser and comes back as a JSON null,
    // so the tables can test an absent value and a null one as separate cases.
    if (*text == 0)
        return QJsonValue(QJsonValue::Undefined);
    // The brackets are there because Qt's parser takes only an array or an object at the top
    // level. The bare text 5 becomes [5], and element 0 is then the number.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    // A row with broken JSON is reported with its text and the run goes on. The document is then
    // null, its array is empty, and the caller gets an undefined value.
    EXPECT_TRUE(document.isArray()) << text;
    return document.array().at(0);
}

// One case of the table that two tests share: once over a storage in memory and, where the values
// allow it, once over the engine's preferences. The expected result must therefore be the same for
// both storages.
struct ConditionRow
{
    // JSON text for json(). An empty text also means that the item built from the row gets no
    // "condition" member.
    const char* condition;
    // The stored texts by key. A key that is not listed is absent from the in-memory storage,
    // which is how the rows with {} test a missing value.
    std::map<std::string, std::string> values;
    // Expected both from the condition evaluated directly and from the visibility of an item that
    // carries it.
    bool holds;
};

// Keys "k" stand for any text; "conferencingType" and "norec" are the engine's own preferences.
const ConditionRow conditionRows[] = {
    {"", {}, true},
    {"null", {}, true},
    {R"("businessApp")", {}, true},
    {R"({"@": "callIntegration", "mode": "managed", "negate": true})", {}, false},
    {R"({"key": "k"})", {}, true},
    {R"({"negate": true})", {}, false},
    {R"({"@": "required", "key": "conferencingType"})", {{"conferencingType", ""}}, false},
    {R"({"@": "required", "key": "conferencingType"})", {{"conferencingType", "x"}}, true},
    {R"({"@": "required", "key": "k"})", {}, false},
    {R"({"@": "startsWith", "key": "k", "value": "sip:"})", {{"k", "SIP:bob"}}, true},
    {R"({"@": "startsWith", "key": "k", "value": "sip:", "caseSensitive": true})", {{"k", "SIP:bob"}}, false},
    {R"({"@": "endsWith", "key": "k", "value": ".COM"})", {{"k", "a.com"}}, true},
    {R"({"@": "endsWith", "key": "k", "value": ".COM", "caseSensitive": true})", {{"k", "a.com"}}, false},
    {R"({"@": "endsWith", "key": "k", "value": ".com"})", {{"k", "a.org"}}, false},
    {R"({"@": "contains", "key": "k", "value": "B"})", {{"k", "abc"}}, true},
    {R"({"@": "contains", "key": "k", "value": "B", "caseSensitive": true})", {{"k", "abc"}}, false},
    {R"({"@": "contains", "key": "k", "value": 5})", {{"k", "abc"}}, true},
    {R"({"@": "startsWith", "key": "k", "value": null})", {}, true},
    {R"({"@": "contains", "key": "conferencingType", "value": "*"})", {{"conferencingType", "ab*c"}}, true},
    {R"({"@": "contains", "key": "conferencingType", "value": "*"})", {{"conferencingType", "abc"}}, false},
    {R"({"@": "contains", "key": "conferencingType", "value": "*"})", {{"conferencingType", ""}}, false},
    {R"({"@": "match", "key": "norec", "value": false})", {{"norec", "off"}}, true},
    {R"({"@": "match", "key": "norec", "value": false})", {{"norec", "ON"}}, false},
    {R"({"@": "match", "key": "norec", "value": false})", {{"norec", "1"}}, false},
    {R"({"@": "match", "key": "norec", "value": true})", {{"norec", "on"}}, true},
    {R"({"@": "match", "key": "k", "value": false})", {{"k", "yes"}}, true},
    {R"({"@": "match", "key": "k", "value": 3})", {{"k", "3"}}, true},
    {R"({"@": "match", "key": "k", "value": 3})", {{"k", "3x"}}, false},
    {R"({"@": "match", "key": "k", "value": 2.5})", {{"k", "0"}}, true},
    {R"({"@": "match", "key": "k", "value": 2.5})", {{"k", "2"}}, false},
    {R"({"@": "match", "key": "conferencingType", "value": "CHIME"})", {{"conferencingType", "chime"}}, true},
    {R"({"@": "match", "key": "conferencingType", "value": "CHIME", "caseSensitive": true})",
     {{"conferencingType", "chime"}},
     false},
    {R"({"@": "match", "key": "k", "value": [1]})", {{"k", "x"}}, true},
    {R"({"@": "match", "key": "k", "value": {}})", {{"k", "x"}}, true},
    {R"({"@": "match", "key": "k"})", {{"k", "x"}}, true},
    // Unicode case folding as the toolkit compares: final sigma folds to sigma, the sharp s stays one letter.
    {R"({"@": "match", "key": "k", "value": "σας"})", {{"k", "ΣΑΣ"}}, true},
    {R"({"@": "match", "key": "k", "value": "straße"})", {{"k", "STRASSE"}}, false},
    {R"({"@": "range", "key": "k", "min": "1", "max": "5"})", {{"k", "1"}}, true},
    {R"({"@": "range", "key": "k", "min": "1", "max": "5"})", {{"k", "5"}}, true},
    {R"({"@": "range", "key": "k", "min": "1", "max": "5"})", {{"k", "0"}}, false},
    {R"({"@": "range", "key": "k", "min": "1", "max": "5"})", {{"k", "6"}}, false},
    {R"({"@": "range", "key": "k", "min": 1, "max": 5})", {{"k", "0"}}, true},
    {R"({"@": "range", "key": "k", "min": 1, "max": 5})", {{"k", "3"}}, false},
    {R"({"@": "range", "key": "k", "max": "5"})", {{"k", "-1"}}, false},
    {R"({"@": "range", "key": "k", "max": "5"})", {{"k", "0"}}, true},
    {R"({"@": "and", "operands": []})", {}, true},
    {R"({"@": "or", "operands": []})", {}, false},
    {R"({"@": "and", "operands": [], "negate": true})", {}, false},
    {R"({"@": "or", "operands": [], "negate": true})", {}, true},
    {R"({"@": "or", "operands": {"@": "required", "key": "k"}})", {{"k", "x"}}, false},
    {R"({"@": "and", "operands": [{"@": "required", "key": "k"}, "x"]})", {{"k", "x"}}, true},
    {R"({"@": "or", "operands": [{"@": "required", "key": "k"}, {"@": "match", "key": "k", "value": "y"}]})",
     {{"k", "y"}},
     true},
    {R"({"@": "platform", "value": "Windows"})", {}, true},
    {R"({"@": "platform", "value": "Mac"})", {}, false},
    {R"({"@": "platform", "value": "Linux"})", {}, false},
    {R"({"@": "platform", "value": "Mac", "negate": true})", {}, true},
    {R"({"@": "startsWith", "key": "k", "value": "x", "negate": "yes"})", {{"k", "x"}}, true},
    {R"({"@": "Required", "key": "k"})", {}, true},
};

// The failure text of a row. Many rows share one condition and differ only in the stored value, so
// the values are added: a range row reads as its JSON followed by: with k="6".
std::string describe(const ConditionRow& row)
{
    std::string text = row.condition;
    for (const auto& [key, value] : row.values)
        text += " with " + key + "=\"" + value + "\"";
    return text;
}

// Among the rows, range bounds given as text are inclusive limits: "1" to "5" holds for 1 and 5
// and fails for 0 and 6. Bounds given as JSON numbers do not act as limits, and both count as 0:
// with 1 and 5, the value 0 holds and 3 fails. A missing "min" counts as 0 too, so -1 fails
// against a "max" of "5".
TEST(SettingsRules, ConditionsOverAStorageInMemory)
{
    for (const ConditionRow& row : conditionRows) {
        // A new storage for each row, so that a key set by one row is absent again in the next.
        MemoryStorage storage(row.values);
        EXPECT_EQ(SettingsRules::evaluateCondition(json(row.condition), &storage), row.holds) << describe(row);
        // The item's "condition" is what decides whether it shows.
        QJsonObject item{{QStringLiteral("@"), QStringLiteral("switch")}};
        // The member is left out for the empty text instead of being set to an undefined value.
        // The first row thus checks an item without a condition, and the second an item whose
        // condition is null.
        if (*row.condition)
            item.insert(QStringLiteral("condition"), json(row.condition));
        EXPECT_EQ(SettingsRules::isItemVisible(item, &storage), row.holds) << describe(row);
    }
}

TEST(SettingsRules, ConditionsOverTheEnginesPreferences)
{
    // Declared before the storage, so it is destroyed after it and the engine outlives the object
    // that works on its preferences.
    Softphone::test::SdkEngine sdk;
    PreferenceStorage storage;
    // Counts the rows that were really evaluated, for the check after the loop.
    int rows = 0;
    for (const ConditionRow& row : conditionRows) {
        // Only the keys that a row stores are looked at. A row whose condition names "k" but
        // stores nothing stays in, such as "required" over "k" with {}, and finds "k" never
        // written.
        bool preferences = true;
        for (const auto& [key, value] : row.values)
            preferences = preferences && key != "k";
        if (!preferences)
            continue;
        // The storage is shared by all rows here, so what one row writes stays for the next. That
        // does no harm because each row that depends on a preference writes it first.
        for (const auto& [key, value] : row.values) {
            storage.writeString(key.c_str(), QtText::fromStd(value));
            // The value is read back before it is used, and a mismatch ends the test: a preference
            // that did not keep the text would make the row's expected result meaningless.
            ASSERT_EQ(QtText::fromUtf8(storage.readString(key.c_str())).toStdString(), value) << key;
        }
        EXPECT_EQ(SettingsRules::evaluateCondition(json(row.condition), &storage), row.holds) << describe(row);
        ++rows;
    }
    // Guards the filter above. 28 rows of the table pass it, so a change that skipped nearly all
    // of them would fail here instead of passing with nothing checked.
    EXPECT_GT(rows, 25);
}

// The result alone cannot show whether the second operand was evaluated, so the storage's count of
// reads is compared as well. With "a" absent, "and" is settled after one read while "or" needs
// two; with "a" set it is the other way round.
TEST(SettingsRules, AndAndOrStopAtTheOperandThatDecides)
{
    const struct
    {
        const char* condition;
        std::map<std::string, std::string> values;
        bool holds;
        // The number of storage reads expected. The platform row names a key and still expects 0,
        // as that condition has no use for a stored value.
        int reads;
    } rows[] = {
        {R"({"@": "and", "operands": [{"@": "required", "key": "a"}, {"@": "required", "key": "b"}]})", {}, false, 1},
        {R"({"@": "and", "operands": [{"@": "required", "key": "a"}, {"@": "required", "key": "b"}]})",
         {{"a", "x"}},
         false,
         2},
        {R"({"@": "or", "operands": [{"@": "required", "key": "a"}, {"@": "required", "key": "b"}]})",
         {{"a", "x"}},
         true,
         1},
        {R"({"@": "or", "operands": [{"@": "required", "key": "a"}, {"@": "required", "key": "b"}]})", {}, false, 2},
        {R"({"@": "platform", "value": "Windows", "key": "a"})", {}, true, 0},
    };
    for (const auto& row : rows) {
        // The count is kept in the storage, so each row needs its own to start afresh.
        MemoryStorage storage(row.values);
        EXPECT_EQ(SettingsRules::evaluateCondition(json(row.condition), &storage), row.holds) << row.condition;
        EXPECT_EQ(storage.reads, row.reads) << row.condition;
    }
    // Without a storage every key reads empty.
    EXPECT_FALSE(SettingsRules::evaluateCondition(json(R"({"@": "required", "key": "a"})"), nullptr));
    // In a numeric match an empty text counts as 0, so this condition holds over the same missing
    // value for which "required" fails.
    EXPECT_TRUE(SettingsRules::evaluateCondition(json(R"({"@": "match", "key": "a", "value": 0})"), nullptr));
}

// The validators' messages come from the built-in English tables.
class SettingsValidators : public ::testing::Test
{
protected:
    // The member sdk is built before this body runs, so the engine already exists when the locale
    // and the tables are set.
    SettingsValidators()
    {
        // Fixes the language to English, because the tests compare the messages word for word and
        // must not depend on the machine's locale.
        Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({"en"}));
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    }
    // The locale list is set through a static function and would outlast the fixture, so it is
    // emptied again for the tests that follow. This body runs before sdk is destroyed.
    ~SettingsValidators() override { Softphone::Platform::setPreferredLocales({}); }

    Softphone::test::SdkEngine sdk;
};

// Each row checks the result and the message apart, because neither follows from the other: a
// negated range can fail with an empty message or pass with one set.
TEST_F(SettingsValidators, ValidatorsAnswerWithTheTranslatedMessage)
{
    // The bounds are texts on purpose. The later rows with the numbers 1 and 5 behave differently:
    // they accept "0" and refuse "1".
    const char* const range = R"({"@": "range", "min": "0", "max": "65535"})";
    const char* const numeric = "Input must contain numeric values";
    const struct
    {
        const char* validator;
        const char* input;
        bool valid;
        // The exact text left in the message, also for valid input. In the "or" row over "mz" the
        // first operand fails and leaves its message, then the second passes, so the input is
        // valid and the text remains.
        const char* message;
    } rows[] = {
        {"", "", true, ""},
        {"null", "", true, ""},
        {R"("required")", "", false, "Required"},
        {R"("required")", "x", true, ""},
        {R"({"@": "required"})", "", false, "Required"},
        {R"("other")", "", true, ""},
        {"5", "", true, ""},
        {R"({"@": "pattern", "value": "x"})", "", true, ""},
        {range, "", true, ""},
        {range, "65535", true, ""},
        {range, "0", true, ""},
        {range, "65536", false, "Input value outside of range"},
        // Too many digits for any integer: outside of every range rather than read as 0.
        {range, "99999999999999999999", false, "Input value outside of range"},
        {range, "-1", false, numeric},
        {range, "1.5", false, numeric},
        {range, "8 ", false, numeric},
        {range, "\xEF\xBC\x95", false, numeric},
        {R"({"@": "range", "min": 1, "max": 5})", "0", true, ""},
        {R"({"@": "range", "min": 1, "max": 5})", "1", false, "Input value outside of range"},
        {R"({"@": "equals", "value": 5})", "05", true, ""},
        {R"({"@": "equals", "value": 5})", "6", false, "Input must be equal to 5"},
        {R"({"@": "equals", "value": 5})", "99999999999999999999", false, "Input must be equal to 5"},
        {R"({"@": "equals", "value": 5})", "five", false, numeric},
        {R"({"@": "equals", "value": "Abc"})", "abc", true, ""},
        {R"({"@": "equals", "value": "Abc", "caseSensitive": true})", "abc", false, "Input must be equal to Abc"},
        {R"({"@": "equals", "value": true})", "abc", true, ""},
        {R"({"@": "startsWith", "value": "sip:"})", "SIP:bob", true, ""},
        {R"({"@": "startsWith", "value": "sip:", "caseSensitive": true})", "SIP:bob", false,
         "Input must start with sip:"},
        {R"({"@": "endsWith", "value": ".com"})", "a.org", false, "Input must end with .com"},
        {R"({"@": "contains", "value": "@"})", "bob", false, "Input must contain @"},
        {R"({"@": "contains", "value": 3})", "bob", true, ""},
        // The digit test is not negated; a negated test that passed has no message, one that failed keeps it.
        {R"({"@": "range", "min": "0", "max": "9", "negate": true})", "a", false, numeric},
        {R"({"@": "range", "min": "0", "max": "9", "negate": true})", "5", false, ""},
        {R"({"@": "range", "min": "0", "max": "9", "negate": true})", "12", true, "Input value outside of range"},
        {R"({"@": "required", "negate": "yes"})", "", false, "Required"},
        {R"({"@": "or", "operands": [{"@": "startsWith", "value": "a"}, {"@": "endsWith", "value": "z"}]})", "m", false,
         "Input must end with z"},
        {R"({"@": "or", "operands": [{"@": "startsWith", "value": "a"}, {"@": "endsWith", "value": "z"}]})", "mz", true,
         "Input must start with a"},
        {R"({"@": "or", "operands": []})", "m", false, ""},
        {R"({"@": "and", "operands": [{"@": "startsWith", "value": "a"}, {"@": "endsWith", "value": "z"}]})", "m",
         false, "Input must start with a"},
        {R"({"@": "and", "operands": [{"@": "startsWith", "value": "a"}, {"@": "endsWith", "value": "z"}]})", "az",
         true, ""},
        {R"({"@": "and", "operands": []})", "m", true, ""},
        {R"({"@": "and", "operands": "required"})", "", true, ""},
    };
    for (const auto& row : rows) {
        // A fresh message for each row. Reusing one would let the text of an earlier row show up
        // where an empty message is expected.
        QString message;
        // The input is decoded as UTF-8 because one row holds a character outside ASCII, which the
        // digit test has to refuse.
        EXPECT_EQ(SettingsRules::validate(json(row.validator), QString::fromUtf8(row.input), message), row.valid)
            << row.validator << " over \"" << row.input << "\"";
        EXPECT_EQ(message.toStdString(), row.message) << row.validator << " over \"" << row.input << "\"";
    }
}

TEST_F(SettingsValidators, AnItemIsCheckedByItsValidator)
{
    QString message;
    EXPECT_FALSE(SettingsRules::validateItem(json(R"({"@": "input", "validator": "required"})"), QString(), message));
    EXPECT_EQ(message.toStdString(), "Required");
    // The message still holds "Required" from the check above and has to be emptied, or the test
    // for an empty message below would fail.
    message.clear();
    EXPECT_TRUE(SettingsRules::validateItem(json(R"({"@": "input", "key": "host"})"), QString(), message));
    EXPECT_TRUE(message.isEmpty());
    // An item that is a plain text and not an object has no validator. The word "required" is not
    // taken as one, so the empty input passes.
    EXPECT_TRUE(SettingsRules::validateItem(json(R"("required")"), QString(), message));
}

// A condition nested 1000 levels deep, built in memory: every level is evaluated.
TEST(SettingsRules, DeeplyNestedAndLongDocuments)
{
    MemoryStorage storage(std::map<std::string, std::string>{{"k", "x"}});
    QJsonObject condition{{QStringLiteral("@"), QStringLiteral("required")},
                          {QStringLiteral("key"), QStringLiteral("k")}};
    // Each pass wraps the condition so far as the only operand of a new "and". A single operand
    // decides the whole, so the result of the innermost "required" comes through unchanged.
    for (int level = 0; level < 1000; ++level)
        condition = QJsonObject{{QStringLiteral("@"), QStringLiteral("and")},
                                {QStringLiteral("operands"), QJsonArray{condition}}};
    EXPECT_TRUE(SettingsRules::evaluateCondition(condition, &storage));
    // Only the innermost condition names a key, so one read shows that the evaluation got to the
    // bottom, and got there once.
    EXPECT_EQ(storage.reads, 1);
    // Changing the one stored value has to turn the result at the top, which rules out an
    // evaluation that gives up on the way and answers true.
    storage.values["k"] = "";
    EXPECT_FALSE(SettingsRules::evaluateCondition(condition, &storage));

    // Past the parser's nesting limit the file reads as an empty document, and its condition holds.
    qor::test::temp_folder folder;
    // This one is built as text because the limit belongs to the parser. The condition above was
    // assembled from objects and never went through it.
    std::string deep;
    // Each pass opens an object and an array, so the text is 10000 levels deep before the
    // innermost object.
    for (int level = 0; level < 5000; ++level)
        deep += R"({"@": "and", "operands": [)";
    deep += "{}";
    // Closes in the reverse order, the array before its object, so the text is well formed and
    // depth is the only reason to refuse it.
    for (int level = 0; level < 5000; ++level)
        deep += "]}";
    folder.write("deep.json", deep);
    const QString path = QString::fromStdString(folder.path("deep.json"));
    const QJsonDocument document = GuiUtils::readJsonFile(path);
    EXPECT_TRUE(document.isNull());
    // A null document gives an empty object. Like any condition without "@" and "negate" it holds,
    // whatever "k" contains.
    EXPECT_TRUE(SettingsRules::evaluateCondition(document.object(), &storage));

    // A 10 MB value is compared like any other.
    const QString longValue(10 * 1024 * 1024, QLatin1Char('a'));
    const QJsonObject contains{{QStringLiteral("@"), QStringLiteral("contains")},
                               {QStringLiteral("key"), QStringLiteral("k")},
                               {QStringLiteral("value"), longValue}};
    // The stored text is far shorter than the value looked for, so it cannot contain it. The next
    // case is one character longer than the value and does.
    storage.values["k"] = "aaa";
    EXPECT_FALSE(SettingsRules::evaluateCondition(contains, &storage));
    storage.values["k"] = longValue.toStdString() + "b";
    EXPECT_TRUE(SettingsRules::evaluateCondition(contains, &storage));
    QString message;
    // The same object also serves as a validator. The text tested is then the input and not the
    // value stored under "key", and a text contains itself.
    EXPECT_TRUE(SettingsRules::validate(contains, longValue, message));
}
} // namespace
