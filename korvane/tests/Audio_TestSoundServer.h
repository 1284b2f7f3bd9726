// A headless sound server for one test: a system-less daemon on a private socket in a fresh folder with the null
// sinks and remapped sources the test names, the environment that points its clients there, and the client
// programs run against it; a sine feed for the render side and the readers of what was recorded.
#pragma once

#include "Rtp_TestTone.h"
#include "qor_test_child.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include "VoiceUnit/VoiceUnitBase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace Audio::test
{
// The daemon and its folder; while it lives PULSE_SERVER and HOME name them for this process and its children.
class SoundServer
{
public:
    // `devices` are lines of the daemon's script after its protocol module, such as
    // "load-module module-null-sink sink_name=b rate=48000 channels=2".
    explicit SoundServer(const std::vector<std::string>& devices)
    {
        ::chmod(mFolder.root().c_str(), 0700);
        std::string script =
            "load-module module-native-protocol-unix auth-anonymous=1 socket=" + mFolder.path("native") + "\n";
        for (const std::string& line : devices)
            script += line + "\n";
        mFolder.write("pa.pa", script);
        save("PULSE_SERVER", "unix:" + mFolder.path("native"));
        save("HOME", mFolder.root().string());
        renew();
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    ~SoundServer()
    {
        mPeer.reset();
        for (auto& [name, value] : mSaved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

    // The daemon to start with QOR_START_PEER; `renew` makes a fresh one on the same socket and script.
    qor::test::peer& peer() { return *mPeer; }
    void renew()
    {
        mPeer.reset();
        qor::test::peer::settings s;
        s.command = {"pulseaudio",
                     "-n",
                     "-F",
                     mFolder.path("pa.pa"),
                     "--daemonize=no",
                     "--exit-idle-time=-1",
                     "--use-pid-file=no",
                     "--disable-shm=yes",
                     "--realtime=no",
                     "--high-priority=no",
                     "--log-target=stderr",
                     "--log-level=info"};
        s.package = "pulseaudio";
        s.launcher = {"env", "HOME=" + mFolder.root().string(), "XDG_RUNTIME_DIR=" + mFolder.root().string()};
        s.ports = 0;
        s.ready = qor::test::peer::prints("Daemon startup complete");
        mPeer = std::make_unique<qor::test::peer>(s);
    }
    const qor::test::temp_folder& folder() const { return mFolder; }

    // Runs pactl with the arguments: its output, and a test failure when it fails.
    std::string pactl(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv = {"pactl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const qor::test::child_result result = qor::test::run_child(argv, mFolder);
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        return result.output;
    }

    // The indexes of the sink inputs, in the server's order.
    std::vector<uint32_t> sinkInputs() const
    {
        std::vector<uint32_t> indexes;
        std::istringstream lines(pactl({"list", "short", "sink-inputs"}));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                indexes.push_back(uint32_t(std::stoul(line)));
        return indexes;
    }

    // Whether the sink input is muted, from pactl's long list.
    bool muted(uint32_t index) const
    {
        std::istringstream lines(pactl({"list", "sink-inputs"}));
        bool inside = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Sink Input #", 0) == 0)
                inside = line == "Sink Input #" + std::to_string(index);
            else if (inside && line.find("Mute: ") != std::string::npos)
                return line.find("Mute: yes") != std::string::npos;
        }
        ADD_FAILURE() << "no sink input " << index;
        return false;
    }

    // A client program (pacat, parecord, paplay) started in the background at a 20 ms latency, since at the
    // default one the start of a short tone is lost.
    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv = {program, "--latency-msec=20"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return qor::test::start_program(argv, {mFolder / (program + ".out"), {}, true, false});
    }

    // Ends a started client with SIGINT, which lets it flush what it recorded.
    static void finish(pid_t pid)
    {
        ::kill(pid, SIGINT);
        qor::test::wait_program(pid);
    }

private:
    void save(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        mSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    qor::test::temp_folder mFolder;
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
    std::unique_ptr<qor::test::peer> mPeer;
};
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A sine of the frequency at the device rate, as the render feed; on the render thread.
struct SineFeed
{
    VoiceUnitBase::ProbeCallback callback(double frequency, uint32_t rate)
    {
        return [this, frequency, rate](int16_t* samples, int32_t count, int32_t) {
            for (int32_t i = 0; i < count; ++i, ++position)
                samples[i] = int16_t(12000 * std::sin(2 * std::numbers::pi * frequency * double(position) / rate));
            frames += count;
            return count;
        };
    }
    int64_t position = 0;
    std::atomic<int64_t> frames{0};
};

// The samples from where the signal first passes the level, `length` of them after a 50 ms settling time; empty
// when there is no such stretch.
inline std::vector<int16_t> toneAfterOnset(const std::vector<int16_t>& samples, size_t length, uint32_t rate)
{
    size_t onset = 0;
    while (onset < samples.size() && std::abs(int32_t(samples[onset])) < 2000)
        ++onset;
    onset += rate / 20;
    if (onset + length > samples.size())
        return {};
    return std::vector<int16_t>(samples.begin() + int64_t(onset), samples.begin() + int64_t(onset + length));
}

// A minute of a sine of the amplitude at the rate as raw 16-bit samples, for the sound server's player.
inline std::string rawTone(int32_t hz, double amplitude, int32_t rate = 48000)
{
    std::vector<int16_t> samples(size_t(rate) * 60);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// The amplitude's level in dB below full scale; -90.3 for amplitudes below 1.
inline double dbfs(double amplitude)
{
    return 20 * std::log10(std::max(amplitude, 1.0) / 32768);
}

inline std::vector<int16_t> readRaw(const std::filesystem::path& path)
{
    const std::string bytes = qor::test::read_file(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Whether more than a second of samples was heard and its last seconds carry the tone: the strongest frequency within
// 5 Hz of it, its level from `lowestDbfs` to `highestDbfs`.
inline ::testing::AssertionResult carriesTone(const std::vector<int16_t>& samples, int32_t rate, int32_t hz,
                                              double lowestDbfs, double highestDbfs = 0)
{
    if (samples.size() <= size_t(rate))
        return ::testing::AssertionFailure() << "only " << samples.size() << " samples at " << rate << " Hz";
    const int32_t peak = rtp_test::recentPeak(samples.data(), samples.size(), rate);
    const double level = dbfs(rtp_test::recentLevel(samples.data(), samples.size(), rate, hz));
    if (std::abs(peak - hz) > 5 || level < lowestDbfs || level > highestDbfs)
        return ::testing::AssertionFailure() << "the strongest frequency is " << peak << " Hz and the " << hz
                                             << " Hz tone is at " << level << " dBFS";
    return ::testing::AssertionSuccess();
}
} // namespace Audio::test
