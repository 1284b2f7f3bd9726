/*
 * Runs the ICE connectivity checks for up to two media streams and picks the address pairs that
 * their media will use. The tick method sends at most one check per stream and call, while
 * packetsReceived brings in requests, responses and timed-out requests of ours. These change the
 * pair states, the valid list and the queue of triggered checks in stream.ice. When a check ends,
 * finishCheck may start nomination, and concludeIfPossible completes a list once its components
 * have nominated pairs. Role, tie-breaker and incoming queue are shared by the streams, and
 * setStreams must name the streams before anything is sent or received.
 */
#include "rtp/Rtp_SessionIce.h"

#include "core/qor_fixed_string.h"
#include "core/qor_hex.h"
#include "core/qor_number_text.h"
#include "core/qor_thread_mutex.h"
#include "crypto/qor_random_fortuna.h"
#include "rtp/Rtp_LoggingXml.h"

#include <cstring>

namespace Rtp
{
namespace
{
namespace ice = qor::network::ice;
namespace stun = qor::network::stun;
using qor::array_const_ref;
using Pairs = ice::pair_list;

// Finds the attribute of the type or appends it, then lets `write` fill its value.
template <typename Write>
void setAttribute(stun::message& message, stun::attribute_type type, Write write)
{
    const stun::attribute_ref at = stun::find_or_add_attribute(message.attributes, type);
    // The size is taken after the attribute exists but before its value is written, since the
    // write may grow or shrink the array. finish_attribute gets this size to settle the attribute
    // against the new one.
    const int32_t oldSize = message.attributes.size();
    write(message.attributes, at.value_offset(), at.length);
    stun::finish_attribute(message.attributes, at, oldSize);
}

// An absent attribute shows as an offset equal to the size of the attribute array. The reference
// is filled in either way, so callers must not read through it when the result is false.
bool has(const stun::message& message, stun::attribute_type type, stun::attribute_ref& at) noexcept
{
    at = message.find_attribute(type);
    return at.offset != message.attributes.size();
}

// Present only with a value of exactly 8 bytes.
bool readUint64(const stun::message& message, stun::attribute_type type, uint64_t& out) noexcept
{
    stun::attribute_ref at;
    return has(message, type, at) && stun::read_uint64(message.attributes, at.value_offset(), at.length, out);
}

// Takes the first readable address in the order XOR-mapped, its obsolete variant, plain mapped. An
// attribute that is present but can't be read doesn't end the search. The two XOR forms are
// unmasked with the transaction id of the message, so the id must be the one it arrived with; the
// plain form is used as it stands.
bool readMapped(const stun::message& message, qor::network::address& out) noexcept
{
    stun::attribute_ref at;
    for (stun::attribute_type type :
         {stun::attribute_type::xor_mapped_address, stun::attribute_type::xor_mapped_address_obsolete}) {
        if (has(message, type, at) &&
            stun::address_attribute::read(message.attributes, at.value_offset(), at.length, out)) {
            stun::address_attribute::unxor(out, message.id);
            return true;
        }
    }
    return has(message, stun::attribute_type::mapped_address, at) &&
           stun::address_attribute::read(message.attributes, at.value_offset(), at.length, out);
}

// Randomizes the part of the id that follows the cookie and leaves the cookie bytes alone. The id
// is what later ties a response or a timeout to this pair, see findByTransaction.
void newTransaction(ice::candidate_pair& pair)
{
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(pair.check_id.bytes + stun::transaction_id::cookie_size,
                                                             stun::transaction_id::id_size));
}

// Compares by identity, not by content: two pairs with equal addresses are still different
// entries. Gives -1 when the pair is not in the list, which callers must test before they use the
// result as an index.
int32_t indexOf(const Pairs& pairs, const ice::candidate_pair* pair) noexcept
{
    for (int32_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].get() == pair)
            return i;
    return -1;
}

ice::ref<ice::candidate_pair> findByTransaction(const Pairs& pairs, const stun::transaction_id& id) noexcept
{
    for (const ice::ref<ice::candidate_pair>& pair : pairs)
        if (pair->check_id == id)
            return pair;
    return nullptr;
}

// The smallest number from 100 up that no candidate of theirs has as foundation, in one pass: n candidates
// take at most n of the numbers 100 to 100 + n.
qor::string freeFoundation(const ice::candidate_list& candidates)
{
    // There is one flag more than there are candidates, so at least one stays false and the search
    // below ends within the array. With the foundations "100", "101" and "103" there are four
    // flags, of which 0, 1 and 3 get set; the search stops at 2 and the result is "102".
    qor::array<bool> used;
    used.resize(candidates.size() + 1);
    for (const ice::ref<ice::candidate>& c : candidates) {
        // Only the text that the number writes: "0100" leaves 100 free.
        const array_const_ref<char> text(c->foundation);
        // The upper bound of 100 + n keeps the index number - 100 between 0 and n. Text with
        // something after the digits, such as "100a", leaves a rest and marks nothing.
        uint64_t number = 0;
        array_const_ref<char> rest;
        if (!text.empty() && text[0] != '0' &&
            qor::parse_unsigned(number, 100, uint64_t(100 + candidates.size()), 10, text, &rest) && rest.empty())
            used[int32_t(number - 100)] = true;
    }
    int32_t free = 0;
    while (used[free])
        ++free;
    qor::fixed_string<12> text;
    text.append_decimal(uint32_t(100 + free));
    return qor::string(text.view());
}

// Both ends must belong to the component. Component 1 is the one that ends up as selected_rtp and
// component 2 as selected_rtcp.
bool ofComponent(const ice::candidate_pair& pair, int32_t component) noexcept
{
    return pair.local->component == component && pair.remote->component == component;
}
} // namespace

Session::Ice::Ice(Session& session) : mSession(session)
{
    // Fills the whole 64-bit number with random bytes, so that two peers that claim the same role
    // are very unlikely to draw the same value.
    qor::random::fortuna::fill(
        qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(&mTieBreaker), sizeof mTieBreaker));
}

void Session::Ice::setStreams(MediaStream* first, MediaStream* second) noexcept
{
    // Null streams are skipped and the others move up, so the entries below mStreamCount are
    // non-null. With a null first and a real second stream, the second one lands at index 0.
    mStreamCount = 0;
    for (MediaStream* stream : {first, second})
        if (stream)
            mStreams[mStreamCount++] = stream;
}

Private::Network* Session::Ice::networkOf(MediaStream& stream)
{
    return stream.network.get();
}

void Session::Ice::listen(Private::Network& network)
{
    // The network itself is the callback's argument, which lets packetsReceived find the stream
    // that owns it. That method installs the callback again after each batch it takes.
    network.ice().setPacketCallback(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void(Private::Network*)>(this, &Ice::packetsReceived), &network));
}

void Session::Ice::updateNetwork(MediaStream& stream)
{
    // The network is taken out of the stream under the lock, worked on without the lock, and put
    // back under it. In between, networkOf gives null for this stream, so nothing called on the
    // way can reach the network through it. The raw pointer passed below stays valid because this
    // local owns the object.
    qor::auto_ptr<Private::Network> network;
    {
        const qor::thread::mutex::lock hold(stream.networkLock);
        network = std::move(stream.network);
    }
    if (!network)
        return;
    stream.startOrUpdateNetwork(mSession, network.get());
    const qor::thread::mutex::lock hold(stream.networkLock);
    stream.network = std::move(network);
}

// New entries go in at index 0 and tick takes them from the end, so the queue is first in, first
// out. A pair that is already queued keeps its place and is not added twice.
void Session::Ice::trigger(ice::local_info& local, const PairRef& pair)
{
    if (indexOf(local.triggered_checks, pair.get()) < 0)
        local.triggered_checks.insert(0, pair);
}

void Session::Ice::untrigger(ice::local_info& local, const PairRef& pair) noexcept
{
    const int32_t at = indexOf(local.triggered_checks, pair.get());
    if (at >= 0)
        local.triggered_checks.erase(at);
}

// The list is filled by insert_by_priority, so the first match is the one that ranks first for the
// component. The result is null when the component has no valid pair yet.
Session::Ice::PairRef Session::Ice::firstValidPair(const Pairs& valid, int32_t component)
{
    for (const PairRef& pair : valid)
        if (ofComponent(*pair, component))
            return pair;
    return nullptr;
}

bool Session::Ice::hasValidPairs(const MediaStream& stream)
{
    // Component 2 counts only if the check list contains pairs for it. A stream whose list has
    // pairs for component 1 alone is therefore satisfied by a single valid pair.
    const ice::local_info& local = stream.ice;
    return firstValidPair(local.valid_list, 1) &&
           (!local.checks.pairs.has_component(2) || firstValidPair(local.valid_list, 2));
}

void Session::Ice::describePacket(qor::incident::hidden::log& log, const Private::IcePacket& packet,
                                  array_const_ref<char> key)
{
    log.attribute("Local Address", packet.localAddress)
        .attribute("Remote Address", packet.remoteAddress)
        .attribute(key, packet.message.to_string());
}

// --- Pacing and sending --------------------------------------------------------------------------

void Session::Ice::tick(int32_t)
{
    // Each stream that is ready sends no more than one check per call, which spreads the checks
    // over time. A stream is passed over while it has no data from the peer, has no network, or
    // its network has failed.
    for (int32_t i = 0; i < mStreamCount; ++i) {
        MediaStream& stream = *mStreams[i];
        Private::Network* network = networkOf(stream);
        if (!stream.info || !network || network->state() == Private::Network::State::Failed)
            continue;
        ice::local_info& local = stream.ice;
        PairRef pair;
        // Triggered checks go before ordinary ones. The pair leaves the queue before it is sent,
        // so a later trigger can queue it again. Without a triggered check, a waiting pair comes
        // first, and a frozen one is taken only when none is waiting.
        if (!local.triggered_checks.empty()) {
            pair = local.triggered_checks[local.triggered_checks.size() - 1];
            local.triggered_checks.erase(local.triggered_checks.size() - 1);
        } else {
            pair = local.checks.pairs.find_first_in_state(ice::pair_state::waiting);
            if (!pair)
                pair = local.checks.pairs.find_first_in_state(ice::pair_state::frozen);
        }
        if (pair)
            sendCheck(stream, pair);
    }
}

void Session::Ice::sendCheck(MediaStream& stream, const PairRef& pair)
{
    Packet packet(new Private::IcePacket);
    packet->component = pair->local->component;
    // A candidate that has a base is sent from the base's address, since that is where the local
    // socket is; its own address is what others see of it.
    packet->localAddress = pair->local->base ? pair->local->base->address : pair->local->address;
    packet->remoteAddress = pair->remote->address;
    stun::message& message = packet->message;
    message.kind = stun::message_class::request;
    message.method = stun::message_method::binding;
    // The pair's own id goes on the wire, so processResponse and processTimedOutRequest can find
    // the pair again from the message alone.
    message.id = pair->check_id;
    // This is the priority the peer should give our address if it doesn't know it yet. Our own
    // processRequest reads the attribute in the same way when a request comes from an unknown
    // source.
    const uint32_t priority = pair->local->peer_reflexive_priority;
    setAttribute(
        message, stun::attribute_type::ice_priority,
        [&](qor::array<unsigned char>& a, int32_t at, int32_t length) { stun::set_uint32(a, at, length, priority); });
    const bool controlled = mRole == ice::role::controlled;
    setAttribute(message, controlled ? stun::attribute_type::ice_controlled : stun::attribute_type::ice_controlling,
                 [&](qor::array<unsigned char>& a, int32_t at, int32_t length) {
                     stun::set_uint64(a, at, length, mTieBreaker);
                 });
    // Only the controlling side nominates. The attribute has no value, its mere presence is the
    // message, so the writer has nothing to do.
    if (!controlled && pair->nominated)
        setAttribute(message, stun::attribute_type::ice_use_candidate,
                     [](qor::array<unsigned char>&, int32_t, int32_t) {});
    // The role at the time of sending is kept because mRole may have changed by the time the
    // response arrives. processResponse compares the two before it reacts to a role conflict.
    pair->check_role = mRole;
    pair->state = ice::pair_state::in_progress;
    sendPacket(stream, std::move(packet));
}

void Session::Ice::sendPacket(MediaStream& stream, Packet packet)
{
    Private::Network* network = networkOf(stream);
    if (!network)
        return;
    stun::message& message = packet->message;
    const ice::local_info& local = stream.ice;
    qor::string key;
    // Requests are signed with the peer's password, responses with ours, so the password used
    // belongs to the side that receives the request. The user name starts with the receiver's
    // fragment: with theirs "abcd" and ours "wxyz" it is "abcd:wxyz". A request therefore needs
    // the peer's credentials and is dropped while stream.info is null; a response does not need
    // them.
    if (message.kind == stun::message_class::request) {
        if (!stream.info)
            return;
        const ice::credentials& theirs = stream.info->ice.credentials;
        qor::string user(theirs.ufrag);
        user.append(":").append(local.local_credentials.ufrag);
        setAttribute(
            message, stun::attribute_type::username,
            [&](qor::array<unsigned char>& a, int32_t at, int32_t length) { stun::set_text(a, at, length, user); });
        key = theirs.password;
    } else {
        key = local.local_credentials.password;
    }
    // The buffer may still hold the bytes of the request that is being answered, since responses
    // reuse its packet. It has to be emptied before the new message is written into it.
    packet->received.clear();
    message.write_short_term(packet->received, key, true);
    network->ice().writePacket(std::move(packet));
}

// Turns the request's own packet into the answer, so the transaction id and both addresses carry
// over and the response goes back the way the request came. The old attributes must go first, as
// they belong to the request.
void Session::Ice::sendSuccessResponse(MediaStream& stream, Packet packet)
{
    stun::message& message = packet->message;
    message.kind = stun::message_class::success;
    message.attributes.clear();
    // Tells the peer the address we saw it come from. XOR is its own inverse, so the function that
    // unmasks an address on receipt also masks it here.
    qor::network::address mapped = packet->remoteAddress;
    stun::address_attribute::unxor(mapped, message.id);
    setAttribute(
        message, stun::attribute_type::xor_mapped_address,
        [&](qor::array<unsigned char>& a, int32_t at, int32_t length) { stun::set_address(a, at, length, mapped); });
    sendPacket(stream, std::move(packet));
}

void Session::Ice::sendRoleConflictResponse(MediaStream& stream, Packet packet)
{
    stun::message& message = packet->message;
    message.kind = stun::message_class::error;
    message.attributes.clear();
    stun::error_info conflict;
    // Class 4 and number 87 together make code 487, since the class counts the hundreds.
    // processResponse looks for that code when the peer sends it to us.
    conflict.error_class = 4;
    conflict.number = 87;
    conflict.reason = "Role Conflict";
    setAttribute(message, stun::attribute_type::error_code,
                 [&](qor::array<unsigned char>& a, int32_t at, int32_t length) {
                     stun::set_error_info(a, at, length, conflict);
                 });
    sendPacket(stream, std::move(packet));
}

// --- Receiving ------------------------------------------------------------------------------------

void Session::Ice::packetsReceived(Private::Network* network)
{
    // The stream is looked up by comparing network pointers. A null network, or one that no
    // current stream owns, ends the call before the pointer is used.
    MediaStream* stream = nullptr;
    for (int32_t i = 0; i < mStreamCount && !stream; ++i)
        if (network && networkOf(*mStreams[i]) == network)
            stream = mStreams[i];
    if (!stream)
        return;
    // The callback is installed again once the pending packets have been taken and before they are
    // worked through, so a listener is already in place while the processing runs.
    network->ice().takePackets(mIncoming);
    listen(*network);
    while (!mIncoming.empty())
        processPacket(*stream, mIncoming.take());
}

void Session::Ice::processPacket(MediaStream& stream, Packet packet)
{
    // A timed-out packet is one of our own requests coming back, not something the peer sent. It
    // must branch off here, because the user name and integrity tests below are meant for received
    // messages.
    if (packet->timedOut) {
        processTimedOutRequest(stream, std::move(packet));
        return;
    }
    const stun::message& message = packet->message;
    const ice::credentials& ours = stream.ice.local_credentials;
    const bool request = message.kind == stun::message_class::request;
    // The first failed test sets the reason and the later ones are skipped. A packet with a reason
    // is logged and dropped without an answer.
    const char* reason = nullptr;
    if (message.kind == stun::message_class::indication) {
        reason = "Unexpected STUN packet class.";
    } else if (message.method != stun::message_method::binding) {
        reason = "Unexpected STUN method.";
    } else if (request) {
        stun::attribute_ref at;
        qor::string user;
        // The name must be our fragment, a colon and at least one more character. With our
        // fragment "abcd" the size must exceed 5, so "abcd:x" passes and "abcd:" does not. The
        // size test comes before the slice and the index, which would otherwise reach past the
        // end. The part after the colon is not compared.
        const bool conforming =
            has(message, stun::attribute_type::username, at) &&
            stun::read_text(message.attributes, at.value_offset(), at.length, user) &&
            user.size() > ours.ufrag.size() + 1 &&
            array_const_ref<char>(user).slice(0, ours.ufrag.size()) == array_const_ref<char>(ours.ufrag) &&
            user[ours.ufrag.size()] == ':';
        if (!conforming)
            reason = "Non-conforming user name.";
    }
    if (!reason) {
        // The counterpart of sendPacket: a request was signed with our password, a response with
        // the peer's. Without stream.info the key is empty, and so a response is dropped.
        const qor::string& key = request       ? ours.password
                                 : stream.info ? stream.info->ice.credentials.password
                                               : qor::string();
        // Without a key of ours or theirs nothing can verify.
        if (key.empty() || message.check_short_term_integrity(packet->covered, key) != 0)
            reason = "MAC verification failed.";
    }
    if (reason) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry) {
            qor::string data;
            qor::append_hex(data, packet->received, false);
            log.message("Rtp::Session::Ice::processPacket")
                .message("\nIgnoring received packet.")
                .attribute("Reason", reason);
            describePacket(log, *packet, "Received Packet");
            log.attribute("Received Data", data);
        }
        return;
    }
    if (request)
        processRequest(stream, std::move(packet));
    else
        processResponse(stream, std::move(packet));
}

void Session::Ice::processRequest(MediaStream& stream, Packet packet)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry) {
        log.message("Rtp::Session::Ice::processRequest").message("\nReceived connectivity check packet.");
        describePacket(log, *packet, "Received Packet");
    }
    ice::local_info& local = stream.ice;
    // Once the checks of this stream have failed, requests are not answered any more, not even
    // with a role conflict.
    if (local.checks.state == ice::check_list_state::failed)
        return;
    const stun::message& message = packet->message;
    // The conflict is settled before the role is used further down. This call may switch mRole,
    // and the test for the nomination attribute depends on the result.
    if (!resolveRoleConflict(message)) {
        sendRoleConflictResponse(stream, std::move(packet));
        return;
    }
    if (!stream.info)
        return;
    ice::candidate_list& theirs = stream.info->ice.candidates;
    ice::ref<ice::candidate> remote;
    for (const ice::ref<ice::candidate>& c : theirs)
        if (!remote && c->address == packet->remoteAddress)
            remote = c;
    // The priority is needed only to describe a source we don't know yet. Such a request without a
    // readable priority is dropped, while one from a known address may lack it.
    uint32_t priority = 0;
    if (!remote) {
        stun::attribute_ref at;
        if (!has(message, stun::attribute_type::ice_priority, at) ||
            !stun::read_uint32(message.attributes, at.value_offset(), at.length, priority))
            return;
    }
    ice::ref<ice::candidate> ours;
    for (const ice::ref<ice::candidate>& c : local.local_candidates)
        if (!ours && c->address == packet->localAddress)
            ours = c;
    // The request must have arrived at the address of one of our candidates, otherwise there is
    // nothing to pair the source with.
    if (!ours)
        return;
    PairRef pair;
    if (remote)
        for (const PairRef& p : local.checks.pairs)
            if (!pair && ofComponent(*p, packet->component) && p->local == ours && p->remote == remote)
                pair = p;
    // Every new source of an authenticated request would make a pair: those past the limit go unanswered, so
    // that the peer's check fails as ours would.
    if (!pair && local.checks.pairs.size() >= mSession.mNatTraversal.ice.maxCandidatePairCountPerMediaStream) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry) {
            log.message("Rtp::Session::Ice::processRequest")
                .message("\nIgnoring received packet.")
                .attribute("Reason", "Candidate pair limit reached.");
            describePacket(log, *packet, "Received Packet");
        }
        return;
    }
    // An unknown source becomes a peer-reflexive candidate. This happens after the limit test, so
    // a request turned away there leaves the candidate list unchanged. The foundation is chosen
    // before the candidate is added, so the search runs over the others only.
    if (!remote) {
        remote = ice::candidate::create();
        remote->priority = priority;
        remote->address = packet->remoteAddress;
        remote->type = ice::candidate_type::peer_reflexive;
        remote->component = packet->component;
        remote->foundation = freeFoundation(theirs);
        theirs.push_back(remote);
    }
    stun::attribute_ref at;
    // A nomination counts only while we are the controlled side. As the controlling side we ignore
    // the attribute, because the choice is ours.
    const bool useCandidate =
        mRole == ice::role::controlled && has(message, stun::attribute_type::ice_use_candidate, at);
    const bool concludeAfter = triggerPair(stream, pair, ours, remote, useCandidate);
    // The answer goes out before the conclusion, which may erase pairs, cancel requests and update
    // the network. The packet is moved away here, so the message reference must not be used after
    // this line.
    sendSuccessResponse(stream, std::move(packet));
    if (concludeAfter)
        concludeIfPossible();
}

// Returns false when the peer has to give way and must be sent a conflict error; true means go on,
// perhaps in a new role. The larger tie-breaker ends up controlling. With ours 10 and theirs 7, if
// both claim to control, we stay and refuse; if both claim to be controlled, we switch to
// controlling. On a tie the side that receives the request keeps or takes control.
bool Session::Ice::resolveRoleConflict(const stun::message& message)
{
    uint64_t theirControlling = 0;
    uint64_t theirControlled = 0;
    const bool controlling = readUint64(message, stun::attribute_type::ice_controlling, theirControlling);
    const bool controlled = readUint64(message, stun::attribute_type::ice_controlled, theirControlled);
    // With neither or both of the attributes readable, the message says nothing clear about the
    // peer's role, so it is treated as no conflict.
    if (controlling == controlled)
        return true;
    if (mRole == ice::role::controlling && controlling) {
        if (mTieBreaker >= theirControlling)
            return false;
        switchRole();
    } else if (mRole == ice::role::controlled && controlled) {
        if (mTieBreaker < theirControlled)
            return false;
        switchRole();
    }
    return true;
}

// Queues a check in answer to the peer's request. The pair is both input and output: null on entry
// means no such pair exists, and the new one is handed back. The result is true only when a
// nomination hit a pair that had already succeeded, so no further check is needed and the caller
// should try to conclude.
bool Session::Ice::triggerPair(MediaStream& stream, PairRef& pair, const ice::ref<ice::candidate>& ours,
                               const ice::ref<ice::candidate>& remote, bool useCandidate)
{
    ice::local_info& local = stream.ice;
    bool concludeAfter = false;
    if (!pair) {
        pair = ice::candidate_pair::create(ours, remote, mRole);
        newTransaction(*pair);
        local.checks.pairs.insert_by_priority(pair);
        pair->state = ice::pair_state::waiting;
        pair->nominated = useCandidate;
        trigger(local, pair);
    } else {
        switch (pair->state) {
        case ice::pair_state::frozen:
        case ice::pair_state::waiting:
            // A nomination sticks: a later request without the attribute doesn't take it back.
            pair->nominated = pair->nominated || useCandidate;
            trigger(local, pair);
            break;
        case ice::pair_state::in_progress:
            // The outstanding request is cancelled, then the pair is handled like a failed one and
            // waits for a new check. It keeps its transaction id, so a response to the earlier
            // request still finds it.
            if (Private::Network* network = networkOf(stream))
                network->ice().cancelRequest(pair->check_id);
            [[fallthrough]];
        case ice::pair_state::failed:
            pair->nominated = pair->nominated || useCandidate;
            pair->state = ice::pair_state::waiting;
            trigger(local, pair);
            break;
        case ice::pair_state::succeeded:
            if (useCandidate) {
                // The nomination belongs to the entry in the valid list, which is another pair if
                // the check revealed a different address of ours. If no entry names this pair as
                // its generator, the pair itself is the one to nominate.
                PairRef target = pair;
                for (const PairRef& valid : local.valid_list)
                    if (valid->generating_pair == pair) {
                        target = valid;
                        break;
                    }
                target->nominated = true;
                concludeAfter = true;
            }
            break;
        }
    }
    return concludeAfter;
}

void Session::Ice::processResponse(MediaStream& stream, Packet packet)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry) {
        log.message("Rtp::Session::Ice::processResponse").message("\nReceived connectivity check response.");
        describePacket(log, *packet, "Received Packet");
    }
    ice::local_info& local = stream.ice;
    const stun::message& message = packet->message;
    const PairRef pair = findByTransaction(local.checks.pairs, message.id);
    // Waiting pairs are accepted too: triggerPair may have put a pair back to waiting after its
    // request went out, and the late response still proves the path. For a pair in another state
    // the response comes too late to matter.
    if (!pair || (pair->state != ice::pair_state::waiting && pair->state != ice::pair_state::in_progress))
        return;
    if (message.kind == stun::message_class::error) {
        stun::attribute_ref at;
        stun::error_info error;
        if (has(message, stun::attribute_type::error_code, at) &&
            stun::read_error_info(message.attributes, at.value_offset(), at.length, error) && error.code() == 487) {
            // Switches only if the role is still the one the check was sent with. If two checks
            // sent as controlling both come back with 487, the first makes us controlled; the
            // second finds the roles different and leaves ours alone. Without this test it would
            // switch us back.
            if (pair->check_role == mRole)
                switchRole();
            // A conflict is no verdict on the path, so the pair is queued to be checked again
            // under the current role. A pair that is already waiting is left as it is.
            if (pair->state == ice::pair_state::in_progress) {
                trigger(local, pair);
                pair->state = ice::pair_state::waiting;
            }
        } else {
            // The pair may still be queued if it was waiting, and it must leave the queue or tick
            // would check a failed pair again.
            untrigger(local, pair);
            pair->state = ice::pair_state::failed;
        }
    } else {
        qor::network::address mapped;
        // The response must come from the address the check was aimed at and arrive at the pair's
        // local address. Otherwise the path doesn't work the same both ways and the pair fails,
        // even though the response is authentic.
        const bool symmetric =
            packet->remoteAddress == pair->remote->address && packet->localAddress == pair->local->address;
        if (symmetric && readMapped(message, mapped)) {
            processSuccess(stream, pair, mapped);
        } else {
            untrigger(local, pair);
            pair->state = ice::pair_state::failed;
        }
    }
    finishCheck(stream, pair);
}

void Session::Ice::processTimedOutRequest(MediaStream& stream, Packet packet)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry) {
        log.message("Rtp::Session::Ice::processTimedOutRequest").message("\nConnectivity check timed out.");
        describePacket(log, *packet, "Packet");
    }
    const PairRef pair = findByTransaction(stream.ice.checks.pairs, packet->message.id);
    // A pair that was triggered again in the meantime is waiting for a new check, so the end of
    // its old request must not fail it.
    if (!pair || pair->state != ice::pair_state::in_progress)
        return;
    pair->state = ice::pair_state::failed;
    finishCheck(stream, pair);
}

// --- Valid pairs, nomination and conclusion -------------------------------------------------------

void Session::Ice::processSuccess(MediaStream& stream, const PairRef& pair, const qor::network::address& mapped)
{
    // The pair that was checked and the pair that becomes valid can differ. The peer reports the
    // address it saw; if that is not the address of a local candidate, a peer-reflexive one is
    // made from the checked pair's local candidate, and the valid pair is built on it.
    ice::local_info& local = stream.ice;
    ice::ref<ice::candidate> ours;
    for (const ice::ref<ice::candidate>& c : local.local_candidates)
        if (!ours && c->address == mapped)
            ours = c;
    if (!ours) {
        ours = ice::candidate::make_peer_reflexive(pair->local, mapped);
        local.local_candidates.push_back(ours);
    }
    PairRef valid;
    for (const PairRef& p : local.checks.pairs)
        if (!valid && p->local == ours && p->remote == pair->remote)
            valid = p;
    // A pair made here goes into the valid list but not into the check list, so it is not checked
    // itself. Its generating_pair leads back to the pair that was, which triggerPair and
    // finishCheck use to nominate or repeat the right check.
    if (!valid) {
        valid = ice::candidate_pair::create(ours, pair->remote, mRole);
        newTransaction(*valid);
    }
    if (valid != pair)
        valid->generating_pair = pair;
    local.valid_list.insert_by_priority(valid);
    // The response belonged to an earlier request while a repeat was still queued. That repeat is
    // no longer needed.
    if (pair->state == ice::pair_state::waiting)
        untrigger(local, pair);
    pair->state = ice::pair_state::succeeded;
    local.checks.pairs.unfreeze_foundation(pair->foundation);
    // This test relies on the new pair being in the valid list already. Once this stream has what
    // it needs, its result helps the others: a list with waiting pairs gets the same foundation
    // unfrozen. A list that is still all frozen gets the same, and if no pair matched, the first
    // of each foundation, so that it starts at all.
    if (hasValidPairs(stream)) {
        for (int32_t i = 0; i < mStreamCount; ++i) {
            if (mStreams[i] == &stream)
                continue;
            Pairs& others = mStreams[i]->ice.checks.pairs;
            if (others.has_waiting()) {
                others.unfreeze_foundation(valid->foundation);
            } else if (others.all_frozen()) {
                others.unfreeze_foundation(valid->foundation);
                if (others.all_frozen())
                    others.unfreeze_first_of_each_foundation();
            }
        }
    }
    // A check that carried a nomination hands it to the pair it proved, which is where
    // concludeIfPossible looks for it.
    valid->nominated = pair->nominated;
}

void Session::Ice::finishCheck(MediaStream& stream, const PairRef& pair)
{
    // Lets the network follow the new state of the checks. For a nominated pair this is left to
    // concludeIfPossible, which updates the network when it completes the list.
    if (!pair->nominated)
        updateNetwork(stream);
    ice::local_info& local = stream.ice;
    // Nothing is decided until the whole list has finished. With no valid pair for a needed
    // component, the stream has failed. Otherwise the controlling side nominates now, by repeating
    // the check of the first valid pair of each component.
    if (local.checks.pairs.all_finished()) {
        if (!hasValidPairs(stream)) {
            local.checks.state = ice::check_list_state::failed;
        } else {
            if (mRole == ice::role::controlling) {
                for (int32_t component : {1, 2}) {
                    const PairRef entry = firstValidPair(local.valid_list, component);
                    if (!entry)
                        continue;
                    // The check to repeat is the one that produced the valid entry, since a pair
                    // on a peer-reflexive address of ours may not be in the check list. A target
                    // that is already nominated is skipped, or the nomination would be repeated
                    // each time a check ends.
                    const PairRef target = entry->generating_pair ? entry->generating_pair : entry;
                    if (target->nominated)
                        continue;
                    // The entry leaves the valid list because processSuccess inserts it again when
                    // the repeated check succeeds; it would be there twice otherwise. If the
                    // repeat fails, the entry stays out.
                    local.valid_list.erase(indexOf(local.valid_list, entry.get()));
                    target->nominated = true;
                    target->state = ice::pair_state::waiting;
                    local.triggered_checks.insert(0, target);
                }
            }
            for (int32_t i = 0; i < mStreamCount; ++i)
                if (mStreams[i] != &stream && mStreams[i]->ice.checks.pairs.all_frozen())
                    mStreams[i]->ice.checks.pairs.unfreeze_first_of_each_foundation();
        }
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry) {
        log.message("Rtp::Session::Ice::finishCheck").message("\nAn ICE check finished.");
        ReportScope scope;
        scope.leaveOutCandidateLists = true;
        scope.leaveOutTheirIceData = true;
        scope.stream = &stream;
        scope.pair = pair;
        addStateToLog(log, scope);
    }
    // Runs after failures too, since a stream that just failed can be the last one that kept the
    // overall state running.
    concludeIfPossible();
}

void Session::Ice::concludeIfPossible()
{
    for (int32_t i = 0; i < mStreamCount; ++i) {
        MediaStream& stream = *mStreams[i];
        ice::local_info& local = stream.ice;
        // A list that has completed or failed is not looked at again, so the selected pairs are
        // set once per run of checks.
        if (local.checks.state != ice::check_list_state::running)
            continue;
        const PairRef nominated[2] = {local.valid_list.find_nominated(1), local.valid_list.find_nominated(2)};
        if (!nominated[0] && !nominated[1])
            continue;
        // Goes backwards because pairs are erased by index on the way. The local reference keeps
        // the pair alive for the untrigger call after it has left the list.
        for (int32_t p = local.checks.pairs.size(); p-- > 0;) {
            const PairRef pair = local.checks.pairs[p];
            const int32_t component = pair->local->component;
            // Only components that have a nominated pair are cleaned up. Pairs of the other
            // component stay, so the completion test below can still see that this component is
            // needed.
            if ((component != 1 && component != 2) || !nominated[component - 1])
                continue;
            bool remove = pair->state == ice::pair_state::frozen || pair->state == ice::pair_state::waiting;
            // A running check goes on if its priority is at least that of the last nominated pair,
            // as it could still give a better one. With nominated priorities 90 and 70, a running
            // pair of 60 is cancelled and one of 80 continues. The lookup can't come back empty,
            // as the component has a nominated pair.
            if (pair->state == ice::pair_state::in_progress &&
                pair->priority < local.valid_list.find_last_nominated(component)->priority) {
                if (Private::Network* network = networkOf(stream))
                    network->ice().cancelRequest(pair->check_id);
                remove = true;
            }
            if (!remove)
                continue;
            local.checks.pairs.erase(p);
            untrigger(local, pair);
        }
        // Component 1 must be nominated, and component 2 as well if the check list has pairs for
        // it. Otherwise the stream goes on running, although its superfluous pairs are already
        // gone.
        if (!nominated[0] || (local.checks.pairs.has_component(2) && !nominated[1]))
            continue;
        local.checks.state = ice::check_list_state::completed;
        // The second one is null when the stream has no pairs for component 2.
        local.selected_rtp = nominated[0];
        local.selected_rtcp = nominated[1];
        updateNetwork(stream);
        // Runs after updateNetwork, since it compares the selected addresses in the network
        // record. Indexes 0 and 1 are our RTP and RTCP addresses, 2 and 3 the peer's. If one of
        // the four differs from the default, the peer was told something else than what is used
        // now, and the controlling side has to send a new offer.
        if (mRole == ice::role::controlling && !stream.needsUpdatedOffer && networkOf(stream) && stream.info) {
            const MediaNetwork& record = stream.networkRecord;
            stream.needsUpdatedOffer =
                !(record.selected[0] == record.defaultRtp && record.selected[2] == stream.info->theirRtp &&
                  record.selected[1] == record.defaultRtcp && record.selected[3] == stream.info->theirRtcp);
        }
    }
    const ice::check_list_state overall = state();
    if (overall == ice::check_list_state::completed) {
        for (int32_t i = 0; i < mStreamCount; ++i) {
            MediaStream& stream = *mStreams[i];
            if (stream.ice.checks.state != ice::check_list_state::completed)
                continue;
            // The need for an offer is gathered from the streams only when no stream is running,
            // so one offer can cover them together. Once set, the flag isn't cleared here; the
            // marks on the streams are, so the same change is not counted twice.
            if (mRole == ice::role::controlling && !mUpdateOurOffer)
                mUpdateOurOffer = stream.needsUpdatedOffer;
            stream.needsUpdatedOffer = false;
        }
    }
    if (overall == ice::check_list_state::running)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry) {
        log.message("Rtp::Session::Ice::concludeIfPossible")
            .message("\nThe ICE reached (or was updated in) a final state.");
        ReportScope scope;
        scope.leaveOutCandidateLists = true;
        scope.leaveOutTheirIceData = true;
        addStateToLog(log, scope);
    }
}

void Session::Ice::switchRole()
{
    mRole = mRole == ice::role::controlled ? ice::role::controlling : ice::role::controlled;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry)
        log.message("Rtp::Session::Ice::switchRole")
            .message(qor::formatted("\nSwitched our role to %{}.", ice::role_name(mRole)));
    for (int32_t i = 0; i < mStreamCount; ++i) {
        MediaStream& stream = *mStreams[i];
        // A pair's priority depends on which side controls, so the check lists of the streams are
        // computed anew after the switch.
        stream.ice.checks.recompute_priorities(mRole);
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mSession.mName); log.entry)
            log.message("Rtp::Session::Ice::switchRole")
                .message("\nUpdated check list for media stream.")
                .attribute_formatted("Media Index", "%{}", stream.info ? stream.info->mediaIndex : 0)
                .attribute("Check List", stream.ice.checks.to_string(0));
    }
}

// Drops the state of the checks and the peer's ICE data, and draws new credentials and a new
// tie-breaker, so messages signed with the old password no longer verify. The stream count is
// cleared last, because the loop needs it; setStreams must be called before ICE can run again.
void Session::Ice::reset()
{
    for (int32_t i = 0; i < mStreamCount; ++i) {
        MediaStream& stream = *mStreams[i];
        ice::local_info fresh;
        fresh.local_credentials.generate();
        std::swap(stream.ice, fresh);
        stream.previousChecks = ice::check_list();
        stream.previousValid.clear();
        stream.needsUpdatedOffer = false;
        if (stream.info)
            stream.info->ice = RemoteIce();
        if (Private::Network* network = networkOf(stream))
            network->ice().reset();
    }
    mIncoming.clear();
    mRole = ice::role::controlling;
    qor::random::fortuna::fill(
        qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(&mTieBreaker), sizeof mTieBreaker));
    mStreamCount = 0;
    mUpdateOurOffer = false;
}

// One running stream makes the whole running. The result is failed only if there are streams and
// they have all failed; one failed and one completed stream give completed. No streams at all also
// count as completed.
ice::check_list_state Session::Ice::state() const noexcept
{
    int32_t failed = 0;
    for (int32_t i = 0; i < mStreamCount; ++i) {
        const ice::check_list_state s = mStreams[i]->ice.checks.state;
        if (s == ice::check_list_state::running)
            return ice::check_list_state::running;
        failed += s == ice::check_list_state::failed;
    }
    return failed == mStreamCount && mStreamCount > 0 ? ice::check_list_state::failed
                                                      : ice::check_list_state::completed;
}

// --- The report -------------------------------------------------------------------------------------

void Session::Ice::writeState(qor::xml::tree& element, const ReportScope& scope) const
{
    using namespace LoggingXml;
    setText(element, "State", ice::check_list_state_name(state()));
    setText(element, "Role", ice::role_name(mRole));
    // The largest 64-bit number has 20 digits, so it fits into the 22 characters.
    qor::fixed_string<22> tieBreaker;
    setText(element, "RoleTieBreaker", tieBreaker.append_decimal(mTieBreaker).view());
    setFlag(element, "UpdateOurOffer", mUpdateOurOffer);
    for (int32_t i = 0; i < mStreamCount; ++i) {
        const MediaStream& stream = *mStreams[i];
        // A scope with a stream limits the report to that one; without it the streams are written
        // in order.
        if (scope.stream && scope.stream != &stream)
            continue;
        qor::xml::tree& child = element.children.add(qor::stable_string::intern("MediaStream"));
        setNumber(child, "Index", stream.info ? stream.info->mediaIndex : 0);
        writeLocalInfo(child.children.add(qor::stable_string::intern("LocalInfo")), stream.ice, scope);
        // Stands in for a stream that has no data from the peer yet, so the report has the same
        // shape with empty values.
        static const RemoteIce none;
        if (!scope.leaveOutTheirIceData)
            writeRemoteInfo(child.children.add(qor::stable_string::intern("RemoteInfo")),
                            stream.info ? stream.info->ice : none, scope);
    }
}

void Session::Ice::writeLocalInfo(qor::xml::tree& element, const ice::local_info& local, const ReportScope& scope) const
{
    using namespace LoggingXml;
    setText(element, "Ufrag", local.local_credentials.ufrag);
    // A fixed mask, so the log shows neither the password nor its length.
    setText(element, "Password", "********");
    const qor::stable_string candidateName = qor::stable_string::intern("Candidate");
    if (!scope.leaveOutCandidateLists) {
        qor::xml::tree& list = element.children.add(qor::stable_string::intern("CandidateList"));
        setNumber(list, "CandidateCount", local.local_candidates.size());
        for (const ice::ref<ice::candidate>& c : local.local_candidates)
            c->to_xml(list.children.add(candidateName), false);
    }
    // With a pair in the scope, just that pair is written instead of the whole check list, which
    // keeps the report of a single finished check short.
    if (scope.pair) {
        qor::xml::tree& partial = element.children.add(qor::stable_string::intern("PartialCheckList"));
        scope.pair->to_xml(partial.children.add(qor::stable_string::intern("CandidatePair")), true);
    } else {
        local.checks.to_xml(element.children.add(qor::stable_string::intern("CheckList")));
    }
    local.valid_list.valid_list_to_xml(element.children.add(qor::stable_string::intern("ValidList")));
    setNumber(element.children.add(qor::stable_string::intern("TriggeredCheckQueue")), "PairCount",
              local.triggered_checks.size());
    // The Rtp and Rtcp elements are written even when nothing is selected; an empty element then
    // means that no pair has been chosen.
    qor::xml::tree& selected = element.children.add(qor::stable_string::intern("SelectedPairs"));
    const qor::stable_string pairName = qor::stable_string::intern("CandidatePair");
    qor::xml::tree& rtp = selected.children.add(qor::stable_string::intern("Rtp"));
    if (local.selected_rtp)
        local.selected_rtp->to_xml(rtp.children.add(pairName), true);
    qor::xml::tree& rtcp = selected.children.add(qor::stable_string::intern("Rtcp"));
    if (local.selected_rtcp)
        local.selected_rtcp->to_xml(rtcp.children.add(pairName), true);
}

void Session::Ice::writeRemoteInfo(qor::xml::tree& element, const RemoteIce& remote, const ReportScope&) const
{
    using namespace LoggingXml;
    setFlag(element, "Lite", remote.lite);
    setFlag(element, "Mismatch", remote.mismatch);
    qor::xml::tree& credentials = element.children.add(qor::stable_string::intern("Credentials"));
    remote.credentials.to_xml(credentials);
    setText(credentials, "Password", "********");
    qor::xml::tree& list = element.children.add(qor::stable_string::intern("CandidateList"));
    setNumber(list, "CandidateCount", remote.candidates.size());
    const qor::stable_string candidateName = qor::stable_string::intern("Candidate");
    for (const ice::ref<ice::candidate>& c : remote.candidates)
        c->to_xml(list.children.add(candidateName), false);
    if (remote.remoteCandidates) {
        qor::xml::tree& selected = element.children.add(qor::stable_string::intern("RemoteCandidates"));
        qor::string text;
        remote.remoteCandidates->rtp.append_text(text);
        setText(selected, "Rtp", text);
        // append_text adds to what is there, so without clearing, the RTCP entry would begin with
        // the RTP address.
        text.clear();
        remote.remoteCandidates->rtcp.append_text(text);
        setText(selected, "Rtcp", text);
    }
}

void Session::Ice::addStateToLog(qor::incident::hidden::log& log, const ReportScope& scope) const
{
    // Building the tree and its text is costly, so nothing is done when the log has no entry to
    // write to.
    if (!log.entry)
        return;
    qor::xml::tree element(qor::stable_string::intern("Ice"));
    writeState(element, scope);
    log.attribute("ICE State", element.to_pretty_string(2, 0, true));
}
} // namespace Rtp
