/*
 * Hands out paths that the build supplies as preprocessor macros, so a changed path means
 * recompiling this source and not its callers.
 */
#include "TestPaths.h"

namespace softphone_test
{
std::string programPath()
{
    return SOFTPHONE_PROGRAM;
}

std::string buildIdentityProbePath()
{
    return BUILD_IDENTITY_PROBE;
}

std::string crashProbePath()
{
    return CRASH_PROBE;
}

std::filesystem::path themeTestData()
{
    return THEME_TEST_DATA;
}

std::filesystem::path screenshotReferences()
{
    return SCREENSHOT_REFERENCES;
}

std::string lsanSuppressions()
{
    return GUI_LSAN_SUPPRESSIONS;
}
} // namespace softphone_test
