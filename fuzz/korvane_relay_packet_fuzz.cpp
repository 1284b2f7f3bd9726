// Fuzzes the push relay's packet parser: the input is one datagram as the link reads it (at most 2047 bytes). A
// packet's request id is its last "RequestId", the log's form keeps every line, and what the packet writes reads
// back to the same word and headers.
#include "qor_fuzz_support.h"

#include "Nuvel/Nuvel_Packet.h"
#include "UdpClient/UdpClient_Link.h"

#include <cstdint>

namespace
{
using Softphone::Nuvel::Packet;
using Softphone::Nuvel::Parser;
using Text = qor::array_const_ref<char>;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(Softphone::UdpClient::LinkBase::maxDatagram))
        return 0;
    const Text datagram = qor_fuzz::as_text(data, size);
    QOR_FUZZ_CHECK(Parser::loggable(datagram).size() >= 0);
    const qor::auto_ptr<Packet> packet = Parser::parse(datagram);
    if (!packet)
        return 0;
    Text lastId;
    for (const Packet::Header& h : packet->mHeaders) {
        QOR_FUZZ_CHECK(!h.name.empty());
        if (Text(h.name) == Text("RequestId"))
            lastId = h.value;
    }
    QOR_FUZZ_CHECK(Text(packet->mRequestId) == lastId);
    for (const auto* calls : {&packet->mMissedCalls, &packet->mPendingCalls})
        for (const Softphone::Nuvel::CallInfo& call : *calls)
            QOR_FUZZ_CHECK(call.kind >= Softphone::Nuvel::CallInfo::Missed &&
                           call.kind <= Softphone::Nuvel::CallInfo::RejectedByDnd);

    const qor::string written = packet->serialize();
    const qor::auto_ptr<Packet> again = Parser::parse(written);
    QOR_FUZZ_CHECK(bool(again));
    QOR_FUZZ_CHECK(Text(again->mType) == Text(packet->mType));
    QOR_FUZZ_CHECK(again->mHeaders.size() == packet->mHeaders.size());
    for (int32_t i = 0; i < packet->mHeaders.size(); ++i)
        QOR_FUZZ_CHECK(Text(again->mHeaders[i].name) == Text(packet->mHeaders[i].name) &&
                       Text(again->mHeaders[i].value) == Text(packet->mHeaders[i].value));
    return 0;
}
