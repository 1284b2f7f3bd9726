// The program as a user starts it: "SOFTPHONE_LOG" names the lowest level of the developer's log on standard error,
// which shows the engine's entries; without it the log stays off.
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
TEST(SoftphoneProgram, TheDevelopersLogShowsTheEngineOnStandardErrorWhenAskedFor)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // The program's settings, data and cache go to the test's folder.
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        ::setenv(variable, folder.root().c_str(), 1);
    for (const char* level : {"debug", ""}) {
        SCOPED_TRACE(level);
        ::setenv("SOFTPHONE_LOG", level, 1);
        const qor::test::child_result run = qor::test::run_child({SOFTPHONE_PROGRAM}, folder);
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        EXPECT_EQ(run.output.rfind("softphone ", 0), 0u) << run.output;
        EXPECT_EQ(run.errors.find("Application has started") != std::string::npos, *level != 0) << run.errors;
    }
    ::unsetenv("SOFTPHONE_LOG");
}
} // namespace
