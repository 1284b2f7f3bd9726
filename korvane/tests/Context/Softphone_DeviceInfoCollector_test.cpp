/*
 * Runs the device info collector under a filter that wants nothing below warning, then again with
 * an engine and an unfiltered recorder. The recorder captures what is logged, so it has to exist
 * before collect() is called. The second test takes the logged entry apart and looks for the same
 * facts in the returned text, which ties the log and the report to each other.
 */
#include "Registrator_TestEngine.h"

#include "Context/Softphone_DeviceInfoCollector.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_incident.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::text;

TEST(DeviceInfoCollector, WithInfoFilteredOutThereIsNoReport)
{
    // The device entry has level info, as the next test shows, so this filter answers not_wanted
    // for it. No engine is created here: the filtered call has to return its empty text without
    // one.
    qor_test::incident_recorder recorder(qor::incident::make_filter([](const qor::incident::filter_input& input) {
        return input.level >= qor::incident::level::warning ? qor::incident::wanted_for_log : qor::incident::not_wanted;
    }));
    EXPECT_EQ(text(Softphone::DeviceInfoCollector::collect()), "");
    EXPECT_TRUE(recorder.entries().empty());
}

TEST(DeviceInfoCollector, OneEntryWithTheFoldersAndTheDeviceDescription)
{
    {
        Engine engine;
        // Set before the collection, so that this value can be found again both in an attribute
        // and in the report.
        engine.context.tokens.incomingCall.token = "voip-token";
        qor_test::incident_recorder recorder;
        const std::string report = text(Softphone::DeviceInfoCollector::collect());

        // Asserted and not just expected, because the loop below keeps the last match and would
        // leave an empty entry if there were none.
        ASSERT_EQ(recorder.count("Device info"), 1) << "logged once";
        qor_test::logged_entry logged;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message == "Device info")
                logged = entry;
        EXPECT_EQ(logged.level, qor::incident::level::info);
        EXPECT_NE(logged.origin.find("Softphone_DeviceInfoCollector"), std::string::npos) << logged.origin;
        std::vector<std::string> keys;
        for (const auto& [key, value] : logged.attributes)
            keys.push_back(key);
        // The vectors are compared whole, so names, order and number all count. An attribute that
        // is added, renamed or moved in the collector needs the same change at the same place
        // here.
        const std::vector<std::string> expected = {"Data",
                                                   "Bundle",
                                                   "Temp",
                                                   "Cache",
                                                   "Troubleshoot",
                                                   "Version",
                                                   "Application",
                                                   "Application Version",
                                                   "Build",
                                                   "Commit",
                                                   "Built on",
                                                   "Device",
                                                   "Platform",
                                                   "Platform version",
                                                   "UID",
                                                   "CPU version",
                                                   "Locale",
                                                   "Identifier",
                                                   "DnD",
                                                   "Global icm",
                                                   "Push token incoming",
                                                   "Push token other"};
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(logged.attribute("Data"), text(Softphone::Folders::data("test.app").to_native()));
        EXPECT_EQ(logged.attribute("Push token incoming"), "voip-token");

        EXPECT_NE(report.find("Device info"), std::string::npos) << report;
        // Only the names are looked for here, each followed by a colon, as in "Data:". The values
        // are checked for the data folder and the incoming token alone.
        for (const auto& [key, value] : logged.attributes)
            EXPECT_NE(report.find(key + ":"), std::string::npos) << key << " in " << report;
        EXPECT_NE(report.find(logged.attribute("Data")), std::string::npos) << report;
        EXPECT_NE(report.find("voip-token"), std::string::npos) << report;
    }
}
} // namespace
