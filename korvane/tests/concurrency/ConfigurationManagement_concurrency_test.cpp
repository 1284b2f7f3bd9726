// A backup worker writes its file while the engine thread saves a thousand events and a facility is destroyed
// with its worker still running: nothing the worker reads is the engine's.
#include "ConfigurationManagement_TestEngine.h"
#include "EventHistory_TestStorage.h"
#include "qor_test_folder.h"

#include "EventHistory/EventHistory_Event.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace
{
namespace fs = std::filesystem;
using namespace ConfigurationManagement;
using namespace Softphone::EventHistory;
using ConfigurationManagement::test::awaitOutcome;
using ConfigurationManagement::test::pathOf;

// Calls saved through the engine's history give the backup worker something to read, and further
// saves on the main thread then compete with it. The first backup has to finish with success
// despite a thousand saves; the second is cut short by its facility's destructor and must leave no
// callback and no partial file. Callbacks need the message loop, so the test keeps dispatching
// between saves.
void saveCall(SqlStorage& history, int n, bool recorded)
{
    EventPointer<Event> event =
        Event::create(EventType::call, Softphone::EventHistory::test::userAt("sip:ann@example.com"));
    event->attributes.setText("n", std::to_string(n).c_str());
    if (recorded)
        event->attributes.set(
            qor::array_const_ref<char>("recording"),
            Attribute{Attribute::placeholders, qor::string(("%recording(r" + std::to_string(n) + ")%").c_str())});
    Event::ensureStream(event);
    ASSERT_TRUE(history.saveEvent(*event));
}

TEST(BackupConcurrency, WorkerRunsBesideTheEngineThread)
{
    qor::test::temp_folder folder;
    qor::message_loop loop;
    ConfigurationManagement::test::Engine engine(folder.root() / "root");
    for (int i = 0; i < 50; ++i) {
        saveCall(*engine.history, i, true);
        // The file name matches the event's placeholder: event 7 holds "%recording(r7)%" and gets
        // r7.wav. Fifty files of 100,000 bytes add up to 5 MB.
        std::ofstream(engine.data / "Shared" / ("r" + std::to_string(i) + ".wav"), std::ios::binary)
            << std::string(100000, 'r');
    }
    Default facility(engine.host());
    const uint32_t kinds[] = {Configurations, QuickDialImages, CallEventHistory};
    // Empty means no answer yet, which a plain bool could not tell from a failed backup.
    std::optional<bool> outcome;
    ASSERT_TRUE(facility.backup("password", pathOf(folder.root() / "backup.db"), kinds,
                                qor::callback<void()>([&outcome] { outcome = true; }),
                                qor::callback<void()>([&outcome] { outcome = false; })));
    for (int i = 0; i < 1000; ++i) {
        // Numbers from 1000 up stay clear of the first fifty, and these events have no recording.
        saveCall(*engine.history, 1000 + i, false);
        qor::message_loop::dispatch_one(0);
    }
    EXPECT_EQ(awaitOutcome(outcome), true);

    // Destroyed while its worker runs: the worker stops, is joined, and its result never arrives.
    bool called = false;
    {
        Default running(engine.host());
        // Both callbacks set the same flag, so success and failure alike would show.
        ASSERT_TRUE(running.backup("password", pathOf(folder.root() / "second.db"), kinds,
                                   qor::callback<void()>([&called] { called = true; }),
                                   qor::callback<void()>([&called] { called = true; })));
    }
    // The loop runs on so that a result still queued would have its chance to arrive.
    qor::message_loop::run_for(100);
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(folder.root() / "second.db.part"));
}
} // namespace
