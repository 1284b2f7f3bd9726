// baresip as the tests run it on 127.0.0.1 (or an address of another namespace): SIP on UDP {port}, its TCP control
// socket on {port2}, a WAV file of a tone as audio source, the audio bridge as player, and one account that answers
// every call at once or on command; on request its sndfile module dumps what it sends and what it decodes.
#pragma once

#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::test
{
// A minute of a tone as 16-bit PCM at the given rate, the same in every channel, in a RIFF WAVE file. baresip
// hangs up a call once its source file ends, so the file outlasts any test's call.
inline std::string wav_tone(uint32_t rate = 8000, uint32_t hz = 440, uint32_t channels = 1)
{
    const uint32_t samples = rate * 60;
    std::string out;
    auto le = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((value >> (8 * i)) & 0xFF));
    };
    out += "RIFF";
    le(36 + samples * 2 * channels, 4);
    out += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(channels, 2);
    le(rate, 4);
    le(2 * rate * channels, 4);
    le(2 * channels, 2);
    le(16, 2);
    out += "data";
    le(samples * 2 * channels, 4);
    for (uint32_t i = 0; i < samples; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            le(uint32_t(int16_t(8000 * std::sin(2 * M_PI * hz * i / double(rate)))) & 0xFFFF, 2);
    return out;
}

// The first channel of a 16-bit WAVE file and its rate; none when it is not one. A data chunk whose size was never
// written (a file still open) runs to the end.
inline std::vector<int16_t> wav_samples(const std::string& bytes, uint32_t& rate)
{
    auto le = [&bytes](size_t at, int n) {
        uint32_t value = 0;
        for (int i = n; i-- > 0;)
            value = value << 8 | uint8_t(bytes[at + size_t(i)]);
        return value;
    };
    std::vector<int16_t> out;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return out;
    size_t frame = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = le(at + 4, 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            rate = le(body + 4, 4);
            frame = le(body + 14, 2) == 16 ? 2 * size_t(le(body + 2, 2)) : 0;
        } else if (id == "data" && frame) {
            const size_t end = size == 0 || body + size > bytes.size() ? bytes.size() : body + size;
            for (size_t i = body; i + frame <= end; i += frame)
                out.push_back(int16_t(le(i, 2)));
            return out;
        }
        at = body + size + (size & 1);
    }
    return out;
}

class baresip_peer
{
public:
    struct settings
    {
        // The account line before its ";answermode=": the address of record and its other parameters.
        std::string account = "<sip:peer@127.0.0.1>;regint=0";
        // "auto" answers every call at once; "manual" rings until the control socket's "accept".
        std::string answer_mode = "auto";
        // Modules loaded beside the ones every test needs ("srtp.so", "ice.so").
        std::vector<std::string> modules{};
        // The rate and channels of its source file: a codec's own (its aufile converts neither), 16000 for
        // AMR-WB, 48000 and 2 for Opus.
        uint32_t source_rate = 8000;
        uint32_t source_channels = 1;
        uint32_t tone_hz = 440;
        // Its sndfile module writes WAVE files of the audio it encodes and decodes (dump below).
        bool dumps = false;
        // The local address its media sockets bind on and its offers and answers name.
        std::string media_address = "127.0.0.1";
        // The IPv4 address its SIP and control sockets listen on.
        std::string address = "127.0.0.1";
        // What runs it, such as `ip netns exec NAME` for an address in another namespace.
        std::vector<std::string> launcher{};
    };

    baresip_peer() : baresip_peer(settings()) {}
    explicit baresip_peer(const settings& s)
        : program({.command = {"baresip", "-f", folder.path("")},
                   .package = "baresip-core",
                   .launcher = s.launcher,
                   .ports = 2,
                   .next_port_too = true,
                   .ready =
                       [host = s.address](const peer& p) {
                           return tcp_accepts(p.port(1), host) && peer::answers_sip_options(host)(p);
                       }}),
          m_address(s.address)
    {
        if (!program.installed())
            return;
        const std::string g711 = installed_file(package_files("baresip-core", folder), "/g711.so");
        const std::string modules = g711.substr(0, g711.rfind('/'));
        write_file(folder.path("source.wav"), wav_tone(s.source_rate, s.tone_hz, s.source_channels));
        // No console module: that one ends baresip on a closed standard input. The menu brings the commands.
        std::string config = "poll_method epoll\nsip_listen " + s.address + ":" + std::to_string(program.port()) +
                             "\nnet_interface " + s.media_address + "\nctrl_tcp_listen " + s.address + ":" +
                             std::to_string(program.port(1)) + "\naudio_source aufile," + folder.path("source.wav") +
                             "\naudio_player aubridge,bridge\naudio_alert aubridge,alert\nmodule_path " + modules +
                             "\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n";
        for (const std::string& module : s.modules)
            config += "module " + module + "\n";
        if (s.dumps) {
            std::filesystem::create_directory(folder.path("dumps"));
            config += "module sndfile.so\nsnd_path " + folder.path("dumps") + "\n";
        }
        config += "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n";
        folder.write("config", config);
        folder.write("accounts", s.account + ";answermode=" + s.answer_mode + "\n");
    }
    baresip_peer(const baresip_peer&) = delete;
    baresip_peer& operator=(const baresip_peer&) = delete;
    ~baresip_peer()
    {
        if (m_control >= 0)
            ::close(m_control);
    }

    uint16_t sip_port() const { return program.port(); }

    // The samples of the last call's dump whose file name ends in "-enc.wav" (what it sent) or "-dec.wav" (what
    // it decoded), and their rate; none without one. Complete once the call has closed.
    std::vector<int16_t> dump(const std::string& kind, uint32_t& rate) const
    {
        std::filesystem::path newest;
        std::error_code ignored;
        for (std::filesystem::directory_iterator entry(folder / "dumps", ignored), end; entry != end;
             entry.increment(ignored)) {
            const std::string name = entry->path().filename().string();
            const std::string suffix = "-" + kind + ".wav";
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                (newest.empty() || std::filesystem::last_write_time(entry->path(), ignored) >
                                       std::filesystem::last_write_time(newest, ignored)))
                newest = entry->path();
        }
        if (newest.empty())
            return {};
        return wav_samples(read_file(newest), rate);
    }

    // Connects to the control socket, whose events reach only connections open when they happen; true once
    // connected.
    bool connect_control()
    {
        if (m_control >= 0)
            return true;
        m_control = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_address.c_str(), &a.sin_addr);
        a.sin_port = htons(program.port(1));
        if (::connect(m_control, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return true;
        ::close(m_control);
        m_control = -1;
        return false;
    }

    // Runs a menu command ("dial", "hangup", ...) and gives its response, the JSON text; "" without one in 5 s.
    std::string command(const std::string& name, const std::string& params = "")
    {
        if (!connect_control())
            return "";
        const std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
        const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
        if (::send(m_control, netstring.data(), netstring.size(), MSG_NOSIGNAL) != ssize_t(netstring.size()))
            return "";
        return next_message("\"response\":true", std::chrono::seconds(5));
    }

    // The next event of the type ("CALL_ESTABLISHED", "CALL_CLOSED", ...), the JSON text; "" when none came in
    // time. Events of other types before it are dropped.
    std::string event(const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (!connect_control())
            return "";
        return next_message("\"type\":\"" + type + "\"", limit);
    }

    temp_folder folder;
    peer program;

private:
    // The next netstring that contains the text; the ones before it are dropped.
    std::string next_message(const std::string& containing, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t colon = m_received.find(':');
            if (colon != std::string::npos) {
                const size_t length = std::stoul(m_received.substr(0, colon));
                if (m_received.size() >= colon + length + 2) {
                    std::string message = m_received.substr(colon + 1, length);
                    m_received.erase(0, colon + length + 2);
                    if (message.find(containing) != std::string::npos)
                        return message;
                    continue;
                }
            }
            // Once more without waiting when the time is up, for what has come already.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_control, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<int64_t>(left.count(), 0))) <= 0)
                return "";
            char buffer[4096];
            const ssize_t n = ::recv(m_control, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "";
            // baresip writes an event right after a response: an ACK held back would hold the event for 40 ms.
            const int quick = 1;
            ::setsockopt(m_control, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
            m_received.append(buffer, size_t(n));
        }
    }

    std::string m_address;
    int m_control = -1;
    std::string m_received;
};
} // namespace qor::test
