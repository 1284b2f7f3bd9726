// A checking tool that a test runs to its end on its files (xmllint, Debian's Python with a checker script, gsasl),
// missing or not as a peer program is: under CI a missing tool fails the test, elsewhere it skips it.
#pragma once

#include "qor_test_child.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qor::test
{
// `missing`: the program is not installed; the test has been failed or skipped and the caller stops.
struct tool_result : child_result
{
    bool missing = false;
};

// Runs the tool with standard input from /dev/null and both outputs captured in the folder.
inline tool_result run_tool(const std::vector<std::string>& arguments, const temp_folder& folder)
{
    static const std::pair<const char*, const char*> packages[] = {
        {"xmllint", "libxml2-utils"}, {python, "python3"}, {"gsasl", "gsasl"}};
    peer::settings wanted;
    wanted.command = {arguments.empty() ? std::string() : arguments.front()};
    wanted.package = wanted.command.front();
    for (const auto& [program, package] : packages)
        if (wanted.command.front() == program)
            wanted.package = package;
    const peer tool(std::move(wanted));
    tool_result result;
    if (!tool.installed()) {
        result.missing = true;
        result.errors = tool.missing();
        [&] {
            if (under_ci())
                FAIL() << result.errors << " (CI is set: a missing tool fails)";
            GTEST_SKIP() << result.errors;
        }();
        return result;
    }
    static_cast<child_result&>(result) = run_child(arguments, folder);
    return result;
}
} // namespace qor::test

// In a test body: runs the tool into a new `result` (a qor::test::tool_result) and ends the test when the tool is
// missing.
#define QOR_RUN_TOOL(result, arguments, folder)                                                                        \
    const ::qor::test::tool_result result = ::qor::test::run_tool(arguments, folder);                                  \
    if (result.missing)                                                                                                \
    return
