// Capture files for the dissector checks: UDP datagrams as raw IPv4 frames on loopback, which tshark reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::test
{
// A pcap file with one frame per datagram, each from and to 127.0.0.1 at the port, a second apart.
inline std::string udp_capture_file(const std::vector<std::string>& datagrams, uint16_t port)
{
    auto append_be = [](std::string& out, uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(char(value >> (8 * i)));
    };
    auto append_le = [](std::string& out, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char(value >> (8 * i)));
    };
    std::string file;
    append_le(file, 0xA1B2C3D4);
    append_le(file, 0x00040002);
    append_le(file, 0);
    append_le(file, 0);
    append_le(file, 65535);
    append_le(file, 101);
    uint32_t second = 1;
    for (const std::string& payload : datagrams) {
        std::string frame;
        const uint32_t total = uint32_t(20 + 8 + payload.size());
        append_be(frame, 0x4500, 2);
        append_be(frame, total, 2);
        append_be(frame, second, 2);
        append_be(frame, 0, 2);
        append_be(frame, 0x4011, 2);
        append_be(frame, 0, 2);
        append_be(frame, 0x7F000001, 4);
        append_be(frame, 0x7F000001, 4);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += uint32_t(uint8_t(frame[i]) << 8 | uint8_t(frame[i + 1]));
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        frame[10] = char(~sum >> 8);
        frame[11] = char(~sum);
        append_be(frame, port, 2);
        append_be(frame, port, 2);
        append_be(frame, uint32_t(8 + payload.size()), 2);
        append_be(frame, 0, 2);
        frame += payload;
        append_le(file, second++);
        append_le(file, 0);
        append_le(file, uint32_t(frame.size()));
        append_le(file, uint32_t(frame.size()));
        file += frame;
    }
    return file;
}
} // namespace qor::test
