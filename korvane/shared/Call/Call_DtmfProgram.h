// A group's DTMF program: digits and pauses dialled into the group's connected call, such as a conference PIN.
#pragma once

#include "Call/Call_GroupBase.h"
#include "core/qor_array_ref.h"
#include "core/qor_message.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Call::Group
{
// "0"-"9", "*" and "#" are digits, ";" stops until continued, "X" marks the digit just sent, anything else pauses.
// Main thread; owned by its group, and destroying it cancels its next step.
class Base::DtmfProgram
{
public:
    DtmfProgram(Base& group, qor::array_const_ref<char> text, Environment& environment);
    DtmfProgram(const DtmfProgram&) = delete;
    DtmfProgram& operator=(const DtmfProgram&) = delete;
    ~DtmfProgram();

    // One step, the next one posted after its time; without a connected member it stays where it is.
    void step();
    // The user's continue: the rest dropped first when asked, then a step.
    void resume(bool dropRest);

    const qor::string& text() const noexcept { return mText; }
    bool started() const noexcept { return mStarted; }
    bool waiting() const noexcept { return mWaiting; }
    // What the user is shown: the text before the next ";".
    qor::array_const_ref<char> shownText() const noexcept;

private:
    Base& mGroup;
    Environment& mEnvironment;
    qor::string mText;
    bool mStarted = false;
    bool mWaiting = false;
    const int32_t mDigitDuration;
    const int32_t mGap;
    const int32_t mPause;
    qor::message::sender mSender;
};
} // namespace Call::Group
