/*
 * Pins down the text that typed preference keys store and the value they read back, type by type.
 * Small templates put one key on a fresh container, then either store raw text and read it through
 * the key, or set a value and fetch the raw text. Tables of cases drive these templates, with
 * malformed and out-of-range input next to the normal forms. The float table runs under two
 * locales, since number formatting in the C library depends on the locale.
 */
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace
{
using PreferenceKeys::ByteArray;
using PreferenceKeys::Key;
using PreferenceKeys::StringMap;
using PreferenceKeys::test::TestContainer;
using PreferenceKeys::test::text;

// What a key of type T reads from the stored text.
template <typename T>
T readAs(const std::string& text)
{
    // The key exists before the text is stored, so its read has to pick up a later change in the
    // container. The default is T{}, so for numbers a result of 0 looks the same whether it came
    // from rejected text or from the default.
    TestContainer container;
    const Key<T> key(container, "k", T{});
    container.store("k", qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return key.get();
}

// The text a key of type T stores for the value.
template <typename T>
std::string writtenAs(const T& value)
{
    TestContainer container;
    Key<T> key(container, "k", T{});
    key.set(value);
    return text(container.getValue("k"));
}

// The full description of what writing the value raises, or "" when it raises nothing.
template <typename T>
std::string failureOfWriting(const T& value)
{
    return PreferenceKeys::test::failureOf([&value] { writtenAs(value); });
}

TEST(PrefKeyText, Bool)
{
    // Reading accepts "on" in any mix of case and the exact text "1"; the other rows, including
    // "true" and " on", read as false.
    const struct
    {
        const char* text;
        bool value;
    } cases[] = {{"on", true},   {"ON", true},  {"On", true}, {"1", true},  {"off", false}, {"true", false},
                 {"yes", false}, {"01", false}, {"", false},  {"0", false}, {" on", false}};
    for (const auto& c : cases)
        EXPECT_EQ(readAs<bool>(c.text), c.value) << c.text;
    EXPECT_EQ(writtenAs(true), "on");
    EXPECT_EQ(writtenAs(false), "off");
}

TEST(PrefKeyText, Int)
{
    const struct
    {
        const char* text;
        int32_t value;
    } cases[] = {{"12abc", 0},
                 {" 5", 0},
                 {"5 ", 0},
                 {"", 0},
                 {"-5", -5},
                 {"2147483647", 2147483647},
                 {"-2147483648", std::numeric_limits<int32_t>::min()},
                 // A whole decimal outside the type reads 0 rather than wrapping into another value.
                 {"2147483648", 0},
                 {"4294967297", 0},
                 {"-2147483649", 0},
                 {"99999999999999999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(readAs<int32_t>(c.text), c.value) << c.text;
    EXPECT_EQ(writtenAs<int32_t>(-5), "-5");
    EXPECT_EQ(writtenAs<int32_t>(std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(writtenAs<int32_t>(0), "0");
}

TEST(PrefKeyText, UInt)
{
    // Of the two values past the maximum, 4294967297 is the telling one: wrapped to 32 bits it
    // would read 1, whereas 4294967296 would wrap to the expected 0 anyway.
    const struct
    {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"4294967295", 4294967295u}, {"4294967296", 0}, {"4294967297", 0}, {"-1", 0}, {"7", 7}, {"7x", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(readAs<uint32_t>(c.text), c.value) << c.text;
    EXPECT_EQ(writtenAs<uint32_t>(4294967295u), "4294967295");
}

TEST(PrefKeyText, UShort)
{
    // Wrapping to 16 bits would turn 65537 into 1 and -1 into 65535, so both rows show that the
    // range is checked before narrowing.
    const struct
    {
        const char* text;
        uint16_t value;
    } cases[] = {{"65535", 65535}, {"65536", 0}, {"65537", 0}, {"-1", 0}, {"5060", 5060}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(readAs<uint16_t>(c.text), c.value) << c.text;
    EXPECT_EQ(writtenAs<uint16_t>(65535), "65535");
}

// The float table, run in the C locale and again in a locale with a decimal comma.
void checkFloatTexts()
{
    // Values are written with six decimals and no exponent, and negative zero keeps its sign. The
    // two large rows are the longest texts that fit, 31 characters each: 24 digits plus 7 for the
    // point and decimals, or a minus sign, 23 digits and the same 7.
    const struct
    {
        double value;
        const char* text;
    } writes[] = {{0.5, "0.500000"},
                  {-0.0, "-0.000000"},
                  {1e24, "999999999999999983222784.000000"},
                  {-1e23, "-99999999999999991611392.000000"}};
    for (const auto& c : writes)
        EXPECT_EQ(writtenAs(c.value), c.text) << c.text;
    EXPECT_EQ(writtenAs(0.5f), "0.500000");
    // One representable step further from zero adds a digit: 1000000000000000117440512.000000 has
    // 32 characters. Such a write must raise an error that names the key, not store a shortened
    // number.
    for (const double tooLong : {std::nextafter(1e24, INFINITY), std::nextafter(-1e23, -INFINITY)}) {
        const std::string failure = failureOfWriting(tooLong);
        EXPECT_TRUE(failure.starts_with("Buffer overflow")) << failure;
        EXPECT_NE(failure.find("while setting value of key k"), std::string::npos) << failure;
    }
    // Unlike the integer types, floats take the longest numeric start and ignore the rest, so
    // "2.5e3x" reads 2500. "1,5" must stop at the comma even where the locale uses a decimal
    // comma, which would otherwise give 1.5.
    const struct
    {
        const char* text;
        double value;
    } reads[] = {{"0.5", 0.5}, {"2.5e3x", 2500.0}, {"1,5", 1.0}, {"abc", 0.0}, {"", 0.0}, {"-0.25", -0.25}};
    for (const auto& c : reads) {
        EXPECT_EQ(readAs<double>(c.text), c.value) << c.text;
        EXPECT_EQ(readAs<float>(c.text), float(c.value)) << c.text;
    }
}

TEST(PrefKeyText, Float)
{
    checkFloatTexts();
}

TEST(PrefKeyText, FloatUnderDecimalCommaLocale)
{
    std::setlocale(LC_ALL, "");
    qor::test::scoped_locale locale;
    // The assertion ends the test if the locale cannot be activated, because running the table
    // without a decimal comma would prove nothing new. The locale object has to stay in scope
    // until the table is done.
    ASSERT_TRUE(locale.activate("de_DE.UTF-8"));
    checkFloatTexts();
}

TEST(PrefKeyText, Blob)
{
    // The first three bytes encode as AAEC, and the lone 255 becomes /w with two padding signs.
    const ByteArray bytes = {0, 1, 2, 255};
    EXPECT_EQ(writtenAs(bytes), "AAEC/w==");
    // Both sides are compared as views; the temporary array returned by the read lives until the
    // end of the full expression, so its view stays valid.
    EXPECT_TRUE(qor::array_const_ref<unsigned char>(readAs<ByteArray>("AAEC/w==")) ==
                qor::array_const_ref<unsigned char>(bytes));
    EXPECT_TRUE(readAs<ByteArray>("").empty());
    // Texts that are not entirely Base64 read as nothing at all.
    for (const char* invalid : {"AAEC!w==", "AAEC/w==x", "%%%%", "AA=C"})
        EXPECT_TRUE(readAs<ByteArray>(invalid).empty()) << invalid;
    EXPECT_EQ(writtenAs(ByteArray()), "");
}

TEST(PrefKeyText, Xml)
{
    qor::xml::tree tree;
    // The input has line breaks and indentation between elements, and the expected output has
    // none, while the escaped ampersand must be escaped again on writing.
    ASSERT_TRUE(tree.parse("<dnd on=\"1\">\n  <rule days=\"mo\"/>\n  <note>a &amp; b</note>\n</dnd>"));
    EXPECT_EQ(writtenAs(tree), "<dnd on=\"1\"><rule days=\"mo\"/><note>a &amp; b</note></dnd>");
    EXPECT_EQ(readAs<qor::xml::tree>(writtenAs(tree)), tree);
    EXPECT_EQ(readAs<qor::xml::tree>("<broken"), qor::xml::tree());
}

TEST(PrefKeyText, Path)
{
    EXPECT_EQ(writtenAs(readAs<qor::filesystem2::path>("/home/user/ring tone.wav")), "/home/user/ring tone.wav");
    // Backslashes are turned into forward slashes somewhere between reading and writing, so the
    // stored form does not repeat the input here.
    EXPECT_EQ(writtenAs(readAs<qor::filesystem2::path>("sounds\\ring.wav")), "sounds/ring.wav");
    EXPECT_EQ(writtenAs(readAs<qor::filesystem2::path>("")), "");
}

TEST(PrefKeyText, StringAndDialAction)
{
    // Plain strings are stored verbatim: edge spaces are not trimmed and the semicolon is not
    // escaped, in contrast to string map entries.
    EXPECT_EQ(writtenAs(qor::string(" a;b ")), " a;b ");
    EXPECT_EQ(readAs<qor::string>(" a;b "), qor::string(" a;b "));
    const Softphone::DialAction::Id voiceCall{qor::stable_string::intern("voiceCall")};
    EXPECT_EQ(writtenAs(voiceCall), "voiceCall");
    EXPECT_EQ(readAs<Softphone::DialAction::Id>("voiceCall"), voiceCall);
}

TEST(PrefKeyText, RingerSetting)
{
    // A two-digit text holds each part plus one, so "23" reads as 1 and 2. The words silent,
    // vibrate and full are accepted as well, empty text gives 0 and 0, and unrecognized text falls
    // back to 2 and 1.
    const struct
    {
        const char* text;
        Softphone::RingerSetting value;
    } reads[] = {{"23", {1, 2}}, {"11", {0, 0}},     {"32", {2, 1}},      {"loud", {2, 1}},
                 {"zz", {2, 1}}, {"silent", {2, 2}}, {"vibrate", {1, 2}}, {"full", {1, 1}},
                 {"", {0, 0}},   {"5", {2, 1}},      {"Loud", {2, 1}},    {"333", {2, 1}}};
    for (const auto& c : reads) {
        const Softphone::RingerSetting read = readAs<Softphone::RingerSetting>(c.text);
        EXPECT_EQ(read.first, c.value.first) << c.text;
        EXPECT_EQ(read.second, c.value.second) << c.text;
    }
    // The written number is ten times the first digit plus the second, where a part of -1 or 3
    // counts as digit 0. So {3, 0} gives 0 * 10 + 1, written "1" with no leading zero, and {0, -1}
    // gives 10.
    const struct
    {
        Softphone::RingerSetting value;
        const char* text;
    } writes[] = {{{1, 2}, "23"}, {{0, 0}, "11"}, {{2, 1}, "32"}, {{3, 0}, "1"}, {{0, -1}, "10"}, {{-1, -1}, "0"}};
    for (const auto& c : writes)
        EXPECT_EQ(writtenAs(c.value), c.text) << c.text;
}

TEST(PrefKeyText, IncomingCallsMode)
{
    using Softphone::IncomingCallsMode;
    const struct
    {
        const char* text;
        IncomingCallsMode mode;
    } texts[] = {{"auto", IncomingCallsMode::automatic},
                 {"push", IncomingCallsMode::push},
                 {"keepAwake", IncomingCallsMode::keepAwake},
                 {"off", IncomingCallsMode::off},
                 {"localPush", IncomingCallsMode::localPush}};
    for (const auto& c : texts) {
        EXPECT_EQ(readAs<IncomingCallsMode>(c.text), c.mode) << c.text;
        EXPECT_EQ(writtenAs(c.mode), c.text);
    }
    // Names match by exact case and spelling, and anything else reads as off. A value outside the
    // table, such as 7, is also written as off.
    for (const char* unknown : {"Auto", "PUSH", "", "local push"})
        EXPECT_EQ(readAs<IncomingCallsMode>(unknown), IncomingCallsMode::off) << unknown;
    EXPECT_EQ(writtenAs(IncomingCallsMode(7)), "off");
}

TEST(PrefKeyText, ProvisioningCode)
{
    // The text splits at its first question mark: the part before it is uppercased into the code,
    // the rest is the user with its case kept. The prefix is the code up to its asterisk, or the
    // whole code without one. In "ab?c*d?e" the asterisk belongs to the user, so it does not
    // count.
    const struct
    {
        const char* text;
        const char* code;
        const char* prefix;
        bool asterisk;
        const char* user;
    } cases[] = {{"ab*12?Joe", "AB*12", "AB", true, "Joe"},
                 {"x", "X", "X", false, ""},
                 {"ab?c*d?e", "AB", "AB", false, "c*d?e"},
                 {"*1", "*1", "", true, ""},
                 {"", "", "", false, ""}};
    for (const auto& c : cases) {
        const Softphone::Provisioning::Code code = readAs<Softphone::Provisioning::Code>(c.text);
        EXPECT_EQ(text(code.text), c.text);
        EXPECT_EQ(text(code.code), c.code) << c.text;
        EXPECT_EQ(text(code.prefix), c.prefix) << c.text;
        EXPECT_EQ(code.hasAsterisk, c.asterisk) << c.text;
        EXPECT_EQ(text(code.user), c.user) << c.text;
        // Writing gives back the original text, not the uppercased code, so a round trip loses
        // nothing.
        EXPECT_EQ(writtenAs(code), c.text);
    }
}

TEST(PrefKeyText, TypeNames)
{
    TestContainer container;
    // Taking the base class by reference lets one lambda serve keys of different value types.
    const auto typeOf = [](const PreferenceKeys::BasicKey& key) { return text(key.getType()); };
    EXPECT_EQ(typeOf(Key<bool>(container, "a", false)), "bool");
    EXPECT_EQ(typeOf(Key<int32_t>(container, "a", 0)), "int");
    EXPECT_EQ(typeOf(Key<uint32_t>(container, "a", 0)), "uint");
    EXPECT_EQ(typeOf(Key<uint16_t>(container, "a", 0)), "ushort");
    EXPECT_EQ(typeOf(Key<float>(container, "a", 0)), "float");
    EXPECT_EQ(typeOf(Key<double>(container, "a", 0)), "double");
    EXPECT_EQ(typeOf(Key<qor::string>(container, "a", {})), "string");
    EXPECT_EQ(typeOf(Key<qor::filesystem2::path>(container, "a", {})), "path");
    EXPECT_EQ(typeOf(Key<ByteArray>(container, "a", {})), "blob");
    EXPECT_EQ(typeOf(Key<qor::xml::tree>(container, "a", {})), "xml");
    EXPECT_EQ(typeOf(Key<StringMap>(container, "a", {})), "small_string_map");
    EXPECT_EQ(typeOf(Key<Softphone::DialAction::Id>(container, "a", {})), "DialActionId");
    EXPECT_EQ(typeOf(Key<Softphone::IncomingCallsMode>(container, "a", {})), "IncomingCallsMode");
    EXPECT_EQ(typeOf(Key<Softphone::RingerSetting>(container, "a", {})), "RingerSetting");
    EXPECT_EQ(typeOf(Key<Softphone::Provisioning::Code>(container, "a", {})), "Provisioning::Code");
    // This name is looked up from the enumerator directly, without building a key.
    EXPECT_EQ(text(PreferenceKeys::keyTypeName(PreferenceKeys::KeyType::boolValueOverride)), "BoolValueOverride");
}
} // namespace
