// The part of a protocol call that looks up the rate of its number.
#pragma once

#include "Call/Call_Base.h"
#include "WebService/WebService_RateChecker.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"

namespace Registrator
{
struct Account;
}

namespace Call
{
// Asks the account's rate service for the call's number and keeps the answer. Main thread; a part of its protocol
// call, which it points to; dropping it drops the pending request.
class CallWithRateCheck
{
public:
    explicit CallWithRateCheck(Base& call) noexcept : mCall(call) {}
    CallWithRateCheck(const CallWithRateCheck&) = delete;
    CallWithRateCheck& operator=(const CallWithRateCheck&) = delete;
    virtual ~CallWithRateCheck();

    // Starts the request for the first party of the event; false when the account has no rate service or the
    // request did not start.
    virtual bool checkRate(const Registrator::Account& account, const Softphone::EventHistory::CallEvent& event);
    // Posted once when a rate arrives; the repository arms it.
    void armResult(qor::auto_ptr<qor::message> message) noexcept { mResult.set(std::move(message)); }
    const Rate::Record& record() const noexcept { return mRecord; }
    Base& call() const noexcept { return mCall; }

protected:
    // Takes the parts of the answer, absent ones cleared, then posts the armed result.
    void rateArrived(const Rate::Record& answer);

private:
    Base& mCall;
    qor::message::notifier mResult;
    Rate::Record mRecord;
    qor::auto_ptr<Rate::Checker> mPending;
};
} // namespace Call
