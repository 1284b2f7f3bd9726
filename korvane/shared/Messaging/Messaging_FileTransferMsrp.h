// An MSRP file transfer offered to an account: the waiting offer, its history event and the storage that keeps it.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "core/qor_auto_ptr.h"
#include "siphone/Siphone_BinaryMessage.h"

namespace Softphone::EventHistory
{
class Storage;
}

namespace FileTransfer
{
class Msrp : public Base
{
public:
    using EventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::FileTransferEvent>;

    // The event is the incoming file-transfer event of the offer's account.
    Msrp(qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer, EventPointer event,
         Softphone::EventHistory::Storage* storage);
    ~Msrp() override;

    Siphone::IncomingBinaryMessageOffer& offer() const noexcept { return *mOffer; }
    const EventPointer& event() const noexcept { return mEvent; }
    Softphone::EventHistory::Storage* storage() const noexcept { return mStorage; }

private:
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> mOffer;
    EventPointer mEvent;
    Softphone::EventHistory::Storage* mStorage;
};
} // namespace FileTransfer
