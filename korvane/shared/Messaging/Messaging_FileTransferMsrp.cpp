#include "Messaging/Messaging_FileTransferMsrp.h"

#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "files/qor_filesystem2_path.h"
#include "msrp/Msrp_BinaryMessage.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_IncomingCall.h"
#include "sipua/Sip_Settings.h"
#include "text/qor_dialable_address.h"

#include <limits>
#include <utility>

namespace FileTransfer
{
namespace
{
using view = qor::array_const_ref<char>;
using Session = Siphone::BinaryMessage<Siphone::Sip>;
using Invite = ::Sip::IncomingCall;

// The plain file path of an accepted file.
constexpr int32_t filePathType = 0x600;
// What a failed outgoing offer, or a failed established transfer, records.
constexpr int32_t failedResult = 128;

view attributeText(const Softphone::EventHistory::Event& event, view key)
{
    const auto* found = event.attributes.find_entry(key);
    return found ? view(found->value.value) : view();
}

// "size" as a whole decimal; 0 when absent or anything else, a negative size among them, which no file has.
int64_t offeredSize(const Softphone::EventHistory::Event& event)
{
    int64_t size = 0;
    view rest;
    if (!qor::parse_signed_decimal(size, 0, std::numeric_limits<int64_t>::max(), attributeText(event, "size"), &rest) ||
        !rest.empty())
        return 0;
    return size;
}
} // namespace

Msrp::Msrp(qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer, EventPointer event,
           Softphone::EventHistory::Storage* storage)
    : Base(qor::string(), std::move(event), storage), mOffer(std::move(offer)), mIncoming(true)
{
    mState = evaluateState();
    if (mOffer)
        mTag = mOffer->agent->origin();
    installStateHooks();
    postFirstEvaluation();
}

Msrp::Msrp(EventPointer event, Softphone::EventHistory::Storage* storage)
    : Base(qor::string(), std::move(event), storage)
{
    mState = evaluateState();
    postFirstEvaluation();
}

Msrp::~Msrp() = default;

void Msrp::postFirstEvaluation()
{
    // Owned by the transfer: its destruction cancels it.
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Msrp::stateChanged)), 0,
                            qor::message::dispatcher::immediate, static_cast<const Base*>(this), nullptr);
}

State Msrp::getState() const
{
    return mState;
}

bool Msrp::endedWhole() const
{
    const ::Msrp::BinaryMessage::Transfer* transfer = mSession ? mSession->transfer() : nullptr;
    if (!transfer || mSession->result() != Session::Result::Done)
        return false;
    if (mIncoming)
        return getTransferredBytes() >= getTotalSize();
    // A sender's session ends done once the receiver reported the last chunk (a peer hanging up before that fails
    // the transfer); a failed transfer failed.
    return transfer->shared().state != ::Msrp::BinaryMessage::State::Failed;
}

State Msrp::evaluateState() const
{
    if (mOffer && mOffer->incoming) {
        const Invite& invite = *mOffer->incoming;
        switch (invite.state()) {
        case Invite::State::Undecided:
            return mIgnored ? State::IncomingIgnored : State::IncomingRinging;
        case Invite::State::Rejected:
            return State::IncomingRejected;
        case Invite::State::Cancelled:
            return ::Sip::Reason::isCallCompletedElsewhere(invite.reason()) ? State::AnsweredElsewhere
                                                                            : State::IncomingMissed;
        case Invite::State::Redirected:
            return State::IncomingForwarded;
        default:
            break;
        }
    }
    if (!mSession)
        return State::Terminated;
    if (mSession->cancelRequested() && mSession->state() != Session::State::Finished)
        return State::Aborting;
    switch (mSession->state()) {
    case Session::State::Starting:
        return mIncoming ? State::IncomingTrying : State::Trying;
    case Session::State::Ringing:
        return State::Ringing;
    case Session::State::Connected:
        return State::Established;
    case Session::State::Finished:
        return State::Terminated;
    default:
        return State::Unknown;
    }
}

void Msrp::stateChanged()
{
    const State next = evaluateState();
    // A session may connect and end before this looks again (the first chunk may fail where the connection is
    // made): the transfer was established all the same, and its end is that of an established one.
    const bool offered = mState == State::Trying || mState == State::Ringing || mState == State::IncomingTrying;
    if (next == State::Terminated && offered && mSession && mSession->hasConnected()) {
        updateFileTransferEventForStateTransition(mState, State::Established, mRejected);
        mState = State::Established;
    }
    updateFileTransferEventForStateTransition(mState, next, mRejected);
    // An established transfer ended normally only when its session moved the whole file; one whose session failed,
    // or ended before the last byte, failed.
    if (mState == State::Established && next == State::Terminated && mSession && !endedWhole() && event())
        event()->setFileTransferResult(failedResult);
    // Published only now, with its result written: an observer that sees the state finds its result.
    mState = next;
    saveEvent();
    postStateNotification();
    installStateHooks();
}

void Msrp::installStateHooks()
{
    if (mSession)
        mSession->setStateCallback(qor::callback<void()>(this, &Msrp::stateChanged));
    if (mOffer && mOffer->incoming) {
        mOffer->incoming->cancelNotifications();
        mOffer->incoming->notifyStateChanged(qor::callback<void()>(this, &Msrp::stateChanged));
    }
}

void Msrp::progressed()
{
    postProgressNotification();
    if (mSession)
        mSession->setTransferCallback(qor::callback<void()>(this, &Msrp::progressed));
}

bool Msrp::start(const TargetToUri& targetToUri, Siphone::UserAgent<Siphone::Sip>* userAgent)
{
    if (mIncoming || !event())
        return false;
    const Softphone::EventHistory::FileTransferEvent& described = *event();
    const qor::dialable_address address = qor::dialable_address::parse(described.firstTransportUri());
    qor::auto_ptr<::Sip::UriParts> target;
    if (userAgent && targetToUri && address.kind() != qor::dialable_address::empty)
        target = targetToUri(address);
    if (target) {
        ::Msrp::BinaryMessage::FileDescription description;
        description.direction = ::Msrp::BinaryMessage::FileDescription::sending;
        description.contentType.parse(attributeText(described, "contentType"));
        description.contentDisposition.parse(attributeText(described, "contentDisposition"));
        description.size = offeredSize(described);
        const auto* pathValue = described.attributes.find_entry(view("path"));
        const qor::filesystem2::path path =
            pathValue ? Softphone::EventHistory::Event::Attachment::pathFromValue(pathValue->value)
                      : qor::filesystem2::path();
        description.name = qor::string(attributeText(described, "description"));
        if (description.name.empty() && !path.components.empty()) {
            qor::string last;
            path.format_utf8(last, int32_t(path.components.size()));
            int32_t slash = last.size();
            while (slash > 0 && last[slash - 1] != '/')
                --slash;
            description.name = qor::string(view(last).slice(slash));
        }
        qor::auto_ptr<::Msrp::BinaryMessage::Storage> content;
        if (!path.components.empty())
            content = qor::auto_ptr<::Msrp::BinaryMessage::Storage>(
                ::Msrp::BinaryMessage::FileStorage::openForReading(path).release());
        // Without its file the session would connect and then wait for bytes that never come.
        if (content)
            mSession = userAgent->sendBinaryMessage(std::move(*target), std::move(description), std::move(content));
        else
            mSession.reset();
    } else {
        mSession.reset();
    }
    if (mSession) {
        mState = evaluateState();
        return true;
    }
    // No session will ever move this transfer: its event says at once that the offer failed.
    event()->setFileTransferResult(failedResult);
    saveEvent();
    return false;
}

bool Msrp::accept(const qor::filesystem2::path& path)
{
    if (!mOffer || !event())
        return false;
    qor::auto_ptr<::Msrp::BinaryMessage::Storage> content(
        ::Msrp::BinaryMessage::FileStorage::createForWriting(path).release());
    qor::string text;
    path.format_utf8(text, int32_t(path.components.size()));
    event()->attributes.set(qor::string("path"), Softphone::EventHistory::Attribute{filePathType, std::move(text)});
    event()->markModified();
    mSession = qor::auto_ptr<Session>(new Session(*mOffer, std::move(content)));
    mOffer.reset();
    // No result comes with the step from the offer to the session.
    mState = evaluateState();
    installStateHooks();
    mSession->setTransferCallback(qor::callback<void()>(this, &Msrp::progressed));
    return true;
}

bool Msrp::ignore()
{
    if (evaluateState() != State::IncomingRinging)
        return false;
    mIgnored = true;
    stateChanged();
    return true;
}

bool Msrp::reject(bool byUser, qor::array_const_ref<char> reason)
{
    if (!mOffer || !mOffer->incoming)
        return false;
    mOffer->incoming->rejectBusy(::Sip::Warning(reason), {});
    mRejected = byUser;
    return true;
}

bool Msrp::ring()
{
    if (!mOffer || !mOffer->incoming)
        return false;
    mOffer->incoming->ringing();
    return true;
}

int64_t Msrp::getTransferredBytes() const
{
    const ::Msrp::BinaryMessage::Transfer* transfer = mSession ? mSession->transfer() : nullptr;
    return transfer ? transfer->transferredBytes() : 0;
}

int64_t Msrp::getTotalSize() const
{
    if (mSession)
        return mSession->transferSize();
    return mOffer ? mOffer->descriptor.size : 0;
}

bool Msrp::terminate()
{
    if (mSession)
        mSession->cancel();
    if (mOffer)
        mOffer->refuse();
    mSession.reset();
    mOffer.reset();
    // Neither session nor offer is left to report the end: it is recorded here.
    stateChanged();
    return true;
}
} // namespace FileTransfer
