// How a typed message is tidied before it is sent: blank edges dropped, the first line trimmed, long runs of blank
// lines shortened, and blank texts left as they are.
#include "Utils/GuiUtils.h"

#include <gtest/gtest.h>

#include <QString>

namespace
{
TEST(NormalizeMessageText, TrimsTheEdgesAndShortensBlankRunsButLeavesBlankTextsAsTheyAre)
{
    const struct
    {
        const char* typed;
        const char* sent;
    } cases[] = {
        {"", ""},
        {"   \n  ", "   \n  "},
        {"\n\n\n", "\n\n\n"},
        {"hello", "hello"},
        {"  hello  ", "hello"},
        {"  a  \n\n\n\n\n\n\n   b   ", "a\n\n\n\n\n   b"},
        {"a\n\n\n\nb", "a\n\n\n\nb"},
        {"a\n\n\n\n\nb", "a\n\n\n\n\nb"},
        {"a\n  \n\t\n\n\n \nb", "a\n  \n\t\n\n\nb"},
        {"\n \n  first\n  second  \n\n \n", "first\n  second"},
        {"one\n  two\nthree \t", "one\n  two\nthree"},
        {"a\n\n\n\n\n\n\nb\n\n\n\n\n\nc", "a\n\n\n\n\nb\n\n\n\n\nc"},
        {"  héllo 😀  \n", "héllo 😀"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(GuiUtils::normalizeMessageText(QString::fromUtf8(entry.typed)).toStdString(), entry.sent)
            << entry.typed;
}
} // namespace
