/*
 * Transfers and forwards SIP calls, and takes up transfers that the peer offers. An outgoing
 * transfer hands the protocol call a completion callback, and transferCompleted then records the
 * target, tells the listeners and may hang up. Forwarding redirects a call that still waits for
 * our answer; on a placeholder the target is only stored. Targets given as call events become
 * addresses through the environment.
 */
#include "Call/Call_Sip.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Logging/Logging_Facility.h"
#include "core/qor_time.h"
#include "siphone/Siphone_Call_Sip.h"

#include <utility>

namespace Call
{
namespace
{
// "user@host" of the address.
qor::string userAtHost(const ::Sip::UriParts& address)
{
    // User "100" at domain "pbx" gives "100@pbx"; scheme and port are left out.
    qor::string out(address.userName);
    out.append("@").append(address.domain);
    return out;
}

qor::callback<void(bool)> completionOf(Sip& call)
{
    return qor::callback<void(bool)>(&call, &Sip::transferCompleted);
}
} // namespace

qor::auto_ptr<::Sip::UriParts> Sip::targetAddressFor(const Softphone::EventHistory::CallEvent& event) const
{
    Environment* engine = environment();
    return engine ? engine->targetAddress(agentId(), event) : qor::auto_ptr<::Sip::UriParts>();
}

bool Sip::transferTo(const CallEventPointer& target)
{
    const ::Sip::Call* dialog = mCall ? mCall->sipCall() : nullptr;
    if (!dialog || !dialog->canTransferTo() || !target)
        return false;
    if (const CallEventPointer& own = event())
        own->setCallDurationUntil(qor::time::absolute_time::now());
    qor::auto_ptr<::Sip::UriParts> address = targetAddressFor(*target);
    if (!address)
        return false;
    // Stored before the request goes out, because transferCompleted writes this address into the
    // event.
    mTransferTarget = *address;
    mCall->transferTo(*address, completionOf(*this));
    return true;
}

// Joins the peers of two established calls. Both need a protocol call, as the transfer names the
// other call itself and not an address.
bool Sip::transferAttended(Base& other)
{
    Sip* peer = other.asSip();
    if (state() != State::Established || other.state() != State::Established || !peer || !mCall ||
        !peer->protocolCall())
        return false;
    // The address serves only the record made on completion, so the transfer goes ahead when none
    // is found.
    if (const CallEventPointer& targetEvent = other.event())
        if (qor::auto_ptr<::Sip::UriParts> address = targetAddressFor(*targetEvent))
            mTransferTarget = *address;
    mCall->transferTo(*peer->protocolCall(), completionOf(*this));
    return true;
}

void Sip::transferCompleted(bool success)
{
    const CallEventPointer& own = event();
    if (success && own) {
        own->attributes.setText("xfr", userAtHost(mTransferTarget));
        own->markModified();
        processCallResult(2048, {});
    }
    // A failed transfer leaves the call in place, so it is taken off hold for the talk to go on.
    if (!success)
        unhold();
    // Reported before the hangup below, so that listeners learn the result before the call ends.
    notifyTransferResult(success);
    if (!success)
        return;
    const Registrator::Account* account = environment() ? environment()->account(accountId()) : nullptr;
    // A missing account counts as one that hangs up; only an account with the setting off keeps
    // the call after a successful transfer.
    if (!account || account->autoHangupOnSuccessfulTransfer)
        hangup("Transfer successful");
}

void Sip::notifyTransferOffered()
{
    // Set before the notices below, so that whoever they reach already finds the offer in place.
    mHasTransferOffer = true;
    if (mCall)
        if (qor::auto_ptr<::Sip::UriParts> target = mCall->transferTarget(); target && !target->userName.empty()) {
            // acceptTransferOffer gives this event to the call it makes, which is why the
            // direction is outgoing.
            mTransferOfferEvent = Softphone::EventHistory::CallEvent::create(
                accountId(), Softphone::EventHistory::StreamParty::fromSipAddress(*target, {}));
            mTransferOfferEvent->direction = Softphone::EventHistory::Direction::outgoing;
            mTransferOfferEvent->markModified();
        }
    notifyStateChanged(QOR_LOCATION);
    Base::notifyTransferOffered();
    // Registered again after each offer, so that a further one also arrives here.
    if (mCall)
        mCall->setTransferOfferedCallback(qor::callback<void()>([this] { notifyTransferOffered(); }));
}

qor::auto_ptr<Base> Sip::acceptTransferOffer(int32_t holdState, const DesiredMedia& media)
{
    mHasTransferOffer = false;
    markLocallyEnded(false);
    if (!mCall)
        return {};
    // Any hold state other than active starts the new call held.
    qor::auto_ptr<::Siphone::Call<::Siphone::Sip>> call = mCall->acceptTransferOffer(
        holdState == HoldStates::active ? Rtp::HoldState::Active : Rtp::HoldState::Held, media.mask());
    if (!call)
        return {};
    qor::auto_ptr<Sip> made(new Sip(std::move(call), mTransferOfferEvent, storage(), false));
    // Replaces the video attributes taken from the protocol call with the media asked for.
    made->setMediaAttributes(media);
    // Ownership passes to the caller as a Base; this call keeps its own protocol call and is not
    // ended here.
    return qor::auto_ptr<Base>(made.release());
}

void Sip::clearTransferOffer()
{
    mHasTransferOffer = false;
    if (mCall)
        mCall->rejectTransferOffer();
}

bool Sip::forwardIncomingTo(const ForwardTarget& target)
{
    if (isPlaceholder()) {
        // True here means stored, not sent; a second request replaces the first.
        mPendingForward = target;
        return true;
    }
    return forward(target);
}

bool Sip::forwardIncoming(const CallEventPointer& target)
{
    qor::auto_ptr<::Sip::UriParts> address = target ? targetAddressFor(*target) : qor::auto_ptr<::Sip::UriParts>();
    return address && forwardIncomingTo(forwardTargetOf(*address));
}

// Copies the parts one by one into a record that forward() turns back into an address, so a field
// added here needs its counterpart there.
ForwardTarget Sip::forwardTargetOf(const ::Sip::UriParts& address)
{
    ForwardTarget record;
    record.scheme = address.scheme;
    record.displayName = address.userDisplayName;
    record.user = address.userName;
    record.host = address.domain;
    record.port = address.domainPort;
    return record;
}

bool Sip::forward(const ForwardTarget& target)
{
    // Only an incoming call still waiting for our answer can be redirected; an answered or
    // outgoing one gives false.
    if (!protocolCallOffered())
        return false;
    ::Sip::UriParts address;
    address.scheme = target.scheme;
    address.userDisplayName = target.displayName;
    address.userName = target.user;
    address.domain = target.host;
    address.domainPort = target.port;
    mCall->redirect(address);
    if (const CallEventPointer& own = event()) {
        own->attributes.setText("forwardedTo", userAtHost(address));
        own->markModified();
    }
    notifyStateChanged(QOR_LOCATION);
    return true;
}
} // namespace Call
