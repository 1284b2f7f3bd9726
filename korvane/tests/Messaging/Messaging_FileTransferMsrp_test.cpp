// MSRP file transfers over an account's SIP agent: incoming offers admitted and rung, ignored, rejected, withdrawn
// or accepted, and outgoing files offered, each state written into the transfer's event.
#include "Registrator_TestSipAgent.h"
#include "Sip_TestCall.h"

#include "EventHistory/EventHistory_Event.h"
#include "FileTransfer/FileTransfer_Repository.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "Softphone/Softphone_PathTemplate.h"
#include "files/qor_filesystem2_path.h"
#include "sip/qor_net_sip_layer_message.h"
#include "siphone/Siphone_BinaryMessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using FileTransfer::State;
using Softphone::EventHistory::Attribute;

// The body of the INVITE that incoming() delivers. Its file-selector announces 4096 octets, the
// number the admission test reads back through getTotalSize(), so the two must change together.
// With a=sendonly the peer is the sending side.
const std::string fileOffer = "v=0\r\no=- 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
                              "m=message 2855 TCP/MSRP *\r\na=accept-types:*/*\r\n"
                              "a=path:msrp://198.51.100.7:2855/peer1;tcp\r\na=file-transfer-id:tr1\r\n"
                              "a=file-selector:name:\"a.bin\" type:application/octet-stream size:4096\r\n"
                              "a=sendonly\r\n";

// The result is held in the event as decimal text, so the tests compare with "4" and not with 4.
// They expect "" while no result has been recorded.
std::string resultOf(const FileTransfer::Base& transfer)
{
    return text(transfer.event()->attributes.text("fileTransferResult"));
}

// Goes through UTF-8 text into the path type that accept() takes. The temporary string lasts until
// the end of the parse statement, so what ref() makes from it can be read during the parse.
qor::filesystem2::path pathOf(const std::filesystem::path& path)
{
    qor::filesystem2::path out;
    out.parse_utf8(test::ref(path.string()));
    return out;
}

// Shared ground for the tests. The peer's requests enter engine.sip as text, engine.run() works
// off what they queued, and the tests then read the transfer's state, its event, the saved history
// and the responses sent. Without a run in between, a test sees only what the call itself did at
// once.
struct MsrpTransfers : ::testing::Test, SipAgentHarness
{
    MsrpTransfers() : agents(engine.context.useCountingAgents())
    {
        agent = make();
        connect();
        // The list gets a plain pointer; the fixture's unique_ptr stays the owner.
        agents.found.push_back(agent.get());
    }
    ~MsrpTransfers() override
    {
        // The transfers go before the agent that made or received them. The last run then works
        // off whatever their end has queued, while the engine in the base class still exists.
        transfers.reset();
        agent.reset();
        engine.run();
    }

    // Bob offers "a.bin"; the repository takes the offer.
    FileTransfer::Msrp* incoming()
    {
        peer.callId = "offer-" + std::to_string(++offers) + "@192.0.2.5";
        EXPECT_TRUE(engine.sip.deliverRequestText(peer.request("INVITE", "", fileOffer, "application/sdp")));
        engine.run();
        // The cast is unchecked and relies on the offer being an MSRP one; a null for a refused
        // offer stays null. The repository keeps the transfer, so the pointer is good only while
        // the repository holds it. The run that follows gives the transfer its first evaluation,
        // which saves the event.
        auto* transfer = static_cast<FileTransfer::Msrp*>(transfers->takeIncoming(engine.context, "a1"));
        engine.run();
        return transfer;
    }
    // A four-byte picture to send.
    std::string photo() const
    {
        const std::string path = (files.root() / "photo.png").string();
        // Binary mode keeps the four bytes as they are: 0x89, P, N, G. The unnamed stream closes
        // at the end of the statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << "\x89PNG";
        return path;
    }
    // The outgoing transfer of the event, held by the repository, its offer under way.
    FileTransfer::Msrp* offered(const FileTransfer::Base::EventPointer& event)
    {
        // release() gives up ownership and the next line passes the same pointer to the
        // repository, which leaves the returned pointer usable by the test without owning
        // anything.
        FileTransfer::Msrp* transfer = agent->createOutgoingFileTransfer(event).release();
        transfers->add(qor::auto_ptr<FileTransfer::Base>(transfer));
        engine.run();
        return transfer;
    }
    // Our final response with the code, as it goes on the wire.
    std::string wire(const char* code) const
    {
        // A null means that no response with this code was sent; "none" then fails a comparison
        // with readable text instead of a crash.
        const qor::xml::tree* sent = lastSent(code);
        if (!sent)
            return "none";
        qor::string out;
        qor::network::sip::layer::message::formatter::write_message(out, *sent, {});
        return text(out);
    }
    std::vector<std::string> warnings(const char* code) const
    {
        const qor::xml::tree* sent = lastSent(code);
        // The list {"none"} stands for no response at all, while an empty list stands for a
        // response without a Warning header. The reject cases depend on that difference.
        return sent ? Sip::Test::warningsOf(*sent) : std::vector<std::string>{"none"};
    }

    CountingAgents& agents;
    std::unique_ptr<ScriptedSipAgent> agent;
    std::unique_ptr<FileTransfer::Repository> transfers = std::make_unique<FileTransfer::Repository>();
    Sip::Test::Peer peer;
    // Counts up before use, so the first offer is number 1.
    int offers = 0;
    // Members are destroyed after the destructor's body, so the repository's transfers are gone
    // before the folder with their files is.
    qor::test::temp_folder files;
};

TEST_F(MsrpTransfers, AnAdmittedOfferIsKeptAndRungARefusedOneRejected)
{
    FileTransfer::Msrp* admitted = incoming();
    ASSERT_NE(admitted, nullptr);
    EXPECT_EQ(transfers->find(*admitted->event()), admitted);
    EXPECT_EQ(admitted->getState(), State::IncomingRinging);
    EXPECT_EQ(sentCount("180"), 1u);
    EXPECT_EQ(admitted->getTotalSize(), 4096);
    EXPECT_EQ(admitted->getTransferredBytes(), 0);
    EXPECT_FALSE(admitted->getTag().empty());
    EXPECT_EQ(text(admitted->event()->accountId), "a1");
    EXPECT_EQ(admitted->event()->direction, Softphone::EventHistory::Direction::incoming);
    EXPECT_NE(admitted->event()->eventId(), 0u) << "saved by its first evaluation";

    // With this setting the next offer is refused: incoming() returns null, the repository stays
    // at one transfer, and the reason goes out in a 486 as the text of a Warning with code 399.
    engine.context.admission = 2;
    engine.context.admissionReason = "not now";
    EXPECT_EQ(incoming(), nullptr);
    EXPECT_EQ(transfers->size(), 1);
    EXPECT_EQ(warnings("486"), std::vector<std::string>{"399 not now"});
    // The count runs over the whole test, so the 1 is still the ringing of the first offer.
    EXPECT_EQ(sentCount("180"), 1u) << "never rung";
}

TEST_F(MsrpTransfers, IgnoringOnlyWhileRingingAndWithoutAResult)
{
    FileTransfer::Msrp* transfer = incoming();
    ASSERT_NE(transfer, nullptr);
    // Ignoring leaves the result empty, because nothing has ended yet. The second call finds
    // IncomingIgnored instead of IncomingRinging and returns false.
    EXPECT_TRUE(transfer->ignore());
    EXPECT_EQ(transfer->getState(), State::IncomingIgnored);
    EXPECT_EQ(resultOf(*transfer), "");
    EXPECT_FALSE(transfer->ignore()) << "no longer ringing";

    FileTransfer::Msrp* accepted = incoming();
    ASSERT_NE(accepted, nullptr);
    // Accepting also takes the transfer out of ringing, so the ignore() below must fail and leave
    // both the state and the empty result untouched.
    ASSERT_TRUE(accepted->accept(pathOf(files.root() / "a.bin")));
    engine.run();
    EXPECT_EQ(accepted->getState(), State::IncomingTrying);
    EXPECT_FALSE(accepted->ignore());
    EXPECT_EQ(accepted->getState(), State::IncomingTrying);
    EXPECT_EQ(resultOf(*accepted), "");
}

TEST_F(MsrpTransfers, RejectingAndTerminatingAnOffer)
{
    struct Case
    {
        const char* name;
        std::function<bool(FileTransfer::Msrp&)> act;
        std::vector<std::string> warnings;
        const char* result;
    };
    // The three endings all send a 486. They differ in the Warning, present only when a reason
    // text is given, and in the result: 4 for a rejection, with or without the user, and 2 for
    // terminate().
    const Case cases[] = {
        {"declined by the user", [](FileTransfer::Msrp& t) { return t.reject(true, ""); }, {}, "4"},
        {"refused with a reason",
         [](FileTransfer::Msrp& t) { return t.reject(false, "disk full"); },
         {"399 disk full"},
         "4"},
        {"terminated while ringing", [](FileTransfer::Msrp& t) { return t.terminate(); }, {}, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileTransfer::Msrp* transfer = incoming();
        ASSERT_NE(transfer, nullptr);
        EXPECT_TRUE(c.act(*transfer));
        engine.run();
        // Looks at the latest 486, which is this case's own because every case sends one.
        EXPECT_EQ(warnings("486"), c.warnings);
        EXPECT_EQ(resultOf(*transfer), c.result);
        // The saved copy is checked apart from the transfer's event, since a result could be set
        // there without reaching the history.
        EXPECT_EQ(
            text(engine.context.history->events[transfer->event()->eventId()].attributes.text("fileTransferResult")),
            c.result)
            << "saved";
    }
}

TEST_F(MsrpTransfers, AReasonWithQuotesAndLineBreaksStaysInsideItsWarning)
{
    FileTransfer::Msrp* transfer = incoming();
    ASSERT_NE(transfer, nullptr);
    // Written out unchanged, the CR LF in this reason would end the Warning line and begin a new
    // header, and the quotes would close the quoted text early.
    EXPECT_TRUE(transfer->reject(false, "say \"no\"\r\nX-Injected: 1"));
    engine.run();
    const std::string sent = wire("486");
    EXPECT_EQ(sent.find("\r\nX-Injected"), std::string::npos) << sent;
    const size_t warning = sent.find("\r\nWarning: 399 ");
    ASSERT_NE(warning, std::string::npos) << sent;
    // Skips the two characters of the CR LF before the header and stops at the next CR LF. With
    // the match at 100 and the next line end at 160, this is substr(102, 58).
    const std::string line = sent.substr(warning + 2, sent.find("\r\n", warning + 2) - warning - 2);
    // Each quote gains a backslash, and CR and LF become one space each, hence the two spaces
    // before X-Injected.
    EXPECT_NE(line.find("\"say \\\"no\\\"  X-Injected: 1\""), std::string::npos) << line;
    EXPECT_EQ(sent.rfind("SIP/2.0 486 Busy Here\r\n", 0), 0u) << sent;
}

TEST_F(MsrpTransfers, TheSenderWithdrawsOrRedirectsTheOffer)
{
    struct Case
    {
        const char* name;
        std::function<void(MsrpTransfers&, FileTransfer::Msrp&)> withdraw;
        State state;
        const char* result;
        // Whether the event is still in the history after the offer has ended.
        bool stored;
    };
    // Makes one action per header text. The inner lambda keeps only the pointer, which is enough
    // because the texts are string literals and outlive the cases.
    const auto cancel = [](const char* headers) {
        return [headers](MsrpTransfers& f, FileTransfer::Msrp&) {
            EXPECT_TRUE(f.engine.sip.deliverRequestText(f.peer.request("CANCEL", headers)));
        };
    };
    // Only cause 200 counts as answered elsewhere, and it is the one case whose event leaves the
    // history. Another cause, or none, makes the offer a missed one with the result of a
    // termination, "2".
    const Case cases[] = {
        {"answered elsewhere", cancel("Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n"),
         State::AnsweredElsewhere, "2048", false},
        {"another cause", cancel("Reason: SIP;cause=487\r\n"), State::IncomingMissed, "2", true},
        {"no reason", cancel(""), State::IncomingMissed, "2", true},
        {"redirected",
         [](MsrpTransfers&, FileTransfer::Msrp& t) {
             Sip::UriParts target;
             target.scheme = qor::string("sip");
             target.userName = qor::string("carol");
             target.domain = qor::string("example.com");
             t.offer().incoming->redirect(target);
         },
         State::IncomingForwarded, "256", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileTransfer::Msrp* transfer = incoming();
        ASSERT_NE(transfer, nullptr);
        // Taken before the withdrawal. A nonzero id shows that the event had been saved, so a
        // count of 0 afterwards means it was removed and not merely left unsaved.
        const uint32_t id = transfer->event()->eventId();
        ASSERT_NE(id, 0u);
        c.withdraw(*this, *transfer);
        engine.run();
        EXPECT_EQ(transfer->getState(), c.state);
        EXPECT_EQ(resultOf(*transfer), c.result);
        EXPECT_EQ(engine.context.history->events.count(id), c.stored ? 1u : 0u);
    }
}

TEST_F(MsrpTransfers, AnAcceptedOfferWritesItsPathEvenWhereNoFileCanBeMade)
{
    FileTransfer::Msrp* transfer = incoming();
    ASSERT_NE(transfer, nullptr);
    // The folder "missing" is not created, so no file can be opened at this path.
    const std::filesystem::path nowhere = files.root() / "missing" / "a.bin";
    ASSERT_TRUE(transfer->accept(pathOf(nowhere)));
    // No run is needed here: accept() itself gives up the offer and opens the session, and that is
    // also why a second accept() returns false.
    EXPECT_FALSE(transfer->hasOffer());
    ASSERT_NE(transfer->session(), nullptr);
    const Softphone::EventHistory::AttributeMap::entry* path =
        transfer->event()->attributes.find_entry(qor::array_const_ref<char>("path"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->value.type, 0x600);
    EXPECT_EQ(text(path->value.value), nowhere.string());
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    EXPECT_EQ(transfer->getTotalSize(), -1) << "the session has no transfer before the first bytes";
    EXPECT_FALSE(transfer->accept(pathOf(nowhere))) << "the offer is gone";
}

TEST_F(MsrpTransfers, AnOutgoingFileIsOfferedWithTheEventsDescription)
{
    const std::string path = (files.root() / "photo.png").string();
    std::ofstream(path, std::ios::binary) << "\x89PNG";
    struct Case
    {
        const char* size;
        int64_t offered;
    };
    // The size text must be a whole non-negative number. "4" and "+4" offer 4, while a missing
    // text, "12a", "" and "-5" offer 0.
    for (const Case& c : {Case{"4", 4}, Case{nullptr, 0}, Case{"12a", 0}, Case{"", 0}, Case{"-5", 0}, Case{"+4", 4}}) {
        SCOPED_TRACE(c.size ? c.size : "none");
        qor::auto_ptr<FileTransfer::Msrp> transfer =
            agent->createOutgoingFileTransfer(outgoingFileEvent("sip:bob@example.com", path, c.size));
        ASSERT_TRUE(transfer);
        ASSERT_NE(transfer->session(), nullptr);
        // The descriptor carries the size from the event, whereas getTotalSize() below reports the
        // real four bytes even where 0 was offered.
        EXPECT_EQ(transfer->session()->descriptor().size, c.offered);
        EXPECT_EQ(text(transfer->session()->descriptor().name), "photo.png");
        EXPECT_EQ(transfer->getTotalSize(), 4) << "the file's size, once the session has its transfer";
        EXPECT_EQ(transfer->getState(), State::Trying);
    }
}

TEST_F(MsrpTransfers, APathTemplateIsResolvedBeforeTheFileIsOpened)
{
    qor::string folder;
    // The test expands the template itself to learn where the file has to lie; the transfer must
    // come to the same folder on its own.
    ASSERT_TRUE(Softphone::expandPathTemplate("%previews%", folder));
    std::filesystem::create_directories(text(folder));
    std::ofstream(text(folder) + "/sent.bin", std::ios::binary) << "data";
    FileTransfer::Base::EventPointer event = outgoingFileEvent("sip:bob@example.com", "", "4");
    // The attribute type marks the value as a template. This replaces the empty path the event was
    // made with, and must happen before the agent creates the transfer.
    event->attributes.set(qor::string("path"), Attribute{Attribute::placeholders, qor::string("%previews%/sent.bin")});
    qor::auto_ptr<FileTransfer::Msrp> transfer = agent->createOutgoingFileTransfer(event);
    ASSERT_TRUE(transfer);
    ASSERT_NE(transfer->session(), nullptr);
    EXPECT_EQ(text(transfer->session()->descriptor().name), "sent.bin");
}

// Ended before the peer answered: an outgoing offer that was never established.
TEST_F(MsrpTransfers, AnOutgoingOfferEndedBeforeItsAnswerRecords32)
{
    const FileTransfer::Base::EventPointer event = outgoingFileEvent("sip:bob@example.com", photo(), "4");
    FileTransfer::Msrp* transfer = offered(event);
    EXPECT_EQ(transfer->getState(), State::Trying);
    EXPECT_EQ(resultOf(*transfer), "");
    // Everything checked below happens inside terminate(), without a run: the session is dropped,
    // the state changes, and "32" is written and saved.
    EXPECT_TRUE(transfer->terminate());
    EXPECT_EQ(transfer->session(), nullptr);
    EXPECT_EQ(transfer->getState(), State::Terminated);
    EXPECT_EQ(resultOf(*transfer), "32");
    EXPECT_EQ(text(engine.context.history->events[event->eventId()].attributes.text("fileTransferResult")), "32");
}

// The state a transfer shows is one whose result its event holds already: between the session's end and the
// evaluation that writes the result, the transfer still shows the state before.
TEST_F(MsrpTransfers, TheEndIsShownOnlyWithItsResult)
{
    const FileTransfer::Base::EventPointer event = outgoingFileEvent("sip:bob@example.com", photo(), "4");
    FileTransfer::Msrp* transfer = offered(event);
    ASSERT_EQ(transfer->getState(), State::Trying);
    // The session ends by itself, as when the peer refuses; its report to the transfer is still to come.
    transfer->session()->cancel();
    // Takes one queued step at a time, so that a moment with the new state but no result could not
    // slip by unseen, as it would in a full run. The limit of 1000 keeps the loop finite if work
    // keeps coming.
    for (int32_t steps = 0; steps < 1000; ++steps) {
        if (transfer->getState() == State::Terminated) {
            ASSERT_EQ(resultOf(*transfer), "32") << "after step " << steps;
        }
        if (!engine.sip.runOne())
            break;
    }
    engine.run();
    EXPECT_EQ(transfer->getState(), State::Terminated);
    EXPECT_EQ(resultOf(*transfer), "32");
}

// A transfer that cannot start says so in its event at once, and the event is stored.
TEST_F(MsrpTransfers, AnOutgoingTransferThatCannotStartRecordsItsFailure)
{
    const std::string readable = (files.root() / "photo.png").string();
    std::ofstream(readable, std::ios::binary) << "\x89PNG";
    const std::string missing = (files.root() / "gone.png").string();
    struct Case
    {
        const char* name;
        const char* remote;
        bool userAgent;
        // A reference to one of the two strings above, which outlive the cases.
        const std::string& path;
    };
    const Case cases[] = {
        {"no target", "", true, readable},
        {"no user agent", "sip:bob@example.com", false, readable},
        {"a file that cannot be read", "sip:bob@example.com", true, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileTransfer::Base::EventPointer event = outgoingFileEvent(c.remote, c.path, "4");
        // Built directly and not through the agent, so that start() can be given a missing user
        // agent.
        FileTransfer::Msrp transfer(event, engine.context.getEventHistoryStorage());
        EXPECT_FALSE(transfer.start(FileTransfer::Msrp::TargetToUri(agent.get(), &Agent::targetToUri),
                                    c.userAgent ? agent->findSiphone() : nullptr));
        EXPECT_EQ(transfer.getState(), State::Terminated);
        EXPECT_EQ(resultOf(transfer), "128");
        // Checked before any run: start() itself has already saved the event.
        ASSERT_NE(event->eventId(), 0u);
        EXPECT_EQ(text(engine.context.history->events[event->eventId()].attributes.text("fileTransferResult")), "128");
        engine.run();
        EXPECT_EQ(resultOf(transfer), "128") << "the first evaluation writes nothing more";
    }
    // Through the agent the same failure still yields a transfer and not a null, and its event
    // tells what happened.
    qor::auto_ptr<FileTransfer::Msrp> viaAgent =
        agent->createOutgoingFileTransfer(outgoingFileEvent("", readable, "4"));
    ASSERT_TRUE(viaAgent);
    EXPECT_EQ(resultOf(*viaAgent), "128");
}
} // namespace
