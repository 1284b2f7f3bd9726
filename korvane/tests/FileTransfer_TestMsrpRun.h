// One file from one of our phones to another as MSRP file transfers read from and written to disk: the sender's
// event names the file, the receiver accepts the offer into the target; for the peer tests and the benchmark.
#pragma once

#include "EventHistory_TestStorage.h"
#include "Siphone_TestFilePhone.h"

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "files/qor_filesystem2_path.h"
#include "siphone/Siphone_BinaryMessage.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace FileTransfer::test
{
// What the two transfers came to; the results are their events' "fileTransferResult".
struct MsrpRun
{
    bool started = false;
    bool offered = false;
    bool accepted = false;
    bool ended = false;
    int64_t offeredSize = -1;
    int64_t receivedBytes = 0;
    State sentState = State::Unknown;
    State receivedState = State::Unknown;
    std::string sentResult;
    std::string receivedResult;
};

inline std::string resultOf(const Base& transfer)
{
    const qor::array_const_ref<char> value = transfer.event()->attributes.text("fileTransferResult");
    return std::string(value.begin(), value.end());
}

// The file of `size` bytes goes from one phone to alice at the other's port; ended once both transfers show
// "Terminated", whose results their events then hold, or after 20 s.
inline MsrpRun sendOverMsrp(siphone_test::FilePhone& from, siphone_test::FilePhone& to, uint16_t toPort,
                            const std::filesystem::path& source, int64_t size, const std::filesystem::path& target,
                            Softphone::EventHistory::Storage& storage)
{
    using Softphone::EventHistory::Attribute;
    using Softphone::EventHistory::EventType;
    MsrpRun run;
    Base::EventPointer outgoing(Softphone::EventHistory::Event::create(
        EventType::fileTransfer, Softphone::EventHistory::test::userAt(qor::string("sip:alice@127.0.0.1"))));
    outgoing->attributes.set(qor::string("path"), Attribute{0, qor::string(source.string().c_str())});
    outgoing->attributes.set(qor::string("contentType"), Attribute{0, qor::string("application/octet-stream")});
    outgoing->attributes.set(qor::string("size"), Attribute{0, qor::string(std::to_string(size).c_str())});
    Msrp sending(outgoing, &storage);
    const Msrp::TargetToUri toPeer([toPort](const qor::dialable_address&) {
        qor::auto_ptr<Sip::UriParts> uri(new Sip::UriParts);
        uri->scheme = "sip";
        uri->userName = "alice";
        uri->domain = "127.0.0.1";
        uri->domainPort = qor::string(std::to_string(toPort).c_str());
        return uri;
    });
    run.started = sending.start(toPeer, &from.ua);
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer;
    run.offered =
        run.started && siphone_test::runUntil([&] { return bool(offer = to.ua.takeIncomingBinaryMessage()); });
    if (!run.offered)
        return run;
    Base::EventPointer incoming(Softphone::EventHistory::Event::create(EventType::fileTransfer));
    Msrp receiving(std::move(offer), incoming, &storage);
    run.offeredSize = receiving.getTotalSize();
    qor::filesystem2::path into;
    into.parse_utf8(qor::array_const_ref<char>(target.string().c_str()));
    run.accepted = receiving.accept(into);
    // The ends as the hooks saw them, each written into its event.
    run.ended = run.accepted && siphone_test::runUntil([&] {
                    return sending.getState() == State::Terminated && receiving.getState() == State::Terminated;
                });
    run.sentState = sending.getState();
    run.receivedState = receiving.getState();
    run.sentResult = resultOf(sending);
    run.receivedResult = resultOf(receiving);
    run.receivedBytes = receiving.getTransferredBytes();
    return run;
}
} // namespace FileTransfer::test
