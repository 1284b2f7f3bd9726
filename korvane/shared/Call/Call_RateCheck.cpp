/*
 * Looks up the rate of a call's number: checkRate creates the account's checker and hands it a
 * callback, and rateArrived later stores the answer and posts the armed message.
 */
#include "Call/Call_RateCheck.h"

#include "EventHistory/EventHistory_Event.h"
#include "text/qor_dialable_address.h"

namespace Call
{
CallWithRateCheck::~CallWithRateCheck() = default;

bool CallWithRateCheck::checkRate(const Registrator::Account& account, const Softphone::EventHistory::CallEvent& event)
{
    // The checker is kept in the member because the request outlives this method; a new lookup
    // replaces the earlier one.
    mPending = Rate::checkerFactories().create(account);
    if (!mPending)
        return false;
    const qor::dialable_address address = qor::dialable_address::parse(event.firstTransportUri());
    Rate::Checker::Callback callback(this, &CallWithRateCheck::rateArrived);
    return mPending->checkRate(address.user_part(), callback);
}

void CallWithRateCheck::rateArrived(const Rate::Record& answer)
{
    // The record is stored before the notification, since the receiver reads it back through
    // record().
    mRecord = answer;
    mResult.notify();
}
} // namespace Call
