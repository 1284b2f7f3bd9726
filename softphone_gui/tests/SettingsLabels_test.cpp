// The settings texts' keys: the label table, the title rule over it, the language key names and the JSON file reader.
#include "Settings/SettingsLabels.h"
#include "Utils/GuiUtils.h"
#include "Utils/SystemUtils.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <string>

namespace
{
// Pins the table's size, two exact lookups and the form of the keys. A label added or removed on
// purpose needs the count changed here too.
TEST(SettingsLabels, TheTableHoldsEachLabelOnce)
{
    const QHash<QString, QString>& table = SettingsLabels::labelTable();
    // A QHash keeps one entry per text, so a label entered twice would leave the count one short.
    EXPECT_EQ(table.size(), 148);
    EXPECT_EQ(table.value(QStringLiteral("Controls")), QStringLiteral("controls"));
    EXPECT_EQ(table.value(QStringLiteral("When enabled, app will register itself as the default dialing app for "
                                         "popular call schemes like \"sip\" or \"tel\".")),
              QStringLiteral("when_enabled_app_will_register_itself_as"));
    // The lookup compares texts character by character: the same sentence with curly quotes is a
    // different label and finds nothing.
    EXPECT_FALSE(table.contains(QStringLiteral("When enabled, app will register itself as the default dialing app for "
                                               "popular call schemes like \u201Csip\u201D or \u201Ctel\u201D.")));
    // Every key is an identifier: lower-case letters, digits and "_".
    for (auto entry = table.cbegin(); entry != table.cend(); ++entry) {
        for (const QChar c : entry.value())
            EXPECT_TRUE((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c.isDigit() || c == QLatin1Char('_'))
                << entry.key().toStdString() << " -> " << entry.value().toStdString();
    }
}

// Compares the characters, not the pointers. A value saved under one of these names is found again
// only under the same spelling, so a rename would lose it.
TEST(SettingsLabels, TheLanguageKeyNames)
{
    EXPECT_STREQ(SettingsLabels::languageKey, "language");
    EXPECT_STREQ(SettingsLabels::userSelectedLanguageKey, "USER_SELECTED_LANGUAGE_KEY");
    EXPECT_STREQ(SettingsLabels::autoLanguageSelectedKey, "AUTO_LANGUAGE_SELECTED");
}

// A text that starts with "@" loses every "@" in it, so "@a@b" gives "ab", while "a@b" stays as it
// is. Other texts are looked up with their exact case, and one that is not in the table comes back
// unchanged: "Server default" gives "server_default", "server default" gives itself.
TEST(SettingsLabels, ATitleBecomesItsTranslationKey)
{
    const struct
    {
        // A QString rather than a literal, so that rows can hold a lower-cased text, a null one or
        // the result of a JSON conversion.
        QString text;
        const char* key;
    } rows[] = {
        {QStringLiteral("@about"), "about"},
        {QStringLiteral("@a@b"), "ab"},
        {QStringLiteral("@"), ""},
        {QStringLiteral("a@b"), "a@b"},
        {QStringLiteral("Server default"), "server_default"},
        {QStringLiteral("server default"), "server default"},
        {QStringLiteral("5ms"), "5ms"},
        {QStringLiteral("logs"), "sip_log"},
        {QStringLiteral("Record all call"), "record_all_calls"},
        {QStringLiteral("Sound"), "sound"},
        {QStringLiteral("Always on Top"), "always_on_top"},
        {QStringLiteral("Always on top"), "Always on top"},
        {QString(), ""},
        // Group titles are lower-cased before the lookup: "Logs" finds "logs", "Sound" is the key itself.
        {QStringLiteral("Logs").toLower(), "sip_log"},
        {QStringLiteral("Sound").toLower(), "sound"},
        {QStringLiteral("1 Week").toLower(), "one_week"},
        // A title of the wrong JSON type reads as the empty text.
        {QJsonValue(5).toString(), ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SystemUtils::settingsLabelKey(row.text).toStdString(), row.key) << row.text.toStdString();
}

// The reader accepts an object or an array at the root. Every failure, whether in opening or in
// parsing, ends in the same null document, so a caller needs one check.
TEST(SettingsLabels, AJsonFileReadsAsItsDocumentOrAsNothing)
{
    qor::test::temp_folder folder;
    folder.write("form.json", "{\"title\": \"@sound\", \"items\": [{\"@\": \"switch\"}]}");
    folder.write("list.json", "[{\"@\": \"group\"}]");
    folder.write("empty.json", "");
    folder.write("text.json", "not json");
    folder.write("cut.json", "{\"title\": \"@so");
    const auto read = [&](const char* name) {
        return GuiUtils::readJsonFile(QString::fromStdString(folder.path(name)));
    };
    EXPECT_EQ(read("form.json").object().value(QStringLiteral("title")).toString(), QStringLiteral("@sound"));
    EXPECT_EQ(read("list.json").array().size(), 1);
    // Nothing writes "missing.json", so it stands for a file that cannot be opened; "cut.json"
    // ends inside a string and must not give a partial object.
    for (const char* name : {"empty.json", "text.json", "cut.json", "missing.json"})
        EXPECT_TRUE(read(name).isNull()) << name;
    // A folder cannot be read as a file.
    EXPECT_TRUE(GuiUtils::readJsonFile(QString::fromStdString(folder.root().string())).isNull());
}
} // namespace
