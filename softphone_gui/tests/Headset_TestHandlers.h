// Scripted headset handlers for the tests: each records what the manager tells it, in one journal.
#pragma once

#include "Headsets/HeadsetHandler.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace softphone_test
{
// The lines the scripted handlers record, in the order they were told, for any thread. Owned by the test.
class HeadsetJournal
{
public:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLines.push_back(std::move(line));
    }
    // The lines so far, which are forgotten.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return std::exchange(mLines, {});
    }

private:
    std::mutex mLock;
    std::vector<std::string> mLines;
};

inline std::string headsetStateText(Softphone::Headset::CallState state)
{
    return Softphone::Headset::callStateName(state);
}

// A single-call handler of the vendor kind that records "<name> state <state>", "<name> hold <state>",
// "<name> mute <0|1>", "<name> activated" and, from its destructor, "<name> gone". Main thread, but for its reports
// and destructor; the manager owns it.
class ScriptedSingleHandler : public Softphone::Headset::SingleCallHandler
{
public:
    ScriptedSingleHandler(HeadsetJournal& journal, std::string name, int32_t vendorKind = 0)
        : mJournal(journal), mName(std::move(name))
    {
        setVendorKind(vendorKind);
    }
    ~ScriptedSingleHandler() override { mJournal.add(mName + " gone"); }

    qor::string name() const override { return qor::string(qor::array_const_ref<char>(mName.c_str())); }
    void updateMuteState(bool muted) override { mJournal.add(mName + " mute " + std::to_string(muted)); }
    void onApplicationActivated() override { mJournal.add(mName + " activated"); }
    void updateState(Softphone::Headset::CallState state) override
    {
        mJournal.add(mName + " state " + headsetStateText(state));
    }
    void updateStateOnHold(Softphone::Headset::CallState state) override
    {
        mJournal.add(mName + " hold " + headsetStateText(state));
    }

private:
    HeadsetJournal& mJournal;
    std::string mName;
};

// A multi-call handler that records "<name> state <old> <new> #<headset call ID>", "<name> hold <state>
// #<headset call ID>", "<name> mute <0|1>", "<name> activated" and "<name> gone". As the single-call one.
class ScriptedMultiHandler : public Softphone::Headset::MultiCallHandler
{
public:
    ScriptedMultiHandler(HeadsetJournal& journal, std::string name, int32_t vendorKind = 0)
        : mJournal(journal), mName(std::move(name))
    {
        setVendorKind(vendorKind);
    }
    ~ScriptedMultiHandler() override { mJournal.add(mName + " gone"); }

    qor::string name() const override { return qor::string(qor::array_const_ref<char>(mName.c_str())); }
    void updateMuteState(bool muted) override { mJournal.add(mName + " mute " + std::to_string(muted)); }
    void onApplicationActivated() override { mJournal.add(mName + " activated"); }
    void updateState(Softphone::Headset::CallState oldState, Softphone::Headset::CallState newState,
                     const Softphone::Headset::CallPointer& call) override
    {
        mJournal.add(mName + " state " + headsetStateText(oldState) + " " + headsetStateText(newState) + " #" +
                     std::to_string(headsetCallId(call)));
    }
    void updateStateOnHold(Softphone::Headset::CallState state, const Softphone::Headset::CallPointer& call) override
    {
        mJournal.add(mName + " hold " + headsetStateText(state) + " #" + std::to_string(headsetCallId(call)));
    }

private:
    HeadsetJournal& mJournal;
    std::string mName;
};
} // namespace softphone_test
