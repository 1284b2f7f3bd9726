// linphone-daemon as the tests run it on 127.0.0.1: a scratch HOME (its data folder keeps its ZRTP cache) without a
// sound card, SIP on UDP alone and media on 127.0.0.1, every call answered at once, its commands through its Unix
// socket, its log in the HOME. Its `call-stats` command is left alone: in a call it never answers, and the daemon
// stops answering SIP too.
#pragma once

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace Rtp::Test
{
class LinphonePeer
{
public:
    struct Settings
    {
        // "none", "srtp", "zrtp" or "dtls".
        std::string encryption = "none";
    };

    LinphonePeer() : LinphonePeer(Settings()) {}
    explicit LinphonePeer(const Settings& s)
        : mSipPort(qor::test::free_port()),
          mRtpPort(evenPort()),
          program(
              {.command = {"linphone-daemon", "--config", home.path("linphonerc"), "--log", home.path("linphone.log"),
                           "--pipe", pipeName(), "--auto-answer", "--disable-stats-events"},
               .package = "linphone-cli",
               .launcher = {"env", "HOME=" + home.path("")},
               .ports = 0,
               .ready = [this](const qor::test::peer&) { return ok(command("version")); }})
    {
        std::filesystem::create_directories(home / ".local/share/linphone");
        // Its ALSA default is a card that is not there. On the null device its audio ticker, which the sound card
        // clocks, races unpaced, and no ZRTP packet or media leaves; without a sound card its streams run on the
        // system clock, the WAV player included.
        home.write(".asoundrc", "pcm.!default { type hw card 31 }\nctl.!default { type hw card 31 }\n");
        home.write("tone.wav", qor::test::wav_tone());
        home.write("linphonerc", "[sip]\nsip_port=" + std::to_string(mSipPort) +
                                     "\nsip_tcp_port=0\nsip_tls_port=0\nuse_ipv6=0\nmedia_encryption=" + s.encryption +
                                     "\nmedia_encryption_mandatory=" + (s.encryption == "none" ? "0" : "1") +
                                     "\n[rtp]\nbind_address=127.0.0.1\naudio_rtp_port=" + std::to_string(mRtpPort) +
                                     "\n[sound]\necho_cancellation=0\n");
    }
    LinphonePeer(const LinphonePeer&) = delete;
    LinphonePeer& operator=(const LinphonePeer&) = delete;
    ~LinphonePeer()
    {
        if (mControl >= 0)
            ::close(mControl);
        program.stop();
        std::filesystem::remove(socketPath());
    }

    static bool ok(const std::string& answer) { return answer.rfind("Status: Ok", 0) == 0; }

    uint16_t sipPort() const noexcept { return mSipPort; }
    uint16_t rtpPort() const noexcept { return mRtpPort; }
    // The 440 Hz WAV file in the HOME, for `incall-player-start`.
    std::string tonePath() const { return home.path("tone.wav"); }
    std::string log() const { return home.read("linphone.log"); }

    // One command line; its answer ("Status: Ok" and its lines, or "Status: Error" and a reason), "" without one
    // within 5 s.
    std::string command(const std::string& line)
    {
        if (!connect())
            return "";
        const std::string sent = line + "\n";
        if (::send(mControl, sent.data(), sent.size(), MSG_NOSIGNAL) != ssize_t(sent.size()))
            return "";
        std::string answer;
        // The answer comes in one piece: read until the socket stays quiet for a moment after it.
        int wait = 5000;
        for (;;) {
            pollfd p{mControl, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0)
                return answer;
            char buffer[4096];
            const ssize_t got = ::recv(mControl, buffer, sizeof buffer, 0);
            if (got <= 0)
                return answer;
            answer.append(buffer, size_t(got));
            wait = 100;
        }
    }
    // The last SAS its log names for a ZRTP exchange ("ZRTP secrets on: SAS is 858x previously verified no on
    // session ..."); "" before one.
    std::string sas() const
    {
        static const std::string marker = "ZRTP secrets on: SAS is ";
        const std::string text = log();
        const size_t at = text.rfind(marker);
        if (at == std::string::npos)
            return "";
        const size_t from = at + marker.size();
        return text.substr(from, text.find_first_of(" \r\n", from) - from);
    }

    qor::test::temp_folder home;

private:
    static uint16_t evenPort()
    {
        uint16_t port = qor::test::free_port();
        while (port % 2 != 0 || port > 65000)
            port = qor::test::free_port();
        return port;
    }
    // The daemon makes its socket in /tmp under the name given whatever TMPDIR says, and leaves it there when it is
    // stopped: a name that climbs out of /tmp puts it in the scratch HOME, which goes with the test.
    std::string pipeName() const { return ".." + socketPath(); }
    std::string socketPath() const { return home.path("linphone"); }
    bool connect()
    {
        if (mControl >= 0)
            return true;
        mControl = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketPath().c_str(), sizeof a.sun_path - 1);
        if (::connect(mControl, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return true;
        ::close(mControl);
        mControl = -1;
        return false;
    }

    uint16_t mSipPort;
    uint16_t mRtpPort;
    int mControl = -1;

public:
    qor::test::peer program;
};
} // namespace Rtp::Test
