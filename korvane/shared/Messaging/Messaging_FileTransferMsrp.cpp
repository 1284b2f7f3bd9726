#include "Messaging/Messaging_FileTransferMsrp.h"

#include <utility>

namespace FileTransfer
{
Msrp::Msrp(qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer, EventPointer event,
           Softphone::EventHistory::Storage* storage)
    : mOffer(std::move(offer)), mEvent(std::move(event)), mStorage(storage)
{
}

Msrp::~Msrp() = default;
} // namespace FileTransfer
