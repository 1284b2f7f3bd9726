// Where the GUI tests find the programs they run and the data they read, in this build and checkout.
#pragma once

#include <filesystem>
#include <string>

namespace softphone_test
{
// The build's own paths are compiled into one source alone, so that every other test source is the same in each
// checkout and its compiled form can be shared between them. Any thread.

// The softphone program of this build.
std::string programPath();
// The program that prints the build's identity.
std::string buildIdentityProbePath();
// The program that crashes on purpose for the crash handler's tests.
std::string crashProbePath();
// The theme archives and files the tests install.
std::filesystem::path themeTestData();
// The committed screenshots the screenshot tests compare with.
std::filesystem::path screenshotReferences();
// The leak suppressions for the GUI libraries' own allocations, for LSAN_OPTIONS.
std::string lsanSuppressions();
} // namespace softphone_test
