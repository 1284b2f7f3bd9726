// The HID controller and device handler over the scripted hidapi, with the headset manager over the SDK of the
// engine's test kit: which selected devices get a handler and when it goes, the key and the interface opened, the
// state requests at construction, the output reports per call state, the reader's events and error limit, and the
// reader stopped before the device is closed.
#include "qor_test_incidents.h"

#include "CallScreensTestSupport.h"
#include "Headset_ScriptedHidapi.h"
#include "Headsets/HIDController.h"
#include "Headsets/HIDSnom.h"
#include "Headsets/HeadsetManager.h"
#include "Utils/CallManager/CallManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::Headset::CallState;
using Softphone::Headset::Event;
using Softphone::Headset::HIDSnom;
using Softphone::Headset::Manager;
using softphone_test::ScriptedHidapi;
using Lines = std::vector<std::string>;

// The identifiers are hexadecimal text, as the controller has to parse them; the manufacturer
// keeps its default.
Softphone::AudioDevice usb(const char* vendor, const char* product)
{
    Softphone::AudioDevice device;
    device.vendorId = vendor;
    device.productId = product;
    return device;
}

// The scripted hidapi with two interfaces of each Snom product, the page-12 one listed first; the scripted engine
// with its main window, and the manager.
class HeadsetHidTest : public ::testing::Test
{
protected:
    // The controller already exists when this body runs, through its member initialiser. The final
    // takeJournal() drops whatever the setup has recorded, so each test starts with an empty
    // journal.
    HeadsetHidTest()
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        script.reset();
        script.addInterface({0x251C, 0x0192, 12, "402-consumer"});
        script.addInterface({0x251C, 0x0192, 11, "402"});
        script.addInterface({0x251C, 0x01FD, 12, "509-consumer"});
        script.addInterface({0x251C, 0x01FD, 11, "509"});
        // The calls of these tests are held in g1, so that group is made the visible one before
        // the manager starts.
        calls.setVisibleCallGroupId("g1");
        manager = std::make_unique<Manager>(&calls);
        script.takeJournal();
    }
    // The controller goes first and takes its handlers with it while the manager they are
    // registered with still exists. The script is reset last, because closing the devices still
    // goes through it.
    ~HeadsetHidTest() override
    {
        controller.reset();
        manager.reset();
        ScriptedHidapi::instance().reset();
    }

    // Direction 0 is the input and 1 the output, shown by uses() as "i" and "o".
    void select(const Softphone::AudioDevice& device, int32_t direction)
    {
        controller->onCurrentAudioDeviceChanged(device, Softphone::AudioDeviceType(direction));
    }
    // Writes the controller's uses as one line, such as "hid_9500_402=o,hid_9500_509=i", so a
    // single comparison covers keys, directions and the absence of further entries.
    std::string uses() const
    {
        std::string out;
        for (const auto& entry : controller->deviceUses())
            out += (out.empty() ? "" : ",") + Softphone::test::text(entry.key) + "=" +
                   (entry.value.usedAsInput ? "i" : "") + (entry.value.usedAsOutput ? "o" : "");
        return out;
    }
    // Looks the handler up in the manager, not in the controller, so the result also shows whether
    // it is registered. It is null when there is none under the key.
    qor::shared_ptr<HIDSnom> handler(const char* key) { return manager->getHandler<HIDSnom>(key); }
    // Delivers the events posted so far without waiting for new ones.
    static void deliver() { QCoreApplication::sendPostedEvents(); }

    softphone_test::OffscreenApplication offscreen;
    softphone_test::CallScreenEngine engine;
    qor_test::incident_recorder incidents;
    CallManager calls;
    std::unique_ptr<Manager> manager;
    std::unique_ptr<Softphone::Headset::HIDController> controller =
        std::make_unique<Softphone::Headset::HIDController>();
};

TEST_F(HeadsetHidTest, ASnomHeadsetSelectedInEitherDirectionKeepsItsHandlerUntilSelectedInNeither)
{
    // The key holds the identifiers in decimal: 0x251C is 9500 and 0x0192 is 402.
    select(usb("251C", "0192"), 0);
    ASSERT_TRUE(handler("hid_9500_402"));
    EXPECT_EQ(uses(), "hid_9500_402=i");
    // Only the first two entries are compared, as more may follow once the device is open.
    const Lines opened = ScriptedHidapi::instance().takeJournal();
    EXPECT_EQ(Lines(opened.begin(), opened.begin() + 2), (Lines{"enumerate 9500 402", "open 402"}))
        << "the telephony interface, not the first listed";
    select(usb("251C", "0192"), 1);
    EXPECT_EQ(uses(), "hid_9500_402=io");
    // A device of another vendor takes the output only, so the use drops from "io" to "i" and the
    // handler stays. It goes with the second foreign device, which takes the input as well.
    select(usb("0B0E", "0001"), 1);
    EXPECT_EQ(uses(), "hid_9500_402=i");
    EXPECT_TRUE(handler("hid_9500_402"));
    select(usb("0B0E", "0002"), 0);
    EXPECT_EQ(uses(), "");
    EXPECT_FALSE(handler("hid_9500_402"));
    EXPECT_EQ(ScriptedHidapi::instance().takeJournal().back(), "close 402");
}

TEST_F(HeadsetHidTest, SwitchingTheInputReleasesTheFirstHeadsetBeforeTheSecondIsMade)
{
    select(usb("251C", "0192"), 0);
    ScriptedHidapi::instance().takeJournal();
    select(usb("251C", "01FD"), 0);
    // find() returns end() for a missing entry, so both are asserted to exist before their
    // positions are compared. The 402 has to be closed before the 509 is opened.
    const Lines journal = ScriptedHidapi::instance().takeJournal();
    const auto closed = std::find(journal.begin(), journal.end(), "close 402");
    const auto opened = std::find(journal.begin(), journal.end(), "open 509");
    ASSERT_NE(closed, journal.end());
    ASSERT_NE(opened, journal.end());
    EXPECT_LT(closed, opened);
    EXPECT_EQ(uses(), "hid_9500_509=i");

    // A device selected again in the other direction takes that direction from the one that held it.
    select(usb("251C", "0192"), 1);
    EXPECT_EQ(uses(), "hid_9500_402=o,hid_9500_509=i");
    // The 402 already has the output and now takes the input from the 509. That leaves the 509 in
    // neither direction, so its entry disappears.
    select(usb("251C", "0192"), 0);
    EXPECT_EQ(uses(), "hid_9500_402=io");
    select(usb("251C", "0192"), 0);
    EXPECT_EQ(uses(), "hid_9500_402=io") << "selected again, kept";
}

TEST_F(HeadsetHidTest, IdentifiersThatAreNoUsbNumbersReleaseTheDirection)
{
    struct Case
    {
        const char* vendor;
        const char* product;
        std::string uses;
    };
    // The text is read as hexadecimal, with a 0x prefix or a leading space accepted. 1251C still
    // selects the headset because the low 16 bits count: 0x1251C is 75036, and 75036 - 65536 =
    // 9500. Empty text, letters that are no hex digits, zero and a foreign vendor give no handler.
    const std::vector<Case> cases = {
        {"0x251C", " 0192", "hid_9500_402=i"},
        {"", "0192", ""},
        {"251C", "zz", ""},
        {"0", "0192", ""},
        {"1234", "0192", ""},
        {"1251C", "0192", "hid_9500_402=i"},
        {"251C", "FFFFFFFFFF", ""},
    };
    for (const Case& row : cases) {
        // Selecting the headset and then a foreign device brings each row to the same empty start,
        // so a use found afterwards comes from the row's own identifiers.
        select(usb("251C", "0192"), 0);
        select(usb("0B0E", "0001"), 0);
        ASSERT_EQ(uses(), "");
        select(usb(row.vendor, row.product), 0);
        EXPECT_EQ(uses(), row.uses) << row.vendor << "/" << row.product;
    }
}

TEST_F(HeadsetHidTest, AFailedInitialisationIsLoggedAndHandlersAreStillMade)
{
    // The fixture's controller is shut down before the failure is scripted, so the failed start
    // belongs to the new controller alone.
    controller.reset();
    ScriptedHidapi::instance().initResult = -1;
    ScriptedHidapi::instance().errorText = L"no hidraw";
    incidents.clear();
    controller = std::make_unique<Softphone::Headset::HIDController>();
    Lines warned;
    // The attribute's name includes the colon here, unlike "Error message" in the warning about
    // opening a device; the lookup has to use the exact name.
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.message == "HIDController unable to initialize")
            warned.push_back(entry.attribute("Error message:"));
    EXPECT_EQ(warned, Lines{"no hidraw"});
    select(usb("251C", "0192"), 0);
    EXPECT_TRUE(handler("hid_9500_402"));
}

TEST_F(HeadsetHidTest, WithoutATelephonyInterfaceTheHandlerStaysRegisteredAndOnlyLogs)
{
    // Leaves the product with its page-12 interface alone: it is still listed, but none of its
    // interfaces qualifies for opening.
    ScriptedHidapi::instance().reset();
    ScriptedHidapi::instance().errorText = L"not found";
    ScriptedHidapi::instance().addInterface({0x251C, 0x0192, 12, "402-consumer"});
    incidents.clear();
    select(usb("251C", "0192"), 0);
    Lines warned;
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.message == "HIDDevice::openDevice unable to open connection to the device")
            warned.push_back(entry.attribute("Error message") + " " + entry.attribute("Vendor ID") + " " +
                             entry.attribute("Product ID"));
    EXPECT_EQ(warned, Lines{"not found 9500 402"});
    // Asserted because the next lines dereference the handler. It stays registered without a
    // device, so state updates still reach it and must end without a write.
    ASSERT_TRUE(handler("hid_9500_402"));
    EXPECT_FALSE(handler("hid_9500_402")->hasDevice());
    handler("hid_9500_402")->updateState(CallState::ActiveCall);
    EXPECT_EQ(ScriptedHidapi::instance().writes("402-consumer"), Lines{});
}

TEST_F(HeadsetHidTest, TheNewHandlerShowsTheCurrentCallAndEachStateWritesItsReportOnce)
{
    softphone_test::ScreenCall& established = engine.hold("sip:bob@example.com", "g1", Call::State::Established);
    established.event()->setEventId(1);
    select(usb("251C", "0192"), 0);
    // The new handler's requests for call state and mute are answered through posted events, so
    // nothing can be checked before these are delivered. Both writes read 04 02, since the mute is
    // off and adds no bit.
    deliver();
    EXPECT_EQ(ScriptedHidapi::instance().writes("402"), (Lines{"04 02", "04 02"})) << "the call's state, then the mute";
    // Ends the scripted call, so that the rows below drive the handler directly.
    established.current = Call::State::Terminated;
    ScriptedHidapi::instance().takeJournal();

    const qor::shared_ptr<HIDSnom> snom = handler("hid_9500_402");
    struct Case
    {
        int32_t state;
        Lines written;
    };
    // The order matters, as each row starts from the state the row before left. The first writes
    // nothing because the active call is already shown. Ringing out is 02 plus 04, hence 06.
    // NoCall writes 04 00 again after InactiveCall, so it is the state that is compared and not
    // the bytes. The unknown value 7 writes nothing.
    const std::vector<Case> cases = {
        {int32_t(CallState::ActiveCall), {}},         {int32_t(CallState::IncomingRinging), {"04 04"}},
        {int32_t(CallState::RingingCall), {"04 06"}}, {int32_t(CallState::InactiveCall), {"04 00"}},
        {int32_t(CallState::NoCall), {"04 00"}},      {7, {}},
        {int32_t(CallState::ActiveCall), {"04 02"}},  {int32_t(CallState::ActiveCall), {}},
    };
    for (const Case& row : cases) {
        snom->updateState(CallState(row.state));
        EXPECT_EQ(ScriptedHidapi::instance().writes("402"), row.written) << row.state;
        ScriptedHidapi::instance().takeJournal();
    }
    // Changes the cache without sending it. The active call had left the off-hook bit 02 set; the
    // mute written next is 01 and not 03, which shows that the hold has cleared it.
    snom->updateStateOnHold(CallState::InactiveCall);
    EXPECT_EQ(ScriptedHidapi::instance().writes("402"), Lines{});
    snom->updateMuteState(true);
    EXPECT_EQ(ScriptedHidapi::instance().writes("402"), Lines{"04 01"}) << "the hold's cache, with the mute";
}

TEST_F(HeadsetHidTest, AFirstNoCallWritesNothing)
{
    ScriptedHidapi::instance().reset();
    ScriptedHidapi::instance().addInterface({0x251C, 0x0192, 11, "402"});
    // Made directly, without the controller. A new handler already counts as having no call, so
    // NoCall is treated like any repeated state.
    HIDSnom snom(0x0192);
    snom.updateState(CallState::NoCall);
    EXPECT_EQ(ScriptedHidapi::instance().writes("402"), Lines{});
}

TEST_F(HeadsetHidTest, TheReaderReportsEventsWhileActiveAndEndsAtTheEleventhError)
{
    select(usb("251C", "0192"), 0);
    QSignalSpy reports(manager.get(), &Manager::eventTriggered);
    ScriptedHidapi& script = ScriptedHidapi::instance();
    // The second field marks a failed read. The empty read that follows is no error and gives no
    // event, so three reads produce two reports.
    script.queueRead("402", {{0x02, 0x01}, false});
    script.queueRead("402", {{}, false});
    script.queueRead("402", {{0x02, 0x02}, false});
    ASSERT_TRUE(softphone_test::waitFor([&reports] { return reports.size() == 2; }, 5000));
    EXPECT_EQ(reports[0][0].value<Event>(), Event::ToggleMute);
    EXPECT_EQ(reports[1][0].value<Event>(), Event::Talk);

    // Ten errors with good reads between: still reading.
    for (int error = 0; error < 10; ++error) {
        // The good reads carry 0x00, which matches the off-hook cache and so reports nothing; the
        // count of reports stays at 2.
        script.queueRead("402", {{}, true});
        script.queueRead("402", {{0x02, 0x00}, false});
    }
    ASSERT_TRUE(softphone_test::waitFor([&script] { return script.pendingReads("402") == 0; }, 5000));
    script.queueRead("402", {{0x02, 0x01}, false});
    ASSERT_TRUE(softphone_test::waitFor([&reports] { return reports.size() == 3; }, 5000));
    incidents.clear();
    // The eleventh error overall. It ends the reader although good reads came between the others,
    // so the limit counts all errors and not those in a row.
    script.queueRead("402", {{}, true});
    ASSERT_TRUE(softphone_test::waitFor(
        [this] {
            return incidents.count("HIDDevice::readingLoop too many errors when try to read Input reports") == 1;
        },
        5000));
    script.queueRead("402", {{0x02, 0x01}, false});
    // That nothing is read can only be seen by waiting a while; the report must still be queued
    // afterwards.
    QTest::qWait(300);
    EXPECT_EQ(script.pendingReads("402"), 1u) << "the reader has ended";

    // An inactive handler reports nothing: the current devices are a Jabra's.
    select(usb("0B0E", "0002"), 0);
    // The first reader has ended, so the 509 is selected to get a handler with a running one.
    select(usb("251C", "01FD"), 0);
    engine.controller->input.manufacturer = Softphone::Headset::VendorKind::Jabra;
    engine.controller->output.manufacturer = Softphone::Headset::VendorKind::Jabra;
    manager->onAudioDevicesChanged({});
    reports.clear();
    script.queueRead("509", {{0x04, 0x08}, false});
    // The report is read, so the reader still works, and its mute bit would mean ToggleMute; it is
    // dropped because the handler is inactive. The short wait that follows leaves time for a late
    // report to show up.
    ASSERT_TRUE(softphone_test::waitFor([&script] { return script.pendingReads("509") == 0; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(reports.size(), 0);
}

TEST_F(HeadsetHidTest, DestructionStopsTheReaderBeforeTheDeviceIsClosed)
{
    for (int round = 0; round < 5; ++round) {
        select(usb("251C", "0192"), 0);
        // Twenty queued reports give the reader work while the handler is being destroyed, and
        // five rounds repeat the race between reading and closing.
        for (int report = 0; report < 20; ++report)
            ScriptedHidapi::instance().queueRead("402", {{0x02, 0x01}, false});
        handler("hid_9500_402")->updateMuteState(round % 2 == 0);
        select(usb("0B0E", "0002"), 0);
        EXPECT_FALSE(handler("hid_9500_402"));
    }
    EXPECT_FALSE(ScriptedHidapi::instance().readAfterClose());
    const Lines journal = ScriptedHidapi::instance().journal();
    // One close for each round: no device is left open and none is closed twice.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "close 402"), 5);
}
} // namespace
