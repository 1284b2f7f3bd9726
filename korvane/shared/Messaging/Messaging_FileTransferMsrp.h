// An MSRP file transfer of an account: an offer that waits for the user, or a file of ours offered to a party, whose
// state follows its SIP offer and MSRP session and is written into its history event.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "siphone/Siphone_BinaryMessage.h"

namespace Softphone::EventHistory
{
class Storage;
}
namespace Siphone
{
template <typename Protocol>
class UserAgent;
}
namespace Sip
{
struct UriParts;
}
namespace qor
{
class dialable_address;
}

namespace FileTransfer
{
// An MSRP file transfer of an account: an offer that waits for the user, or a file of ours offered to a party.
// Every change of its SIP offer or MSRP session is evaluated into a state, written into the event, saved and
// posted to the repository's observers. Runs on the engine's loop thread; the account's agent makes it, and the
// file-transfer repository owns it once added.
class Msrp : public Base
{
public:
    // What turns a dialable address into the SIP address the account would call; null when it cannot.
    using TargetToUri = qor::callback<qor::auto_ptr<::Sip::UriParts>(const qor::dialable_address&)>;

    // The kind name every MSRP transfer carries: one constant text.
    static const qor::array_const_ref<char> kindName;
    qor::array_const_ref<char> kind() const noexcept { return kindName; }

    // Incoming: the event is the incoming file-transfer event of the offer's account. Starts in IncomingRinging.
    Msrp(qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer, EventPointer event,
         Softphone::EventHistory::Storage* storage);
    // Outgoing: Terminated until it is started.
    Msrp(EventPointer event, Softphone::EventHistory::Storage* storage);
    ~Msrp() override;

    // Outgoing: offers the file that the event describes ("path", "contentType", "contentDisposition",
    // "description", "size") to its first remote user's address as `targetToUri` makes it. False when no session
    // was made (no target, no user agent, or the user agent refused); the event then records the failure (128).
    bool start(const TargetToUri& targetToUri, Siphone::UserAgent<Siphone::Sip>* userAgent);

    const qor::string& getTag() const noexcept override { return mTag; }
    // The state last evaluated, whose result the event holds already; it follows the session and the offer once
    // their change was heard.
    State getState() const override;
    // Incoming, while the offer waits: a file that cannot be created leaves the session without storage, which
    // then fails.
    bool accept(const qor::filesystem2::path& path) override;
    bool ignore() override;
    // Incoming, while the offer waits: 486 "Busy Here", with a 399 warning of the reason unless it is empty.
    bool reject(bool byUser, qor::array_const_ref<char> reason) override;
    // Incoming, while the offer waits: 180 "Ringing".
    bool ring() override;
    int64_t getTransferredBytes() const override;
    int64_t getTotalSize() const override;
    // Ends the session, or refuses a waiting offer (486 without warning), and records the end in the event.
    bool terminate() override;

    // Incoming only, while the offer waits.
    Siphone::IncomingBinaryMessageOffer& offer() const noexcept { return *mOffer; }
    bool hasOffer() const noexcept { return bool(mOffer); }
    // Null before the session is made, and after the transfer was terminated.
    Siphone::BinaryMessage<Siphone::Sip>* session() const noexcept { return mSession.get(); }

private:
    // What the session and the offer make of the transfer now.
    State evaluateState() const;
    // The session ended without an error: a receiver holding the whole file, a sender whose transfer did not fail.
    bool endedWhole() const;
    // The state evaluated again: written into the event, saved, posted to the repository, hooks installed again.
    void stateChanged();
    void installStateHooks();
    void progressed();
    void postFirstEvaluation();

    bool mRejected = false;
    qor::auto_ptr<Siphone::BinaryMessage<Siphone::Sip>> mSession;
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> mOffer;
    bool mIncoming = false;
    bool mIgnored = false;
    qor::string mTag;
    State mState = State::Unknown;
};
} // namespace FileTransfer
