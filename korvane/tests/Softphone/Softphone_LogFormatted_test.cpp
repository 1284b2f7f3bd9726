/*
 * Logs format strings with one argument each and compares the recorded message with the expected
 * line.
 */
#include "Softphone/Softphone_LogFormatted.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST(LogFormatted, TheFirstPlaceholderTakesTheArgumentThroughItsFilter)
{
    // A doubled percent sign becomes one and opens no placeholder, so "%%{}" stays as the text
    // "%{}" and the argument goes to the next "%{}". Later placeholders are left as written.
    const struct
    {
        const char* format;
        const char* argument;
        std::string line;
    } cases[] = {
        {"no placeholder, 100%%{ sure\n", "ignored", "no placeholder, 100%{ sure\n"},
        {"url: %{encode:url}\n", "a b&c", "url: a%20b%26c\n"},
        {"number %{}, immediate=%{}, cb ready\n", "+123", "number +123, immediate=%{}, cb ready\n"},
        {"%%{} then %{}", "x", "%{} then x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        qor_test::incident_recorder incidents;
        Softphone::logFormatted(c.format, c.argument);
        const std::vector<qor_test::logged_entry> entries = incidents.entries();
        // Fatal, because the next line indexes the first entry.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].message, c.line);
    }
}
} // namespace
