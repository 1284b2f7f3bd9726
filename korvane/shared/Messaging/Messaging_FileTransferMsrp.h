// An MSRP file transfer of an account: an offer that waits for the user, or a file of ours offered to a party,
// with its history event and the storage that keeps it.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "core/qor_auto_ptr.h"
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

namespace FileTransfer
{
// An MSRP file transfer of an account: an offer that waits for the user, or a file of ours offered to a party. Runs on
// the engine's loop thread; the account's agent makes it, and the file-transfer repository owns the incoming ones it
// accepts.
class Msrp : public Base
{
public:
    // The kind name every MSRP transfer carries: one constant text.
    static const qor::array_const_ref<char> kindName;
    qor::array_const_ref<char> kind() const noexcept { return kindName; }

    // Incoming: the event is the incoming file-transfer event of the offer's account.
    Msrp(qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer, EventPointer event,
         Softphone::EventHistory::Storage* storage);
    // Outgoing: nothing goes until it is started.
    Msrp(EventPointer event, Softphone::EventHistory::Storage* storage);
    ~Msrp() override;

    // Outgoing: offers the file that the event describes ("path", "contentType", "contentDisposition",
    // "description", "size") to the target; false when the user agent made no session.
    bool start(const ::Sip::UriParts& target, Siphone::UserAgent<Siphone::Sip>& userAgent);

    // Incoming only, while the offer waits.
    Siphone::IncomingBinaryMessageOffer& offer() const noexcept { return *mOffer; }
    bool hasOffer() const noexcept { return bool(mOffer); }
    // Outgoing, once started; null before.
    Siphone::BinaryMessage<Siphone::Sip>* session() const noexcept { return mSession.get(); }
    const EventPointer& event() const noexcept override { return mEvent; }
    Softphone::EventHistory::Storage* storage() const noexcept { return mStorage; }

private:
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> mOffer;
    qor::auto_ptr<Siphone::BinaryMessage<Siphone::Sip>> mSession;
    EventPointer mEvent;
    Softphone::EventHistory::Storage* mStorage;
};
} // namespace FileTransfer
