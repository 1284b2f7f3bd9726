// Jingle sessions of an account with their requests and offer/answer, and the Jingle XML: contents, RTP
// descriptions, SRTP crypto and transports to and from SDP, candidate merging and content sets.
#pragma once

#include "xmpp/Xmpp_Iq.h"

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "protocols/qor_sdp.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Xmpp
{
class Call;
class IncomingCall;

// The Jingle sessions of one account: one record per sid, every incoming Jingle request answered once, our requests
// sent and their answers acted on, SDP offers and answers handed to the calls. Runs on the engine's loop thread; a
// service of its account.
class Jingle final : public Service
{
public:
    using view = qor::array_const_ref<char>;
    using tree = qor::xml::tree;
    using session_description = qor::sdp::session_description;

    enum TerminateReason : int32_t
    {
        AlternativeSession = 0,
        Busy,
        Cancel,
        ConnectivityError,
        Decline,
        Expired,
        FailedApplication,
        FailedTransport,
        GeneralError,
        Gone,
        IncompatibleParameters,
        MediaError,
        SecurityError,
        Success,
        Timeout,
        UnsupportedApplications,
        UnsupportedTransports,
    };
    enum InfoKind : int32_t
    {
        Active = 0,
        Hold,
        Unhold,
        Mute,
        Unmute,
        Ringing,
    };
    // Empty for a value outside the table.
    static view terminateReasonName(int32_t reason) noexcept;
    static view infoKindName(int32_t kind) noexcept;

    // Twelve characters of letters and digits from the strong random source: the sid is the only key of
    // transport-info and session-terminate, so coming ones must not be guessable from earlier ones.
    static qor::string newSessionId();

    // One Jingle session and where its set-up stands. Kept by the service under its sid.
    class Session
    {
    public:
        enum State : int32_t
        {
            Idle = 0,
            Initiating,
            Accepting,
            MakingOffer,
            AnsweringTheirOffer,
        };

        Session(view role, view sid, State state, const qor::shared_ptr<qor::message::dispatcher>& loop);
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        qor::string mSid;
        qor::string mRoleName;
        State mState;
        Jid mPeer;
        tree mNegotiated;
        tree mOurTransports;
        tree mTheirAccepted;
        qor::xml::trees mTheirPendingAdds;
        qor::xml::trees mTheirPendingReplaces;
        tree mTheirJingle;
        tree mTheirCurrent;
        int32_t mOutstandingPhases = 0;
        qor::message::sender mOfferDoneSlot;
        qor::message::sender mSettleSlot;
        qor::message::sender mCandidatesSlot;
        bool mSettling = false;
        bool mAwaitingCandidates = false;
    };

    // A request of a session to its peer, carrying our jingle when it has one. Owned like every request.
    class IqJingle : public Iq
    {
    public:
        IqJingle(view sid, qor::auto_ptr<tree> jingle);
        void fillRequest(tree& iq, Shared& account) override;
        void doFinish(tree& answer, Shared& account) override;

        const qor::string mSid;

    protected:
        qor::auto_ptr<tree> mJingle;
    };
    // What a response to a step of set-up or of our offer must show before the step counts as taken. A value of its
    // request.
    struct StepChecks
    {
        int32_t callState;
        const char* callStateReason;
        Session::State sessionState;
        const char* sessionStateReason;
        const char* unsuccessful;
        const char* origin;
        const char* line;
        void (*succeeded)(Jingle& service, Session& record);
    };
    // A request that takes a step of the set-up or of our offer. Owned like every request.
    class IqStep : public IqJingle
    {
    public:
        IqStep(view sid, qor::auto_ptr<tree> jingle, const StepChecks& checks)
            : IqJingle(sid, std::move(jingle)), mChecks(checks)
        {
        }
        void doFinish(tree& answer, Shared& account) override;

    private:
        const StepChecks& mChecks;
    };
    class IqSessionInitiate;
    class IqSessionAccept;
    class IqContentAdd;
    class IqContentReplace;
    class IqContentRemove;
    class IqContentModify;
    class IqContentAccept;
    class IqContentReject;
    class IqTransportInfo;
    class IqSessionTerminate;
    class IqSessionInfo;

    explicit Jingle(Shared& account);
    ~Jingle() override;

    bool handleIq(tree& request) override;
    // Sessions, calls and queued requests outlive a new stream.
    void doReset() override {}

    void sessionTerminate(view sid, int32_t reason);
    void sessionInfo(view sid, const Jid& peer, int32_t kind, view name);

    void sessionInitiate(view sid, const Jid& peer, const session_description& offer);
    void sessionAccept(view sid, const session_description& answer);
    void makeOffer(view sid, const session_description& offer);
    void acceptTheirOffer(view sid, const session_description& answer);
    void rejectTheirOffer(view sid);
    bool canMakeOffer(view sid) const noexcept;

    // Ends one phase of our updated offer; the last hands their answer to the call.
    void finishOurOfferPhase(Session& record);
    Session* session(view sid) noexcept;
    void removeSession(view sid) noexcept;
    Call* call(view sid) const noexcept;

    qor::callback<void(qor::auto_ptr<IncomingCall>)> mIncomingCallHandler;
    qor::array_map<qor::string, Call*> mCalls;
    qor::array_map<qor::string, IncomingCall*> mIncomingCalls;
    qor::array_map<qor::string, qor::auto_ptr<Session>> mSessions;
    qor::ring_queue<qor::auto_ptr<Iq>> mQueuedIqs;

private:
    using Action = void (Jingle::*)(tree& reply, const tree& request, tree& jingle, view sid);
    void actionSessionInitiate(tree& reply, const tree& request, tree& jingle, view sid);
    void actionSessionAccept(tree& reply, const tree& request, tree& jingle, view sid);
    void actionSessionInfo(tree& reply, const tree& request, tree& jingle, view sid);
    void actionSessionTerminate(tree& reply, const tree& request, tree& jingle, view sid);
    void actionContentAccept(tree& reply, const tree& request, tree& jingle, view sid);
    void actionContentAdd(tree& reply, const tree& request, tree& jingle, view sid);
    void actionContentModify(tree& reply, const tree& request, tree& jingle, view sid);
    void actionContentReject(tree& reply, const tree& request, tree& jingle, view sid);
    void actionContentRemove(tree& reply, const tree& request, tree& jingle, view sid);
    void actionContentReplace(tree& reply, const tree& request, tree& jingle, view sid);
    void actionTransportInfo(tree& reply, const tree& request, tree& jingle, view sid);
    void contentAddOrReplace(tree& reply, const tree& request, const tree& jingle, view sid, bool replace);
    void contentModifyOrRemove(tree& reply, const tree& request, const tree& jingle, view sid, bool remove);

    void processTheirSessionInitiateOrAccept(tree& reply, const tree& request, Session& record);
    void theirJingleChanged(Session& record);
    // Their jingle read as SDP by the record's state: the answer to our session-initiate, the offer of theirs,
    // and an offer that updates an established call.
    void takeTheirAnswer(Session& record);
    void takeTheirOffer(Session& record);
    void takeTheirUpdatedOffer(Session& record);
    void settle(Session& record);
    void postCandidateWait(Session& record);
    void timerFired(const qor::string& sid);
    void offerDone(const qor::string& sid);
    void sendQueued();
    // Null, with the error in the reply and the log, when the sid has no record or the sender is not its peer.
    Session* peerSession(tree& reply, const tree& request, view sid, view where, view line);
    void refuse(tree& reply, const tree& request, StanzaError error, view where, view line, view sid, view reason);
    // After a refused step: the call fails when it was in the state the step wanted, and the record goes.
    void dropSession(Call* found, bool inState, view sid, view reason);
    void log(view where, view line, view sid, view reason) const;
    void logSdp(view where, view line, view sid, const session_description& sdp) const;
    void logXml(view where, view line, view sid, const tree& jingle, view before = {}) const;

    friend class IqJingle;
};

// Plain functions over jingle trees (names with the stream's fixed prefixes) and SDP values; none keeps state.
namespace JingleXml
{
using view = qor::array_const_ref<char>;
using tree = qor::xml::tree;
using qor::sdp::media_description;
using qor::sdp::session_description;

// A `jin:jingle` with its namespace, `action` and `sid`, and no children.
qor::auto_ptr<tree> newJingle(view sid, view action);

// Appends at most one audio and one video content; names and creators come from `previous` when it has
// contents of those media, else the creator is `creator`.
void writeContents(tree& jingle, const session_description& sdp, view creator, const tree* previous,
                   int32_t generation);
void writeContent(tree& content, const session_description& sdp, const media_description& media,
                  bool encryptionRequired, int32_t generation);
void writeCrypto(tree& encryption, const media_description& media);
void adjustOutgoingPayload(qor::mime::content_type& payload);

// True when at least one media section came out, and then the target is replaced; else it is untouched.
bool readSessionDescription(session_description& target, const tree& jingle);
// Appends the crypto lines that parse.
void readCrypto(media_description& media, const tree& encryption);
void adjustIncomingPayload(qor::mime::content_type& payload);

// Each writer renames `transport` and fills it when the section has what it needs, else leaves it alone.
bool writeP2pTransport(tree& transport, const session_description& sdp, const media_description& media,
                       int32_t generation);
bool writeIceUdpTransport(tree& transport, const session_description& sdp, const media_description& media,
                          int32_t generation);
bool writeRawUdpTransport(tree& transport, const session_description& sdp, const media_description& media,
                          int32_t generation);
// 40 upper-case hexadecimal digits of SHA-1 over the credentials and the candidate's fixed fields.
qor::string iceCandidateId(const media_description& media, const qor::sdp::candidate& candidate);

// Each reader is true when a usable RTP candidate set the section's port and connection; a false one may
// have added candidates already, which the next reader keeps.
bool readP2pTransport(media_description& media, const tree& transport);
bool readIceUdpTransport(media_description& media, const tree& transport);
bool readRawUdpTransport(media_description& media, const tree& transport);

// Brings our stored copy of a content's transports up to date with a received content.
void mergeTransports(tree& ours, const tree& received);
void mergeIceUdpTransport(tree& ours, const tree& received);
void mergeP2pTransport(tree& ours, const tree& received);
void mergeRawUdpTransport(tree& ours, const tree& received);
// Removes the children older than the newest valid generation.
void dropOlderGenerations(tree& transport);

// Whether the peer's candidates of every content are known well enough to go on as SDP.
bool candidatesComplete(const tree& jingle);
bool p2pCandidatesComplete(const tree& transport);
// Empties every p2p transport of a jingle about to be sent, marking that more follow; true when one was found.
bool withholdP2pCandidates(tree& jingle);
bool transportsDiffer(const tree& first, const tree& second);

// Content sets: a content is keyed by its `name` and `creator`, compared exactly.
// The child index of the content, or the number of children when there is none.
int32_t findContent(const tree& jingle, view name, view creator) noexcept;
// Contents new to ours come with attributes only; transports are merged into ours.
void mergeContents(tree& ours, const tree& received);
// Keeps the first audio and the first video content of disposition "session" with a known transport.
int32_t selectUsableContents(tree& jingle);
// Enabled contents keep only their description.
void stripTransports(tree& jingle);
void removeDisabledContents(tree& jingle);
void disableContent(tree& content);
bool isContentDisabled(const tree& content) noexcept;
bool transportsChanged(const tree& first, const tree& second);
// Transports and the description keep their attributes only; every other child goes.
void emptyContent(tree& content);
// Answers their listed contents (the list is emptied) with ours of the same name and creator; a content
// reject when every one is disabled on our side or has none. True when p2p candidates were withheld.
bool sendContentAccept(Shared& account, const Jingle::Session& record, const tree& ours, qor::xml::trees& listed);
void sendContentReject(Shared& account, const Jingle::Session& record, qor::xml::trees& listed);
// Replaces SRTP keys and ICE passwords by "********" in a copy meant for the log; true when one was found.
bool maskSecrets(tree& element);
bool hasSecrets(const tree& element) noexcept;
// The indented text of a jingle for the log, secrets masked.
qor::string loggedXml(const tree& element);
} // namespace JingleXml

// The session-initiate request. Owned like every request.
class Jingle::IqSessionInitiate final : public IqStep
{
public:
    IqSessionInitiate(view sid, qor::auto_ptr<tree> jingle);
};
// The session-accept request. Owned like every request.
class Jingle::IqSessionAccept final : public IqStep
{
public:
    IqSessionAccept(view sid, qor::auto_ptr<tree> jingle);
};
// The content-add request. Owned like every request.
class Jingle::IqContentAdd final : public IqStep
{
public:
    IqContentAdd(view sid, qor::auto_ptr<tree> jingle);
};
// The content-replace request. Owned like every request.
class Jingle::IqContentReplace final : public IqStep
{
public:
    IqContentReplace(view sid, qor::auto_ptr<tree> jingle);
};
// The content-remove request. Owned like every request.
class Jingle::IqContentRemove final : public IqStep
{
public:
    IqContentRemove(view sid, qor::auto_ptr<tree> jingle);
};
// The content-modify request: any response ends the phase. Owned like every request.
class Jingle::IqContentModify final : public IqJingle
{
public:
    using IqJingle::IqJingle;
    void doFinish(tree& answer, Shared& account) override;
};
// The content-accept request. Owned like every request.
class Jingle::IqContentAccept final : public IqJingle
{
public:
    using IqJingle::IqJingle;
};
// The content-reject request. Owned like every request.
class Jingle::IqContentReject final : public IqJingle
{
public:
    using IqJingle::IqJingle;
};
// Carries our transports as they are when it is sent; any response ends the phase. Owned like every request.
class Jingle::IqTransportInfo final : public IqJingle
{
public:
    explicit IqTransportInfo(view sid) : IqJingle(sid, {}) {}
    void fillRequest(tree& iq, Shared& account) override;
    void doFinish(tree& answer, Shared& account) override;
};
// The session-terminate request: whatever the response, the record goes. Owned like every request.
class Jingle::IqSessionTerminate final : public IqJingle
{
public:
    IqSessionTerminate(view sid, int32_t reason) : IqJingle(sid, {}), mReason(reason) {}
    void fillRequest(tree& iq, Shared& account) override;
    void doFinish(tree& answer, Shared& account) override;

    const int32_t mReason;
};
// The session-info request. Owned like every request.
class Jingle::IqSessionInfo final : public Iq
{
public:
    IqSessionInfo(view sid, const Jid& peer, int32_t infoKind, view name)
        : Iq(set), mSid(sid), mPeer(peer), mKind(infoKind), mName(name)
    {
    }
    void fillRequest(tree& iq, Shared& account) override;
    void doFinish(tree&, Shared&) override {}

    const qor::string mSid;
    const Jid mPeer;
    const int32_t mKind;
    const qor::string mName;
};
} // namespace Xmpp
