/*
 * Checks that the language tag follows the first locale variable that has a value. Each row is set
 * up in a scoped environment of its own.
 */
#include "Softphone/Softphone_LocaleName.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(LocaleName, LanguageTagOfTheMessagesLocale)
{
    // LC_MESSAGES is expected to win over LC_ALL, and LC_ALL over LANG. An empty value counts as
    // absent, so the third row falls through to "fr_FR".
    const struct
    {
        const char* messages;
        const char* all;
        const char* lang;
        const char* tag;
    } cases[] = {
        {"de_CH.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "de-CH"},
        {nullptr, nullptr, "pt_BR.UTF-8", "pt-BR"},
        {"", "fr_FR", "pt_BR.UTF-8", "fr-FR"},
        {nullptr, nullptr, "C", "en-US"},
        {nullptr, nullptr, "POSIX", "en-US"},
        {nullptr, nullptr, "C.UTF-8", "en-US"},
        {nullptr, nullptr, nullptr, "en-US"},
        {nullptr, nullptr, "sr_RS@latin", "sr-RS"},
        {nullptr, nullptr, "de", "de"},
    };
    for (const auto& c : cases) {
        qor::test::scoped_environment environment;
        environment.set("LC_MESSAGES", c.messages);
        environment.set("LC_ALL", c.all);
        environment.set("LANG", c.lang);
        const qor::string tag = Softphone::LocaleName();
        // Streaming a null char pointer is undefined, so the label falls back to "-".
        EXPECT_EQ(std::string(tag.data(), size_t(tag.size())), c.tag) << (c.lang ? c.lang : "-");
    }
}
} // namespace
