/*
 * Checks the transliterator wrapper by comparing its output with the uconv program's for the same
 * transform, then covers long results, malformed UTF-8, an unknown transform and the reverse
 * direction. Each test opens its own transliterator and reads results through one helper. Where
 * the log matters, the recorder is made before the transliterator, because the entry looked for is
 * written during construction.
 */
#include "text/qor_icu.h"

#include "qor_test_child.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
using qor::icu::transliterator;

// Starts from an empty string, because transliterate adds to what the output already holds; the
// result is then the converted text alone.
std::string folded(transliterator& t, const std::string& in)
{
    qor::string out;
    t.transliterate(out, qor::array_const_ref<char>(in.data(), int32_t(in.size())));
    return qor_test::std_text(out);
}

TEST(IcuTransliterator, MatchesUconvOnNames)
{
    // Names of many scripts, none with a line break: they go to uconv one per line, and its output
    // is matched line by line in the same order.
    const std::vector<std::string> names = {
        "Zoë Saldaña",
        "François Müller",
        "Łukasz Żółć",
        "Jiří Dvořák",
        "Ærøskøbing Straße",
        "Ólafur Þórðarson",
        "Дмитрий Шостакович",
        "Ελευθέριος Βενιζέλος",
        "王小明",
        "東京 太郎",
        "김민준",
        "さくら",
        "עמוס עוז",
        "محمد علي",
        "राजेश कुमार",
        "Nguyễn Thị Minh Khai",
        "İsmail Öztürk",
        "Ṣàngó Ọ̀ṣun",
        "plain ascii 42",
        "Ъ ь ё",
    };
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    std::string lines;
    for (const std::string& n : names)
        lines += n + "\n";
    folder.write("names.txt", lines);
    ASSERT_EQ(qor::test::run_program({"/usr/bin/uconv", "-f", "utf-8", "-t", "utf-8", "-x", "Any-Latin;Latin-ASCII",
                                      folder.path("names.txt")},
                                     folder.path("out.txt")),
              0);
    std::istringstream expected(folder.read("out.txt"));
    transliterator t("Any-Latin;Latin-ASCII", true);
    ASSERT_TRUE(t.is_open());
    for (const std::string& n : names) {
        std::string line;
        ASSERT_TRUE(std::getline(expected, line));
        EXPECT_EQ(folded(t, n), line) << n;
    }
}

TEST(IcuTransliterator, LongResultsTakeTheSecondAttempt)
{
    transliterator t("Any-Latin;Latin-ASCII", true);
    // Two units in, nine out.
    EXPECT_EQ(folded(t, "中文"), "zhong wen");
    // Empty input adds nothing and leaves the text already in the output alone.
    qor::string out("kept ");
    t.transliterate(out, "");
    EXPECT_EQ(qor_test::std_text(out), "kept ");
}

TEST(IcuTransliterator, MalformedInputBecomesReplacementCharacter)
{
    transliterator t("Any-Latin;Latin-ASCII", true);
    EXPECT_EQ(folded(t, "a\xFF"
                        "b\xC3"),
              folded(t, "a\xEF\xBF\xBD"
                        "b\xEF\xBF\xBD"));
    // "Ä" folds to the single byte "A", so the replacement character for the bad byte starts at
    // offset 1.
    EXPECT_EQ(folded(t, "Ä\xFFÖ").find("\xEF\xBF\xBD"), 1u);
}

TEST(IcuTransliterator, UnknownIdPassesTextThroughAndLogsTheStatus)
{
    qor_test::incident_recorder recorder;
    transliterator t("No-Such-Transform", true);
    EXPECT_FALSE(t.is_open());
    // With no open transform the text comes out byte for byte, accents and Chinese included,
    // rather than empty.
    EXPECT_EQ(folded(t, "Zoë 王"), "Zoë 王");
    bool seen = false;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message == "qor::icu::transliterator::transliterator") {
            seen = true;
            EXPECT_EQ(e.level, qor::incident::level::debug);
            EXPECT_EQ(e.attribute("Transform Id"), "No-Such-Transform");
            EXPECT_EQ(e.attribute("Direction"), "Forward");
            // A failed open logs the null pointer as "@0x" and 16 zeros.
            EXPECT_EQ(e.attribute("Transliterator"), "@0x0000000000000000");
            EXPECT_NE(e.attribute("Status"), "0");
        }
    EXPECT_TRUE(seen);
}

TEST(IcuTransliterator, ReverseDirection)
{
    qor_test::incident_recorder recorder;
    // False asks for the reverse of the named transform, so Latin-Cyrillic turns Cyrillic into
    // Latin here.
    transliterator t("Latin-Cyrillic", false);
    ASSERT_TRUE(t.is_open());
    EXPECT_EQ(folded(t, "Дмитрий"), "Dmitrij");
    const auto entries = recorder.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().attribute("Direction"), "Reverse");
    EXPECT_EQ(entries.back().attribute("Status"), "0");
    // An open transliterator's address has the same form as the null one: 3 characters of "@0x"
    // and 16 digits make 19.
    EXPECT_EQ(entries.back().attribute("Transliterator").size(), 19u);
}
} // namespace
