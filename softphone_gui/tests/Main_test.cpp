// The program as a user starts it: "SOFTPHONE_LOG" names the lowest level of the developer's log on standard error,
// which shows the engine's entries; without it the log stays off.
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(SoftphoneProgram, TheDevelopersLogShowsTheEngineOnStandardErrorWhenAskedFor)
{
    for (const char* level : {"debug", ""}) {
        SCOPED_TRACE(level);
        // The program's settings, data, cache and lock go to the test's folder; a force quit ends it at once.
        softphone_test::Session session;
        session.set("SOFTPHONE_LOG", level);
        const qor::test::child_result run =
            qor::test::run_child({softphone_test::programPath(), "-forcequit"}, session.folder());
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        EXPECT_EQ(run.output.rfind("softphone ", 0), 0u) << run.output;
        EXPECT_EQ(run.errors.find("Application has started") != std::string::npos, *level != 0) << run.errors;
    }
}
} // namespace
