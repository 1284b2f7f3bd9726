// Files over MSRP sessions that an INVITE sets up, on the SIP phone of the recording transport, with MSRP sessions
// that the test plays: the SDP both ways, every result, the send window, cancels and restarts.
#include "Msrp_TestStorage.h"
#include "Siphone_TestPhone.h"

#include "siphone/Siphone_BinaryMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace siphone_test;
using Sip::Test::text_of;
using Message = Siphone::BinaryMessage<Siphone::Sip>;
using Result = Message::Result;
using MsrpState = Msrp::Core::Session::State;
using FileDescription = Msrp::BinaryMessage::FileDescription;

// Copies the text, so the result stays valid after the buffer the view points into has changed or
// gone.
std::string str(qor::array_const_ref<char> text)
{
    // The length comes from the view, so the text needs no terminating zero and may be part of a
    // longer buffer.
    return std::string(text.data(), size_t(text.size()));
}

// What the sessions were asked to do; it outlives them.
struct SessionJournal
{
    // Chunks in the order they were sent. The chunk at index n - 1 is the one whose transaction id
    // is "tx" followed by n.
    std::vector<Msrp::Core::Chunk> sent;
    // Runs parallel to sent: both grow by one entry in each sendChunk, so the same index speaks of
    // the same chunk.
    std::vector<Msrp::Core::ReportMode> successReports;
    // Message ids in the order their messages were aborted; tests compare the whole list, order
    // included.
    std::vector<std::string> aborted;
};

// An MSRP session the test drives; it tells the fixture when it goes.
class PlayedSession final : public Msrp::Core::Session
{
public:
    // The path given as local becomes the session's own path, from which the message under test
    // builds its SDP. Both notifiers share the phone's dispatcher, so a test usually has to run
    // the agent before a change made here takes effect.
    PlayedSession(const qor::shared_ptr<qor::message::dispatcher>& dispatcher, const std::string& local,
                  std::vector<PlayedSession*>& live, SessionJournal& record)
        : journal(record), mLive(live), mState(dispatcher), mIncoming(dispatcher)
    {
        Msrp::Core::Uri uri;
        // A path that does not parse fails the test but does not stop it, so the session still
        // exists with whatever the parse left behind.
        EXPECT_TRUE(uri.parse(qor::array_const_ref<char>(local.c_str())));
        mLocal.push_back(uri);
        // The newest session stands last, which is where Files::session() looks for it.
        mLive.push_back(this);
    }
    // Leaving the list here is what lets a test read live.empty() as proof that the message under
    // test has let go of its session.
    ~PlayedSession() override { std::erase(mLive, this); }

    State state() const noexcept override { return current; }
    qor::array_const_ref<Msrp::Core::Uri> localPath() const noexcept override { return mLocal; }
    const Msrp::Core::Path& remotePath() const noexcept override { return remote; }
    // Connecting and listening only note the path and which of the two was asked for. The state
    // does not move by itself: the test plays the peer's arrival with enter(Established).
    void connect(const Msrp::Core::Path& path) override { remote = path, connected = true; }
    void listen(const Msrp::Core::Path& path) override { remote = path, listening = true; }
    qor::string sendChunk(const Msrp::Core::Chunk& chunk, Msrp::Core::ReportMode successReport) override
    {
        // The chunk is recorded before the id is built, so numbering starts at 1: the first chunk
        // gets "tx1" and the seventeenth "tx17". answer(n) builds the same id, and the two must
        // stay in step.
        journal.sent.push_back(chunk);
        journal.successReports.push_back(successReport);
        return qor::string(("tx" + std::to_string(journal.sent.size())).c_str());
    }
    void abortMessage(qor::array_const_ref<char> messageId) override { journal.aborted.push_back(str(messageId)); }
    // An empty queue gives null, so a caller can take chunks one after another until none is left.
    // takeReport does the same.
    qor::auto_ptr<Msrp::Core::Chunk> takeChunk() override { return chunks.empty() ? nullptr : chunks.take(); }
    qor::auto_ptr<Msrp::Core::Report> takeReport() override { return reports.empty() ? nullptr : reports.take(); }
    qor::message::notifier& stateNotifier() noexcept override { return mState; }
    qor::message::notifier& incomingNotifier() noexcept override { return mIncoming; }

    void enter(State next)
    {
        // The state has to change before the notification, or a listener that reads state() when
        // it is woken could still see the old one.
        current = next;
        mState.notify();
    }
    // The peer's response to our n-th SEND (1-based).
    void answer(size_t n, const char* code = "200")
    {
        // A response is matched by transaction id alone, so no message id or byte range is set. A
        // report made by report() is the reverse: message id and range, but no transaction id.
        // Both travel through the same queue, and the receiving side tells them apart by these
        // fields.
        qor::auto_ptr<Msrp::Core::Report> r(new Msrp::Core::Report);
        r->transactionId = qor::string(("tx" + std::to_string(n)).c_str());
        r->statusNamespace = "000";
        r->statusCode = code;
        reports.push(std::move(r));
        mIncoming.notify();
    }
    // The receiver's REPORT of [offset, offset + length) of a message.
    void report(const std::string& messageId, int64_t offset, int64_t length, const char* code = "200")
    {
        // Offsets here count from 0, while the Byte-Range header of MSRP counts from 1. The second
        // of two 2048-byte chunks is therefore reported with offset 2048 and length 2048.
        qor::auto_ptr<Msrp::Core::Report> r(new Msrp::Core::Report);
        r->messageId = qor::string(messageId.c_str());
        r->statusNamespace = "000";
        r->statusCode = code;
        r->offset = offset;
        r->length = length;
        reports.push(std::move(r));
        mIncoming.notify();
    }
    // Plays one SEND from the peer. total is the size of the whole message, not of this piece: the
    // second half of a 4096-byte file comes with 2048 bytes of data, offset 2048 and total 4096.
    void receive(const std::string& messageId, const std::string& data, int64_t offset, int64_t total, bool last)
    {
        qor::auto_ptr<Msrp::Core::Chunk> c(new Msrp::Core::Chunk);
        c->messageId = qor::string(messageId.c_str());
        c->contentType.type = "application";
        c->contentType.subtype = "octet-stream";
        c->data = qor::array_const_ref<char>(data.data(), int32_t(data.size()));
        c->offset = offset;
        c->total = total;
        // Completeness is told by this flag and not worked out from offset and size, so a test can
        // leave a message open at will.
        c->end = last ? Msrp::Core::Continuation::Complete : Msrp::Core::Continuation::More;
        chunks.push(std::move(c));
        mIncoming.notify();
    }

    State current = State::Initializing;
    Msrp::Core::Path remote;
    bool connected = false;
    bool listening = false;
    // Refers to the fixture's journal, so what was sent can still be checked after the session has
    // been destroyed.
    SessionJournal& journal;
    qor::ring_queue<qor::auto_ptr<Msrp::Core::Chunk>> chunks;
    qor::ring_queue<qor::auto_ptr<Msrp::Core::Report>> reports;

private:
    // The fixture's list, which must outlive the session because the destructor writes to it.
    std::vector<PlayedSession*>& mLive;
    qor::array<Msrp::Core::Uri> mLocal;
    qor::message::notifier mState;
    qor::message::notifier mIncoming;
};

// Checks the form of a random value whose content cannot be known: the exact length, and no
// character outside the alphabet.
bool allOf(const std::string& text, size_t length, const std::string& alphabet)
{
    return text.size() == length && text.find_first_not_of(alphabet) == std::string::npos;
}

// Builds the peer's SDP offer of a 4096-byte file. The defaults give an offer we can serve; each
// argument spoils or extends one aspect of it.
std::string offerFor(const std::string& transferId, const std::string& direction = "sendonly",
                     const std::string& path = "msrp://198.51.100.7:2855/peer1;tcp", const std::string& more = "")
{
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
                      "m=message 2855 TCP/MSRP *\r\na=accept-types:*/*\r\na=path:" +
                      path + "\r\n";
    // An empty id leaves the whole attribute out instead of writing it without a value, which
    // turns the offer into one for an ordinary call.
    if (!transferId.empty())
        sdp += "a=file-transfer-id:" + transferId + "\r\n";
    // The direction ends the message media, so more may begin with an m= line of its own and add a
    // further media section.
    return sdp + "a=file-selector:name:\"a.bin\" type:application/octet-stream size:4096\r\na=" + direction + "\r\n" +
           more;
}

// A phone with a peer, plus the MSRP sessions its messages ask for. Tests declare the Files before
// the messages, so the messages and their sessions are destroyed first, while live and journal
// still exist.
struct Files : Phone
{
    Files() : Phone(settingsWithRelay()) {}
    static Siphone::SipUserAgentSettings settingsWithRelay() { return phoneSettings(); }

    // Makes a new session at each call, so a message that restarts gets a fresh one. The lambda
    // keeps its own copy of the path but points to this fixture, which therefore must outlive the
    // message.
    Message::SessionMaker maker(const std::string& local = "msrp://192.0.2.10:40000/ours1;tcp")
    {
        return Message::SessionMaker([this, local] {
            return qor::auto_ptr<Msrp::Core::Session>(new PlayedSession(agent.dispatcher, local, live, journal));
        });
    }
    // The most recently created session. There must be one: back() on an empty list is undefined,
    // so tests where the session may be gone check live first.
    PlayedSession& session() { return *live.back(); }
    // Starts sending a file of the given size to Bob. On return the MSRP session exists but is not
    // ready, and no INVITE has left yet; the test has to enter Ready and run the agent for that.
    qor::auto_ptr<Message> sending(int bytes = 4096, const std::string& local = "msrp://192.0.2.10:40000/ours1;tcp")
    {
        qor::auto_ptr<Msrp::Test::MemoryStorage> content(new Msrp::Test::MemoryStorage);
        // The stored content and the size announced in the description must agree, so both are
        // taken from bytes.
        content->bytes.assign(size_t(bytes), 'f');
        FileDescription file;
        file.direction = FileDescription::sending;
        file.name = "a.bin";
        file.size = bytes;
        // The message takes over the storage; content is empty after release().
        qor::auto_ptr<Message> m(new Message(ua->record(), bob(), std::move(file),
                                             qor::auto_ptr<Msrp::BinaryMessage::Storage>(content.release()),
                                             maker(local)));
        agent.run();
        return m;
    }
    // Gives an empty string when no INVITE has been sent, so a search in it fails as an ordinary
    // check instead of reading through a null pointer.
    std::string inviteSdp() const
    {
        const qor::xml::tree* invite = agent.lastSent("INVITE");
        return invite ? text_of(invite->children.get("Body").text) : std::string();
    }
    // The peer's 200 with an answer of its path.
    void accept(const std::string& port = "2855", const std::string& media = "message")
    {
        // With the defaults the answer fits our offer. Port "0" turns the file down, and a media
        // other than "message" makes the answer one we cannot use.
        const std::string sdp = "v=0\r\no=- 2 2 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
                                "m=" +
                                media + " " + port +
                                " TCP/MSRP *\r\na=accept-types:*/*\r\na=path:msrp://198.51.100.7:2855/peer1;tcp\r\n"
                                "a=recvonly\r\n";
        answer("INVITE", "200", sdp.c_str());
        deliver(peer.request("ACK"));
    }
    // Our offer's session ready, the peer's answer acknowledged and its path connected.
    void connectOutgoing()
    {
        // The order matters: the INVITE leaves only once the session is ready, so accept() would
        // have nothing to answer before that, and the session can be established only after the
        // answer has brought the peer's path.
        session().enter(MsrpState::Ready);
        agent.run();
        accept();
        session().enter(MsrpState::Established);
        agent.run();
    }
    // An accepted offer's session ready, our 200 acknowledged and the peer connected.
    void connectIncoming()
    {
        // Ready lets our 200 out, and the run has to come before learnOurTag(), since the tag is
        // known only from what we have sent. The peer's ACK then belongs to the dialog that our
        // 200 set up.
        session().enter(MsrpState::Ready);
        agent.run();
        learnOurTag();
        deliver(peer.request("ACK"));
        session().enter(MsrpState::Established);
        agent.run();
    }
    // Bob's BYE in the dialog of our offer.
    void peerHangsUp()
    {
        const qor::xml::tree* invite = agent.lastSent("INVITE");
        // A failed ASSERT leaves only this helper, not the test that called it, but it does keep
        // the lines below from using a null pointer.
        ASSERT_NE(invite, nullptr);
        // We were the caller, so our tag stands in the From header of our INVITE. Without this tag
        // and the Call-ID the BYE would not match the dialog.
        peer.callId = text_of(Sip::Test::headersOf(*invite).children.get("Call-ID").text);
        peer.ourTag =
            Sip::Test::attribute_of(Sip::Test::headersOf(*invite).children.get("From").children.get("Params"), "tag");
        deliver(peer.request("BYE"));
    }
    // Returns null when the phone does not take the SDP for a file offer, so callers check the
    // result before using it.
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offered(const std::string& sdp)
    {
        deliver(peer.request("INVITE", "", sdp));
        return ua->takeIncomingBinaryMessage();
    }

    // Sessions that exist now, oldest first; each adds and removes itself.
    std::vector<PlayedSession*> live;
    SessionJournal journal;
};

TEST(SiphoneBinaryMessage, OurOfferDescribesTheMessageMediaOfOurPath)
{
    for (const bool secure : {false, true}) {
        Files f;
        qor::auto_ptr<Message> m =
            f.sending(4096, secure ? "msrps://192.0.2.10:40001/ours1;tcp" : "msrp://192.0.2.10:40000/ours1;tcp");
        // The session has no usable path before it is ready, so nothing may be offered yet.
        EXPECT_EQ(f.agent.lastSent("INVITE"), nullptr);
        f.session().enter(MsrpState::Ready);
        f.agent.run();
        const std::string sdp = f.inviteSdp();
        qor::sdp::session_description parsed;
        ASSERT_TRUE(qor::sdp::parse(parsed, qor::array_const_ref<char>(sdp.data(), int32_t(sdp.size())))) << sdp;
        EXPECT_EQ(str(parsed.origin.username), "-");
        EXPECT_TRUE(allOf(str(parsed.origin.session_id), 10, "0123456789")) << sdp;
        const int version = std::stoi(str(parsed.origin.session_version));
        EXPECT_GE(version, 1);
        EXPECT_LE(version, 65535);
        EXPECT_EQ(str(parsed.origin.network_type) + " " + str(parsed.origin.address_type) + " " +
                      str(parsed.origin.address),
                  "IN IP4 172.138.170.170");
        EXPECT_TRUE(allOf(str(parsed.session_name), 7, "abcdefghijklmnopqrstuvwxyz")) << sdp;
        EXPECT_NE(sdp.find("t=0 0\r\n"), std::string::npos);
        ASSERT_EQ(parsed.media.size(), 1);
        const qor::sdp::media_description& media = *parsed.media[0];
        EXPECT_EQ(str(media.line.media), "message");
        // Port and protocol follow the path of our session: msrps on 40001 gives TCP/TLS/MSRP,
        // msrp on 40000 gives TCP/MSRP.
        EXPECT_EQ(str(media.line.port), secure ? "40001" : "40000");
        EXPECT_EQ(str(media.line.proto), secure ? "TCP/TLS/MSRP" : "TCP/MSRP");
        ASSERT_EQ(media.line.formats.size(), 1);
        EXPECT_EQ(str(media.line.formats[0]), "*");
        // The connection address is the host of our MSRP path and differs from the address in the
        // origin line checked above.
        EXPECT_NE(sdp.find("c=IN IP4 192.0.2.10"), std::string::npos) << sdp;
        ASSERT_EQ(media.attributes.msrp.accept_types.size(), 1);
        EXPECT_EQ(str(media.attributes.msrp.accept_types[0]), "*/*");
        ASSERT_EQ(media.attributes.msrp.path.size(), 1);
        EXPECT_EQ(str(media.attributes.msrp.path[0]).rfind(secure ? "msrps://" : "msrp://", 0), 0u);
        EXPECT_EQ(media.attributes.direction, qor::sdp::direction_kind::sendonly);
        EXPECT_EQ(str(media.attributes.msrp.file.selector.name), "a.bin");
        EXPECT_TRUE(allOf(str(media.attributes.msrp.file.transfer_id), 16,
                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
            << sdp;
        // Sending the INVITE does not change the state; that takes a response from the peer.
        EXPECT_EQ(m->state(), Message::State::Starting);
    }
}

TEST(SiphoneBinaryMessage, TheDialogAndTheAnswerDecideTheResult)
{
    struct Case
    {
        const char* code;
        std::string port;
        std::string media;
        Result result;
    };
    // Port and media count only for a 200, where they shape the SDP answer. An accepted dialog can
    // thus still end as a refusal (port 0) or as an answer that does not fit our offer (audio).
    const std::vector<Case> cases = {
        // The server's refusal, as for a call: a failure, not a challenge left unmet.
        {"403", "", "", Result::SignallingError},         {"486", "", "", Result::Refused},
        {"500", "", "", Result::SignallingError},         {"200", "0", "message", Result::Refused},
        {"200", "2855", "audio", Result::UnusableAnswer},
    };
    for (const Case& c : cases) {
        Files f;
        qor::auto_ptr<Message> m = f.sending();
        f.session().enter(MsrpState::Ready);
        f.agent.run();
        if (std::string(c.code) == "200")
            f.accept(c.port, c.media);
        else
            f.answer("INVITE", c.code);
        EXPECT_EQ(m->state(), Message::State::Finished) << c.code << c.port << c.media;
        EXPECT_EQ(m->result(), c.result) << c.code << c.port << c.media;
        // The message object still exists here, so it must have dropped its MSRP session on
        // finishing and not only in its destructor.
        EXPECT_TRUE(f.live.empty());
    }
}

TEST(SiphoneBinaryMessage, AnAnsweredOfferConnectsAndSendsSixteenChunksAtATime)
{
    Files f;
    // 40960 bytes make 20 chunks of 2048, four more than may be unanswered at once.
    qor::auto_ptr<Message> m = f.sending(2048 * 20);
    int notified = 0;
    m->setStateCallback(qor::callback<void()>([&] { ++notified; }));
    PlayedSession& s = f.session();
    s.enter(MsrpState::Ready);
    f.agent.run();
    f.answer("INVITE", "180");
    EXPECT_EQ(m->state(), Message::State::Ringing);
    f.accept();
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(str(s.remote.uris[0].sessionId()), "peer1");
    s.enter(MsrpState::Established);
    f.agent.run();
    EXPECT_EQ(m->state(), Message::State::Connected);
    EXPECT_EQ(f.journal.sent.size(), 16u);
    // Counts the chunks sent but not yet answered: 16 of the 20, with four held back.
    EXPECT_EQ(m->waitingSends(), 16);
    // The seventeenth goes once one is answered.
    s.answer(1);
    f.agent.run();
    ASSERT_EQ(m->state(), Message::State::Connected) << int(m->result());
    EXPECT_EQ(f.journal.sent.size(), 17u);
    // The answers to chunks 2, 3 and 4 release chunks 18, 19 and 20; the later ones only empty the
    // window. An answer is thus never played for a chunk that has not been sent.
    for (size_t n = 2; n <= 20; ++n) {
        s.answer(n);
        f.agent.run();
    }
    EXPECT_EQ(f.journal.sent.size(), 20u);
    EXPECT_EQ(f.journal.sent.back().end, Msrp::Core::Continuation::Complete);
    // The last chunk covers bytes 38912 to 40959, which ends the file of 40960 bytes exactly.
    EXPECT_EQ(f.journal.sent.back().offset, 2048 * 19);
    // Only the last chunk asks the receiver to report it.
    EXPECT_EQ(std::count(f.journal.successReports.begin(), f.journal.successReports.end(), Msrp::Core::ReportMode::Yes),
              1);
    EXPECT_EQ(f.journal.successReports.back(), Msrp::Core::ReportMode::Yes);
    // Every response may come from a relay that still holds the last chunks: the dialog stays until the
    // receiver's report of the last chunk, and reports of other bytes or messages do not end it.
    const std::string id = str(f.journal.sent.back().messageId);
    // Two near misses: the right range under another message id, then the right id with the range
    // of the first chunk. Neither may count as the report of the last chunk.
    s.report("other", 2048 * 19, 2048);
    s.report(id, 0, 2048);
    f.agent.run();
    EXPECT_EQ(m->state(), Message::State::Connected);
    EXPECT_EQ(f.agent.lastSent("BYE"), nullptr);
    s.report(id, 2048 * 19, 2048);
    f.agent.run();
    EXPECT_EQ(m->state(), Message::State::Finished);
    EXPECT_EQ(m->result(), Result::Done);
    EXPECT_GT(notified, 0);
    // The dialog is ended with the session.
    EXPECT_NE(f.agent.lastSent("BYE"), nullptr);
}

// The receiver's report may overtake the relay's last response; a failure report ends the transfer.
TEST(SiphoneBinaryMessage, TheLastChunkEndsTheTransferOnceReportedAndAnswered)
{
    for (const char* code : {"200", "413"}) {
        Files f;
        // Two chunks fit into the window together, so both are out before anything is answered.
        qor::auto_ptr<Message> m = f.sending(2048 * 2);
        f.connectOutgoing();
        PlayedSession& s = f.session();
        ASSERT_EQ(f.journal.sent.size(), 2u);
        s.answer(1);
        // The second chunk is reported while its own response, tx2, is still due.
        s.report(str(f.journal.sent.back().messageId), 2048, 2048, code);
        f.agent.run();
        const bool success = std::string(code) == "200";
        // After a success report the message still waits for the response to tx2. A 413 ends it at
        // once, without that response.
        if (success) {
            EXPECT_EQ(m->state(), Message::State::Connected);
            s.answer(2);
            f.agent.run();
        }
        EXPECT_EQ(m->state(), Message::State::Finished) << code;
        EXPECT_EQ(m->result(), success ? Result::Done : Result::Cancelled) << code;
        // The transfer object can still be read after the message has finished, which is how its
        // own outcome is checked apart from the result.
        ASSERT_NE(m->transfer(), nullptr);
        EXPECT_EQ(m->transfer()->shared().state,
                  success ? Msrp::BinaryMessage::State::Complete : Msrp::BinaryMessage::State::Failed)
            << code;
    }
}

// A receiver that refuses the file hangs up at once, and its BYE comes straight while reports take the longer way
// through the relay: only the report of the last chunk says the file arrived whole. A peer that hangs up before the
// last chunk has left ends a failed transfer; after that, the sender waits a little for the report.
TEST(SiphoneBinaryMessage, AfterThePeersByeOnlyTheLastChunksReportEndsTheTransferWhole)
{
    // What follows the peer's BYE, except for the first value, where the BYE itself comes too
    // early and nothing more is played.
    enum class Then
    {
        byeBeforeTheLastChunk,
        successReport,
        failureReport,
        sessionError,
        nothing
    };
    // A session error ends the message as MsrpFailed but leaves the transfer Running: the
    // connection broke, and nothing decided the fate of the file itself.
    const struct
    {
        Then then;
        Result result;
        Msrp::BinaryMessage::State transfer;
    } cases[] = {
        {Then::byeBeforeTheLastChunk, Result::Cancelled, Msrp::BinaryMessage::State::Failed},
        {Then::successReport, Result::Done, Msrp::BinaryMessage::State::Complete},
        {Then::failureReport, Result::Cancelled, Msrp::BinaryMessage::State::Failed},
        {Then::sessionError, Result::MsrpFailed, Msrp::BinaryMessage::State::Running},
        {Then::nothing, Result::Cancelled, Msrp::BinaryMessage::State::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.then));
        Files f;
        qor::auto_ptr<Message> m = f.sending(2048 * 20);
        f.connectOutgoing();
        PlayedSession& s = f.session();
        ASSERT_EQ(f.journal.sent.size(), 16u);
        const bool lastQueued = c.then != Then::byeBeforeTheLastChunk;
        // Answering all 20 chunks empties the window and leaves only the report open. In the early
        // case the loop does not run, so 16 chunks are out and the last one has not left.
        for (size_t n = 1; lastQueued && n <= 20; ++n) {
            s.answer(n);
            f.agent.run();
        }
        // Compares two truths, so it also fails if the last chunk went out in the case that needs
        // it held back.
        ASSERT_EQ(f.journal.sent.back().end == Msrp::Core::Continuation::Complete, lastQueued);
        f.peerHangsUp();
        const std::string id = str(f.journal.sent.back().messageId);
        if (c.then == Then::successReport || c.then == Then::failureReport) {
            EXPECT_EQ(m->state(), Message::State::Connected);
            s.report(id, 2048 * 19, 2048, c.then == Then::successReport ? "200" : "413");
            f.agent.run();
        } else if (c.then == Then::sessionError) {
            s.enter(MsrpState::Error);
            f.agent.run();
        } else if (c.then == Then::nothing) {
            // Stops one millisecond short of the grace period to show that the message still
            // waits, then takes the last step. This pins the exact length of the wait.
            f.agent.advance(std::chrono::milliseconds(Message::peerEndGrace - 1));
            EXPECT_EQ(m->state(), Message::State::Connected);
            f.agent.advance(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(m->state(), Message::State::Finished);
        EXPECT_EQ(m->result(), c.result);
        ASSERT_NE(m->transfer(), nullptr);
        EXPECT_EQ(m->transfer()->shared().state, c.transfer);
        EXPECT_EQ(f.agent.lastSent("BYE"), nullptr) << "the peer's BYE ended the dialog";
    }
}

TEST(SiphoneBinaryMessage, IncomingOffersAreRecognisedCheckedQueuedAndRefused)
{
    {
        Files f;
        // Without a file-transfer-id it is an ordinary call.
        f.deliver(f.peer.request("INVITE", "", offerFor("")));
        EXPECT_FALSE(f.ua->takeIncomingBinaryMessage());
        EXPECT_TRUE(f.ua->takeIncomingCall());
    }
    {
        Files f;
        // A direction that names no sender cannot be read.
        f.deliver(f.peer.request("INVITE", "", offerFor("tr1", "sendrecv")));
        // The unreadable offer is not queued for the user; the phone answers it with 488 by
        // itself.
        EXPECT_FALSE(f.ua->takeIncomingBinaryMessage());
        const qor::xml::tree* refused = f.agent.lastSent("488");
        ASSERT_NE(refused, nullptr);
        EXPECT_NE(text_of(qor::xml::tree(*refused).children.get("Headers").to_string(true)).find("307"),
                  std::string::npos);
    }
    {
        Files f;
        int heard = 0;
        // Set before the INVITE is delivered, because the callback is expected during the
        // delivery.
        f.ua->setIncomingBinaryMessageCallback(qor::callback<void()>([&] { ++heard; }));
        qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer = f.offered(offerFor("tr2"));
        ASSERT_TRUE(offer);
        EXPECT_EQ(heard, 1);
        EXPECT_EQ(str(offer->descriptor.transferId), "tr2");
        // The peer's sendonly is seen from our side, so the description says receiving.
        EXPECT_EQ(offer->descriptor.direction, FileDescription::receiving);
        EXPECT_EQ(offer->descriptor.size, 4096);
        offer->refuse();
        f.agent.run();
        // The list is compared whole, so any further recorded response would fail the test too.
        EXPECT_EQ(f.responseCodes(), (std::vector<std::string>{"486"}));
    }
}

TEST(SiphoneBinaryMessage, AnAcceptedOfferAnswersWithOurPathAndReceivesTheFile)
{
    Files f;
    // The extra audio media checks that the answer deals with every media section of the offer and
    // not just with the one we want.
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer =
        f.offered(offerFor("tr3", "sendonly", "msrp://198.51.100.7:2855/peer1;tcp", "m=audio 5000 RTP/AVP 0\r\n"));
    ASSERT_TRUE(offer);
    // The message owns the storage; this plain pointer is kept only to read the bytes while m is
    // still alive.
    auto* sink = new Msrp::Test::MemoryStorage;
    Message m(*offer, qor::auto_ptr<Msrp::BinaryMessage::Storage>(sink), f.maker());
    EXPECT_TRUE(m.incoming());
    // Accepting an offer creates the session in the constructor, so it can be used here without
    // running the agent first.
    PlayedSession& s = f.session();
    s.enter(MsrpState::Ready);
    f.agent.run();
    const qor::xml::tree* ok = f.agent.lastSent("200");
    ASSERT_NE(ok, nullptr);
    const std::string sdp = text_of(ok->children.get("Body").text);
    EXPECT_NE(sdp.find("m=message 40000 TCP/MSRP *"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=file-transfer-id:tr3"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=recvonly"), std::string::npos) << sdp;
    // An SDP answer must have one media section for each one offered, in the same order. A section
    // we do not want is therefore answered with port 0 and not left out.
    EXPECT_NE(sdp.find("m=audio 0 "), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("c=IN IP4 0.0.0.0"), std::string::npos) << sdp;
    f.learnOurTag();
    f.deliver(f.peer.request("ACK"));
    // The side that answers waits for the connection, while the side that made the offer connects.
    EXPECT_TRUE(s.listening);
    s.enter(MsrpState::Established);
    f.agent.run();
    // The foreign message is put between the two halves, so mixing it in would show in the stored
    // bytes.
    s.receive("m1", std::string(2048, 'a'), 0, 4096, false);
    s.receive("other", "x", 0, 1, true);
    s.receive("m1", std::string(2048, 'b'), 2048, 4096, true);
    f.agent.run();
    // Another message is closed unread; ours is closed once complete.
    EXPECT_EQ(f.journal.aborted, (std::vector<std::string>{"other", "m1"}));
    EXPECT_EQ(m.state(), Message::State::Finished);
    EXPECT_EQ(m.result(), Result::Done);
    // Finished at once, it still says it was connected: its end is that of an established transfer.
    EXPECT_TRUE(m.hasConnected());
    EXPECT_EQ(sink->bytes, std::string(2048, 'a') + std::string(2048, 'b'));
    // Complete: no restart.
    f.agent.run();
    EXPECT_EQ(m.state(), Message::State::Finished);
}

TEST(SiphoneBinaryMessage, OffersThatCannotBeServedEndWithTheirResults)
{
    {
        Files f;
        // An offer is queued even when its path is not an MSRP URI; the path is judged only when
        // the user accepts, and then the INVITE gets a 480.
        qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer =
            f.offered(offerFor("tr4", "sendonly", "http://198.51.100.7/x"));
        ASSERT_TRUE(offer);
        Message m(*offer, qor::auto_ptr<Msrp::BinaryMessage::Storage>(new Msrp::Test::MemoryStorage), f.maker());
        f.agent.run();
        EXPECT_EQ(m.result(), Result::UnusableOfferPath);
        EXPECT_EQ(f.responseCodes(), (std::vector<std::string>{"480"}));
    }
    {
        // The caller gave up before our MSRP session was ready.
        Files f;
        qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer = f.offered(offerFor("tr8"));
        Message m(*offer, qor::auto_ptr<Msrp::BinaryMessage::Storage>(new Msrp::Test::MemoryStorage), f.maker());
        // The CANCEL must come before Ready. After Ready and a run our 200 would already be out,
        // and there would be nothing left to cancel.
        f.deliver(f.peer.request("CANCEL"));
        f.session().enter(MsrpState::Ready);
        f.agent.run();
        EXPECT_EQ(m.result(), Result::NoLongerOffered);
        // The CANCEL's 200, then the INVITE's 487: nothing accepted the offer.
        EXPECT_EQ(f.responseCodes(), (std::vector<std::string>{"200", "487"}));
        EXPECT_TRUE(f.live.empty());
    }
    {
        Files f;
        qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer = f.offered(offerFor("tr5"));
        Message m(*offer, qor::auto_ptr<Msrp::BinaryMessage::Storage>(new Msrp::Test::MemoryStorage), f.maker());
        // An error before the session was ever connected ends the message for good, unlike the
        // loss of a connected reception, which is restarted.
        f.session().enter(MsrpState::Error);
        f.agent.run();
        EXPECT_EQ(m.result(), Result::MsrpFailed);
        EXPECT_FALSE(m.hasConnected());
        EXPECT_EQ(f.responseCodes(), (std::vector<std::string>{"480"}));
    }
}

// A connected session whose MSRP session goes back to ready or to connecting is in a state it cannot be in.
TEST(SiphoneBinaryMessage, AStepBackAfterConnectingEndsTheSession)
{
    for (const MsrpState back : {MsrpState::Ready, MsrpState::Connecting}) {
        Files f;
        qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer = f.offered(offerFor("tr9"));
        Message m(*offer, qor::auto_ptr<Msrp::BinaryMessage::Storage>(new Msrp::Test::MemoryStorage), f.maker());
        f.connectIncoming();
        ASSERT_EQ(m.state(), Message::State::Connected);
        f.session().enter(back);
        f.agent.run();
        EXPECT_EQ(m.state(), Message::State::Finished) << int(back);
        EXPECT_EQ(m.result(), Result::UnexpectedState) << int(back);
        // The dialog is ended with it.
        EXPECT_NE(f.agent.lastSent("BYE"), nullptr) << int(back);
    }
}

TEST(SiphoneBinaryMessage, CancelEndsTheSessionInEachStateItCanBeIn)
{
    {
        Files f;
        FileDescription file;
        // The maker returns no session and there is no storage either, so the cancel has nothing
        // to wait for and takes effect at once.
        Message m(f.ua->record(), Phone::bob(), file, qor::auto_ptr<Msrp::BinaryMessage::Storage>(),
                  Message::SessionMaker([]() { return qor::auto_ptr<Msrp::Core::Session>(); }));
        m.cancel();
        EXPECT_EQ(m.result(), Result::Cancelled);
        EXPECT_EQ(m.state(), Message::State::Finished);
    }
    for (const bool ringing : {false, true}) {
        // Starting with an MSRP session, or ringing: the cancel waits for the MSRP session, and the sender then
        // stops.
        Files f;
        // 40 chunks are more than the window of 16, so the file cannot be through before the
        // cancel takes effect.
        qor::auto_ptr<Message> m = f.sending(2048 * 40);
        if (!ringing)
            m->cancel();
        // The INVITE still goes out after an early cancel, and the call runs on until the MSRP
        // session is established.
        f.session().enter(MsrpState::Ready);
        f.agent.run();
        f.answer("INVITE", "180");
        if (ringing)
            m->cancel();
        EXPECT_EQ(m->state(), Message::State::Ringing);
        f.accept();
        f.session().enter(MsrpState::Established);
        f.agent.run();
        EXPECT_EQ(m->result(), Result::Cancelled) << ringing;
        EXPECT_EQ(m->state(), Message::State::Finished);
    }
    {
        // A receiver closes its message media with a re-offer of port 0.
        Files f;
        qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer = f.offered(offerFor("tr6"));
        Message m(*offer, qor::auto_ptr<Msrp::BinaryMessage::Storage>(new Msrp::Test::MemoryStorage), f.maker());
        f.connectIncoming();
        // Copied before the cancel, because the re-offer changes the version in our SDP.
        const std::string before = m.ourSdp().origin.session_version.data();
        m.cancel();
        f.agent.run();
        // We are the called side in this dialog, so an INVITE sent by us can only be the re-offer.
        const qor::xml::tree* reinvite = f.agent.lastSent("INVITE");
        ASSERT_NE(reinvite, nullptr);
        EXPECT_NE(text_of(reinvite->children.get("Body").text).find("m=message 0 "), std::string::npos);
        // SDP asks for a version one higher in each changed description of the same session, so
        // that the peer can tell the re-offer from a repeat.
        EXPECT_EQ(std::stoi(m.ourSdp().origin.session_version.data()), std::stoi(before) + 1);
        f.answer("INVITE", "200", offerFor("tr6", "recvonly").c_str());
        EXPECT_EQ(m.result(), Result::Cancelled);
    }
}

TEST(SiphoneBinaryMessage, AnInterruptedReceptionRestartsButNotForever)
{
    Files f;
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer = f.offered(offerFor("tr7"));
    Message m(*offer, qor::auto_ptr<Msrp::BinaryMessage::Storage>(new Msrp::Test::MemoryStorage), f.maker());
    // Kept to show that a restart goes on with the same SDP session id and name, although its MSRP
    // session and transfer id are new.
    const std::string id = m.ourSdp().origin.session_id.data();
    const std::string name = m.ourSdp().session_name.data();
    f.connectIncoming();
    EXPECT_TRUE(m.hasConnected());
    // 1000 of 4096 bytes arrive and the message stays open, so there is something to keep and
    // something to ask for.
    f.session().receive("m1", std::string(1000, 'a'), 0, 4096, false);
    f.agent.run();
    // The relay drops: we ask the peer again for the rest, in a new session under a new transfer id.
    f.session().enter(MsrpState::Error);
    f.agent.run();
    EXPECT_EQ(m.state(), Message::State::Starting);
    EXPECT_FALSE(m.hasConnected()) << "the new session has not connected yet";
    // The restart turns the roles round: we now send the INVITE, though we still receive the file.
    EXPECT_FALSE(m.incoming());
    EXPECT_NE(str(m.descriptor().transferId), "tr7");
    // Counted from 0: bytes 0 to 999 are stored, so the rest begins at 1000.
    EXPECT_EQ(m.descriptor().rangeStart, 1000);
    EXPECT_EQ(str(m.ourSdp().origin.session_id), id);
    EXPECT_EQ(str(m.ourSdp().session_name), name);
    // Restarts that move nothing stop after three.
    int restarts = 0;
    // The bound of 10 only keeps the test from running forever if the message never gives up; the
    // real limit is checked after the loop.
    while (m.state() != Message::State::Finished && restarts < 10) {
        // Without a transfer object the next session comes after a pause.
        if (f.live.empty())
            f.agent.advance(std::chrono::milliseconds(Message::retryDelay));
        // Guards the next line, since session() must not be called on an empty list.
        ASSERT_FALSE(f.live.empty());
        // Fails the new session before it has moved a byte, so each round counts as a restart
        // without progress.
        f.session().enter(MsrpState::Error);
        f.agent.run();
        ++restarts;
    }
    EXPECT_EQ(m.state(), Message::State::Finished);
    EXPECT_EQ(m.result(), Result::MsrpFailed);
    EXPECT_LE(restarts, 3);
}
} // namespace
