// A headless sound server for one test: a system-less daemon on a private socket in a fresh folder with the null
// sinks and remapped sources the test names, the environment that points its clients there, and the client
// programs run against it.
#pragma once

#include "qor_test_child.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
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

    qor::test::temp_folder mFolder{"/tmp"};
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
    std::unique_ptr<qor::test::peer> mPeer;
};
} // namespace Audio::test
