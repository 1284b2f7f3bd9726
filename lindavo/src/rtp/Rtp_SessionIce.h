// The ICE agent of an RTP session: pacing, sending and answering connectivity checks, role conflicts, valid
// pairs, nomination and conclusion, and the ICE state report.
#pragma once

#include "core/qor_incident.h"
#include "core/qor_ring_queue.h"
#include "rtp/Rtp_Session.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Rtp
{
// The ICE agent of an RTP session. Runs on the session's loop. A request to a local address that is none of the
// stream's local candidates is dropped without an answer. A stream whose network was destroyed keeps its place until
// the next update or `reset`, and every operation that needs its network skips it meanwhile. The session owns it.
class Session::Ice
{
public:
    using PairRef = qor::network::ice::ref<qor::network::ice::candidate_pair>;
    using Packet = qor::auto_ptr<Private::IcePacket>;

    // What a report shows: all streams or one, the whole check list or one pair. A value.
    struct ReportScope
    {
        bool leaveOutCandidateLists = false;
        bool leaveOutTheirIceData = false;
        const MediaStream* stream = nullptr;
        PairRef pair;
    };

    explicit Ice(Session& session);
    Ice(const Ice&) = delete;
    Ice& operator=(const Ice&) = delete;

    qor::network::ice::role role() const noexcept { return mRole; }
    void setRole(qor::network::ice::role role) noexcept { mRole = role; }
    uint64_t tieBreaker() const noexcept { return mTieBreaker; }
    bool updateOurOffer() const noexcept { return mUpdateOurOffer; }
    void setUpdateOurOffer(bool on) noexcept { mUpdateOurOffer = on; }
    qor::array_const_ref<MediaStream*> streams() const noexcept { return {mStreams, mStreamCount}; }
    // At most two, in media-index order.
    void setStreams(MediaStream* first, MediaStream* second) noexcept;

    // One check per stream, from the 200 ms tick; the argument is not used.
    void tick(int32_t ticks);
    void packetsReceived(Private::Network* network);
    void processPacket(MediaStream& stream, Packet packet);
    // A connectivity check of the peer: a role conflict resolved, its pair found or made (a peer-reflexive
    // candidate for a new source) and triggered, then answered.
    void processRequest(MediaStream& stream, Packet packet);
    // False when the request's role attribute conflicts with ours and our tie-breaker wins: the peer is told to
    // switch. When theirs wins, ours switches.
    bool resolveRoleConflict(const qor::network::stun::message& message);
    // The pair made when none is, or moved on by its state; true when a nomination lets the checks conclude.
    bool triggerPair(MediaStream& stream, PairRef& pair,
                     const qor::network::ice::ref<qor::network::ice::candidate>& ours,
                     const qor::network::ice::ref<qor::network::ice::candidate>& remote, bool useCandidate);
    void processResponse(MediaStream& stream, Packet packet);
    void processTimedOutRequest(MediaStream& stream, Packet packet);
    void sendCheck(MediaStream& stream, const PairRef& pair);
    void sendPacket(MediaStream& stream, Packet packet);
    void sendSuccessResponse(MediaStream& stream, Packet packet);
    void sendRoleConflictResponse(MediaStream& stream, Packet packet);
    void processSuccess(MediaStream& stream, const PairRef& pair, const qor::network::address& mapped);
    void finishCheck(MediaStream& stream, const PairRef& pair);
    void concludeIfPossible();
    void switchRole();
    // ICE off: fresh local states for the streams that took part, their data cleared, a new tie-breaker.
    void reset();
    // The receiver of the network's queued packets.
    void listen(Private::Network& network);

    // Every component of the stream has a valid pair of its own component (the second only when the check
    // list has pairs of it).
    static bool hasValidPairs(const MediaStream& stream);
    // The first valid pair whose two candidates are of the component; none when there is none.
    static PairRef firstValidPair(const qor::network::ice::pair_list& valid, int32_t component);

    // Completed when every stream is (or there is none), else Running when any is, else Failed when all are.
    qor::network::ice::check_list_state state() const noexcept;
    void writeState(qor::xml::tree& element, const ReportScope& scope) const;
    void addStateToLog(qor::incident::hidden::log& log, const ReportScope& scope) const;
    void writeLocalInfo(qor::xml::tree& element, const qor::network::ice::local_info& local,
                        const ReportScope& scope) const;
    void writeRemoteInfo(qor::xml::tree& element, const RemoteIce& remote, const ReportScope& scope) const;

private:
    friend struct IceProbe;

    // The stream's network, or none once it was destroyed.
    static Private::Network* networkOf(MediaStream& stream);
    // Hands the stream's current pairs to its network, detached for the call.
    void updateNetwork(MediaStream& stream);
    // The packet's addresses and its message under the key.
    static void describePacket(qor::incident::hidden::log& log, const Private::IcePacket& packet,
                               qor::array_const_ref<char> key);
    // At the front, unless it is queued already.
    static void trigger(qor::network::ice::local_info& local, const PairRef& pair);
    static void untrigger(qor::network::ice::local_info& local, const PairRef& pair) noexcept;

    Session& mSession;
    qor::network::ice::role mRole = qor::network::ice::role::controlling;
    uint64_t mTieBreaker = 0;
    MediaStream* mStreams[2] = {};
    int32_t mStreamCount = 0;
    bool mUpdateOurOffer = false;
    qor::ring_queue<Packet> mIncoming;
};
} // namespace Rtp
