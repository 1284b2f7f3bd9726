/*
 * Runs a ZRTP key exchange for a media stream as a state machine guarded by mLock. Incoming
 * packets are unwrapped, acknowledged where the protocol wants that, and then handled according to
 * mState; the handlers fill mKeys and queue replies, which leave on the next retransmissionTick.
 * reset picks the default algorithms that start then reads, and startNow posts the repeating tick
 * that also drives resends and timeouts. Both sides may send a Commit, and comparing the two
 * settles who is Initiator and who is Responder. Slow calculations run with mLock released and
 * mBusy set, so their callers check afterwards that the state is still the one they left.
 */
#include "rtp/Rtp_NetworkZrtp.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_hex.h"
#include "core/qor_incident.h"
#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_random_fortuna.h"

#include <cstring>
#include <thread>

namespace Rtp::Private
{
namespace
{
using bytes_view = qor::array_const_ref<unsigned char>;
using Z = NetworkZrtp;
using KA = NetworkZrtp::KeyAgreementType;
using MT = NetworkZrtp::MessageType;
using State = NetworkZrtp::State;

// Indexed by the numeric value of State, so the order here has to follow the enum. A state
// inserted in one place and not the other would shift the later names in the log.
constexpr const char* stateNames[] = {
    "Inactive",
    "Error",
    "WaitingForSessionSharedInfo",
    "WaitingForHelloOrHelloAck",
    "WaitingForHello",
    "WaitingForHelloAckOrCommit",
    "WaitingForCommitOrDhPart1",
    "WaitingForDhPart1",
    "WaitingForConfirm1",
    "WaitingForCommitOrConfirm1",
    "WaitingForConf2Ack",
    "Confirmed1",
    "WaitingForDhPart2",
    "WaitingForConfirm2",
    "Confirmed2",
};

// Tells whether DhPart messages and a key pair are needed. The two types excluded here go from
// Commit straight to Confirm1 and use a nonce in the Commit where the others have an hvi.
bool diffieHellman(KA type) noexcept
{
    return type != KA::PreShared && type != KA::MultiStream;
}

// Fastest first; a type outside ranks after all of them.
int32_t speedRank(KA type) noexcept
{
    switch (type) {
    case KA::Dh2048:
        return 0;
    case KA::Ecdh256:
        return 1;
    case KA::Dh3072:
        return 2;
    case KA::Ecdh384:
        return 3;
    case KA::Ecdh521:
        return 4;
    default:
        return 5;
    }
}

// Unsigned big-endian comparison of two equally long strings.
bool smaller(const unsigned char* a, const unsigned char* b, size_t length) noexcept
{
    return std::memcmp(a, b, length) < 0;
}

// The length comes from the array's type, so a bare pointer that has lost its length does not
// compile here.
template <size_t N>
bytes_view of(const unsigned char (&field)[N]) noexcept
{
    return bytes_view(field, int32_t(N));
}

void logText(qor::location where, qor::array_const_ref<char> tag, qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(where, tag); log.entry)
        log.message(text);
}

// The first entry of ours that the peer lists too; false when there is none.
template <typename T>
bool firstCommon(const Z::AlgorithmList<T>& ours, const Z::AlgorithmList<T>& theirs, T& out) noexcept
{
    // Our order of preference decides, not the peer's: ours {A, B} against theirs {B, A} gives A.
    // out is left untouched when nothing matches, so callers have to test the result before using
    // it.
    for (int32_t i = 0; i < ours.count; ++i)
        if (theirs.contains(ours.values[i])) {
            out = ours.values[i];
            return true;
        }
    return false;
}
} // namespace

// Stores the bare address, so a waiter has to be unlinked before it is destroyed or notifyLinked
// would call through a dead pointer. Inserting at the front means the latest waiter is notified
// first.
void SessionSharedInfo::link(qor::message::notifier& waiter)
{
    mLinks.insert(0, &waiter);
}

void SessionSharedInfo::unlink(qor::message::notifier& waiter) noexcept
{
    // Walks backwards because erasing moves the later entries down; going forwards would skip the
    // entry after a removed one. A waiter linked twice is removed twice.
    for (int32_t i = mLinks.size() - 1; i >= 0; --i)
        if (mLinks[i] == &waiter)
            mLinks.erase(i);
}

void SessionSharedInfo::notifyLinked()
{
    // The list is walked in place, so a notify call must not link or unlink waiters before it
    // returns.
    for (qor::message::notifier* waiter : mLinks)
        waiter->notify();
}

qor::array_const_ref<char> NetworkZrtp::stateName(State value) noexcept
{
    const int32_t index = int32_t(value);
    // A number outside the table, as from a bad cast, gives a marker text for the log instead of a
    // read past the array.
    if (index < 0 || index >= int32_t(std::size(stateNames)))
        return "!!!";
    return qor::array_const_ref<char>(stateNames[index], int32_t(std::strlen(stateNames[index])));
}

// Ends whatever exchange is running and puts the fields back to their values before start. The
// calling thread may have to wait here for a calculation to finish.
void NetworkZrtp::reset()
{
    qor::thread::mutex::lock held(mLock);
    // A calculation outside the lock owns the exchange's fields until it is back.
    while (mBusy) {
        // The calculating thread needs mLock to come back and clear mBusy, so waiting with the
        // lock held would block both threads for good. That thread clears mBusy under the lock and
        // finishes its step before releasing it, so the fields are at rest once this loop ends.
        mLock.leave();
        std::this_thread::yield();
        mLock.enter();
    }
    mPassive = false;
    mErrors.clear();
    mState = State::Inactive;
    mStateNotifier.cancel();
    mSharedInfoLink.cancel();
    unsigned char sequence[4];
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(sequence, 4));
    // The numbering starts at a random point. The counter has 32 bits but packets carry its low
    // 16, so wrapping is normal and numberInOrder allows for it.
    mNextSequence = qor::byte_order::load_be<uint32_t>(sequence);
    mSentSinceReset = false;
    mRetransmissions.clear();
    mSendQueue.clear();
    mTickSender.cancel_all();
    mPeerHeard = false;
    // Counted in ticks, and it does not run down until mPeerHeard is true. A peer that picks up
    // late therefore does not use up the time allowed for the protocol.
    mProtocolCountdown = mProtocolTimeoutTicks;
    Keys& k = mKeys;
    k.ownHelloMessage.clear();
    mOurCommitMessage.clear();
    mPeerCommitMessage.clear();
    k.commitMessage.clear();
    k.dhPart1Message.clear();
    k.dhPart2Message.clear();
    k.peerHelloMessage.clear();
    mPendingDhPart.reset();
    mConfirmPacket.clear();
    mTrial.reset();
    mSasRelayAccepted = false;
    // The first entry of each list in our Hello is the default until negotiation or a Commit
    // replaces it. count is not looked at, so the lists have to be filled before reset is called.
    // start relies on the key agreement set here to recognise a multistream exchange.
    k.hash = k.ownHello.hashes.values[0];
    k.cipher = k.ownHello.ciphers.values[0];
    k.authTag = k.ownHello.authTags.values[0];
    k.keyAgreement = k.ownHello.keyAgreements.values[0];
    k.sasType = k.ownHello.sasTypes.values[0];
    for (int32_t& match : k.secretMatch)
        match = 2;
    k.cacheMismatch = false;
    k.peer = PeerInfo();
}

void NetworkZrtp::start(bool passive)
{
    qor::thread::mutex::lock held(mLock);
    logText(QOR_LOCATION, mOptions.name, "Rtp::Private::NetworkZrtp::start");
    mPassive = passive;
    SessionSharedInfo* shared = mOptions.sessionShared;
    // A multistream exchange builds on the session key that another stream publishes, so it waits
    // here until that is complete. No tick is posted while waiting, hence nothing is sent and no
    // timeout runs. The message set on the link leads back to startNow through
    // sessionSharedInfoChanged.
    if (mKeys.keyAgreement == KA::MultiStream && !(shared && shared->complete())) {
        mSharedInfoLink.set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { sessionSharedInfoChanged(); })));
        setState(State::WaitingForSessionSharedInfo);
        return;
    }
    startNow();
}

// Called with mLock held, either directly from start or after the shared session data arrived.
void NetworkZrtp::startNow()
{
    logText(QOR_LOCATION, mOptions.name, "Rtp::Private::NetworkZrtp::startNow");
    Keys& k = mKeys;
    if (k.keyAgreement == KA::MultiStream) {
        SessionSharedInfo* shared = mOptions.sessionShared;
        // Tested again because a notification says that the shared data changed, not that it is
        // complete.
        if (!shared || !shared->complete()) {
            enterErrorState(0x20, {});
            return;
        }
        // The Hello step skips negotiation for multistream, so these copied values are the
        // algorithms our own Commit will name.
        k.zrtpSess = shared->zrtpSess;
        k.hash = HashType(shared->hash);
        k.cipher = CipherType(shared->cipher);
        k.authTag = AuthTagType(shared->authTag);
        k.sasType = SasType(shared->sasType);
    }
    setState(State::WaitingForHelloOrHelloAck);
    // A passive side stays silent until the peer's Hello arrives; dispatchDiscoveryMessage sends
    // ours then.
    if (!mPassive)
        sendHello();
    // The 50 here has to match the divisor in retransmissionTick, which turns intervals into
    // ticks. Changing just one of them would stretch or squeeze the waits between resends.
    mTickSender.post_repeating(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { retransmissionTick(); })), 50);
}

void NetworkZrtp::sessionSharedInfoChanged()
{
    qor::thread::mutex::lock held(mLock);
    logText(QOR_LOCATION, mOptions.name, "Rtp::Private::NetworkZrtp::sessionSharedInfoChanged");
    // The publishing stream notifies again whenever its data changes. Without this test a later
    // notification would restart a running exchange and post a second repeating tick.
    if (mState == State::WaitingForSessionSharedInfo)
        startNow();
}

NetworkZrtp::State NetworkZrtp::state() const
{
    qor::thread::mutex::lock held(mLock);
    return mState;
}

void NetworkZrtp::setStateObserver(State observedState, qor::auto_ptr<qor::message> message)
{
    // The observer passes the state it last saw. If that is already out of date it is notified at
    // once, so a change between its reading and this call is not lost; later changes are found by
    // the tick.
    qor::thread::mutex::lock held(mLock);
    mObservedState = observedState;
    mStateNotifier.set(std::move(message));
    if (mObservedState != mState)
        mStateNotifier.notify();
}

qor::array<ErrorEntry> NetworkZrtp::errors() const
{
    qor::thread::mutex::lock held(mLock);
    return mErrors;
}

// Returns false when the packet does not look like ZRTP, which leaves it to the caller, and true
// when it was consumed, even if it turned out to be malformed.
bool NetworkZrtp::processIncomingPacket(const unsigned char* data, int32_t size)
{
    {
        qor::thread::mutex::lock held(mLock);
        // Relies on Inactive and Error having the lowest values in State. The packet is not
        // examined yet, so ordinary media also counts as hearing the peer and lets the protocol
        // countdown start.
        if (int32_t(mState) > int32_t(State::Error))
            mPeerHeard = true;
    }
    const bytes_view packet(data, size);
    if (!looksLikePacket(packet))
        return false;
    bytes_view message;
    uint16_t sequence = 0;
    uint32_t ssrc = 0;
    // A bad CRC, length word or preamble: consumed without a trace.
    if (!unwrapPacket(packet, message, sequence, ssrc))
        return true;
    processIncomingMessage(sequence, ssrc, message);
    return true;
}

// Works in a fixed order: acknowledge, deal with Ping and Error, drop the rest while a calculation
// runs, then dispatch by state. Acknowledging comes first so that the peer gets its answer even
// when the message itself is ignored further down.
void NetworkZrtp::processIncomingMessage(uint16_t sequence, uint32_t ssrc, bytes_view message)
{
    MessageType type{};
    if (!readMessageType(message, type))
        return;
    qor::thread::mutex::lock held(mLock);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry)
        log.message("Rtp::Private::NetworkZrtp::processIncomingMessage")
            .attribute("Message", messageTypeName(type))
            .attribute("Seq", int32_t(sequence))
            .attribute("Ssrc", ssrc)
            .attribute("State", stateName(mState));
    // Both Error and a running calculation count as answering states, since the peer would go on
    // resending its Hello or Error without the acknowledgement. Before the exchange has started
    // nothing is answered.
    const bool answering = mState != State::Inactive && mState != State::WaitingForSessionSharedInfo;
    if (answering) {
        switch (type) {
        case MT::Hello:
            sendSimple(MT::HelloAck);
            break;
        case MT::SasRelay:
            sendSimple(MT::SasRelayAck);
            break;
        case MT::Error:
            sendSimple(MT::ErrorAck);
            break;
        case MT::Ping: {
            qor::array<unsigned char> ack;
            if (writePingAckMessage(ack, mKeys.ownHello.zid, message, ssrc)) {
                qor::array<unsigned char> bytes;
                wrapMessage(bytes, uint16_t(newSequenceNumber()), streamSsrc(), ack);
                queueOnce(std::move(bytes));
            }
            break;
        }
        default:
            break;
        }
    }
    if (type == MT::Ping)
        return;
    if (type == MT::Error) {
        uint32_t code = 0;
        if (!readErrorCode(message, code))
            return;
        const bool known = Zrtp::knownErrorCode(code);
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry) {
            log.message("Rtp::Private::NetworkZrtp::processIncomingMessage");
            if (known) {
                qor::string described;
                Zrtp::Error::make(int32_t(code)).format(described);
                log.attribute("Reason", described);
            } else {
                log.attribute("Reason", code);
            }
        }
        // A number we do not know is recorded as 0x20, so the error list does not take over
        // arbitrary values from the network. The log entry above still shows the number that was
        // received.
        if (!known)
            code = 0x20;
        // A secured call's media is not ended by one unauthenticated packet.
        if (mState == State::Confirmed1 || mState == State::Confirmed2) {
            logText(QOR_LOCATION, mOptions.name,
                    "Rtp::Private::NetworkZrtp::processIncomingMessage\nIgnored Error packet after confirmation.");
            return;
        }
        // Uses enterErrorState and not reportError: the peer has already given up, and answering
        // its Error with one of ours would have both sides reporting to each other.
        enterErrorState(code, "Received Error packet from the peer.");
        return;
    }
    // While keys are calculated outside the lock the peer's repetitions wait for the next round.
    if (mBusy)
        return;
    dispatchMessage(type, message);
}

void NetworkZrtp::dispatchMessage(MessageType type, bytes_view message)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry) {
        qor::string name("Rtp::Private::NetworkZrtp::processIncomingMessageWhile");
        name.append(stateName(mState));
        log.message(name);
    }
    // A true result means the state belonged to discovery, even if the message was dropped. The
    // second switch must not run then, because discovery may just have moved mState on and the
    // same message would be handled twice.
    if (!dispatchDiscoveryMessage(type, message))
        dispatchExchangeMessage(type, message);
}

bool NetworkZrtp::dispatchDiscoveryMessage(MessageType type, bytes_view message)
{
    switch (mState) {
    case State::Error:
        // Our Error packet is resent until this acknowledgement comes or its sends run out.
        // Nothing else leads out of this state except reset.
        if (type == MT::ErrorAck)
            removePackets(MT::Error);
        break;
    // Hello and HelloAck may arrive in either order. The acknowledgement first means we still need
    // the peer's Hello; the Hello first means ours is still unacknowledged and goes on being
    // resent.
    case State::WaitingForHelloOrHelloAck:
        if (type == MT::HelloAck) {
            removePackets(MT::Hello);
            setState(State::WaitingForHello);
        } else if (type == MT::Hello && processIncomingHelloMessage(message)) {
            // The passive side shows itself only now that the peer has sent an acceptable Hello.
            if (mPassive)
                sendHello();
            setState(State::WaitingForHelloAckOrCommit);
        }
        break;
    case State::WaitingForHello:
        if (type == MT::Hello && processIncomingHelloMessage(message))
            startKeyExchange();
        break;
    case State::WaitingForHelloAckOrCommit:
        if (type == MT::HelloAck) {
            removePackets(MT::Hello);
            startKeyExchange();
        } else if (type == MT::Commit) {
            // A Commit proves that the peer has our Hello, so it stands for a lost HelloAck. Our
            // own Commit has to be built before the peer's is handled, because the roles are
            // decided by comparing the two.
            removePackets(MT::Hello);
            startKeyExchange();
            // startKeyExchange can fail, or find the state changed after its calculation. The
            // Commit is passed on only if our side really reached a state that takes one, and that
            // state belongs to the exchange switch, so this recursion goes one level deep.
            if (mState == State::WaitingForCommitOrDhPart1 || mState == State::WaitingForCommitOrConfirm1)
                dispatchMessage(type, message);
        }
        break;
    default:
        return false;
    }
    return true;
}

// Handles the states after discovery. A message that does not fit the state is dropped without an
// error, as resends and late packets are normal over an unreliable transport.
void NetworkZrtp::dispatchExchangeMessage(MessageType type, bytes_view message)
{
    switch (mState) {
    case State::WaitingForCommitOrDhPart1:
        if (type == MT::Commit)
            processIncomingCommitMessage(message);
        else if (type == MT::DhPart1) {
            // DhPart1 answers our Commit, so the peer has accepted the role of Responder even if
            // we never saw a Commit from it. Our Commit is withdrawn before the calculation so
            // that the tick does not resend it meanwhile.
            removePackets(MT::Commit);
            processIncomingDhPart1Message(message);
        }
        break;
    case State::WaitingForDhPart1:
        if (type == MT::DhPart1) {
            removePackets(MT::Commit);
            processIncomingDhPart1Message(message);
        }
        break;
    case State::WaitingForConfirm1:
        if (type == MT::Confirm1) {
            removePackets(MT::DhPart2);
            processIncomingConfirm1Message(message);
        }
        break;
    case State::WaitingForCommitOrConfirm1:
        if (type == MT::Commit) {
            // A repetition of the Commit already judged is skipped, since the roles would come out
            // the same. A different one is judged anew.
            if (bytes_view(mPeerCommitMessage) != message)
                processIncomingCommitMessage(message);
        } else if (type == MT::Confirm1) {
            removePackets(MT::Commit);
            // Confirm1 shows that the peer took our Commit as the valid one. It has to be in place
            // before the calculation, because ZRTP hashes the Initiator's Commit into the keys.
            mKeys.commitMessage = mOurCommitMessage;
            uint32_t code = 0;
            // False means that the state changed while the lock was free, for instance through an
            // Error packet. The result then belongs to an exchange that has ended, and there is
            // nothing left to report.
            if (!calculateKeysUnlocked(code, true))
                return;
            if (code != 0)
                reportError(code);
            else
                processIncomingConfirm1Message(message);
        }
        break;
    case State::WaitingForConf2Ack:
        if (type == MT::Conf2Ack)
            completeAsInitiator();
        break;
    case State::WaitingForDhPart2:
        // The Responder has no resend timer of its own. A repeated Commit shows that DhPart1 was
        // lost, so the stored packet goes out again; its message must stay the same because
        // k.dhPart1Message already holds those bytes.
        if (type == MT::Commit && mPendingDhPart)
            queueOnce(mPendingDhPart->bytes);
        else if (type == MT::DhPart2)
            processIncomingDhPart2Message(message);
        break;
    case State::WaitingForConfirm2:
        // A repeated DhPart2 means that Confirm1 was lost. Without Diffie-Hellman there is no
        // DhPart2, and the Commit is what the Initiator repeats instead.
        if (type == MT::DhPart2)
            queueOnce(mConfirmPacket);
        else if (type == MT::Commit && !diffieHellman(mKeys.keyAgreement))
            queueOnce(mConfirmPacket);
        else if (type == MT::Confirm2)
            processIncomingConfirm2Message(message);
        break;
    case State::Confirmed2:
        // A repeated Confirm2 means that our Conf2Ack got lost. It is acknowledged again without
        // finishing the exchange a second time.
        if (type == MT::Confirm2)
            sendSimple(MT::Conf2Ack);
        else if (type == MT::SasRelay)
            processIncomingSasRelayMessage(message);
        break;
    case State::Confirmed1:
        if (type == MT::SasRelay)
            processIncomingSasRelayMessage(message);
        break;
    default:
        break;
    }
}

void NetworkZrtp::secureMediaReceived(bytes_view rtpPacket)
{
    qor::thread::mutex::lock held(mLock);
    // Covers a lost Conf2Ack: the Responder can protect media with the new keys only once it has
    // them. Without a trial receiver this route is closed and the exchange waits for the
    // acknowledgement itself.
    if (mState != State::WaitingForConf2Ack || !mTrial || !mTrial->authenticates(rtpPacket))
        return;
    completeAsInitiator();
}

// Reached through Conf2Ack or through media, whichever comes first. Both callers test for
// WaitingForConf2Ack, and leaving that state here is what keeps the stream from being told twice.
void NetworkZrtp::completeAsInitiator()
{
    removePackets(MT::Confirm2);
    setState(State::Confirmed1);
    mTrial.reset();
    finishWithStream(true);
}

// Sends the one-time queue first and then the resends that are due, so an acknowledgement goes out
// ahead of our own repeated messages. Timeouts, publishing and the observer follow, and see the
// state that the sending left behind.
void NetworkZrtp::retransmissionTick()
{
    qor::thread::mutex::lock held(mLock);
    Stream* stream = mOptions.stream;
    for (qor::array<unsigned char>& packet : mSendQueue) {
        numberInOrder(packet);
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry) {
            qor::string dump;
            qor::append_hex(dump, bytes_view(packet.data(), packet.size() < 32 ? packet.size() : 32), true);
            dump.append("...");
            log.message("Rtp::Private::NetworkZrtp::retransmissionTick\nSending packet.").attribute("Data", dump);
        }
        if (stream)
            stream->sendPacket(packet);
    }
    mSendQueue.clear();
    // Going backwards keeps the lower indices valid after an erase. The test against size() covers
    // a timeout handler that shortened the list while the loop was running.
    for (int32_t i = mRetransmissions.size() - 1; i >= 0 && i < mRetransmissions.size(); --i) {
        OutgoingPacket& packet = *mRetransmissions[i];
        if (packet.countdown > 0) {
            --packet.countdown;
            continue;
        }
        if (packet.sends >= packet.maxSends) {
            // Taken out of the list before the erase, because the handler pointer is read
            // afterwards and the reference named packet is dead by then.
            qor::auto_ptr<OutgoingPacket> done = std::move(mRetransmissions[i]);
            mRetransmissions.erase(i);
            if (done->timeoutHandler)
                (this->*done->timeoutHandler)();
            continue;
        }
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry) {
            qor::string text("Rtp::Private::NetworkZrtp::retransmissionTick\nSending ");
            text.append(messageTypeName(packet.type));
            text.append(" packet.");
            log.message(text);
        }
        numberInOrder(packet.bytes);
        if (stream)
            stream->sendPacket(packet.bytes);
        // Doubles the interval for each earlier send, up to the maximum, and rounds up to ticks. A
        // Hello with 50 and 200 gets countdowns of 1, 2, 4, 4; a Commit with 150 and 1200 gets 3,
        // 6, 12, 24, 24. The loop stops at the maximum, so a large send count cannot overflow the
        // value.
        int64_t interval = packet.initialInterval;
        for (int32_t n = 0; n < packet.sends && interval < packet.maxInterval; ++n)
            interval *= 2;
        if (interval > packet.maxInterval)
            interval = packet.maxInterval;
        ++packet.sends;
        packet.countdown = int32_t((interval + 49) / 50);
    }
    if (mState == State::Confirmed1 || mState == State::Confirmed2) {
        // A multistream exchange took its session data from the shared object, so it must not
        // write its own back.
        if (mKeys.keyAgreement != KA::MultiStream)
            publishSessionSharedInfo();
    } else if (mState != State::Error && mPeerHeard && mProtocolCountdown > 0) {
        // Runs out when the peer was heard but the exchange made no progress for the whole period;
        // a state change refills it. The peer is told here, unlike in helloTimedOut, as it is
        // known to be there.
        if (--mProtocolCountdown == 0)
            reportError(0xB0);
    }
    if (mObservedState != mState)
        mStateNotifier.notify();
}

void NetworkZrtp::numberInOrder(qor::array<unsigned char>& packet)
{
    // A peer drops packets numbered before the last one it took: a Hello resent after our HelloACK would never
    // count.
    uint16_t sequence = 0;
    if (!readPacketSequence(packet, sequence))
        return;
    // The 16-bit difference read as signed keeps the order across a wrap. After 65535 a packet
    // numbered 2 differs by 3 and passes; after 10 a packet numbered 7 differs by -3 and gets a
    // new number, and so does an equal one. The number sits outside the message, so the hashes and
    // MACs made over the message stay valid.
    if (mSentSinceReset && int16_t(uint16_t(sequence - mLastSentSequence)) <= 0) {
        sequence = uint16_t(newSequenceNumber());
        renumberPacket(packet, sequence);
    }
    mLastSentSequence = sequence;
    mSentSinceReset = true;
}

void NetworkZrtp::publishSessionSharedInfo()
{
    SessionSharedInfo* shared = mOptions.sessionShared;
    if (!shared)
        return;
    const Keys& k = mKeys;
    // The tick calls this again and again in the confirmed states. Without the comparison the
    // waiting streams would be woken on every tick.
    if (shared->zrtpSess.view() == k.zrtpSess.view() && shared->hash == int32_t(k.hash) &&
        shared->cipher == int32_t(k.cipher) && shared->authTag == int32_t(k.authTag) &&
        shared->sasType == int32_t(k.sasType))
        return;
    shared->zrtpSess = k.zrtpSess;
    shared->hash = int32_t(k.hash);
    shared->cipher = int32_t(k.cipher);
    shared->authTag = int32_t(k.authTag);
    shared->sasType = int32_t(k.sasType);
    // Comes after the last field is written, because a woken stream copies the whole set at once.
    shared->notifyLinked();
}

void NetworkZrtp::setState(State next)
{
    // Staying in the same state does not refill the protocol countdown, so a peer that merely
    // repeats its messages cannot hold the exchange open.
    if (next == mState)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry)
        log.message("Rtp::Private::NetworkZrtp::setState")
            .attribute("Current State", stateName(mState))
            .attribute("Next State", stateName(next));
    mState = next;
    if (mPeerHeard)
        mProtocolCountdown = mProtocolTimeoutTicks;
}

// Withdrawing a packet also disarms its timeout handler, which is how an answered message stops
// being able to fail the exchange. A copy already in mSendQueue is not touched and still goes out
// once.
void NetworkZrtp::removePackets(MessageType type)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry)
        log.message("Rtp::Private::NetworkZrtp::removePackets")
            .attribute("Type", messageTypeName(type))
            .attribute("Entry Packet Count", mRetransmissions.size());
    for (int32_t i = mRetransmissions.size() - 1; i >= 0; --i)
        if (mRetransmissions[i]->type == type)
            mRetransmissions.erase(i);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry)
        log.message("Rtp::Private::NetworkZrtp::removePackets")
            .attribute("Type", messageTypeName(type))
            .attribute("Exit Packet Count", mRetransmissions.size());
}

// Fails the exchange and tells the peer as well. The Error packet joins the resends and stays
// there in the Error state until it is acknowledged or used up; callers withdraw what they no
// longer want sent.
void NetworkZrtp::reportError(uint32_t code)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry) {
        qor::string described;
        Zrtp::Error::make(int32_t(code)).format(described);
        log.message("Rtp::Private::NetworkZrtp::reportError").attribute("Code", described);
    }
    qor::array<unsigned char> message;
    writeErrorMessage(message, code);
    qor::auto_ptr<OutgoingPacket> packet = newRetransmission(MT::Error);
    wrapMessage(packet->bytes, uint16_t(newSequenceNumber()), streamSsrc(), message);
    retransmit(std::move(packet));
    enterErrorState(code, {});
}

void NetworkZrtp::enterErrorState(uint32_t code, qor::array_const_ref<char> text)
{
    // The first error stands. Packets still in the resend list may time out later, and this test
    // keeps them from adding entries or telling the stream again.
    if (mState == State::Error)
        return;
    // The stream is told with mLock held, while mState is still the old state and mErrors does not
    // have the new entry yet.
    if (mOptions.stream)
        mOptions.stream->keyExchangeFailed();
    mTrial.reset();
    mErrors.push_back(ErrorEntry{Zrtp::Error::make(int32_t(code)), qor::string(text)});
    setState(State::Error);
}

void NetworkZrtp::helloTimedOut()
{
    // Fails on our side alone. No Error packet goes out, because nothing has acknowledged our
    // Hello and there may be nobody to receive one.
    enterErrorState(0xB0, "No response to ZRTP Hello packet.");
}

void NetworkZrtp::commitTimedOut()
{
    enterErrorState(0xB0, "No resonse to ZRTP Commit packet.");
}

qor::auto_ptr<NetworkZrtp::OutgoingPacket> NetworkZrtp::newRetransmission(MessageType type) const
{
    qor::auto_ptr<OutgoingPacket> packet(new OutgoingPacket);
    packet->type = type;
    if (type == MT::Hello) {
        packet->maxSends = 2 * mMaxRetransmissionCount;
        packet->initialInterval = 50;
        packet->maxInterval = 200;
        packet->timeoutHandler = &NetworkZrtp::helloTimedOut;
    } else {
        packet->maxSends = mMaxRetransmissionCount;
        packet->initialInterval = 150;
        packet->maxInterval = 1200;
        // An Error packet gets no handler: the exchange has failed already, so running out of
        // sends just ends the resending. The other types apart from Hello share this one.
        if (type != MT::Error)
            packet->timeoutHandler = &NetworkZrtp::commitTimedOut;
    }
    return packet;
}

// Takes the packet by value, so a caller moves one it is done with and copies one it keeps for a
// later repetition, such as mConfirmPacket. It leaves on the next tick, not at once.
void NetworkZrtp::queueOnce(qor::array<unsigned char> packet)
{
    mSendQueue.push_back(std::move(packet));
}

void NetworkZrtp::retransmit(qor::auto_ptr<OutgoingPacket> packet)
{
    mRetransmissions.push_back(std::move(packet));
}

void NetworkZrtp::sendSimple(MessageType type)
{
    qor::array<unsigned char> message, bytes;
    writeSimpleMessage(message, type);
    wrapMessage(bytes, uint16_t(newSequenceNumber()), streamSsrc(), message);
    queueOnce(std::move(bytes));
}

void NetworkZrtp::sendHello()
{
    // Written into mKeys and kept there, because the exact bytes of our Hello are hashed again in
    // verifyCommitHvi.
    writeOwnHelloMessage(mKeys.ownHelloMessage);
    logText(QOR_LOCATION, mOptions.name, "Rtp::Private::NetworkZrtp::sendHello\nSending HELLO packet.");
    qor::auto_ptr<OutgoingPacket> packet = newRetransmission(MT::Hello);
    wrapMessage(packet->bytes, uint16_t(newSequenceNumber()), streamSsrc(), mKeys.ownHelloMessage);
    retransmit(std::move(packet));
}

// The key is one the peer reveals later than the message it protects: h2 in the Commit for its
// Hello, h1 in DhPart for its Commit, h0 in Confirm for its DhPart. That is why the messages are
// stored and checked one step afterwards.
bool NetworkZrtp::verifyMac(bytes_view message, const unsigned char (&key)[32], qor::array_const_ref<char> what)
{
    // The MAC is the message's last 8 bytes and covers all before it.
    bool passed = false;
    qor::byte_reader in(message);
    bytes_view covered;
    bytes_view tag;
    if (in.take(int64_t(message.size()) - 8, covered) && in.take(8, tag)) {
        const qor::auto_ptr<Hash> mac = createHmac(HashType::Sha256, of(key));
        mac->update(covered);
        qor::secure_buffer digest;
        mac->finish(digest);
        // The SHA-256 HMAC has 32 bytes, of which the first 8 are compared. The comparison takes
        // constant time, so its duration does not show how many leading bytes matched.
        passed = qor::constant_time::equal(bytes_view(digest.data(), 8), tag);
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry)
        log.message("Rtp::Private::NetworkZrtp::verifyMac").attribute(what, passed ? "PASSED" : "FAILED");
    return passed;
}

// Checks that the DhPart2 just received is the one the Initiator bound itself to in its Commit.
// Needs mPeerCommitMessage, dhPart2Message and the hash type to be set beforehand.
bool NetworkZrtp::verifyCommitHvi()
{
    bool passed = false;
    const qor::auto_ptr<Hash> hash = createHash(mKeys.hash);
    // The hvi stands before the Commit's 8-byte MAC.
    qor::byte_reader in(mPeerCommitMessage);
    bytes_view hvi;
    // The 40 is 32 bytes of hvi plus 8 of MAC. A Commit of 116 bytes has its hvi at 76 to 107 and
    // its MAC at 108 to 115.
    if (hash && in.skip(int64_t(in.size()) - 40) && in.take(32, hvi)) {
        hash->update(mKeys.dhPart2Message);
        hash->update(mKeys.ownHelloMessage);
        qor::secure_buffer digest;
        hash->finish(digest);
        passed = qor::constant_time::equal(bytes_view(digest.data(), 32), hvi);
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry)
        log.message("Rtp::Private::NetworkZrtp::verifyCommitHvi")
            .attribute("Commit HVI verification", passed ? "PASSED" : "FAILED");
    return passed;
}

// Called with mLock held and returns with it held, but releases it in between. False means either
// that the state moved on or that the calculation failed; the second case has been reported
// already, so callers simply return.
bool NetworkZrtp::generateKeyPairUnlocked()
{
    mLock.assert_held();
    const State remembered = mState;
    const KeyAgreementType agreement = mKeys.keyAgreement;
    const CipherType cipher = mKeys.cipher;
    // Sized for the largest types: a private value for the 521-bit curve takes 66 bytes, and a
    // 3072-bit public value takes 384. Working on local arrays and copied parameters keeps mKeys
    // untouched while the lock is free.
    unsigned char privateValue[66];
    unsigned char publicValue[384];
    mBusy = true;
    mLock.leave();
    logText(QOR_LOCATION, mOptions.name, "\nCalculating private & public values...");
    const bool made =
        calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(privateValue, 66),
                                        qor::array_ref<unsigned char>(publicValue, 384), agreement, cipher);
    logText(QOR_LOCATION, mOptions.name, "\nFinished calculating private & public values.");
    mLock.enter();
    mBusy = false;
    // A peer's Error packet or the protocol timeout can end the exchange meanwhile. The new pair
    // is stored only if the state is the one we left.
    const bool current = mState == remembered;
    if (current && made) {
        std::memcpy(mKeys.privateValue, privateValue, sizeof privateValue);
        std::memcpy(mKeys.publicValue, publicValue, sizeof publicValue);
    }
    // Clears the stack copy on the unused and failed paths too, not just after it was stored.
    qor::hidden::wipe(privateValue, sizeof privateValue);
    if (current && !made)
        reportError(0x20);
    return current && made;
}

// Unlike the key pair, this calculation works on the members themselves. mBusy protects them:
// further exchange messages are dropped and reset waits. errorCode counts only when the result is
// true, since false says that the state has changed.
bool NetworkZrtp::calculateKeysUnlocked(uint32_t& errorCode, bool initiator)
{
    mLock.assert_held();
    const State remembered = mState;
    mBusy = true;
    mLock.leave();
    logText(QOR_LOCATION, mOptions.name, "\nCalculating keys...");
    calculateKeysAndUpdateCacheEntry(errorCode, initiator);
    logText(QOR_LOCATION, mOptions.name, "\nFinished calculating keys.");
    mLock.enter();
    mBusy = false;
    return mState == remembered;
}

void NetworkZrtp::finishWithStream(bool initiator)
{
    // Comes before the outcome is put together, so the stream is given the finished keys. Callers
    // have set the confirmed state by now and still hold mLock.
    finishKeyExchange(initiator);
    Keys& k = mKeys;
    if (mOptions.stream) {
        Outcome outcome;
        appendDescription(outcome.description);
        renderSas(outcome.sas);
        outcome.sasInSecondSlot = k.peer.hello.mitm;
        outcome.peerSasVerified = k.peer.sasVerified;
        outcome.peerDisclosure = k.peer.disclosure;
        std::memcpy(outcome.peerZid, k.peer.hello.zid, 12);
        outcome.cacheFlags = k.cacheEntry.flags;
        std::memcpy(outcome.secretMatch, k.secretMatch, sizeof outcome.secretMatch);
        outcome.cacheMismatch = k.cacheMismatch;
        outcome.enrollment = k.peer.enrollment;
        outcome.mitm = k.peer.hello.mitm;
        mOptions.stream->keyExchangeSucceeded(outcome, k.sendKeys, k.receiveKeys);
    }
    logText(QOR_LOCATION, mOptions.name, "Rtp::Private::NetworkZrtp::finishKeyExchange\nKey exchange succeeded.");
}

// Negotiation and commit.

bool NetworkZrtp::processIncomingHelloMessage(bytes_view message)
{
    Keys& k = mKeys;
    uint32_t code = 0;
    if (!parseHelloMessage(message, code)) {
        // A zero code with a false result means the Hello is ignored and we go on waiting for
        // another; a nonzero code ends the exchange.
        if (code != 0) {
            removePackets(MT::Hello);
            reportError(code);
        }
        return false;
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry) {
        qor::string zid;
        qor::append_hex(zid, of(k.peer.hello.zid), false);
        log.message("Rtp::Private::NetworkZrtp::processIncomingHelloMessage\nReceived HELLO packet.")
            .attribute("Zid", zid)
            .attribute("Man in the Middle", k.peer.hello.mitm ? "Yes" : "No")
            .attribute("Passive", k.peer.hello.passiveFlag ? "Yes" : "No");
    }
    // An equal ZID means that the Hello is our own come back, or that both ends use one identity.
    // The retained secrets are kept per peer ZID, so the exchange stops before looking any up.
    if (std::memcmp(k.peer.hello.zid, k.ownHello.zid, 12) == 0) {
        removePackets(MT::Hello);
        reportError(0x90);
        return false;
    }
    // Has to precede the negotiation, which reads the cache entry's flags to decide whether a
    // preshared exchange is possible.
    loadRetainedSecrets();
    if (k.keyAgreement != KA::MultiStream) {
        code = negotiateAlgorithms();
        if (code != 0) {
            removePackets(MT::Hello);
            reportError(code);
            return false;
        }
    }
    // Stored last, when the Hello has been accepted. The bytes go into our hvi, and their MAC is
    // checked once a Commit reveals h2.
    k.peerHelloMessage = message;
    return true;
}

// Returns 0 or the error code to report. The members are written at the very end, so a failed
// negotiation leaves the former choice in place.
uint32_t NetworkZrtp::negotiateAlgorithms()
{
    Keys& k = mKeys;
    const HelloRecord& ours = k.ownHello;
    const HelloRecord& theirs = k.peer.hello;
    AuthTagType tag{};
    if (!firstCommon(ours.authTags, theirs.authTags, tag))
        return 0x54;

    // a holds the common types in our order and b the same set in the peer's order. If a has an
    // entry then b has one too, which is why testing a.count is enough before reading b.values[0].
    AlgorithmList<KA> a, b;
    for (int32_t i = 0; i < ours.keyAgreements.count; ++i)
        if (theirs.keyAgreements.contains(ours.keyAgreements.values[i]))
            a.append(ours.keyAgreements.values[i]);
    for (int32_t i = 0; i < theirs.keyAgreements.count; ++i)
        if (ours.keyAgreements.contains(theirs.keyAgreements.values[i]))
            b.append(theirs.keyAgreements.values[i]);
    if (a.count == 0)
        return 0x53;
    KA agreement = KA::Unspecified;
    const uint32_t presharedFlags = Rs1Valid | SasVerified;
    if (a.values[0] == KA::MultiStream) {
        // Needs both sides to put it first and our cache to hold a valid, verified secret. If any
        // of these is missing the choice falls through to Diffie-Hellman.
        agreement = KA::MultiStream;
    } else if (a.values[0] == KA::PreShared && b.values[0] == KA::PreShared &&
               (k.cacheEntry.flags & presharedFlags) == presharedFlags) {
        agreement = KA::PreShared;
    } else {
        KA g = KA::Unspecified, f = KA::Unspecified;
        for (int32_t i = 0; i < a.count && g == KA::Unspecified; ++i)
            if (a.values[i] != KA::PreShared)
                g = a.values[i];
        for (int32_t i = 0; i < b.count && f == KA::Unspecified; ++i)
            if (b.values[i] != KA::PreShared)
                f = b.values[i];
        if (g == KA::Unspecified || f == KA::Unspecified)
            return 0x53;
        // Takes the faster of the two first choices, so both ends agree without another message.
        // With ours {Ecdh384, Dh3072} and theirs {Dh3072, Ecdh384} the ranks are 3 and 2 and
        // Dh3072 wins; the peer compares the same pair from its side and gets Dh3072 as well.
        agreement = speedRank(f) < speedRank(g) ? f : g;
    }
    SasType sas{};
    if (!firstCommon(ours.sasTypes, theirs.sasTypes, sas))
        return 0x55;
    const bool strong = agreement == KA::Ecdh384 || agreement == KA::Ecdh521;
    HashType hash{};
    if (!firstCommon(ours.hashes, theirs.hashes, hash))
        return 0x51;
    // The larger curves need a hash of matching strength, so the first common hash is overruled.
    // If both sides list Sha256 and then Sha384, Ecdh384 turns the result from Sha256 into Sha384;
    // with Sha256 alone in common the negotiation fails.
    if (strong) {
        if (ours.hashes.contains(HashType::Sha3_384) && theirs.hashes.contains(HashType::Sha3_384))
            hash = HashType::Sha3_384;
        else if (ours.hashes.contains(HashType::Sha384) && theirs.hashes.contains(HashType::Sha384))
            hash = HashType::Sha384;
        else
            return 0x51;
    }
    CipherType cipher{};
    if (!firstCommon(ours.ciphers, theirs.ciphers, cipher))
        return 0x52;
    // Same rule for the cipher: the longest common key wins over the order of preference, and a
    // pair that shares neither 256 nor 192 bits is refused.
    if (strong) {
        if (ours.ciphers.contains(CipherType::Aes256) && theirs.ciphers.contains(CipherType::Aes256))
            cipher = CipherType::Aes256;
        else if (ours.ciphers.contains(CipherType::Aes192) && theirs.ciphers.contains(CipherType::Aes192))
            cipher = CipherType::Aes192;
        else
            return 0x52;
    }
    k.authTag = tag;
    k.keyAgreement = agreement;
    k.sasType = sas;
    k.hash = hash;
    k.cipher = cipher;
    return 0;
}

void NetworkZrtp::writeCommit(qor::array<unsigned char>& packet, uint16_t sequence, const CommitRecord& commit)
{
    // Keyed with h1, which we reveal in our DhPart, so the peer can check this MAC from then on.
    const qor::auto_ptr<Hash> mac = createHmac(HashType::Sha256, of(mKeys.h1));
    writeCommitPacket(packet, sequence, streamSsrc(), commit, *mac);
    // Keeps the message without its packet wrapping, as the hashes want it. That it is not empty
    // later tells proceedAsTheResponder that a Commit of ours was made.
    mOurCommitMessage = wrappedMessage(packet);
}

// Builds our Commit and enters the contest for the Initiator's role. It can run twice in one
// exchange: proceedAsTheResponder calls it again after a preshared key turned out to be unknown.
void NetworkZrtp::startKeyExchange()
{
    Keys& k = mKeys;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry)
        log.message("Rtp::Private::NetworkZrtp::startKeyExchange")
            .attribute("Hash", hashTypeName(k.hash))
            .attribute("Cipher", cipherTypeName(k.cipher))
            .attribute("Authentication", authTagTypeName(k.authTag))
            .attribute("Key Agreement", keyAgreementTypeName(k.keyAgreement))
            .attribute("Sas Rendering", sasTypeName(k.sasType));
    if (mOptions.stream)
        mOptions.stream->keyExchangeStarted(k.peer.hello.zid);
    removePackets(MT::Commit);
    CommitRecord commit;
    // Reveals h2, the key of our Hello's MAC, so the peer can check now the Hello it received
    // earlier.
    std::memcpy(commit.h2, k.h2, 32);
    std::memcpy(commit.zid, k.ownHello.zid, 12);
    commit.hash = k.hash;
    commit.cipher = k.cipher;
    commit.authTag = k.authTag;
    commit.keyAgreement = k.keyAgreement;
    commit.sasType = k.sasType;
    qor::auto_ptr<OutgoingPacket> packet = newRetransmission(MT::Commit);
    if (!diffieHellman(k.keyAgreement)) {
        if (k.keyAgreement == KA::MultiStream) {
            // The nonce makes this stream's keys differ from others of the same session, and it
            // also decides the roles when both sides send a Commit. It is kept in mOurNonce for
            // that comparison.
            qor::random::fortuna::fill(qor::array_ref<unsigned char>(mOurNonce, 16));
            std::memcpy(commit.multiStreamNonce, mOurNonce, 16);
        } else {
            const qor::auto_ptr<Hash> hash = createHash(k.hash);
            const bool withAux = (k.cacheEntry.flags & AuxPresent) != 0;
            // Both flags are required: a PBX secret that is present but not trusted does not enter
            // the key.
            const bool withPbx = (k.cacheEntry.flags & (PbxPresent | PbxTrusted)) == (PbxPresent | PbxTrusted);
            const bool zfone = mOptions.settings->zfone092Compatibility;
            if (zfone)
                computePresharedKeyZfone(k.presharedKey, *hash, withAux, withPbx);
            else
                computePresharedKey(k.presharedKey, *hash, withAux, withPbx);
            qor::random::fortuna::fill(qor::array_ref<unsigned char>(mOurNonce, 16));
            std::memcpy(commit.preSharedNonce, mOurNonce, 16);
            // The id is derived from the key, so the peer can look for the same key in its cache
            // without the key being sent. It has to follow the same variant as the key itself.
            if (zfone)
                computePresharedKeyIdZfone(commit.keyId, k.presharedKey);
            else
                computePresharedKeyId(commit.keyId, k.presharedKey);
        }
        writeCommit(packet->bytes, uint16_t(newSequenceNumber()), commit);
        retransmit(std::move(packet));
        setState(State::WaitingForCommitOrConfirm1);
        return;
    }
    if (!generateKeyPairUnlocked())
        return;
    // Reserves two numbers because the packets are built in the reverse of their sending order:
    // the hvi in the Commit needs the finished DhPart2. With n at 100 the Commit gets 100, DhPart2
    // gets 101 and the next packet 102.
    const uint32_t n = mNextSequence;
    mNextSequence = n + 2;
    DhPartRecord part;
    std::memcpy(part.h1, k.h1, 32);
    // The ids depend on the role's name. If we end up as Responder they are computed again with
    // the other name, and this DhPart2 is not sent.
    computeSecretIds(part.rs1Id, part.rs2Id, part.auxSecretId, part.pbxSecretId, "Initiator", of(k.h3));
    part.pvLength = publicValueLength(k.keyAgreement);
    std::memcpy(part.pv, k.publicValue, size_t(part.pvLength));
    // Held back until the peer's DhPart1 has arrived and the keys are calculated. Until then the
    // peer knows no more of it than the hash in our Commit.
    mPendingDhPart = newRetransmission(MT::DhPart2);
    {
        const qor::auto_ptr<Hash> mac = createHmac(HashType::Sha256, of(k.h0));
        writeDhPartPacket(mPendingDhPart->bytes, uint16_t(n + 1), streamSsrc(), part, false, *mac);
    }
    const qor::array<unsigned char>& dh = mPendingDhPart->bytes;
    const qor::auto_ptr<Hash> hash = createHash(k.hash);
    // DhPart2 first and then the receiver's Hello, the order in which verifyCommitHvi hashes them
    // on the other side.
    hash->update(wrappedMessage(dh));
    hash->update(k.peerHelloMessage);
    qor::secure_buffer hvi;
    hash->finish(hvi);
    // The hvi is the first 32 bytes even where the hash is longer; a 384-bit digest has 48.
    std::memcpy(mOurHvi, hvi.data(), 32);
    std::memcpy(commit.hvi, mOurHvi, 32);
    writeCommit(packet->bytes, uint16_t(n), commit);
    retransmit(std::move(packet));
    setState(State::WaitingForCommitOrDhPart1);
}

void NetworkZrtp::processIncomingCommitMessage(bytes_view message)
{
    Keys& k = mKeys;
    CommitRecord commit;
    if (!parseCommitMessage(commit, message)) {
        removePackets(MT::Commit);
        reportError(0x10);
        return;
    }
    const KA ours = k.keyAgreement, theirs = commit.keyAgreement;
    // Multistream on one side only cannot be settled by the contest below, since the two sides
    // would derive their keys from different things.
    if (ours != theirs && (ours == KA::MultiStream || theirs == KA::MultiStream)) {
        removePackets(MT::Commit);
        reportError(0x20);
        return;
    }
    // Kept for later checks: its MAC and hvi cannot be verified until DhPart2 reveals h1 and the
    // public value.
    mPeerCommitMessage = message;
    bool initiator = false;
    // Diffie-Hellman beats preshared whichever side asks for it, so a side whose cache has lost
    // the secret can get its way by sending a new Commit.
    if (diffieHellman(ours) && theirs == KA::PreShared)
        initiator = true;
    else if (ours == KA::PreShared && diffieHellman(theirs))
        initiator = false;
    else if (ours == KA::PreShared && theirs == KA::PreShared)
        initiator =
            k.peer.hello.mitm != k.ownHello.mitm ? k.peer.hello.mitm : smaller(commit.preSharedNonce, mOurNonce, 16);
    else if (ours == KA::MultiStream)
        initiator = smaller(commit.multiStreamNonce, mOurNonce, 16);
    else
        initiator = smaller(commit.hvi, mOurHvi, 32);
    if (initiator) {
        logText(QOR_LOCATION, mOptions.name,
                "Rtp::Private::NetworkZrtp::processIncomingCommitMessage\nWe are the Initiator.");
        // Our Commit stays in the resend list, because the peer may not have received it yet and
        // has to answer it.
        setState(diffieHellman(ours) ? State::WaitingForDhPart1 : State::WaitingForCommitOrConfirm1);
        return;
    }
    logText(QOR_LOCATION, mOptions.name,
            "Rtp::Private::NetworkZrtp::processIncomingCommitMessage\nWe are the Responder.");
    removePackets(MT::Commit);
    proceedAsTheResponder(commit);
}

void NetworkZrtp::proceedAsTheResponder(const CommitRecord& commit)
{
    Keys& k = mKeys;
    // Only what our Hello offered: the later steps have objects for nothing else.
    const HelloRecord& ours = k.ownHello;
    // createHash is asked as well, since later steps use its result without a test.
    if (!ours.hashes.contains(commit.hash) || !createHash(commit.hash))
        return reportError(0x51);
    if (!ours.ciphers.contains(commit.cipher))
        return reportError(0x52);
    if (!ours.keyAgreements.contains(commit.keyAgreement))
        return reportError(0x53);
    if (!ours.authTags.contains(commit.authTag))
        return reportError(0x54);
    if (!ours.sasTypes.contains(commit.sasType))
        return reportError(0x55);
    // Remembered before the Commit's choices overwrite them, for the decision below on whether our
    // key pair still fits.
    const CipherType previousCipher = k.cipher;
    const KA previousAgreement = k.keyAgreement;
    // A Multistream Commit too names the stream's own algorithms: only the session key is shared.
    k.hash = commit.hash;
    k.cipher = commit.cipher;
    k.authTag = commit.authTag;
    k.sasType = commit.sasType;
    k.keyAgreement = commit.keyAgreement;
    std::memcpy(k.peer.h2, commit.h2, 32);
    // The Commit has just revealed h2, so the stored Hello can be checked. A failure means that
    // the Hello we negotiated from and this Commit do not belong together.
    if (!verifyMac(k.peerHelloMessage, k.peer.h2, "Hello MAC verification"))
        return reportError(0x20);
    k.commitMessage = mPeerCommitMessage;
    if (diffieHellman(k.keyAgreement)) {
        // The Commit states the peer's own choice and has not passed through negotiateAlgorithms,
        // so its rule on hashes for the larger curves is applied again here.
        if ((k.keyAgreement == KA::Ecdh384 || k.keyAgreement == KA::Ecdh521) && k.hash != HashType::Sha384 &&
            k.hash != HashType::Sha3_384)
            return reportError(0x51);
        // The pair made for our own Commit can serve if nothing it depends on has changed. The
        // cipher's key length counts because it is an input to the key pair: a pair made for
        // Aes128 is not reused when the Commit asks for Aes256.
        const bool reuse = k.keyAgreement == previousAgreement &&
                           cipherKeyLengthInBytes(previousCipher) == cipherKeyLengthInBytes(k.cipher) &&
                           diffieHellman(previousAgreement) && !mOurCommitMessage.empty();
        if (!reuse && !generateKeyPairUnlocked())
            return;
        DhPartRecord part;
        std::memcpy(part.h1, k.h1, 32);
        computeSecretIds(part.rs1Id, part.rs2Id, part.auxSecretId, part.pbxSecretId, "Responder", of(k.h3));
        part.pvLength = publicValueLength(k.keyAgreement);
        std::memcpy(part.pv, k.publicValue, size_t(part.pvLength));
        // Used as a holder for the bytes and not given to retransmit. It is queued once here and
        // again whenever the Commit is repeated.
        mPendingDhPart = newRetransmission(MT::DhPart1);
        const qor::auto_ptr<Hash> mac = createHmac(HashType::Sha256, of(k.h0));
        writeDhPartPacket(mPendingDhPart->bytes, uint16_t(newSequenceNumber()), streamSsrc(), part, true, *mac);
        const qor::array<unsigned char>& dh = mPendingDhPart->bytes;
        k.dhPart1Message = wrappedMessage(dh);
        queueOnce(dh);
        setState(State::WaitingForDhPart2);
        return;
    }
    if (k.keyAgreement == KA::PreShared && !findPresharedKey(k.presharedKey, bytes_view(commit.keyId, 8))) {
        logText(QOR_LOCATION, mOptions.name,
                "Rtp::Private::NetworkZrtp::proceedAsTheResponder\nShared secret cache mismatch.\nProceeding with a "
                "DH key exchange.");
        // With these flags gone the next negotiation cannot choose preshared again and settles on
        // Diffie-Hellman, or returns 0x53 if no such type is shared. The Commit sent after that
        // beats the peer's preshared one.
        k.cacheEntry.flags &= ~(Rs1Valid | SasVerified);
        const uint32_t code = negotiateAlgorithms();
        if (code != 0)
            return reportError(code);
        startKeyExchange();
        return;
    }
    uint32_t code = 0;
    // Runs with the lock held, so the state cannot change meanwhile and needs no comparison
    // afterwards.
    calculateKeysAndUpdateCacheEntry(code, false);
    if (code != 0)
        return reportError(code);
    sendConfirm1();
}

// DH parts, confirmation and the SAS relay.

void NetworkZrtp::sendConfirm1()
{
    // Kept in mConfirmPacket because the Responder sends it again whenever the Initiator repeats
    // its last message.
    writeConfirmPacket(mConfirmPacket, uint16_t(newSequenceNumber()), streamSsrc(), true);
    queueOnce(mConfirmPacket);
    setState(State::WaitingForConfirm2);
}

void NetworkZrtp::processIncomingDhPart1Message(bytes_view message)
{
    Keys& k = mKeys;
    const uint32_t parsed = parseDhPartMessage(message);
    if (parsed != 0)
        return reportError(parsed);
    k.dhPart1Message = message;
    const qor::array<unsigned char>& dh = mPendingDhPart->bytes;
    // Copied before the packet is moved into the resend list below, which leaves mPendingDhPart
    // empty. The key calculation needs both DhParts and the Commit in place.
    k.dhPart2Message = wrappedMessage(dh);
    k.commitMessage = mOurCommitMessage;
    std::memcpy(k.peer.h1, k.peer.dhPart.h1, 32);
    uint32_t code = 0;
    if (!calculateKeysUnlocked(code, true))
        return;
    if (code != 0)
        return reportError(code);
    // DhPart2 goes out only after the calculation succeeded, so a public value we refuse gets an
    // Error and never our own DhPart.
    retransmit(std::move(mPendingDhPart));
    setState(State::WaitingForConfirm1);
}

void NetworkZrtp::processIncomingDhPart2Message(bytes_view message)
{
    Keys& k = mKeys;
    const uint32_t parsed = parseDhPartMessage(message);
    if (parsed != 0)
        return reportError(parsed);
    std::memcpy(k.peer.h1, k.peer.dhPart.h1, 32);
    // DhPart2 reveals h1, the key of the Commit's MAC. Both this check and the next come before
    // the calculation, so a mismatch costs no key agreement.
    if (!verifyMac(mPeerCommitMessage, k.peer.h1, "Commit MAC verification"))
        return reportError(0x20);
    k.dhPart2Message = message;
    // Reads dhPart2Message, hence the assignment just above. Without this check the Initiator
    // could choose its public value after seeing ours, and comparing the short SAS would prove far
    // less.
    if (!verifyCommitHvi())
        return reportError(0x62);
    uint32_t code = 0;
    if (!calculateKeysUnlocked(code, false))
        return;
    if (code != 0)
        return reportError(code);
    sendConfirm1();
}

void NetworkZrtp::processIncomingConfirm1Message(bytes_view message)
{
    Keys& k = mKeys;
    const uint32_t parsed = parseConfirmMessage(message);
    if (parsed != 0)
        return reportError(parsed);
    // h0, the key of the DhPart's MAC, is revealed by the Confirm message, so this check has to
    // follow the parsing. Without Diffie-Hellman there is no DhPart to check.
    if (diffieHellman(k.keyAgreement) && !verifyMac(k.dhPart1Message, k.peer.h0, "DHPart MAC verification"))
        return reportError(0x20);
    qor::auto_ptr<OutgoingPacket> packet = newRetransmission(MT::Confirm2);
    writeConfirmPacket(packet->bytes, uint16_t(newSequenceNumber()), streamSsrc(), false);
    retransmit(std::move(packet));
    // Media under the new keys stands for Conf2ACK; media under the installed ones does not.
    if (mOptions.stream)
        mTrial = mOptions.stream->trialReceiver(k.receiveKeys);
    setState(State::WaitingForConf2Ack);
}

void NetworkZrtp::processIncomingConfirm2Message(bytes_view message)
{
    Keys& k = mKeys;
    const uint32_t parsed = parseConfirmMessage(message);
    if (parsed != 0)
        return reportError(parsed);
    if (diffieHellman(k.keyAgreement) && !verifyMac(k.dhPart2Message, k.peer.h0, "DHPart MAC verification"))
        return reportError(0x20);
    // Acknowledged only once it passed: an initiator must not report success on a Confirm2 we refused.
    sendSimple(MT::Conf2Ack);
    // Set before the stream is told, so a repeated Confirm2 finds Confirmed2 and gets just another
    // Conf2Ack.
    setState(State::Confirmed2);
    finishWithStream(false);
}

// The acknowledgement went out in processIncomingMessage already, so the refusals here can return
// silently without causing resends. Refusing a relay leaves the secured call as it is.
void NetworkZrtp::processIncomingSasRelayMessage(bytes_view message)
{
    Keys& k = mKeys;
    if (!k.peer.hello.mitm) {
        logText(QOR_LOCATION, mOptions.name,
                "Rtp::Private::NetworkZrtp::processIncomingSasRelayMessage\nIgnored SasRelay message from a peer "
                "without the Man in the Middle flag set.");
        return;
    }
    if (k.keyAgreement == KA::MultiStream) {
        logText(QOR_LOCATION, mOptions.name,
                "Rtp::Private::NetworkZrtp::processIncomingSasRelayMessage\nIgnored SasRelay message received on a "
                "secondary media stream.");
        return;
    }
    // One relay is accepted until the next reset, so a repetition after a lost acknowledgement
    // does not change the SAS or tell the stream again.
    if (mSasRelayAccepted)
        return;
    // Only a trusted PBX may set the security indicator.
    const uint32_t trusted = PbxPresent | PbxTrusted;
    if ((k.cacheEntry.flags & trusted) != trusted) {
        logText(QOR_LOCATION, mOptions.name,
                "Rtp::Private::NetworkZrtp::processIncomingSasRelayMessage\nIgnored SasRelay message from a peer "
                "that is not a trusted PBX.");
        return;
    }
    // A relay that fails to parse leaves mSasRelayAccepted false, and a later correct one can
    // still be taken.
    if (parseSasRelayMessage(message) != 0)
        return;
    mSasRelayAccepted = true;
    if (mOptions.stream) {
        qor::string sas;
        renderSas(sas);
        mOptions.stream->sasRelayed(sas, k.peer.sasVerified, k.peer.disclosure, k.cacheEntry.flags);
    }
}
} // namespace Rtp::Private
