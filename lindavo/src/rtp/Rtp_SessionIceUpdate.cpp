// The ICE decision and update after each offer/answer exchange.
#include "rtp/Rtp_SessionIce.h"

namespace Rtp
{
namespace
{
namespace ice = qor::network::ice;
using PairRef = ice::ref<ice::candidate_pair>;

// Some candidate of theirs of a component, and none of them at their default address of it.
bool mismatched(const Session::StreamInfo& info)
{
    for (int32_t component : {1, 2}) {
        const qor::network::address& fallback = component == 1 ? info.theirRtp : info.theirRtcp;
        bool any = false;
        bool atDefault = false;
        for (const ice::ref<ice::candidate>& c : info.ice.candidates) {
            if (c->component != component)
                continue;
            any = true;
            atDefault = atDefault || c->address == fallback;
        }
        if (any && !atDefault)
            return true;
    }
    return false;
}

bool usable(const Session::RemoteIce& remote)
{
    bool rtp = false;
    for (const ice::ref<ice::candidate>& c : remote.candidates)
        rtp = rtp || c->component == 1;
    return !remote.mismatch && remote.credentials.ufrag.size() >= 4 && remote.credentials.password.size() >= 22 &&
           rtp &&
           (!remote.remoteCandidates ||
            (!remote.remoteCandidates->rtp.unspecified() && remote.remoteCandidates->rtp.port != 0));
}

void clearLineIce(qor::sdp::media_ice& line)
{
    line.ufrag.clear();
    line.pwd.clear();
    line.candidates.clear();
    line.remote_candidates.clear();
}

qor::sdp::media_description* answerLine(qor::sdp::session_description* answer, const Session::StreamInfo* info)
{
    if (!answer || !info || info->mediaIndex < 0 || info->mediaIndex >= answer->media.size())
        return nullptr;
    return answer->media[info->mediaIndex].get();
}

ice::ref<ice::candidate> candidateAt(const ice::candidate_list& list, int32_t component,
                                     const qor::network::address& address)
{
    for (const ice::ref<ice::candidate>& c : list)
        if (c->component == component && c->address == address)
            return c;
    return nullptr;
}

// The pair the peer named: from the check list, else made of their and our candidates, made where missing.
PairRef namedPair(ice::local_info& local, ice::candidate_list& theirs, int32_t component,
                  const qor::network::address& ours, const qor::network::address& their, ice::role role)
{
    for (const PairRef& pair : local.checks.pairs)
        if (pair->local->component == component && pair->local->address == ours && pair->remote->address == their)
            return pair;
    ice::ref<ice::candidate> local_candidate = candidateAt(local.local_candidates, component, ours);
    if (!local_candidate) {
        ice::ref<ice::candidate> host;
        for (const ice::ref<ice::candidate>& c : local.local_candidates)
            if (!host && c->component == component && c->type == ice::candidate_type::host)
                host = c;
        if (!host)
            return nullptr;
        local_candidate = ice::candidate::make_peer_reflexive(host, ours);
        local.local_candidates.push_back(local_candidate);
    }
    ice::ref<ice::candidate> remote = candidateAt(theirs, component, their);
    if (!remote) {
        remote = ice::candidate::create();
        remote->component = component;
        remote->address = their;
        theirs.push_back(remote);
    }
    return ice::candidate_pair::create(local_candidate, remote, role);
}

bool sameEnds(const ice::candidate_pair& a, const ice::candidate_pair& b) noexcept
{
    return a.local->component == b.local->component && a.local->address == b.local->address &&
           a.remote->address == b.remote->address;
}
} // namespace

bool Session::checkIceSupport(qor::sdp::session_description* ourAnswer, StreamInfo* audio, StreamInfo* video)
{
    const bool mismatch = (audio && mismatched(*audio)) || (video && mismatched(*video)) ||
                          (audio && video && audio->ice.candidates.empty() != video->ice.candidates.empty());
    const bool enabled = iceInUse();
    const char* reason = nullptr;
    if (mismatch)
        reason = "ICE mismatch detected.";
    else if (!enabled)
        reason = "ICE is disabled on local side.";
    else if (audio && !usable(audio->ice))
        reason = "Remote ICE information for audio stream is not valid.";
    else if (video && !usable(video->ice))
        reason = "Remote ICE information for video stream is not valid.";
    if (!reason) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("ICE support detected.").attribute("State", stateName(mState));
        return true;
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Not going to use ICE.").attribute("State", stateName(mState)).attribute("Reason", reason);
    for (StreamInfo* info : {audio, video}) {
        if (!info)
            continue;
        if (qor::sdp::media_description* line = answerLine(ourAnswer, info)) {
            clearLineIce(line->attributes.ice);
            line->attributes.ice.mismatch = enabled && !info->ice.mismatch && mismatch;
        }
        info->ice = RemoteIce();
    }
    return false;
}

void Session::updateIceState(qor::sdp::session_description* ourAnswer, StreamInfo* audio, StreamInfo* video,
                             const qor::sdp::session_description& theirs)
{
    if (!checkIceSupport(ourAnswer, audio, video)) {
        mIce->reset();
        return;
    }
    const bool restart = mIce->state() != ice::check_list_state::running;
    if (restart)
        mIce->setRole(ourAnswer && !theirs.attributes.ice.lite ? ice::role::controlled : ice::role::controlling);
    updateIceCheckList(ourAnswer, mAudioStream, audio);
    updateIceCheckList(ourAnswer, mVideoStream, video);

    MediaStream* taking[2] = {};
    int32_t count = 0;
    for (MediaStream* stream : {static_cast<MediaStream*>(&mAudioStream), static_cast<MediaStream*>(&mVideoStream)}) {
        bool took = false;
        for (MediaStream* s : mIce->streams())
            took = took || s == stream;
        ice::local_info& local = stream->ice;
        if (!local.checks.pairs.empty()) {
            taking[count++] = stream;
        } else if (took) {
            local.checks = ice::check_list();
            local.valid_list.clear();
            local.triggered_checks.clear();
            local.selected_rtp.reset();
            local.selected_rtcp.reset();
            if (stream->network)
                stream->network->ice().reset();
        }
    }
    if (count == 2 && video && audio && video->mediaIndex < audio->mediaIndex)
        std::swap(taking[0], taking[1]);
    mIce->setStreams(taking[0], taking[1]);
    if (count == 0 || mIce->state() != ice::check_list_state::running)
        return;

    ice::pair_list& first = taking[0]->ice.checks.pairs;
    if (restart) {
        first.unfreeze_first_of_each_foundation();
        return;
    }
    if (first.all_frozen() && (count == 1 || taking[1]->ice.checks.pairs.all_frozen()) && !first.empty()) {
        const PairRef lead = first[0];
        for (const PairRef& pair : first)
            if (pair->local->component == lead->local->component && pair->foundation == lead->foundation)
                pair->state = ice::pair_state::waiting;
    }
    for (int32_t s = 0; s < count; ++s) {
        ice::pair_list& pairs = taking[s]->ice.checks.pairs;
        for (const PairRef& succeeded : pairs) {
            if (succeeded->state != ice::pair_state::succeeded || succeeded->local->component != 1)
                continue;
            for (const PairRef& pair : pairs)
                if (pair->state == ice::pair_state::frozen && pair->local->component != 1 &&
                    pair->foundation == succeeded->foundation)
                    pair->state = ice::pair_state::waiting;
            bool rtcpDone = !pairs.has_component(2);
            for (const PairRef& pair : pairs)
                rtcpDone = rtcpDone || (pair->state == ice::pair_state::succeeded && pair->local->component == 2 &&
                                        pair->foundation == succeeded->foundation);
            if (!rtcpDone)
                continue;
            for (int32_t o = 0; o < count; ++o) {
                if (o == s)
                    continue;
                for (const PairRef& pair : taking[o]->ice.checks.pairs)
                    if (pair->state == ice::pair_state::frozen && pair->local->component == 1 &&
                        pair->foundation == succeeded->foundation)
                        pair->state = ice::pair_state::waiting;
            }
        }
    }
}

void Session::updateIceCheckList(qor::sdp::session_description* ourAnswer, MediaStream& stream, StreamInfo* info)
{
    const StreamInfo* previous = stream.info.get();
    const bool held = previous && !previous->ice.credentials.ufrag.empty();
    const bool sameIndex = previous && info && previous->mediaIndex == info->mediaIndex;
    const bool fresh = info && (!previous || !sameIndex || !held);
    const bool moved = previous && !sameIndex;
    const bool equal = sameIndex && held && previous->ice.credentials.ufrag == info->ice.credentials.ufrag &&
                       previous->ice.credentials.password == info->ice.credentials.password;
    const bool restarted = sameIndex && held && !equal;
    ice::local_info& local = stream.ice;
    const bool running = local.checks.state == ice::check_list_state::running;
    const bool carry = equal && running;
    if (restarted)
        std::swap(local.valid_list, stream.previousValid);
    if (carry)
        std::swap(local.checks, stream.previousChecks);
    if (moved || restarted) {
        local.local_credentials.generate();
        local.checks = ice::check_list();
        local.valid_list.clear();
        // Queued checks belong to the released list.
        local.triggered_checks.clear();
        local.selected_rtp.reset();
        local.selected_rtcp.reset();
        if (stream.network)
            stream.network->ice().reset();
    }
    qor::sdp::media_description* line = answerLine(ourAnswer, info);
    if (line) {
        line->attributes.ice.ufrag = local.local_credentials.ufrag;
        line->attributes.ice.pwd = local.local_credentials.password;
    }
    if (fresh || restarted || carry) {
        local.checks.pairs = ice::form_check_list(local.local_candidates, info->ice.candidates, mIce->role());
        local.checks.state = ice::check_list_state::running;
        const int32_t limit = mNatTraversal.ice.maxCandidatePairCountPerMediaStream;
        if (local.checks.pairs.size() > limit)
            local.checks.pairs.erase(limit, local.checks.pairs.size() - limit);
        if ((fresh || restarted) && !local.checks.pairs.empty() && stream.network)
            mIce->listen(*stream.network);
        if (carry) {
            local.checks.pairs.inherit_states(local.valid_list, stream.previousChecks.pairs, ice::pair_state::frozen);
            // Queued checks move to the pairs that replace theirs.
            for (int32_t t = local.triggered_checks.size(); t-- > 0;) {
                PairRef replacement;
                for (const PairRef& pair : local.checks.pairs)
                    if (!replacement && sameEnds(*pair, *local.triggered_checks[t]))
                        replacement = pair;
                if (replacement)
                    local.triggered_checks[t] = replacement;
                else
                    local.triggered_checks.erase(t);
            }
        }
    }
    if (!line)
        return;
    const RemoteIce::Selected* named = info->ice.remoteCandidates.get();
    if (equal && mIce->role() == ice::role::controlled && named) {
        local.selected_rtp = namedPair(local, info->ice.candidates, 1, named->rtp, info->theirRtp, mIce->role());
        if (named->rtcp.empty())
            local.selected_rtcp.reset();
        else
            local.selected_rtcp = namedPair(local, info->ice.candidates, 2, named->rtcp, info->theirRtcp, mIce->role());
    }
    updateMediaTransportDescription(*line, stream, true, info);
}
} // namespace Rtp
