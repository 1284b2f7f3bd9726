/*
 * Exercises PreferenceStorage against a running test engine: which type a key supports, how stored
 * text converts to bool, int and QVariant, and what a write changes. The engine is created before
 * the storage in each test, and its run() is called around a write whose saves are counted. The
 * last test captures Qt's log to see what a read prints.
 */
#include "Registrator_TestEngine.h"
#include "Storage/PreferenceStorage.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(PreferenceStorage, ReadsAndWritesTheEnginesKeysByTheirType)
{
    Registrator::test::Engine engine;
    PreferenceStorage storage;
    // At most one type holds for a key. The last two keys support none of the three, and readValue
    // then gives an invalid QVariant.
    const struct
    {
        const char* key;
        bool string;
        bool boolean;
        bool integer;
    } types[] = {
        {"lastDialedUri", true, false, false},
        {"recordAllCalls", false, true, false},
        {"deleteRecordedAudioAfterWeeks", false, false, true},
        {"agcf", false, false, false},
        {"iddFormattingMap", false, false, false},
    };
    for (const auto& c : types) {
        EXPECT_EQ(storage.supportsString(c.key), c.string) << c.key;
        EXPECT_EQ(storage.supportsBool(c.key), c.boolean) << c.key;
        EXPECT_EQ(storage.supportsInt(c.key), c.integer) << c.key;
        EXPECT_EQ(storage.readValue(c.key).isValid(), c.string || c.boolean || c.integer) << c.key;
    }

    // Just "1" and "on" count as true here; "yes" reads false like "off".
    const struct
    {
        const char* text;
        bool on;
    } booleans[] = {{"1", true}, {"on", true}, {"yes", false}, {"off", false}};
    for (const auto& c : booleans) {
        engine.setPreferences({{"recordAllCalls", c.text}});
        EXPECT_EQ(storage.readBool("recordAllCalls"), c.on) << c.text;
        EXPECT_EQ(storage.readValue("recordAllCalls"), QVariant(c.on)) << c.text;
    }

    engine.setPreferences({{"recordAllCalls", "on"}});
    engine.run();
    // The engine has run before this count is taken, so saves still due from setPreferences are
    // not mistaken for the one that writeBool causes.
    const int saves = engine.context.settingsSaves();
    storage.writeBool("recordAllCalls", false);
    engine.run();
    // A bool is stored as the words on and off, so false comes back as the text "off".
    EXPECT_EQ(text(storage.readString("recordAllCalls")), "off");
    EXPECT_EQ(engine.context.settingsSaves(), saves + 1);

    storage.writeInt("deleteRecordedAudioAfterWeeks", 12);
    EXPECT_EQ(storage.readInt("deleteRecordedAudioAfterWeeks"), 12);
    EXPECT_EQ(storage.readValue("deleteRecordedAudioAfterWeeks"), QVariant(12));
    storage.writeString("lastDialedUri", "sip:b\xC3\xA4r@example.com");
    EXPECT_EQ(storage.readValue("lastDialedUri"), QVariant(QString::fromUtf8("sip:b\xC3\xA4r@example.com")));
    // Text that is no number reads as 0 through the int reader.
    EXPECT_EQ(storage.readInt("lastDialedUri"), 0);
}

TEST(PreferenceStorage, ANameTheCatalogueLacksReadsEmptyAndTakesNoWrite)
{
    Registrator::test::Engine engine;
    PreferenceStorage storage;
    storage.writeString("noSuchKey", "x");
    storage.writeBool("noSuchKey", true);
    EXPECT_FALSE(storage.readValue("noSuchKey").isValid());
    EXPECT_EQ(text(storage.readString("noSuchKey")), "");
    EXPECT_FALSE(storage.readBool("noSuchKey"));
    EXPECT_FALSE(storage.supportsString("noSuchKey"));
}
// A secret's value stays out of the Qt debug log that every read writes to.
TEST(PreferenceStorage, ReadsLogAPasswordMasked)
{
    // A lambda converts to the plain function pointer QtMessageHandler only without captures, so
    // the lines live in a static, which is cleared for a repeated run in the same process.
    static std::vector<std::string> lines;
    lines.clear();
    Registrator::test::Engine engine;
    engine.setPreferences({{"cardDavPassword", "hunter2"}, {"lastDialedUri", "sip:carol@example.com"}});
    PreferenceStorage storage;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { lines.push_back(message.toStdString()); });
    EXPECT_EQ(text(storage.readString("cardDavPassword")), "hunter2");
    storage.readString("lastDialedUri");
    // The previous handler goes back before the checks, so later messages of the test are not
    // collected.
    qInstallMessageHandler(previous);
    std::string logged;
    for (const std::string& line : lines)
        logged += line + "\n";
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
    // The key is still logged; its value appears as five asterisks, in the quotes that QDebug puts
    // round strings.
    EXPECT_NE(logged.find("\"cardDavPassword\" \"*****\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("sip:carol@example.com"), std::string::npos) << logged;
}
} // namespace
