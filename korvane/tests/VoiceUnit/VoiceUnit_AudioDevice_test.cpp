/*
 * Pins the two text forms of an audio device: the XML attributes written by toXml() and the lines
 * that a snapshot's dump() appends to a string. The device() helper fills a device with fixed
 * values and takes only the three coded fields, so each expected text can be traced back to it.
 * The two forms word the same codes differently, and the tests compare exact text, so a change of
 * wording, order or spacing shows up here.
 */
#include "VoiceUnit/Softphone_AudioDevice.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor_test::std_text;
using Softphone::AudioDevice;
using Softphone::AudioDeviceSnapshot;

// The three parameters are the codes that are turned into names; the rest is the same for each
// device made here.
AudioDevice device(int32_t capability, int32_t manufacturer, int32_t transport)
{
    AudioDevice made;
    made.capability = capability;
    made.uid = "{0.0.1}";
    made.vendorId = "0b0e";
    made.productId = "2466";
    made.displayName = "Headset";
    made.manufacturer = manufacturer;
    // Appears in neither text form, so the expected texts below have no trace of it.
    made.formFactor = 5;
    made.transport = transport;
    made.nominalSampleRate = 48000;
    made.isHandsFree = true;
    // Differs from the device's place in the snapshots on purpose of telling them apart: XML shows
    // this 3, while the dump numbers by position and prints [0].
    made.listIndex = 3;
    return made;
}

std::string attribute(const qor::xml::tree& element, const char* key)
{
    return std_text(element.attributes.get(qor::array_const_ref<char>(key)).value);
}

TEST(AudioDevice, NamesAndCapabilityInBothTextForms)
{
    struct Case
    {
        // Capability 1 is playback, 2 is recording and 3 is both. For 0 the forms part: XML still
        // says "Playback & Record", the dump says "none". Manufacturer and transport codes outside
        // the named ones, such as -1, 5 or 8, come out as unknown.
        int32_t capability, manufacturer, transport;
        const char* xmlCapability;
        const char* dumpCapability;
        const char* manufacturerName;
        const char* transportName;
    };
    const Case cases[] = {
        {1, 1, 1, "Playback", "play", "Yealink", "built-in"},
        {2, 2, 2, "Record", "record", "Jabra", "virtual"},
        {3, 3, 3, "Playback & Record", "play&record", "Plantronics", "usb"},
        {0, 4, 4, "Playback & Record", "none", "Epos", "air-play"},
        {3, 0, 5, "Playback & Record", "play&record", "Unknown", "bluetooth"},
        {1, 5, 6, "Playback", "play", "Unknown", "hdmi"},
        {2, -1, 7, "Record", "record", "Unknown", "aggregate"},
        {3, 1, 0, "Playback & Record", "play&record", "Yealink", "unknown"},
        {3, 1, 8, "Playback & Record", "play&record", "Yealink", "unknown"},
    };
    for (const Case& c : cases) {
        // Gives each row its own number in a failure message: {3, 1, 8} shows as 318 and {2, -1,
        // 7} as 197.
        SCOPED_TRACE(c.capability * 100 + c.manufacturer * 10 + c.transport);
        qor::xml::tree element(qor::stable_string::intern("Device"));
        device(c.capability, c.manufacturer, c.transport).toXml(element);
        EXPECT_EQ(attribute(element, "Capability"), c.xmlCapability);
        EXPECT_EQ(attribute(element, "Manufacturer"), c.manufacturerName);
        EXPECT_EQ(attribute(element, "Transport"), c.transportName);

        AudioDeviceSnapshot snapshot;
        snapshot.devices.push_back(device(c.capability, c.manufacturer, c.transport));
        qor::string dump;
        snapshot.dump(dump);
        const std::string line = std::string("[0] {0.0.1} : Headset (") + c.manufacturerName + ", 0b0e, 2466), " +
                                 c.dumpCapability + ", " + c.transportName + ", sr 48000\n";
        // Searches for the line instead of comparing the whole dump, which also has a frame and
        // the default devices.
        EXPECT_NE(std_text(dump).find(line), std::string::npos) << std_text(dump);
    }
}

TEST(AudioDevice, XmlAttributesInTheirOrderAndAnExistingElementKeepsItsOwn)
{
    qor::xml::tree element(qor::stable_string::intern("Device"));
    element.attributes["Extra"] = qor::array_const_ref<char>("kept");
    // The old value must be overwritten in place: Uid stays second, and the attributes that are
    // new to the element follow in the order toXml() writes them.
    element.attributes["Uid"] = qor::array_const_ref<char>("old");
    device(3, 2, 3).toXml(element);
    std::vector<std::string> keys;
    for (const auto& entry : element.attributes)
        keys.push_back(std_text(entry.key));
    EXPECT_EQ(keys,
              (std::vector<std::string>{"Extra", "Uid", "ProductId", "VendorId", "DisplayName", "Capability",
                                        "Manufacturer", "Transport", "NominalSampleRate", "IsHandsFree", "ListIndex"}));
    // The ampersand in the capability is escaped in the serialized text, while the attribute
    // itself holds it plain.
    EXPECT_EQ(std_text(element.to_string(true)),
              "<Device Extra=\"kept\" Uid=\"{0.0.1}\" ProductId=\"2466\" VendorId=\"0b0e\" DisplayName=\"Headset\" "
              "Capability=\"Playback &amp; Record\" Manufacturer=\"Jabra\" Transport=\"usb\" "
              "NominalSampleRate=\"48000\" IsHandsFree=\"Yes\" ListIndex=\"3\"/>");
    AudioDevice none;
    // Writes a default device over the filled element: "Yes" and "3" must give way to "No" and
    // "-1", so default values are written out and not skipped.
    none.toXml(element);
    EXPECT_EQ(attribute(element, "IsHandsFree"), "No");
    EXPECT_EQ(attribute(element, "ListIndex"), "-1");
}

TEST(AudioDevice, SnapshotDumpFramesTheDevicesWithTheDefaults)
{
    AudioDeviceSnapshot empty;
    // The text already there must survive, since dump() appends.
    qor::string dump("before\n");
    empty.dump(dump);
    EXPECT_EQ(std_text(dump), "before\n-------- audio devices --------\n"
                              "\n default input: -1\ndefault output: -1\n"
                              "-------------------------------\n");

    AudioDeviceSnapshot two;
    two.devices.push_back(device(2, 2, 3));
    AudioDevice speakers = device(1, 0, 1);
    speakers.uid = "spk";
    speakers.displayName = "Speakers";
    // Empty ids leave their places in the line, which gives "(Unknown, , )" with both commas.
    speakers.vendorId = qor::string();
    speakers.productId = qor::string();
    speakers.nominalSampleRate = 44100;
    two.devices.push_back(speakers);
    // The defaults are positions in devices: 0 is the recording headset, 1 the speakers.
    two.defaultInput = 0;
    two.defaultOutput = 1;
    // Dumping a const copy shows that the copy carries the devices and both defaults, and that
    // dump() leaves the snapshot unchanged.
    const AudioDeviceSnapshot copy = two;
    // Needed because dump() would otherwise add to the text of the empty snapshot.
    dump.clear();
    copy.dump(dump);
    EXPECT_EQ(std_text(dump), "-------- audio devices --------\n"
                              "[0] {0.0.1} : Headset (Jabra, 0b0e, 2466), record, usb, sr 48000\n"
                              "[1] spk : Speakers (Unknown, , ), play, built-in, sr 44100\n"
                              "\n default input: 0\ndefault output: 1\n"
                              "-------------------------------\n");
}
} // namespace
