#include "Call/Call_GroupBase.h"

#include "Call/Call_Base.h"
#include "Call/Call_DtmfProgram.h"

#include <algorithm>
#include <functional>

namespace Call::Group
{
Base::Base() = default;

Base::~Base() = default;

bool Base::addCall(Call::Base& call)
{
    const auto at = std::lower_bound(mMembers.begin(), mMembers.end(), &call, std::less<>());
    if (at != mMembers.end() && *at == &call)
        return false;
    if (!acceptCall(call, int32_t(at - mMembers.begin())))
        return false;
    mMembers.insert(at, &call);
    return true;
}

void Base::removeCall(Call::Base& call)
{
    const auto at = std::lower_bound(mMembers.begin(), mMembers.end(), &call, std::less<>());
    if (at == mMembers.end() || *at != &call)
        return;
    mMembers.erase(at);
    onCallRemoved(call);
}

bool Base::contains(const Call::Base& call) const noexcept
{
    return std::binary_search(mMembers.begin(), mMembers.end(), &call, std::less<>());
}

int32_t Base::liveCallCount() const
{
    return int32_t(std::count_if(mMembers.begin(), mMembers.end(),
                                 [](const Call::Base* call) { return !State::isTerminal(call->state()); }));
}

void Base::setDtmfDigit(char digit)
{
    mDtmfDigit.fill_assign(digit, 1);
    for (Call::Base* call : std::vector<Call::Base*>(mMembers))
        if (const State::Type state = call->state(); state == State::Established || state == State::Ringing)
            call->notifyStateChanged(QOR_LOCATION);
}

void Base::clearDtmfDigit()
{
    mDtmfDigit.clear();
    for (Call::Base* call : std::vector<Call::Base*>(mMembers))
        call->notifyStateChanged(QOR_LOCATION);
}

void Base::setDtmfProgram(qor::array_const_ref<char> text, Environment& environment)
{
    mDtmfProgram = qor::auto_ptr<DtmfProgram>(new DtmfProgram(*this, text, environment));
}
} // namespace Call::Group
