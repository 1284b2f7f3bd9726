// The HID headset code over the system's hidapi on a machine without HID headsets: the library starts and stops,
// enumerates no Snom device, and a handler stays without device, with its Warning.
#include "qor_test_incidents.h"

#include "Headsets/HIDController.h"
#include "Headsets/HIDSnom.h"

#include <gtest/gtest.h>

#include <hidapi.h>

#include <string>
#include <vector>

namespace
{
TEST(HeadsetHidReal, TheLibraryFindsNoSnomHeadsetAndTheHandlerStaysWithoutDevice)
{
    qor_test::incident_recorder incidents;
    {
        const Softphone::Headset::HIDController controller;
        EXPECT_EQ(incidents.count("HIDController initialized"), 1);
        hid_device_info* found = hid_enumerate(0x251C, 0x0192);
        EXPECT_EQ(found, nullptr);
        hid_free_enumeration(found);

        const Softphone::Headset::HIDSnom snom(0x0192);
        EXPECT_FALSE(snom.hasDevice());
        EXPECT_EQ(incidents.count("HIDDevice::openDevice unable to open connection to the device"), 1);
    }
    EXPECT_EQ(incidents.count("HIDController uninitialized"), 1);
    // The library shut down with the controller starts again.
    EXPECT_EQ(hid_init(), 0);
    EXPECT_EQ(hid_exit(), 0);
}
} // namespace
