// A video controller for the tests: a scripted capture back end that journals what reaches it.
#pragma once

#include "Bridge/Rtp_Bridge_SubControllers.h"
#include "Call_TestCalls.h"

#include <string>
#include <vector>

namespace Bridge::test
{
// The video controller and its capture back end in one: the devices, the current one, the running flag and the
// switch's answer are the test's; the back end journals each query ("devices", "current") and each switch
// ("switch ID"), and `report` is the platform's report of a state change. Made by the test's sub-controller factory
// and owned by the controller; main thread.
class ScriptedVideo final : public Rtp::Bridge::VideoControl, public Rtp::Bridge::VideoCapture
{
public:
    Rtp::Bridge::VideoCapture& capture() override { return *this; }
    void setWantedDevice(qor::array_const_ref<char> id) override { wanted = Call::test::text(id); }

    qor::array<Rtp::Bridge::VideoCaptureDevice> devices() override
    {
        journal.push_back("devices");
        return cameras;
    }
    Rtp::Bridge::VideoCaptureDevice currentDevice() override
    {
        journal.push_back("current");
        return current;
    }
    bool isRunning() const override { return running; }
    bool switchTo(qor::array_const_ref<char> id) override
    {
        journal.push_back("switch " + Call::test::text(id));
        return switches;
    }

    void report(bool first, bool second) const { reportStateChanged(first, second); }

    qor::array<Rtp::Bridge::VideoCaptureDevice> cameras;
    Rtp::Bridge::VideoCaptureDevice current;
    bool running = false;
    bool switches = true;
    std::string wanted;
    std::vector<std::string> journal;
};
} // namespace Bridge::test
