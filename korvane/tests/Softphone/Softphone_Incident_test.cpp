/*
 * Checks what a filed incident contains: its message, details, level, domain, origin and the
 * device attributes, some of which come from the engine's settings. A recorder stands in front of
 * the incident queue and has to exist before the report is made. The short form without an engine
 * and a filter that drops low levels are covered too.
 */
#include "Registrator_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_Platform.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::text;

// Keeps the order in which the attributes were added, so the comparison fails on a swapped,
// missing or extra key.
std::vector<std::string> keysOf(const qor_test::logged_entry& entry)
{
    std::vector<std::string> out;
    for (const auto& [key, value] : entry.attributes)
        out.push_back(key);
    return out;
}

TEST(SoftphoneIncident, AReportCarriesTheEngineDomainTheCallersLineAndTheDeviceInOrder)
{
    Engine engine;
    engine.context.setBuildNumber(4711);
    qor_test::incident_recorder recorder;
    // Has to stay directly above the report: the origin is the line of the call, one below this
    // one.
    const int line = __LINE__ + 1;
    // The doubled percent sign is an escape and comes out as "%{}". The second placeholder has no
    // argument and is left as written; "details" goes into its own field and does not fill it.
    Softphone::Incident::report(QOR_LOCATION, qor::incident::level::warning, "Literal %%{} stays %{}", "details");

    const std::vector<qor_test::logged_entry> entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1u);
    const qor_test::logged_entry& entry = entries[0];
    EXPECT_EQ(entry.message, "Literal %{} stays %{}");
    EXPECT_EQ(entry.details, "details");
    EXPECT_EQ(entry.level, qor::incident::level::warning);
    EXPECT_EQ(entry.domain, "SoftphoneIncident");
    EXPECT_EQ(entry.origin, "Softphone_Incident_test.cpp:" + std::to_string(line));
    EXPECT_EQ(keysOf(entry), (std::vector<std::string>{"Identifier", "Platform", "Platform Version", "Device Type",
                                                       "Locale", "CPU Version", "Application Version", "Build"}));
    // The identifier is read from the engine's settings, so it is the same for all reports made
    // with those settings.
    EXPECT_EQ(entry.attribute("Identifier"), text(PreferenceKeys::keyValue(engine.settings(), "instSalt")));
    EXPECT_EQ(entry.attribute("Identifier").size(), 16u);
    EXPECT_EQ(entry.attribute("Platform"), text(Softphone::Platform::platformName()));
    EXPECT_EQ(entry.attribute("Device Type"), text(Softphone::Platform::deviceType()));
    EXPECT_EQ(entry.attribute("CPU Version"), text(Softphone::Platform::cpuArchitecture()));
    EXPECT_EQ(entry.attribute("Application Version"), "1.0");
    EXPECT_EQ(entry.attribute("Build"), "4711");
}

TEST(SoftphoneIncident, TheShortFormFilesAtItsCallersLineAndAFilteredLevelQueuesNothing)
{
    {
        // The inner scope ends this recorder before the filtering one below is made.
        qor_test::incident_recorder recorder;
        const int line = __LINE__ + 1;
        // No location is passed, yet the origin is still this line and not one inside the report
        // function. Without an engine the report is filed all the same, with an empty identifier
        // and build 0.
        Softphone::Incident::report("Short form", qor::incident::level::error);
        ASSERT_EQ(recorder.count("Short form"), 1);
        EXPECT_EQ(recorder.entries()[0].origin, "Softphone_Incident_test.cpp:" + std::to_string(line));
        EXPECT_EQ(recorder.entries()[0].attribute("Identifier"), "") << "no engine, no settings";
        EXPECT_EQ(recorder.entries()[0].attribute("Build"), "0");
    }
    // Error and above are queued. A warning ranks below that, so the recorder gets no entry at
    // all.
    qor_test::incident_recorder recorder(qor::incident::make_filter([](const qor::incident::filter_input& input) {
        return input.level >= qor::incident::level::error ? qor::incident::wanted_queued : qor::incident::not_wanted;
    }));
    Softphone::Incident::report(QOR_LOCATION, qor::incident::level::warning, "Dropped");
    EXPECT_TRUE(recorder.entries().empty());
}
} // namespace
