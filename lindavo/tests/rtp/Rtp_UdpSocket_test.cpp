#include "rtp/Rtp_UdpSocket.h"

#include "core/qor_array.h"
#include "core/qor_incident.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Rtp::Private::UdpSocket;
namespace stun = qor::network::stun;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

Rtp::InterfaceEntry wifi()
{
    Rtp::InterfaceEntry entry;
    entry.number = 7;
    entry.address = qor::network::address::parse("192.0.2.10:4000");
    entry.secondText = "wlan0";
    entry.name = "Wi-Fi";
    return entry;
}

void expectFresh(const UdpSocket::StunRequest& request, stun::message_method method)
{
    EXPECT_EQ(request.message.kind, stun::message_class::request);
    EXPECT_EQ(request.message.method, method);
    const unsigned char cookieAndZeros[16] = {0x21, 0x12, 0xA4, 0x42};
    EXPECT_EQ(std::vector<unsigned char>(request.message.id.bytes, request.message.id.bytes + 16),
              std::vector<unsigned char>(cookieAndZeros, cookieAndZeros + 16));
    EXPECT_EQ(request.message.attributes.size(), 0);
    EXPECT_EQ(request.timing.initialWait, 2);
    EXPECT_EQ(request.timing.maximumWait, 8);
}

TEST(RtpUdpSocket, AnInterfaceStateStartsFromItsEntry)
{
    const UdpSocket::Interface state(wifi());
    EXPECT_EQ(state.entry.number, 7);
    EXPECT_EQ(state.entry.address, wifi().address);
    EXPECT_EQ(text(state.entry.secondText), "wlan0");
    EXPECT_EQ(text(state.entry.name), "Wi-Fi");
    EXPECT_EQ(state.workingAddress, wifi().address);
    for (const qor::network::address* other :
         {&state.changedServerAddress, &state.mappedAddresses[0], &state.mappedAddresses[1], &state.relayedAddress})
        EXPECT_TRUE(other->empty());
    expectFresh(state.serverRequest, stun::message_method::binding);
    expectFresh(state.permissionRequest, stun::message_method::create_permission);
    EXPECT_EQ(state.iceTiming.initialWait, 2);
    EXPECT_EQ(state.iceTiming.maximumWait, 8);
}

TEST(RtpUdpSocket, InterfaceStatesSurviveTheGrowthOfTheirArray)
{
    qor::array<UdpSocket::Interface> states;
    for (int32_t i = 0; i < 20; ++i) {
        Rtp::InterfaceEntry entry = wifi();
        entry.number = i;
        entry.name = qor::string(std::to_string(i).c_str());
        states.emplace_back(entry);
        states[i].mappedAddresses[1].port = uint16_t(1000 + i);
    }
    for (int32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(states[i].entry.number, i);
        EXPECT_EQ(text(states[i].entry.name), std::to_string(i));
        EXPECT_EQ(states[i].mappedAddresses[1].port, 1000 + i);
        EXPECT_EQ(states[i].workingAddress, wifi().address);
    }
}

TEST(RtpUdpSocket, UserNameAndDataArePaddedToFourBytes)
{
    struct Row
    {
        const char* value;
        bool data;
        std::vector<unsigned char> wire;
    };
    const Row rows[] = {
        {"alice", false, {0x00, 0x06, 0x00, 0x05, 'a', 'l', 'i', 'c', 'e', 0, 0, 0}},
        {"alice:bo", false, {0x00, 0x06, 0x00, 0x08, 'a', 'l', 'i', 'c', 'e', ':', 'b', 'o'}},
        {"", false, {0x00, 0x06, 0x00, 0x00}},
        {"xyz", true, {0x00, 0x13, 0x00, 0x03, 'x', 'y', 'z', 0}},
        {"\x80\x01", true, {0x00, 0x13, 0x00, 0x02, 0x80, 0x01, 0, 0}},
    };
    for (const Row& row : rows) {
        stun::message message;
        const std::string value(row.value);
        if (row.data)
            UdpSocket::appendData(
                message, qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(value.data()),
                                                             int32_t(value.size())));
        else
            UdpSocket::appendUserName(message, qor::array_const_ref<char>(value.data(), int32_t(value.size())));
        EXPECT_EQ(std::vector<unsigned char>(message.attributes.begin(), message.attributes.end()), row.wire)
            << row.value;
    }

    // Attributes after a padded one stay aligned, and the parsed message gives the values back.
    stun::message message;
    UdpSocket::appendUserName(message, "alice");
    UdpSocket::appendData(message,
                          qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>("xyz"), 3));
    qor::array<unsigned char> wire;
    message.write_without_integrity(wire, true);
    stun::message back;
    qor::array<unsigned char> covered;
    ASSERT_TRUE(back.parse(covered, wire));
    qor::string name;
    const stun::attribute_ref user = back.find_attribute(stun::attribute_type::username);
    ASSERT_TRUE(stun::read_text(back.attributes, user.value_offset(), user.length, name));
    EXPECT_EQ(text(name), "alice");
    const stun::attribute_ref data = back.find_attribute(stun::attribute_type::data);
    EXPECT_EQ(data.offset, 12);
    EXPECT_EQ(data.length, 3);
}

TEST(RtpUdpSocket, LogAttributesShowAddressesAndInterfaces)
{
    const UdpSocket::Interface state(wifi());
    const qor::network::address server = qor::network::address::parse("[2001:db8::1]:3478");
    {
        qor_test::incident_recorder log;
        qor::incident::log_debug(QOR_LOCATION)
            .message("Rtp::Private::UdpSocket::test")
            .attribute("Alone", state)
            .attribute_formatted("One", "to %{} (%%{})", server)
            .attribute_formatted("Two", "%{} -> %{}", state.workingAddress, server)
            .attribute_formatted("Mixed", "%{} via %{}", server, state)
            .attribute_formatted("Mixed", "replaced %{}", server)
            .attribute_formatted("Update Period", "%{f} s", 0.25)
            .attribute_formatted("Bandwidth", "<%{}>", Rtp::opusBandwidthName(48000));
        const std::vector<qor_test::logged_entry> entries = log.entries();
        ASSERT_EQ(entries.size(), 1u);
        const qor_test::logged_entry& entry = entries[0];
        EXPECT_EQ(entry.attribute("Alone"), "Wi-Fi[192.0.2.10:4000@wlan0]");
        EXPECT_EQ(entry.attribute("One"), "to [2001:DB8:0:0:0:0:0:1]:3478 (%{})");
        EXPECT_EQ(entry.attribute("Two"), "192.0.2.10:4000 -> [2001:DB8:0:0:0:0:0:1]:3478");
        EXPECT_EQ(entry.attribute("Mixed"), "replaced [2001:DB8:0:0:0:0:0:1]:3478");
        EXPECT_EQ(entry.attribute("Update Period"), "0.25 s");
        EXPECT_EQ(entry.attribute("Bandwidth"), "<Fullband>");
    }
}
} // namespace
