/*
 * Drives a LinuxAudioUnit over a scripted sound server and checks how endpoint listings turn into
 * device records, defaults, listener calls and reopened devices. The server tests edit
 * server->listing, let the unit list through start() or through notify() followed by settle(), and
 * then compare the known list, the journal of listener calls and the server's log of openings.
 * Changes meant for the first listing have to be made before start(), and later ones go unseen
 * until a notification. The last two tests need no server: they run tables through the static
 * functions that build a record and parse a hardware identifier.
 */
#include "VoiceUnit_TestDevices.h"

#include "PreferenceKeys/PreferenceKeys_PlatformKeys.h"
#include "VoiceUnit/LinuxAudioUnit.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Devices;
using VoiceUnit::test::Direction;
using Endpoint = LinuxAudioUnit::Endpoint;

TEST(VoiceUnitDevices, FirstListingResetsAndTellsBothListeners)
{
    Devices devices;
    devices.start();
    EXPECT_EQ(devices.server->listings, 1);
    EXPECT_TRUE(devices.unit->devicesKnown());
    EXPECT_EQ(devices.known(), (std::vector<std::string>{"b", "mic"}));
    EXPECT_EQ(devices.lists, 1);
    EXPECT_EQ(devices.journal, (std::vector<std::string>{"input mic", "output b"}));
    // The listing leaves a reset pending. Entering the mode below then opens capture before
    // render, and that order is part of what is checked.
    EXPECT_TRUE(devices.unit->resetManager().pending());
    devices.enter(AudioMode::Call);
    EXPECT_EQ(devices.server->openedDevices, (std::vector<std::string>{"capture mic", "render b"}));
    EXPECT_TRUE(devices.unit->config(Direction::Capture).IsRunning);
    EXPECT_TRUE(devices.unit->config(Direction::Render).IsRunning);
}

// Each row replaces the whole listing and gives the expected identifiers and defaults. A direction
// with no usable endpoint gets a null device, so both defaults point at an entry even when the
// server lists nothing.
TEST(VoiceUnitDevices, ListingsOfTheScriptedServer)
{
    struct Case
    {
        const char* name;
        std::vector<Endpoint> endpoints;
        const char* defaultSink;
        const char* defaultSource;
        std::vector<std::string> known;
        std::string captureDefault;
        std::string renderDefault;
    };
    const auto endpoint = [](Direction direction, const char* name, bool monitor = false) {
        Endpoint e;
        e.direction = direction;
        e.name = qor::string(name);
        e.description = qor::string("first");
        e.monitor = monitor;
        return e;
    };
    // In the row with sink "gone", the default names an endpoint that the listing lacks, so
    // "NullOutput" stands in while "mic" stays the capture default. In the sorting row "B" (0x42)
    // comes before "b" (0x62), "b" before "bb", and the name starting with byte 0xC3 comes last,
    // which holds only if bytes compare as unsigned.
    const Case cases[] = {
        {"no capture device", {endpoint(Direction::Render, "b")}, "b", "", {"NullInput", "b"}, "NullInput", "b"},
        {"a monitor as default source is not listed",
         {endpoint(Direction::Render, "b"), endpoint(Direction::Capture, "b.monitor", true)},
         "b",
         "b.monitor",
         {"NullInput", "b"},
         "NullInput",
         "b"},
        {"nothing at all", {}, "", "", {"NullInput", "NullOutput"}, "NullInput", "NullOutput"},
        {"a default sink that went between the calls",
         {endpoint(Direction::Capture, "mic")},
         "gone",
         "mic",
         {"NullOutput", "mic"},
         "mic",
         "NullOutput"},
        {"sorted by bytes, a prefix first",
         {endpoint(Direction::Render, "bb"), endpoint(Direction::Render, "b"), endpoint(Direction::Capture, "B"),
          endpoint(Direction::Render, "\xc3\xa9")},
         "bb",
         "B",
         {"B", "b", "bb", "\xc3\xa9"},
         "B",
         "bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices devices;
        // The fixture starts with "b" and "mic"; clearing them leaves just the row's endpoints.
        devices.server->listing = {};
        for (const Endpoint& e : c.endpoints)
            devices.server->listing.endpoints.push_back(e);
        devices.server->listing.defaultSink = c.defaultSink;
        devices.server->listing.defaultSource = c.defaultSource;
        devices.start();
        EXPECT_EQ(devices.known(), c.known);
        const Softphone::AudioDeviceSnapshot snapshot = devices.unit->knownDevices();
        // Asserted rather than expected, because both values index the device list below and a
        // negative one would read outside it.
        ASSERT_GE(snapshot.defaultInput, 0);
        ASSERT_GE(snapshot.defaultOutput, 0);
        EXPECT_EQ(qor_test::std_text(snapshot.devices[snapshot.defaultInput].uid), c.captureDefault);
        EXPECT_EQ(qor_test::std_text(snapshot.devices[snapshot.defaultOutput].uid), c.renderDefault);
        // A null device has a single capability, matching its direction. Rows with real endpoints
        // in both directions, such as the sorting one, have nothing to check here.
        for (const Softphone::AudioDevice& device : snapshot.devices)
            if (device.uid == "NullInput" || device.uid == "NullOutput") {
                EXPECT_EQ(qor_test::std_text(device.displayName), "Null");
                EXPECT_EQ(device.capability, device.uid == "NullInput" ? Softphone::AudioDevice::CanRecord
                                                                       : Softphone::AudioDevice::CanPlay);
            }
    }
}

// With no source left, capture falls back to the null device, which reports its identifier as open
// but has neither a client nor a thread. Render must still open and run, so a missing microphone
// does not stop playback.
TEST(VoiceUnitDevices, TheNullCaptureDeviceOpensNothing)
{
    Devices devices;
    devices.server->remove("mic");
    devices.server->listing.defaultSource = "";
    devices.start();
    devices.enter(AudioMode::Call);
    EXPECT_EQ(devices.server->openedDevices, (std::vector<std::string>{"render b"}));
    EXPECT_EQ(devices.open(Direction::Capture), "NullInput");
    EXPECT_EQ(devices.unit->linuxConfig(Direction::Capture).Client.get(), nullptr);
    EXPECT_TRUE(devices.unit->linuxConfig(Direction::Capture).Thread.is_null());
    EXPECT_TRUE(devices.unit->config(Direction::Render).IsRunning);
}

// The capture twin is appended after the render endpoint "b", so the earlier endpoint wins. The
// two are not merged: the record keeps the first description and does not gain CanRecord.
TEST(VoiceUnitDevices, TheSecondEndpointOfAnIdentifierIsDropped)
{
    Devices devices;
    Endpoint twin;
    twin.direction = Direction::Capture;
    twin.name = qor::string("b");
    twin.description = qor::string("second");
    devices.server->listing.endpoints.push_back(twin);
    devices.start();
    EXPECT_EQ(devices.known(), (std::vector<std::string>{"b", "mic"}));
    // Index 0 is "b" because the known list is sorted and "b" comes before "mic".
    const Softphone::AudioDevice b = devices.unit->knownDevices().devices[0];
    EXPECT_EQ(qor_test::std_text(b.displayName), "Device b");
    EXPECT_EQ(b.capability, Softphone::AudioDevice::CanPlay);
}

TEST(VoiceUnitDevices, ANewDefaultSinkResetsAndTellsOnlyTheRenderListener)
{
    Devices devices;
    // Added before start(), so "c" is already known and the later notification changes nothing but
    // the default.
    devices.server->add(Direction::Render, "c");
    devices.start();
    devices.enter(AudioMode::Call);
    ASSERT_EQ(devices.open(Direction::Render), "b");
    // Drops the entries of the first listing, so that the journal shows what the second one
    // caused.
    devices.journal.clear();
    devices.server->listing.defaultSink = "c";
    devices.notify();
    devices.settle();
    EXPECT_EQ(devices.server->listings, 2);
    EXPECT_EQ(devices.journal, (std::vector<std::string>{"output c"}));
    EXPECT_EQ(devices.open(Direction::Render), "c");
    EXPECT_EQ(devices.open(Direction::Capture), "mic");
    EXPECT_EQ(devices.server->openedDevices.back(), "render c");
}

TEST(VoiceUnitDevices, AFailedListingKeepsTheOldListAndCallsNoListener)
{
    Devices devices;
    devices.start();
    devices.enter(AudioMode::Call);
    // Remembered so that the check below proves the failed listing reopened nothing.
    const int32_t opened = devices.server->opened;
    devices.journal.clear();
    devices.server->failing = true;
    // Removing "b" while listings fail makes the test telling: had the result been used, "b" would
    // have left the known list.
    devices.server->remove("b");
    devices.notify();
    devices.settle();
    // The scripted server counts the failed attempt too, which shows that the unit did ask and
    // then kept its old list.
    EXPECT_EQ(devices.server->listings, 2);
    EXPECT_EQ(devices.known(), (std::vector<std::string>{"b", "mic"}));
    EXPECT_EQ(devices.lists, 1);
    EXPECT_TRUE(devices.journal.empty());
    EXPECT_EQ(devices.server->opened, opened);
    // The next notification lists again.
    devices.server->failing = false;
    devices.notify();
    devices.settle();
    EXPECT_EQ(devices.known(), (std::vector<std::string>{"NullOutput", "mic"}));
}

// Notifications are gathered for 100 ms before the server is asked. Twenty of them bring the count
// from 1, the listing of start(), to 2 and not to 21.
TEST(VoiceUnitDevices, ABurstOfNotificationsIsListedOnce)
{
    Devices devices;
    devices.start();
    for (int i = 0; i < 20; ++i)
        devices.notify();
    devices.engine.run();
    // At 99 ms the delay has not run out; the further 2 ms bring the clock to 101 ms and past it.
    devices.engine.advance(99ms);
    EXPECT_EQ(devices.server->listings, 1);
    devices.engine.advance(2ms);
    EXPECT_EQ(devices.server->listings, 2);
    // Re-armed by that listing: the next one comes 100 ms after the next notification.
    devices.notify();
    devices.engine.advance(101ms);
    EXPECT_EQ(devices.server->listings, 3);
}

TEST(VoiceUnitDevices, ResetBeforeTheFirstListingKeepsTheModePending)
{
    Devices devices;
    // The unit is built directly instead of through start(), so reset() can be called before any
    // listing has run.
    devices.unit.reset(new LinuxAudioUnit(qor::auto_ptr<LinuxAudioUnit::SoundServer>(devices.server)));
    EXPECT_FALSE(devices.unit->devicesKnown());
    EXPECT_FALSE(devices.unit->reset());
    devices.unit->changeMode(AudioMode::Call);
    // A second refused reset must not lose the requested mode: mode() stays Idle while
    // pendingMode() holds Call.
    EXPECT_FALSE(devices.unit->reset());
    EXPECT_EQ(devices.unit->mode(), AudioMode::Idle);
    ASSERT_TRUE(devices.unit->pendingMode().has_value());
    EXPECT_EQ(*devices.unit->pendingMode(), AudioMode::Call);
    EXPECT_EQ(devices.server->opened, 0);
    // The first listing comes with the loop; the retried reset then enters the mode.
    devices.settle();
    EXPECT_EQ(devices.unit->mode(), AudioMode::Call);
    // Two openings, one for capture and one for render.
    EXPECT_EQ(devices.server->opened, 2);
}

// The preference outlives the absence of its device. The unit falls back to the default sink "b",
// moves to "a" when a listing brings it, and returns to "b" when it goes.
TEST(VoiceUnitDevices, ThePreferredSinkIsUsedOnceItAppearsAndLeftWhenItGoes)
{
    Devices devices;
    devices.engine.setPreferences({{"preferredOutputDeviceUid", "a"}});
    // Created before start(), so that the incident of the first reset is counted.
    qor_test::incident_recorder incidents;
    devices.start();
    devices.enter(AudioMode::Call);
    EXPECT_EQ(devices.open(Direction::Render), "b");
    EXPECT_EQ(incidents.count("LinuxAudioUnit::reconfigure cannot find device for output"), 1);
    // The desired identifier stays "a" although "b" is open.
    EXPECT_EQ(devices.unit->linuxConfig(Direction::Render).DesiredDeviceId, "a");
    devices.server->add(Direction::Render, "a");
    devices.notify();
    devices.settle();
    EXPECT_EQ(devices.open(Direction::Render), "a");
    EXPECT_TRUE(devices.unit->config(Direction::Render).IsRunning);
    devices.server->remove("a");
    devices.notify();
    devices.settle();
    EXPECT_EQ(devices.open(Direction::Render), "b");
    // The total of two is one incident from the start and one from the removal; the switch to "a"
    // added none.
    EXPECT_EQ(incidents.count("LinuxAudioUnit::reconfigure cannot find device for output"), 2);
    EXPECT_EQ(devices.open(Direction::Capture), "mic");
}

// Turns one endpoint per row into a device record. Vendor and product identifiers are kept for the
// usb rows and put in upper case, as "0b0e" becomes "0B0E", while the pci row drops both.
TEST(VoiceUnitDevices, RecordsOfEndpoints)
{
    struct Case
    {
        const char* formFactor;
        const char* bus;
        const char* vendor;
        const char* product;
        int32_t form;
        const char* vendorId;
        const char* productId;
        int32_t maker;
    };
    // The empty form factor gives 0 like "speaker", and an unlisted one such as "webcam" gives 5.
    // The webcam row also shows that a vendor is kept when the product is empty.
    const Case cases[] = {
        {"", "", "", "", 0, "", "", 0},
        {"speaker", "pci", "8086", "a348", 0, "", "", 0},
        {"headphone", "usb", "0b0e", "2456", 1, "0B0E", "2456", 2},
        {"microphone", "usb", "047f", "c056", 2, "047F", "C056", 3},
        {"headset", "usb", "6993", "b0a1", 3, "6993", "B0A1", 1},
        {"handset", "usb", "1395", "0025", 4, "1395", "0025", 4},
        {"webcam", "usb", "046d", "", 5, "046D", "", 0},
        {"Headset", "bluetooth", "", "", 5, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.formFactor) + " " + c.vendor);
        Endpoint endpoint;
        endpoint.direction = Direction::Capture;
        endpoint.name = qor::string("alsa_input.x");
        endpoint.description = qor::string("Built-in");
        endpoint.formFactor = qor::string(c.formFactor);
        endpoint.bus = qor::string(c.bus);
        endpoint.vendorId = qor::string(c.vendor);
        endpoint.productId = qor::string(c.product);
        const Softphone::AudioDevice device = LinuxAudioUnit::deviceRecord(endpoint);
        EXPECT_EQ(device.capability, Softphone::AudioDevice::CanRecord);
        EXPECT_EQ(qor_test::std_text(device.uid), "alsa_input.x");
        EXPECT_EQ(qor_test::std_text(device.displayName), "Built-in");
        EXPECT_EQ(device.formFactor, c.form);
        EXPECT_EQ(qor_test::std_text(device.vendorId), c.vendorId);
        EXPECT_EQ(qor_test::std_text(device.productId), c.productId);
        EXPECT_EQ(device.manufacturer, c.maker);
        // These fields have the same values in all rows, the usb and bluetooth ones included: the
        // bus does not reach transport.
        EXPECT_EQ(device.transport, 0);
        EXPECT_EQ(device.nominalSampleRate, 0);
        EXPECT_TRUE(device.isHandsFree);
        EXPECT_EQ(device.listIndex, -1);
    }
}

TEST(VoiceUnitDevices, HardwareIdentifiers)
{
    struct Case
    {
        const char* text;
        const char* vendor;
        const char* product;
        int32_t maker;
    };
    // The prefixes match in either case, but the digits are returned as written. The maker lookup
    // is case-sensitive: "0B0E" gives 2 and "0b0e" gives 0, which is why the upper-casing in
    // deviceRecord matters. A product can be found without a vendor, as in the fourth row.
    const Case cases[] = {
        {"USB\\VID_047F&PID_C056&REV_0100", "047F", "C056", 3},
        {"usb\\vid_0b0e&pid_2456", "0b0e", "2456", 0},
        {"USB\\VID_0B0E&PID_2456", "0B0E", "2456", 2},
        {"USB\\PID_1234", "", "1234", 0},
        {"HDAUDIO\\FUNC_01", "", "", 0},
        {"", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh strings for each row, so that an earlier result cannot pass for one where nothing
        // is found.
        qor::string vendor, product;
        LinuxAudioUnit::parseHardwareId(qor::array_const_ref<char>(c.text), vendor, product);
        EXPECT_EQ(qor_test::std_text(vendor), c.vendor);
        EXPECT_EQ(qor_test::std_text(product), c.product);
        EXPECT_EQ(int32_t(PreferenceKeys::headsetMakerOf(vendor)), c.maker);
    }
}
} // namespace
