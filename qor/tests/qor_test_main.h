// The test programs' entry: GoogleTest, with the library's log on standard error when SOFTPHONE_LOG asks.
#pragma once

#include "qor_incident_standard_error.h"

#include <gtest/gtest.h>

namespace qor_test
{
// The log holds the message loop for the whole run, so tests of the loop's own lifetime fail under it.
inline int run_all_tests(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const qor::auto_ptr<qor::incident::standard_error_log> log =
        qor::incident::standard_error_log::from_environment("SOFTPHONE_LOG");
    return RUN_ALL_TESTS();
}
} // namespace qor_test
