#include "Call/Call_DtmfProgram.h"

#include "Call/Call_Base.h"

namespace Call::Group
{
namespace
{
bool isDigit(char c) noexcept
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
}
} // namespace

Base::DtmfProgram::DtmfProgram(Base& group, qor::array_const_ref<char> text, Environment& environment)
    : mGroup(group),
      mEnvironment(environment),
      mText(text),
      mDigitDuration(environment.integer("dtmfDuration", 250)),
      mGap(environment.integer("dtmfGap", 125)),
      mPause(environment.integer("dtmfPause", 1000))
{
}

Base::DtmfProgram::~DtmfProgram() = default;

void Base::DtmfProgram::step()
{
    mStarted = true;
    mWaiting = false;
    if (mText.empty())
        return;
    bool connected = false;
    for (const Call::Base* call : mGroup.members()) {
        const HoldStates hold = call->holdStates();
        if (call->state() == State::Established && hold.local == HoldStates::active &&
            hold.remote == HoldStates::active) {
            connected = true;
            break;
        }
    }
    if (!connected)
        return;
    int32_t wait = mPause;
    const char first = mText[0];
    if (first == 'X') {
        mEnvironment.stopDtmfTone();
        mText.erase(0, 1);
        wait = mGap;
    } else if (isDigit(first)) {
        mEnvironment.sendDtmf(mGroup, first);
        mText[0] = 'X';
        wait = mDigitDuration;
    } else if (first == ';') {
        mText.erase(0, 1);
        mWaiting = !mText.empty();
        return;
    } else {
        mText.erase(0, 1);
    }
    mSender.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &DtmfProgram::step)), wait);
}

void Base::DtmfProgram::resume(bool dropRest)
{
    if (dropRest)
        mText.clear();
    mSender.cancel_all();
    step();
}

qor::array_const_ref<char> Base::DtmfProgram::shownText() const noexcept
{
    const qor::array_const_ref<char> all = mText;
    for (int32_t i = 0; i < all.size(); ++i)
        if (all[i] == ';')
            return qor::array_const_ref<char>(all.data(), i);
    return all;
}
} // namespace Call::Group
