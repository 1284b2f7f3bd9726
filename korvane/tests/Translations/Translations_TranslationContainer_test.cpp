/*
 * Checks how a translation text is split into literal pieces and "@{key|mode}" placeholders, and
 * how it is composed into a string again. For parsing, each result is flattened into one line of
 * text, and a failure into its message, so a single table covers both. The other tests work on
 * parsed texts: which count a placeholder passes on, in which order placeholders are resolved, and
 * what makes two texts equal.
 */
#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_TranslationContainer.h"
#include "Translations_TestTables.h"
#include "core/qor_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::Translations::InvalidFormatException;
using Softphone::Translations::TranslationContainer;
using Softphone::Translations::test::stdText;
using Softphone::Translations::test::textOf;
using Placeholder = TranslationContainer::Placeholder;

// The switch has no default, so a compiler can warn when a mode is added; "?" is left for a value
// outside the enumeration and matches no expectation.
const char* modeName(Placeholder::CountMode mode)
{
    switch (mode) {
    case Placeholder::CountMode::inherit:
        return "inherit";
    case Placeholder::CountMode::explicitCount:
        return "explicit";
    case Placeholder::CountMode::singular:
        return "singular";
    }
    return "?";
}

// "[prefix|key|mode|count]…" then the tail.
std::string layout(const TranslationContainer& text)
{
    // The count is printed for every mode, so the expectations also fix it at 0 where the text
    // gives no number.
    std::string out;
    for (const Placeholder& part : text.parts())
        out += "[" + stdText(part.prefix()) + "|" + stdText(part.key()) + "|" + modeName(part.countMode()) + "|" +
               std::to_string(part.count()) + "]";
    return out + stdText(text.tail());
}

// The layout, or the message of the parse failure.
std::string parsed(const char* text)
{
    // Parsing happens in the constructor, so a malformed text throws before there is a layout to
    // print.
    try {
        return layout(TranslationContainer(text));
    } catch (const InvalidFormatException& e) {
        return "error: " + stdText(e.message());
    }
}

TEST(TranslationText, ParsesPiecesAndPlaceholders)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // The first "}" after "@{" closes a placeholder, so "@{a@{b}" has the key "a@{b". The first
    // "|" ends the key, so "@{a|1|2}" tries to read "1|2" as a count and fails. A count is a whole
    // 32-bit number with an optional sign: 2147483647 passes and 2147483648 does not. Spaces,
    // trailing letters and other spellings of the mode words are errors.
    const Case cases[] = {
        {"", ""},
        {"%s is ringing", "%s is ringing"},
        {"@{camera}", "[|camera|inherit|0]"},
        {"Open @{camera} now", "[Open |camera|inherit|0] now"},
        {"@{a|inherit}", "[|a|inherit|0]"},
        {"@{a|singular}", "[|a|singular|0]"},
        {"@{a|7}", "[|a|explicit|7]"},
        {"@{a|-2}", "[|a|explicit|-2]"},
        {"@{a|+3}", "[|a|explicit|3]"},
        {"@{a|2147483647}", "[|a|explicit|2147483647]"},
        {"@{a|-2147483648}", "[|a|explicit|-2147483648]"},
        {"mail @", "mail @"},
        {"{a} without an at", "{a} without an at"},
        {"} first @{a}", "[} first |a|inherit|0]"},
        {"@{a@{b}", "[|a@{b|inherit|0]"},
        {"@{a}@{b}", "[|a|inherit|0][|b|inherit|0]"},
        {"@{}", "[||inherit|0]"},
        {"@ {a}", "@ {a}"},
        {"@{a", "error: Could not find closing bracket of placeholder"},
        {"fine @{a} then @{b", "error: Could not find closing bracket of placeholder"},
        {"@{a|x}", "error: Could not parse placeholder count: x"},
        {"@{a|}", "error: Could not parse placeholder count: "},
        {"@{a|2147483648}", "error: Could not parse placeholder count: 2147483648"},
        {"@{a|-2147483649}", "error: Could not parse placeholder count: -2147483649"},
        {"@{a|3x}", "error: Could not parse placeholder count: 3x"},
        {"@{a| 3}", "error: Could not parse placeholder count:  3"},
        {"@{a|Inherit}", "error: Could not parse placeholder count: Inherit"},
        {"@{a|SINGULAR}", "error: Could not parse placeholder count: SINGULAR"},
        {"@{a|1|2}", "error: Could not parse placeholder count: 1|2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(TranslationText, EffectiveCountFollowsTheMode)
{
    // One placeholder for each mode, in the order inherit, explicit, singular.
    const TranslationContainer text("@{a}@{b|4}@{c|singular}");
    const auto& parts = text.parts();
    ASSERT_EQ(parts.size(), 3);
    const qor::optional<int32_t> absent{};
    // An inheriting placeholder hands on the caller's count, or none if the caller has none.
    EXPECT_EQ(parts[0].effectiveCount(9), qor::optional<int32_t>(9));
    EXPECT_EQ(parts[0].effectiveCount(absent), absent);
    EXPECT_EQ(parts[1].effectiveCount(absent), qor::optional<int32_t>(4));
    // A count written in the text wins over the caller's 9.
    EXPECT_EQ(parts[1].effectiveCount(9), qor::optional<int32_t>(4));
    // Singular drops the caller's count, so the result is absent and not 1.
    EXPECT_EQ(parts[2].effectiveCount(9), absent);
}

TEST(TranslationText, ComposeStopsAtTheFirstPlaceholderWithoutText)
{
    const TranslationContainer text("1 @{a}, 2 @{b}, 3 @{c}.");
    std::vector<std::string> asked;
    // Builds a resolver that answers "<key>" for each placeholder but the missing one, where it
    // returns null. It also notes each key it is asked for, which makes the order and the stopping
    // point visible.
    const auto resolveAllBut = [&asked](const char* missing) {
        return [&asked, missing](const Placeholder& placeholder) -> qor::auto_ptr<qor::string> {
            asked.push_back(stdText(placeholder.key()));
            if (placeholder.key() == missing)
                return {};
            return qor::auto_ptr<qor::string>(new qor::string(qor::formatted("<%{}>", placeholder.key())));
        };
    };
    EXPECT_EQ(textOf(text.compose(resolveAllBut("none"))), "1 <a>, 2 <b>, 3 <c>.");
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c"}));
    // Emptied so that the list below shows the second run alone.
    asked.clear();
    EXPECT_EQ(textOf(text.compose(resolveAllBut("b"))), "<none>");
    // "c" is not asked for once "b" has no text, and the whole result is null, not a text with a
    // gap.
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
    // A text without placeholders is all tail and comes back unchanged.
    EXPECT_EQ(textOf(TranslationContainer("plain").compose(resolveAllBut("none"))), "plain");
}

TEST(TranslationText, CopiesAreEqualAndEveryFieldCounts)
{
    const TranslationContainer original("x @{a|2} y");
    const TranslationContainer copy(original);
    EXPECT_TRUE(copy == original);
    // Each text departs from the original in one place: the count, the mode, the key, the prefix,
    // the tail or the number of placeholders.
    const char* different[] = {"x @{a|3} y", "x @{a} y",       "x @{b|2} y",       "z @{a|2} y",
                               "x @{a|2} z", "x @{a|2}@{b} y", "x @{a|singular} y"};
    for (const char* text : different)
        EXPECT_FALSE(TranslationContainer(text) == original) << text;
    // Equality compares the parsed form, so a mode written out equals the same mode left implicit.
    EXPECT_TRUE(TranslationContainer("@{a|inherit}") == TranslationContainer("@{a}"));
}
} // namespace
