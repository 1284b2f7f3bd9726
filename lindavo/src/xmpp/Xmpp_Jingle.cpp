/*
 * Runs the Jingle sessions of an account: it turns SDP offers and answers into Jingle messages and
 * back, and keeps one record per session id with what both sides offered and agreed. Incoming
 * requests enter at handleIq, which picks an action, sends its reply and then the requests queued
 * meanwhile. Their contents and transports gather in the record until candidates are complete or a
 * timer fires; theirJingleChanged then passes them to the call as offer or answer, depending on
 * the session's state. Outgoing steps go through request objects whose answers find the record
 * again by session id.
 */
#include "xmpp/Xmpp_Jingle.h"
#include "xmpp/Xmpp_Jingle_Elements.h"

#include "core/qor_block_cache.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_short_copy.h"
#include "core/qor_wipe.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_random.h"
#include "protocols/qor_sdp_payload_formats.h"
#include "protocols/qor_sdp_text.h"
#include "rtp/Rtp_Session.h"
#include "text/qor_xml_tree_carving.h"
#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Settings.h"

#include <array>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace Xmpp
{
// The helpers the Jingle parts share.
using namespace JingleElements;

namespace
{
constexpr char sessionIdAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int32_t sessionIdLength = 12;
} // namespace

// Twelve characters out of 62 give about 3.2e21 possible ids. No clash is looked for here;
// sessionInitiate refuses an id that already has a session.
qor::string Jingle::newSessionId()
{
    qor::string sid;
    qor::random::fill_from_alphabet(sid, sessionIdLength, sessionIdAlphabet);
    return sid;
}

// ---- Sessions

namespace
{
using Session = Jingle::Session;
using JingleXml::findContent;
using JingleXml::isContentDisabled;
using JingleXml::mergeContents;

// The pause after their latest change of contents before it is read as an offer. settle starts it
// anew for each change, so an add and a remove in quick succession reach the call as one offer.
constexpr int32_t settleDelay = 2000;
// The longest wait for their transport candidates; after it timerFired goes on with what has come.
constexpr int32_t candidateDelay = 10000;

// Indexed by the reason number, so the order must match the reason values: 1 gives "busy", 4
// "decline" and 6 "failed-application". The names go out on the wire as written here.
constexpr const char* terminateReasonNames[] = {
    "alternative-session",
    "busy",
    "cancel",
    "connectivity-error",
    "decline",
    "expired",
    "failed-application",
    "failed-transport",
    "general-error",
    "gone",
    "incompatible-parameters",
    "media-error",
    "security-error",
    "success",
    "timeout",
    "unsupported-applications",
    "unsupported-transports",
};
// Indexed by the kind number in the same way: 0 is "active", 5 is "ringing".
constexpr const char* infoKindNames[] = {"active", "hold", "unhold", "mute", "unmute", "ringing"};

// Node, domain and resource byte for byte: the peer of a session is one entity.
bool sameFullJid(const Jid& a, const Jid& b) noexcept
{
    return view(a.node) == view(b.node) && view(a.domain) == view(b.domain) && view(a.resource) == view(b.resource);
}

// Whether the text is node@domain/resource of the JID as Jid::parse reads it back: the node holds none of
// "/", "@" and ":" and the domain no "/".
bool writtenAs(view text, const Jid& jid) noexcept
{
    const view node = jid.node;
    const view domain = jid.domain;
    const view resource = jid.resource;
    const int32_t bare = node.size() + 1 + domain.size();
    if (text.size() != bare + 1 + resource.size() || text[node.size()] != '@' || text[bare] != '/')
        return false;
    // These characters would make Jid::parse split the text elsewhere, so a JID holding them is
    // left to the parsing comparison in fromJid.
    for (int32_t i = 0; i < bare; ++i)
        if (text[i] == '/' || (i < node.size() && (text[i] == '@' || text[i] == ':')))
            return false;
    return text.slice(0, node.size()) == node && text.slice(node.size() + 1, domain.size()) == domain &&
           text.slice(bare + 1) == resource;
}

bool fromJid(const tree& request, const Jid& expected)
{
    const view from = attr(request, "from");
    // The usual sender is written as the record wrote its peer, which needs no parsing.
    return writtenAs(from, expected) || sameFullJid(Jid::parse(from), expected);
}

// As a copy given to JingleXml::stripTransports, made without copying the transports it would drop.
tree stripped(const tree& jingle)
{
    tree copy(jingle.name, jingle.text);
    copy.attributes = jingle.attributes;
    copy.children.reserve(jingle.children.size());
    for (const tree& content : jingle.children) {
        // Such a content is taken over with all its parts; from the others only the parts that
        // keptOfContent names are copied.
        if (JingleXml::strippedWhole(content)) {
            copy.children.add(content);
            continue;
        }
        tree& kept = copy.children.add(content.name, content.text);
        kept.attributes = content.attributes;
        for (const tree& part : content.children)
            if (JingleXml::keptOfContent(part))
                kept.children.add(part);
    }
    return copy;
}

// Our answer to their offer as a session-accept jingle (with `responder` when one is given); the record keeps
// what it agreed: our transports, the negotiated contents, and their offer as what this exchange took from
// them (later transport-info is compared with it, and a refused offer falls back to it).
qor::auto_ptr<tree> writeAnswer(Jingle::Session& record, view sid, const session_description& answer,
                                const Jid* responder)
{
    // The steps below depend on their order. writeContents reads their offer from mTheirJingle,
    // and mTheirAccepted must take that offer over before mTheirJingle is overwritten with the
    // negotiated contents. Our transports are stored whole before the caller withholds candidates
    // from the returned jingle, because IqTransportInfo later sends them from the record.
    const qor::xml::tree_carving carving;
    qor::auto_ptr<tree> jingle = JingleXml::newJingle(sid, "session-accept");
    if (responder)
        setAttr(*jingle, fixed<"responder">(), responder->full());
    JingleXml::writeContents(*jingle, answer, record.mRoleName, &record.mTheirJingle, 0);
    mergeContents(record.mOurTransports, *jingle);
    JingleXml::removeDisabledContents(record.mOurTransports);
    record.mNegotiated = stripped(*jingle);
    mergeContents(record.mTheirAccepted, record.mTheirJingle);
    JingleXml::removeDisabledContents(record.mTheirAccepted);
    record.mTheirJingle = record.mNegotiated;
    return jingle;
}

// The content of the same name and creator replaced by a copy, or the copy appended; returns the copy.
tree& putContent(tree& jingle, const tree& content)
{
    const int32_t index = findContent(jingle, attr(content, "name"), attr(content, "creator"));
    // findContent reports a miss as the number of children, not as a negative index; each caller
    // here tests for that.
    if (index == jingle.children.size())
        return jingle.children.add(content);
    jingle.children[index] = content;
    return jingle.children[index];
}

// Namespace declarations say nothing about a description, and the stream's reader moves them behind the
// other attributes: both sides are compared without them.
void dropDeclarations(tree& element)
{
    // Runs backwards, because erasing an attribute moves the later ones down and a forward loop
    // would skip the next.
    for (int32_t i = element.attributes.size() - 1; i >= 0; --i) {
        // "xmlns:" alone has 6 characters, so a prefixed declaration must be longer: "xmlns:rtp"
        // with 9 is dropped.
        const view key = element.attributes.at(i).key.view();
        if (key == view("xmlns") || (key.size() > 6 && key.slice(0, 6) == view("xmlns:")))
            element.attributes.erase(i);
    }
    for (tree& part : element.children)
        dropDeclarations(part);
}

bool sameDescription(const tree& a, const tree& b)
{
    // Both are copies, since the declarations are erased before comparing and the contents passed
    // in must keep theirs.
    tree first = a.children.get("rtp:description");
    tree second = b.children.get("rtp:description");
    dropDeclarations(first);
    dropDeclarations(second);
    return first == second;
}

// A ringing call still counts as trying: their answer may come in either state. A null call is in
// no state, so callers may pass the result on without a null test of their own.
bool trying(const Call* call) noexcept
{
    return call && (call->mState == Call::Trying || call->mState == Call::Ringing);
}

bool established(const Call* call) noexcept
{
    return call && call->mState == Call::Established;
}

// Why their jingle cannot reach the call, which must be in the state named; null once it was read as SDP.
const char* unreadable(const Call* found, bool inState, const char* notInState, const tree& jingle,
                       session_description& sdp)
{
    // The order matters: the jingle is read only when the call exists and is in the right state,
    // so `sdp` is filled only if everything before it held. A null call is reported first,
    // whatever `inState` says.
    return !found                                            ? "Call not found."
           : !inState                                        ? notInState
           : !JingleXml::readSessionDescription(sdp, jingle) ? "Could not understand their jingle content."
                                                             : nullptr;
}

qor::string loggedSdp(const qor::sdp::session_description& sdp)
{
    return Rtp::Session::loggedDescription(sdp);
}

void sendTo(tree& iq, const Session* record)
{
    // The peer is known only through the session. Without a record the request gets no `to`, and
    // Iq::answeredBy then expects the answer from the server.
    if (record)
        iq.attributes.set("to", stable_string::unshared(record->mPeer.full()));
}

void finishPhase(Jingle& service, Session& record);
void becomeIdle(Jingle&, Session& record)
{
    record.mState = Session::Idle;
}

// Each of these tables tells IqStep::doFinish which call and session states the answer must find,
// which text to give when one does not fit, and what to do on success. Here success needs no step:
// the session stays Initiating until their session-accept has been read.
const Jingle::StepChecks initiateChecks = {
    Call::Trying,
    "Call not in Trying state.",
    Session::Initiating,
    "Session not in Initiating state.",
    "Unsuccessful session-initiate.",
    "Xmpp::Jingle::IqSessionInitiate::doFinish",
    "\nBailing out in response to our session-initiate.",
    nullptr,
};
// Their result to our session-accept ends the setup: becomeIdle opens the session for new offers
// from either side.
const Jingle::StepChecks acceptChecks = {
    Call::Established,
    "Call not in Established state.",
    Session::Accepting,
    "Session not in Accepting state.",
    "Unsuccessful session-accept.",
    "Xmpp::Jingle::IqSessionAccept::doFinish",
    "\nBailing out in response to our session-accept.",
    becomeIdle,
};
// A result only says that the message arrived. The phase stays open until their content-accept or
// content-reject, so there is no step on success; counting here too would end the phase twice.
const Jingle::StepChecks addChecks = {
    Call::Established,
    "Call not in Established state.",
    Session::MakingOffer,
    "Session not in MakingOffer state.",
    "Unsuccessful content-add.",
    "Xmpp::Jingle::IqContentAdd::doFinish",
    "\nBailing out in response to our content-add.",
    nullptr,
};
// As for content-add, their decision comes later in a message of its own and not with this result.
const Jingle::StepChecks replaceChecks = {
    Call::Established,
    "Call not in Established state.",
    Session::MakingOffer,
    "Session not in MakingOffer state.",
    "Unsuccessful content-replace.",
    "Xmpp::Jingle::IqContentReplace::doFinish",
    "\nBailing out in response to our content-replace.",
    nullptr,
};
// No further message follows a content-remove, so the result itself finishes this phase of our
// offer.
const Jingle::StepChecks removeChecks = {
    Call::Established,
    "Call not in Established state.",
    Session::MakingOffer,
    "Session not in MakingOffer state.",
    "Unsuccessful content-remove.",
    "Xmpp::Jingle::IqContentRemove::doFinish",
    "\nBailing out in response to our content-remove.",
    finishPhase,
};
} // namespace

view Jingle::terminateReasonName(int32_t reason) noexcept
{
    // A number outside the table gives an empty view and not a read past its end.
    return reason >= 0 && reason < int32_t(std::size(terminateReasonNames)) ? view(terminateReasonNames[reason])
                                                                            : view();
}

view Jingle::infoKindName(int32_t kind) noexcept
{
    return kind >= 0 && kind < int32_t(std::size(infoKindNames)) ? view(infoKindNames[kind]) : view();
}

// Starts with empty jingles that merges fill later. mTheirAccepted is copied from mNegotiated, so
// that member must be declared before it, as members are initialised in the order of declaration.
// The three slots are separate so that one wait can be cancelled without touching the others.
Session::Session(view role, view sid, State state, const qor::shared_ptr<qor::message::dispatcher>& loop)
    : mSid(sid),
      mRoleName(role),
      mState(state),
      mNegotiated(std::move(*JingleXml::newJingle(sid, "description-info"))),
      mOurTransports(std::move(*JingleXml::newJingle(sid, "transport-info"))),
      mTheirAccepted(mNegotiated),
      mTheirCurrent(fixed<"jin:jingle">()),
      mOfferDoneSlot(loop),
      mSettleSlot(loop),
      mCandidatesSlot(loop)
{
}

// ---- Requests

Jingle::IqJingle::IqJingle(view sid, qor::auto_ptr<tree> jingle) : Iq(set), mSid(sid), mJingle(std::move(jingle)) {}

void Jingle::IqJingle::fillRequest(tree& iq, Shared& account)
{
    // The peer is looked up when the request is written and not when it is made, so the session
    // must be in the map by the time sendIq is called.
    sendTo(iq, account.mJingle.session(mSid));
    // The payload moves into the element, so a request can be written only once.
    if (mJingle)
        iq.children.push_back(std::move(mJingle));
}

// The answer changes nothing here; requests that must act on theirs have a doFinish of their own.
void Jingle::IqJingle::doFinish(tree&, Shared&) {}

// Checks the world again, since call or session may have changed or gone while the request was
// under way. The first condition that fails gives the reason, and the session is then dropped.
void Jingle::IqStep::doFinish(tree& answer, Shared& account)
{
    Jingle& service = account.mJingle;
    Call* call = service.call(mSid);
    Session* record = service.session(mSid);
    const char* reason = nullptr;
    if (!call)
        reason = "Call not found.";
    else if (!record)
        reason = "Session not found.";
    else if (call->mState != mChecks.callState)
        reason = mChecks.callStateReason;
    else if (record->mState != mChecks.sessionState)
        reason = mChecks.sessionStateReason;
    else if (attr(answer, "type") != view("result"))
        reason = mChecks.unsuccessful;
    if (!reason) {
        // Only some steps have more to do on success; for the others the session simply stays in
        // its state.
        if (mChecks.succeeded)
            mChecks.succeeded(service, *record);
        return;
    }
    service.log(mChecks.origin, mChecks.line, mSid, reason);
    // The call hears of the failure only if it is still in the state this step expects; a call
    // that has moved on loses the session without being set to an error.
    service.dropSession(call, call && call->mState == mChecks.callState, mSid, reason);
}

Jingle::IqSessionInitiate::IqSessionInitiate(view sid, qor::auto_ptr<tree> jingle)
    : IqStep(sid, std::move(jingle), initiateChecks)
{
}

Jingle::IqSessionAccept::IqSessionAccept(view sid, qor::auto_ptr<tree> jingle)
    : IqStep(sid, std::move(jingle), acceptChecks)
{
}

Jingle::IqContentAdd::IqContentAdd(view sid, qor::auto_ptr<tree> jingle) : IqStep(sid, std::move(jingle), addChecks) {}

Jingle::IqContentReplace::IqContentReplace(view sid, qor::auto_ptr<tree> jingle)
    : IqStep(sid, std::move(jingle), replaceChecks)
{
}

Jingle::IqContentRemove::IqContentRemove(view sid, qor::auto_ptr<tree> jingle)
    : IqStep(sid, std::move(jingle), removeChecks)
{
}

namespace
{
void finishPhase(Jingle& service, Session& record)
{
    service.finishOurOfferPhase(record);
}

void phaseAnswered(Shared& account, view sid)
{
    // The session may be gone, and a transport-info also follows a session-initiate or
    // session-accept, where no offer phase is open. Only in MakingOffer does an answer count, and
    // then an error counts as much as a result.
    Session* record = account.mJingle.session(sid);
    if (record && record->mState == Session::MakingOffer)
        account.mJingle.finishOurOfferPhase(*record);
}
} // namespace

void Jingle::IqContentModify::doFinish(tree&, Shared& account)
{
    phaseAnswered(account, mSid);
}

void Jingle::IqTransportInfo::fillRequest(tree& iq, Shared& account)
{
    const Session* record = account.mJingle.session(mSid);
    sendTo(iq, record);
    // Sends all our transports as the record holds them now, including the candidates withheld
    // from the message sent before. They are copied, because the record still needs them for later
    // merges.
    if (record)
        iq.children.add(record->mOurTransports);
}

void Jingle::IqTransportInfo::doFinish(tree&, Shared& account)
{
    phaseAnswered(account, mSid);
}

void Jingle::IqSessionTerminate::fillRequest(tree& iq, Shared& account)
{
    sendTo(iq, account.mJingle.session(mSid));
    qor::auto_ptr<tree> jingle = JingleXml::newJingle(mSid, "session-terminate");
    // The condition is in the Jingle namespace, as the reason holding it.
    qor::string condition("jin:");
    condition.append(terminateReasonName(mReason));
    (*jingle)["jin:reason"].children.add(stable_string::intern_moved(std::move(condition)));
    iq.children.push_back(std::move(jingle));
}

void Jingle::IqSessionTerminate::doFinish(tree&, Shared& account)
{
    // The record goes whatever the answer says, an error included. It is kept until then because
    // fillRequest takes the peer's address from it.
    account.mJingle.removeSession(mSid);
}

void Jingle::IqSessionInfo::fillRequest(tree& iq, Shared&)
{
    // The peer comes with the request, so unlike the others this one can be sent without a session
    // record.
    iq.attributes.set("to", stable_string::unshared(mPeer.full()));
    tree& jingle = iq.children.add(fixed<"jin:jingle">());
    setAttr(jingle, fixed<"xmlns:jin">(), Ns::jingle);
    setAttr(jingle, fixed<"action">(), "session-info");
    setAttr(jingle, fixed<"sid">(), mSid);
    // Peers of this system read the bare name, the namespace declared beside it.
    tree& info = jingle.children.add(stable_string::intern(infoKindName(mKind)));
    setAttr(info, fixed<"xmlns:rtp">(), Ns::jingleRtpInfo);
    if (!mName.empty())
        setAttr(info, fixed<"name">(), mName);
}

namespace JingleXml
{
namespace
{
void addFailedApplication(tree& jingle)
{
    jingle["jin:reason"]["jin:failed-application"];
}
} // namespace

// Answers the contents they asked for with the matching parts of our full answer `ours`, and
// empties `listed`. It returns true when candidates were held back from the message, in which case
// the caller owes a transport-info.
bool sendContentAccept(Shared& account, const Jingle::Session& record, const tree& ours, qor::xml::trees& listed)
{
    if (listed.empty())
        return false;
    qor::auto_ptr<tree> answer = newJingle(record.mSid, "content-accept");
    // Starts true and is cleared by the first enabled content. One enabled content among several
    // is therefore enough for an accept, which then carries the disabled ones too; if none matched
    // or all are disabled, a reject goes out.
    bool allDisabled = true;
    for (tree& theirs : listed) {
        const qor::string creator(theirs.attributes[fixed<"creator">()].value.view());
        const qor::string name(theirs.attributes[fixed<"name">()].value.view());
        const int32_t index = findContent(ours, name, creator);
        // Our answer wrote no content for a medium it gave up: that one counts as refused.
        if (index == ours.children.size())
            continue;
        const tree& copy = answer->children.add(ours.children[index]);
        allDisabled = allDisabled && isContentDisabled(copy);
    }
    listed.clear();
    // The message already begun becomes the reject: the action is overwritten and the copied
    // contents are emptied, so it names what is refused without repeating descriptions and
    // transports.
    if (allDisabled) {
        setAttr(*answer, fixed<"action">(), "content-reject");
        for (tree& content : answer->children)
            emptyContent(content);
        addFailedApplication(*answer);
        account.sendIq(qor::auto_ptr<Iq>(new Jingle::IqContentReject(record.mSid, std::move(answer))));
        return false;
    }
    // Must come before the answer moves into the request. The record still holds the full
    // transports, so nothing is lost by taking candidates out of this copy.
    const bool withheld = withholdP2pCandidates(*answer);
    account.sendIq(qor::auto_ptr<Iq>(new Jingle::IqContentAccept(record.mSid, std::move(answer))));
    return withheld;
}

void sendContentReject(Shared& account, const Jingle::Session& record, qor::xml::trees& listed)
{
    if (listed.empty())
        return;
    qor::auto_ptr<tree> reject = newJingle(record.mSid, "content-reject");
    // The contents are moved out and the list is cleared after, so a later answer cannot refuse
    // them a second time.
    for (tree& content : listed)
        emptyContent(reject->children.add(std::move(content)));
    listed.clear();
    addFailedApplication(*reject);
    account.sendIq(qor::auto_ptr<Iq>(new Jingle::IqContentReject(record.mSid, std::move(reject))));
}
} // namespace JingleXml

// ---- The service

Jingle::Jingle(Shared& account) : Service(account) {}

Jingle::~Jingle()
{
    // Requests still in the queue are dropped without being sent.
    while (!mQueuedIqs.empty())
        mQueuedIqs.take();
    mSessions.clear();
    mCalls.clear();
    mIncomingCalls.clear();
    mIncomingCallHandler = nullptr;
}

Session* Jingle::session(view sid) noexcept
{
    // Null when the id is unknown. The pointer holds only until removeSession, which destroys the
    // record, so code that may drop the session must not use it afterwards.
    auto* found = mSessions.find_entry(sid);
    return found ? found->value.get() : nullptr;
}

void Jingle::removeSession(view sid) noexcept
{
    const int32_t index = mSessions.find_index(sid);
    if (index == mSessions.size())
        return;
    // The record goes after it has left the map, so that nothing finds it half destroyed.
    qor::auto_ptr<Session> gone = std::move(mSessions.at(index).value);
    mSessions.erase(index);
}

void Jingle::dropSession(Call* found, bool inState, view sid, view reason)
{
    // `inState` may be true only with a call present, since it is dereferenced without a test.
    // Callers pass trying(found), established(found) or a comparison guarded by `call &&`, all
    // false for null.
    if (inState)
        found->setStateError(reason);
    // `sid` and `reason` are views: a caller that got the id from the record must pass a copy,
    // because the record is destroyed here.
    removeSession(sid);
}

Call* Jingle::call(view sid) const noexcept
{
    return mCalls.find(sid);
}

void Jingle::log(view where, view line, view sid, view reason) const
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry)
        entry.message(where).message(line).attribute("Session Id", sid).attribute("Reason", reason);
}

// The texts are made only when the entry is taken: SDP and XML are written out for it.
void Jingle::logSdp(view where, view line, view sid, const session_description& sdp) const
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry)
        entry.message(where).message(line).message("\n").message(loggedSdp(sdp)).attribute("Session Id", sid);
}

void Jingle::logXml(view where, view line, view sid, const tree& jingle, view before) const
{
    // The entry is tested before any text is made, so an untaken log line costs no writing out of
    // the XML. `before` is an optional line placed ahead of the jingle, used for the reason it was
    // ignored.
    qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin());
    if (!entry.entry)
        return;
    entry.message(where).message(line).message("\n");
    if (!before.empty())
        entry.message(before).message("\n");
    entry.message(JingleXml::loggedXml(jingle)).attribute("Session Id", sid);
}

void Jingle::refuse(tree& reply, const tree& request, StanzaError error, view where, view line, view sid, view reason)
{
    // Only fills the reply; handleIq sends it after the action has returned.
    log(where, line, sid, reason);
    fillErrorReply(reply, request, error, *mAccount);
}

// Finds the session for a request on an existing one and checks its sender. On null the reply
// already holds the error, so the caller has only to return. Both failures answer item-not-found,
// so a stranger learns nothing of whether the id exists.
Session* Jingle::peerSession(tree& reply, const tree& request, view sid, view where, view line)
{
    Session* record = session(sid);
    if (!record) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Session not found.");
        return nullptr;
    }
    // The sid alone would let anyone who learnt it move our media or end the call.
    if (!fromJid(request, record->mPeer)) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Remote contact mismatch.");
        return nullptr;
    }
    return record;
}

void Jingle::sendQueued()
{
    // Requests made while one of theirs is handled wait here, so that they leave after our reply.
    // Timers and posted messages have no handleIq behind them and call this themselves, or what
    // they queued would wait for the next request.
    while (!mQueuedIqs.empty())
        mAccount->sendIq(mQueuedIqs.take());
}

bool Jingle::handleIq(tree& request)
{
    const int32_t index = request.children.find_next("jin:jingle", -1);
    // No reply is made here, so the request stays free for another service.
    if (index < 0)
        return false;
    tree& jingle = request.children[index];
    static constexpr struct
    {
        const char* name;
        Action action;
    } actions[] = {
        {"content-accept", &Jingle::actionContentAccept},     {"content-add", &Jingle::actionContentAdd},
        {"content-modify", &Jingle::actionContentModify},     {"content-reject", &Jingle::actionContentReject},
        {"content-remove", &Jingle::actionContentRemove},     {"content-replace", &Jingle::actionContentReplace},
        {"session-accept", &Jingle::actionSessionAccept},     {"session-info", &Jingle::actionSessionInfo},
        {"session-initiate", &Jingle::actionSessionInitiate}, {"session-terminate", &Jingle::actionSessionTerminate},
        {"transport-info", &Jingle::actionTransportInfo},
    };
    tree reply;
    // A copy, not a view: session-initiate and session-accept move the jingle away and use the id
    // after that.
    const qor::string sid(attr(jingle, "sid"));
    const view action = attr(jingle, "action");
    Action handler = nullptr;
    for (const auto& row : actions)
        if (action == view(row.name)) {
            handler = row.action;
            break;
        }
    // Each action fills `reply`, with a result or an error, on every path, because it is sent
    // below in any case. An unknown or missing action is answered as not implemented.
    if (handler)
        (this->*handler)(reply, request, jingle, sid);
    else
        fillErrorReply(reply, request, StanzaError::FeatureNotImplemented, *mAccount);
    mAccount->sendStanza(reply);
    sendQueued();
    return true;
}

void Jingle::actionSessionInitiate(tree& reply, const tree& request, tree& jingle, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionSessionInitiate";
    constexpr char line[] = "\nRejecting their session-initiate.";
    if (session(sid)) {
        refuse(reply, request, StanzaError::Conflict, where, line, sid, "Session with the same sid already exists.");
        return;
    }
    if (!mIncomingCallHandler) {
        refuse(reply, request, StanzaError::ServiceUnavailable, where, line, sid,
               "Incoming call handler not installed.");
        return;
    }
    qor::auto_ptr<Session> made;
    {
        const qor::xml::tree_carving carving;
        made.reset(new Session("responder", sid, Session::Accepting, mAccount->dispatcher()));
    }
    // Their sender becomes the peer, and later requests on this session id must come from the same
    // full JID.
    made->mPeer = Jid::parse(attr(request, "from"));
    // The request is dropped once answered: its jingle moves rather than being copied.
    made->mTheirJingle = std::move(jingle);
    // Taken before the record moves into the map. It must be in the map before processing, since
    // the incoming call handler may answer at once and sessionAccept looks the session up by id.
    Session& record = *made;
    mSessions.set(sid, std::move(made));
    processTheirSessionInitiateOrAccept(reply, request, record);
}

void Jingle::actionSessionAccept(tree& reply, const tree& request, tree& jingle, view sid)
{
    Call* found = call(sid);
    Session* record = session(sid);
    const char* reason = nullptr;
    if (!found)
        reason = "Call not found.";
    else if (!record)
        reason = "Session not found.";
    else if (!trying(found))
        reason = "Call not in Trying or Ringing state.";
    else if (record->mState != Session::Initiating)
        reason = "Session not in Initiating state.";
    else if (!fromJid(request, record->mPeer))
        reason = "Remote contact mismatch.";
    if (reason) {
        refuse(reply, request, StanzaError::ItemNotFound, "Xmpp::Jingle::actionSessionAccept",
               "\nRejecting their session-accept.", sid, reason);
        dropSession(found, trying(found), sid, reason);
        return;
    }
    // The state stays Initiating until takeTheirAnswer has read the jingle, which may be after a
    // wait for candidates.
    record->mTheirJingle = std::move(jingle);
    processTheirSessionInitiateOrAccept(reply, request, *record);
}

void Jingle::actionSessionInfo(tree& reply, const tree& request, tree& jingle, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionSessionInfo";
    constexpr char line[] = "\nRejecting their session-info.";
    Call* found = call(sid);
    if (!found) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Call not found.");
        return;
    }
    // The sender is checked against the call and not the session, as this information concerns
    // only the call.
    if (!fromJid(request, found->mRemote)) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Remote contact mismatch.");
        return;
    }
    if (jingle.children.empty()) {
        fillErrorReply(reply, request, StanzaError::BadRequest, *mAccount);
        return;
    }
    fillResultReply(reply, request, *mAccount);
    // Our own peers write the bare name; standard ones the name in the RTP info namespace.
    const view kind = jingle.children[0].name.view();
    // Ringing only moves a call on from Trying; repeated or late it changes nothing. Other kinds
    // are acknowledged and have no effect here.
    if ((kind == view("ringing") || kind == view("rtpinfo:ringing")) && found->mState == Call::Trying)
        found->setState(Call::Ringing);
}

void Jingle::actionSessionTerminate(tree& reply, const tree& request, tree&, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionSessionTerminate";
    constexpr char line[] = "\nRejecting their session-terminate.";
    Call* found = call(sid);
    const Session* record = session(sid);
    // The expected sender is the session's peer, else the call's. With neither there is nothing to
    // compare with, so the request is held against its own `from`, which matches, and is then
    // answered as an unknown session.
    if (!fromJid(request, record ? record->mPeer : found ? found->mRemote : Jid::parse(attr(request, "from")))) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Remote contact mismatch.");
        return;
    }
    if (record) {
        fillResultReply(reply, request, *mAccount);
        removeSession(sid);
    } else {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Session not found.");
    }
    // The caller gave up before we decided: its owner must hear of it, or the call rings on.
    if (IncomingCall* offered = mIncomingCalls.find(sid); offered && offered->mState == IncomingCall::Offered)
        offered->setState(IncomingCall::Ended);
    // Before the call is set up, their terminate is a rejection and ends in an error; afterwards
    // it is a normal end. A call in any other state, or none, is left alone.
    if (trying(found))
        found->setStateError("Call rejected by the other party.");
    else if (established(found))
        found->terminated("Call terminated by the other party.");
}

void Jingle::actionTransportInfo(tree& reply, const tree& request, tree& jingle, view sid)
{
    Session* record =
        peerSession(reply, request, sid, "Xmpp::Jingle::actionTransportInfo", "\nRejecting their transport-info.");
    if (!record)
        return;
    fillResultReply(reply, request, *mAccount);
    // Merged before any decision, so candidates are kept even when the session is in no state to
    // act on them; the next step that reads mTheirCurrent finds them.
    mergeContents(record->mTheirCurrent, jingle);
    // The settle timer is running and will read everything merged so far.
    if (record->mSettling)
        return;
    if (record->mAwaitingCandidates) {
        if (JingleXml::candidatesComplete(record->mTheirCurrent)) {
            // Complete before the time was up: the timer is cancelled, or it would hand over the
            // same jingle a second time.
            record->mCandidatesSlot.cancel_all();
            record->mAwaitingCandidates = false;
            theirJingleChanged(*record);
        }
        return;
    }
    // Compared with what the last exchange accepted, so a repeated transport-info with the same
    // transports does not start a new offer.
    if (!JingleXml::transportsChanged(record->mTheirAccepted, record->mTheirCurrent))
        return;
    if (JingleXml::candidatesComplete(record->mTheirCurrent))
        theirJingleChanged(*record);
    else
        postCandidateWait(*record);
}

void Jingle::actionContentAccept(tree& reply, const tree& request, tree& jingle, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionContentAccept";
    constexpr char line[] = "\nRejecting their content-accept.";
    Session* record = peerSession(reply, request, sid, where, line);
    if (!record)
        return;
    if (record->mState != Session::MakingOffer) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Session not in MakingOffer state.");
        return;
    }
    fillResultReply(reply, request, *mAccount);
    // makeOffer put the offered contents into mTheirJingle as disabled, and their accept replaces
    // those it names. If we added audio and video and they accept only audio, video stays disabled
    // and so counts as refused. Contents we do not know are passed over.
    for (const tree& content : jingle.children) {
        const int32_t index = findContent(record->mTheirJingle, attr(content, "name"), attr(content, "creator"));
        if (index < record->mTheirJingle.children.size())
            record->mTheirJingle.children[index] = content;
    }
    finishOurOfferPhase(*record);
}

void Jingle::actionContentReject(tree& reply, const tree& request, tree&, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionContentReject";
    constexpr char line[] = "\nRejecting their content-reject.";
    Session* record = peerSession(reply, request, sid, where, line);
    if (!record)
        return;
    if (record->mState != Session::MakingOffer) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Session not in MakingOffer state.");
        return;
    }
    fillResultReply(reply, request, *mAccount);
    // Nothing has to be undone: the offered contents already stand as disabled in mTheirJingle and
    // stay so. Only the phase is finished.
    finishOurOfferPhase(*record);
}

void Jingle::actionContentAdd(tree& reply, const tree& request, tree& jingle, view sid)
{
    contentAddOrReplace(reply, request, jingle, sid, false);
}

void Jingle::actionContentReplace(tree& reply, const tree& request, tree& jingle, view sid)
{
    contentAddOrReplace(reply, request, jingle, sid, true);
}

void Jingle::contentAddOrReplace(tree& reply, const tree& request, const tree& jingle, view sid, bool replace)
{
    const view where = replace ? view("Xmpp::Jingle::actionContentReplace") : view("Xmpp::Jingle::actionContentAdd");
    const view line = replace ? view("\nRejecting their content-replace.") : view("\nRejecting their content-add.");
    Session* record = peerSession(reply, request, sid, where, line);
    if (!record)
        return;
    // The request itself is acknowledged even when the contents are refused; the refusal is a
    // content-reject of our own, queued so that it follows this reply.
    fillResultReply(reply, request, *mAccount);
    // Outside Idle another exchange is still open, for example an offer of ours that crossed with
    // theirs, and two cannot run at once on one record.
    if (record->mState != Session::Idle) {
        log(where, line, sid, "Session not in Idle state.");
        qor::auto_ptr<tree> reject = JingleXml::newJingle(sid, "content-reject");
        (*reject)["jin:reason"]["jin:failed-application"];
        for (const tree& content : jingle.children)
            if (named(content, "jin:content"))
                JingleXml::emptyContent(reject->children.add(content));
        mQueuedIqs.push(qor::auto_ptr<Iq>(new IqContentReject(sid, std::move(reject))));
        return;
    }
    // Adds and replaces are kept apart from the merged jingle, because acceptTheirOffer and
    // rejectTheirOffer must later answer exactly the contents they asked for.
    qor::xml::trees& pending = replace ? record->mTheirPendingReplaces : record->mTheirPendingAdds;
    for (const tree& content : jingle.children) {
        if (!named(content, "jin:content"))
            continue;
        putContent(record->mTheirJingle, content);
        pending.add(content);
    }
    // Only what they sent: our stripped copies in their jingle would wipe the transports they gave before.
    mergeContents(record->mTheirCurrent, jingle);
    settle(*record);
}

void Jingle::actionContentModify(tree& reply, const tree& request, tree& jingle, view sid)
{
    contentModifyOrRemove(reply, request, jingle, sid, false);
}

void Jingle::actionContentRemove(tree& reply, const tree& request, tree& jingle, view sid)
{
    contentModifyOrRemove(reply, request, jingle, sid, true);
}

void Jingle::contentModifyOrRemove(tree& reply, const tree& request, const tree& jingle, view sid, bool remove)
{
    const view where = remove ? view("Xmpp::Jingle::actionContentRemove") : view("Xmpp::Jingle::actionContentModify");
    const view ignoring = remove ? view("\nIgnoring their content-remove.") : view("\nIgnoring their content-modify.");
    Session* record =
        peerSession(reply, request, sid, where,
                    remove ? view("\nRejecting their content-remove.") : view("\nRejecting their content-modify."));
    if (!record)
        return;
    fillResultReply(reply, request, *mAccount);
    // Acknowledged but without effect while another exchange is open. No reject is sent, unlike
    // for an add or replace.
    if (record->mState != Session::Idle) {
        log(where, ignoring, sid, "Session not in Idle state.");
        return;
    }
    bool changed = false;
    for (const tree& content : jingle.children) {
        if (!named(content, "jin:content"))
            continue;
        const int32_t index = findContent(record->mTheirJingle, attr(content, "name"), attr(content, "creator"));
        if (index == record->mTheirJingle.children.size())
            continue;
        tree& match = record->mTheirJingle.children[index];
        if (remove) {
            // A content already disabled is no change, so a repeated remove does not start another
            // offer.
            if (!isContentDisabled(match)) {
                JingleXml::disableContent(match);
                changed = true;
            }
            continue;
        }
        // A missing `senders` is treated as a value of its own: if ours says "initiator" and
        // theirs names none, ours is removed and that counts as a change.
        const bool theirs = hasAttr(content, "senders");
        const bool ours = hasAttr(match, "senders");
        if (theirs && (!ours || attr(match, "senders") != attr(content, "senders"))) {
            setAttr(match, fixed<"senders">(), attr(content, "senders"));
            changed = true;
        } else if (!theirs && ours) {
            match.attributes.remove("senders");
            changed = true;
        }
    }
    // Only a real change starts the settle time, so a message that alters nothing does not trouble
    // the call.
    if (changed)
        settle(*record);
    else
        log(where, ignoring, sid, "No changes detected.");
}

// ---- Offer and answer

bool Jingle::canMakeOffer(view sid) const noexcept
{
    const auto* found = mSessions.find_entry(sid);
    const Session* record = found ? found->value.get() : nullptr;
    // Idle is not enough: while settling or waiting for candidates, a change of theirs is about to
    // become an offer. makeOffer does not test this itself, so it must be asked first.
    return record && record->mState == Session::Idle && !record->mSettling && !record->mAwaitingCandidates;
}

void Jingle::sessionTerminate(view sid, int32_t reason)
{
    // The record stays until the answer to the terminate came. Without a session nothing is sent.
    if (session(sid))
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqSessionTerminate(sid, reason)));
}

void Jingle::sessionInfo(view sid, const Jid& peer, int32_t kind, view name)
{
    mAccount->sendIq(qor::auto_ptr<Iq>(new IqSessionInfo(sid, peer, kind, name)));
}

void Jingle::sessionInitiate(view sid, const Jid& peer, const session_description& offer)
{
    if (session(sid)) {
        // The session already there is left as it is; only the call that asked for a second one
        // fails.
        if (Call* found = call(sid))
            found->setStateError("Session with the same sid already exists.");
        return;
    }
    logSdp("Xmpp::Jingle::sessionInitiate", "\nOur offer in SDP format:", sid, offer);
    qor::auto_ptr<tree> jingle;
    bool withheld = false;
    {
        const qor::xml::tree_carving carving;
        qor::auto_ptr<Session> made(new Session("initiator", sid, Session::Initiating, mAccount->dispatcher()));
        made->mPeer = peer;
        jingle = JingleXml::newJingle(sid, "session-initiate");
        setAttr(*jingle, fixed<"initiator">(), mAccount->mOwnJid.full());
        JingleXml::writeContents(*jingle, offer, made->mRoleName, nullptr, 0);
        // The full transports go into the record first; withholding then takes candidates only out
        // of the message. The session must also be in the map before sendIq, since the request
        // looks up its `to` there.
        mergeContents(made->mOurTransports, *jingle);
        mSessions.set(sid, std::move(made));
        withheld = JingleXml::withholdP2pCandidates(*jingle);
    }
    mAccount->sendIq(qor::auto_ptr<Iq>(new IqSessionInitiate(sid, std::move(jingle))));
    // The held back candidates follow in a message of their own, after the initiate that makes the
    // session known to the peer.
    if (withheld)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqTransportInfo(sid)));
}

void Jingle::sessionAccept(view sid, const session_description& answer)
{
    Session* record = session(sid);
    if (!record) {
        if (Call* found = call(sid))
            found->setStateError("Session not found.");
        return;
    }
    logSdp("Xmpp::Jingle::sessionAccept", "\nOur answer in SDP format:", sid, answer);
    // The state stays Accepting here; the result to this request makes the session Idle.
    qor::auto_ptr<tree> jingle = writeAnswer(*record, sid, answer, &mAccount->mOwnJid);
    const bool withheld = JingleXml::withholdP2pCandidates(*jingle);
    mAccount->sendIq(qor::auto_ptr<Iq>(new IqSessionAccept(sid, std::move(jingle))));
    if (withheld)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqTransportInfo(sid)));
}

// Compares our new offer with the negotiated contents and sends only the differences, one message
// for each kind of change. Each message sent opens a phase, and their answer is complete when all
// phases are finished. If audio is unchanged and video is new, one content-add goes out, plus a
// transport-info if candidates were withheld.
void Jingle::makeOffer(view sid, const session_description& offer)
{
    Session* record = session(sid);
    if (!record) {
        if (Call* found = call(sid))
            found->setStateError("Session not found.");
        return;
    }
    logSdp("Xmpp::Jingle::makeOffer", "\nOur updated offer in SDP format:", sid, offer);
    tree offered(fixed<"jin:jingle">());
    JingleXml::writeContents(offered, offer, record->mRoleName, &record->mNegotiated, 0);
    qor::auto_ptr<tree> adds;
    qor::auto_ptr<tree> removes;
    qor::auto_ptr<tree> replaces;
    qor::auto_ptr<tree> modifies;
    bool transportInfo = false;
    // Creates a message when its first content comes, so a null pointer below means that this kind
    // of change did not occur.
    const auto into = [&](qor::auto_ptr<tree>& message, const char* action) -> tree& {
        if (!message)
            message = JingleXml::newJingle(sid, action);
        return *message;
    };
    for (const tree& content : offered.children) {
        const int32_t index = findContent(record->mNegotiated, attr(content, "name"), attr(content, "creator"));
        const tree* negotiated =
            index < record->mNegotiated.children.size() ? &record->mNegotiated.children[index] : nullptr;
        const bool enabled = !isContentDisabled(content);
        qor::auto_ptr<tree>* message = nullptr;
        const char* action = nullptr;
        // Turning a disabled content on again is an add, as for a new one. Disabled before and now
        // needs nothing, enabled before and disabled now is a remove, and a different description
        // is a replace.
        if (!negotiated || (isContentDisabled(*negotiated) && enabled)) {
            message = &adds, action = "content-add";
        } else if (isContentDisabled(*negotiated)) {
            continue;
        } else if (!enabled) {
            message = &removes, action = "content-remove";
        } else if (!sameDescription(content, *negotiated)) {
            message = &replaces, action = "content-replace";
        } else {
            // The description is the same, so a change of senders needs only the content's name
            // and attributes. Changed transports are noted apart, and both may hold for one
            // content.
            if (attr(content, "senders") != attr(*negotiated, "senders"))
                into(modifies, "content-modify").children.add(content.name).attributes = content.attributes;
            transportInfo = transportInfo || JingleXml::transportsDiffer(content, *negotiated);
            continue;
        }
        into(*message, action).children.add(content);
        // Until they accept it, an offered content stands as disabled on their side. For a remove
        // that is already the final state.
        JingleXml::disableContent(putContent(record->mTheirJingle, content));
    }
    mergeContents(record->mOurTransports, offered);
    JingleXml::removeDisabledContents(record->mOurTransports);
    // Set before anything is sent, because answers and their content-accept count only in this
    // state.
    record->mState = Session::MakingOffer;
    int32_t sent = 0;
    if (adds) {
        // The call stands on the left of || on purpose: after a true `transportInfo` it would be
        // skipped, and the candidates would stay in the message.
        transportInfo = JingleXml::withholdP2pCandidates(*adds) || transportInfo;
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqContentAdd(sid, std::move(adds)))), ++sent;
    }
    if (removes)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqContentRemove(sid, std::move(removes)))), ++sent;
    if (replaces) {
        transportInfo = JingleXml::withholdP2pCandidates(*replaces) || transportInfo;
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqContentReplace(sid, std::move(replaces)))), ++sent;
    }
    if (modifies)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqContentModify(sid, std::move(modifies)))), ++sent;
    if (transportInfo)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqTransportInfo(sid))), ++sent;
    // With an add and a transport-info this counts 2: the answer to the transport-info leaves 1,
    // and their content-accept brings it to 0.
    record->mOutstandingPhases += sent;
    // Nothing differed, yet the call still waits for an answer. One phase is counted and finished
    // by a posted message, so the answer comes after makeOffer has returned, as it does for a real
    // offer.
    if (sent == 0) {
        record->mOutstandingPhases = 1;
        record->mOfferDoneSlot.post(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void(const qor::string&)>(this, &Jingle::offerDone), record->mSid));
    }
}

void Jingle::offerDone(const qor::string& sid)
{
    // The message carries the id and not the record, which may have been removed before it
    // arrives.
    if (Session* record = session(sid))
        finishOurOfferPhase(*record);
    sendQueued();
}

void Jingle::acceptTheirOffer(view sid, const session_description& answer)
{
    logSdp("Xmpp::Jingle::acceptTheirOffer", "\nOur answer in SDP format:", sid, answer);
    Session* record = session(sid);
    if (!record) {
        if (Call* found = call(sid))
            found->setStateError("Session not found.");
        return;
    }
    qor::auto_ptr<tree> jingle = writeAnswer(*record, sid, answer, nullptr);
    // Both lists are answered in statements of their own, so a true from the first cannot skip the
    // second. One transport-info then serves both, as it carries all our transports.
    const bool addsWithheld = JingleXml::sendContentAccept(*mAccount, *record, *jingle, record->mTheirPendingAdds);
    const bool replacesWithheld =
        JingleXml::sendContentAccept(*mAccount, *record, *jingle, record->mTheirPendingReplaces);
    if (addsWithheld || replacesWithheld)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqTransportInfo(sid)));
    // Our answer is out: either side may offer again.
    record->mState = Session::Idle;
}

void Jingle::rejectTheirOffer(view sid)
{
    Session* record = session(sid);
    if (!record) {
        if (Call* found = call(sid))
            found->setStateError("Session not found.");
        return;
    }
    JingleXml::sendContentReject(*mAccount, *record, record->mTheirPendingAdds);
    JingleXml::sendContentReject(*mAccount, *record, record->mTheirPendingReplaces);
    // Back to the last agreed state, contents and transports alike. Otherwise the refused contents
    // would turn up again in the next offer or answer.
    record->mTheirJingle = record->mNegotiated;
    record->mTheirCurrent = record->mTheirAccepted;
    record->mState = Session::Idle;
}

void Jingle::processTheirSessionInitiateOrAccept(tree& reply, const tree& request, Session& record)
{
    if (JingleXml::selectUsableContents(record.mTheirJingle) == 0) {
        qor::string line;
        // The state tells which message is being answered: Accepting means they called us,
        // Initiating that they answer our call.
        qor::format_append(line, "\nRejecting their %{}.",
                           record.mState == Session::Accepting ? view("session-initiate") : view("session-accept"));
        refuse(reply, request, StanzaError::NotAcceptable, "Xmpp::Jingle::processTheirSessionInitiateOrAccept", line,
               record.mSid, "Could not understand their jingle content.");
        return;
    }
    fillResultReply(reply, request, *mAccount);
    {
        const qor::xml::tree_carving carving;
        mergeContents(record.mTheirCurrent, record.mTheirJingle);
    }
    // Candidates may come in the message itself, and then the offer or answer is passed on at
    // once, before the reply is sent. Requests that come out of it are queued where they must
    // follow the reply.
    if (JingleXml::candidatesComplete(record.mTheirCurrent))
        theirJingleChanged(record);
    else
        postCandidateWait(record);
}

void Jingle::postCandidateWait(Session& record)
{
    // The message holds the session id, so a session removed in the meantime is simply not found
    // when the time is up.
    record.mCandidatesSlot.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void(const qor::string&)>(this, &Jingle::timerFired),
                              record.mSid),
        candidateDelay);
    record.mAwaitingCandidates = true;
}

// Starts the waiting anew after each change of theirs. Both timers and flags are cleared first, so
// at most one wait runs: for candidates if some are missing, else the settle time.
void Jingle::settle(Session& record)
{
    record.mSettleSlot.cancel_all();
    record.mCandidatesSlot.cancel_all();
    record.mSettling = false;
    record.mAwaitingCandidates = false;
    if (!JingleXml::candidatesComplete(record.mTheirCurrent)) {
        postCandidateWait(record);
        return;
    }
    record.mSettleSlot.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void(const qor::string&)>(this, &Jingle::timerFired),
                              record.mSid),
        settleDelay);
    record.mSettling = true;
}

void Jingle::timerFired(const qor::string& sid)
{
    if (Session* record = session(sid)) {
        // Serves both timers. The flags must be cleared before going on, since canMakeOffer stays
        // false while one is set, and the call may want to make an offer from within the next
        // step.
        record->mSettling = false;
        record->mAwaitingCandidates = false;
        theirJingleChanged(*record);
    }
    sendQueued();
}

void Jingle::theirJingleChanged(Session& record)
{
    constexpr char where[] = "Xmpp::Jingle::theirJingleChanged";
    // Transports of a content that is disabled by now are removed from what they gave, or the
    // merge below would bring them back into that content.
    for (const tree& content : record.mTheirJingle.children) {
        if (!named(content, "jin:content") || !isContentDisabled(content))
            continue;
        const int32_t index = findContent(record.mTheirCurrent, attr(content, "name"), attr(content, "creator"));
        if (index < record.mTheirCurrent.children.size())
            record.mTheirCurrent.children.extract(index);
    }
    {
        const qor::xml::tree_carving carving;
        mergeContents(record.mTheirJingle, record.mTheirCurrent);
    }
    const view what = record.mState == Session::Idle        ? view("\nTheir updated offer:")
                      : record.mState == Session::Accepting ? view("\nTheir offer:")
                                                            : view("\nTheir answer:");
    logXml(where, what, record.mSid, record.mTheirJingle);
    // The state decides what the jingle means. While our own offer is open or theirs is being
    // answered the call is not told; the transports are kept, and finishOurOfferPhase merges them
    // again before reading.
    switch (record.mState) {
    case Session::Initiating:
        takeTheirAnswer(record);
        return;
    case Session::Accepting:
        takeTheirOffer(record);
        return;
    case Session::Idle:
        takeTheirUpdatedOffer(record);
        return;
    case Session::MakingOffer:
    case Session::AnsweringTheirOffer:
        return;
    }
}

void Jingle::takeTheirAnswer(Session& record)
{
    constexpr char where[] = "Xmpp::Jingle::theirJingleChanged";
    // A copy, because dropSession destroys the record that holds the original, and `sid` is still
    // used during that.
    const qor::string sid(record.mSid);
    Call* found = call(sid);
    qor::auto_ptr<session_description> sdp(new session_description);
    const char* reason =
        unreadable(found, trying(found), "Call not in Trying or Ringing state.", record.mTheirJingle, *sdp);
    if (reason) {
        log(where, "\nRejecting their session-accept.", sid, reason);
        dropSession(found, trying(found), sid, reason);
        return;
    }
    // The record is brought up to date before the call hears of the answer, as the call may begin
    // a new offer from inside sessionAccepted, and that needs Idle and the negotiated contents.
    record.mState = Session::Idle;
    logSdp(where, "\nTheir answer in SDP format:", sid, *sdp);
    {
        const qor::xml::tree_carving carving;
        mergeContents(record.mTheirAccepted, record.mTheirJingle);
        record.mNegotiated = stripped(record.mTheirJingle);
    }
    found->sessionAccepted(std::move(sdp));
}

void Jingle::takeTheirOffer(Session& record)
{
    constexpr char where[] = "Xmpp::Jingle::theirJingleChanged";
    const qor::string sid(record.mSid);
    qor::auto_ptr<session_description> sdp(new session_description);
    if (!JingleXml::readSessionDescription(*sdp, record.mTheirJingle)) {
        log(where, "\nRejecting their session-initiate.", sid, "Could not understand their jingle content.");
        // Queued and not sent, because the reply to their session-initiate may not be out yet. The
        // record is removed when the terminate is answered.
        mQueuedIqs.push(qor::auto_ptr<Iq>(new IqSessionTerminate(sid, FailedApplication)));
        return;
    }
    logSdp(where, "\nTheir offer in SDP format:", sid, *sdp);
    // Nobody takes calls any more: the caller hears so, and the record goes with that request's answer.
    if (!mIncomingCallHandler) {
        log(where, "\nRejecting their session-initiate.", sid, "Incoming call handler not installed.");
        mQueuedIqs.push(qor::auto_ptr<Iq>(new IqSessionTerminate(sid, Decline)));
        return;
    }
    // The handler takes over the incoming call with their offer. The session stays Accepting until
    // sessionAccept or sessionTerminate is called for its id and answered.
    mIncomingCallHandler(qor::auto_ptr<IncomingCall>(new IncomingCall(*mAccount, sid, record.mPeer, std::move(sdp))));
}

void Jingle::takeTheirUpdatedOffer(Session& record)
{
    constexpr char where[] = "Xmpp::Jingle::theirJingleChanged";
    const qor::string sid(record.mSid);
    Call* found = call(sid);
    qor::auto_ptr<session_description> sdp(new session_description);
    const char* reason =
        unreadable(found, established(found), "Call not in Established state.", record.mTheirJingle, *sdp);
    if (reason) {
        log(where, "\nRejecting their updated offer.", sid, reason);
        dropSession(found, established(found), sid, reason);
        return;
    }
    // Set before the call is told: it may accept or reject at once, which sets Idle, and a later
    // assignment here would overwrite that.
    record.mState = Session::AnsweringTheirOffer;
    logSdp(where, "\nTheir updated offer in SDP format:", sid, *sdp);
    found->theirOfferReceived(std::move(sdp));
}

void Jingle::finishOurOfferPhase(Session& record)
{
    constexpr char where[] = "Xmpp::Jingle::finishOurOfferPhase";
    // Only the last open phase goes on. With a remove and a modify sent the count is 2, and the
    // first answer returns here at 1.
    if (--record.mOutstandingPhases > 0)
        return;
    // Stored as 0 because one answer more than counted would have left a negative number, and
    // makeOffer adds to what is there.
    record.mOutstandingPhases = 0;
    record.mState = Session::Idle;
    // Their transports first: the record keeps our stripped contents between exchanges, and selecting
    // before the merge would drop every content that has no transport yet.
    mergeContents(record.mTheirJingle, record.mTheirCurrent);
    JingleXml::selectUsableContents(record.mTheirJingle);
    // Copied for the same reason as in takeTheirAnswer: the session may be dropped below.
    const qor::string sid(record.mSid);
    Call* found = call(sid);
    qor::auto_ptr<session_description> sdp(new session_description);
    const char* reason =
        unreadable(found, established(found), "Call not in Established state.", record.mTheirJingle, *sdp);
    if (reason) {
        logXml(where, "\nAll phases of our offer finished, but we are ignoring their answer:", sid, record.mTheirJingle,
               reason);
        dropSession(found, established(found), sid, reason);
        return;
    }
    logXml(where, "\nAll phases of our offer finished. Their answer:", sid, record.mTheirJingle);
    logSdp(where, "\nTheir answer in SDP format:", sid, *sdp);
    // Accepted transports and negotiated contents are stored before the call is told, so that an
    // offer it makes in response is compared with this answer and not with the one before.
    mergeContents(record.mTheirAccepted, record.mTheirJingle);
    record.mNegotiated = stripped(record.mTheirJingle);
    found->ourOfferAnswered(std::move(sdp));
}
} // namespace Xmpp
