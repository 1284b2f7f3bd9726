// Scripted media sockets for a network stream, a sink that records the packets it delivers, and a stream on
// them that gathers and runs on request.
#pragma once

#include "core/qor_message.h"
#include "rtp/Rtp_Network.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace rtp_test
{
// Replaces the UDP sockets under a network stream with in-memory ones and keeps what comes out at
// both ends. ScriptedStream hands a socket factory to the NetworkStream it builds; a socket made
// there holds the stream's data sink, so bytes a test pushes into that sink reach the stream as if
// they had come from the network. Packets the stream delivers land in the recording sink, and
// datagrams it sends land in the socket's written list. Gathering ends and ICE packets arrive only
// when a test says so, and the registered callback then runs inside that call.
class ScriptedSockets;

// The stream owns the socket and the test reaches it through a raw pointer, so the results kept
// here can be read only while the stream still holds it.
class ScriptedSocket final : public Rtp::Private::NetworkSocket
{
public:
    ScriptedSocket(Rtp::Private::UdpSocket::SocketKind socketKind, uint16_t localPort,
                   Rtp::Bridge::IIncomingUdpDataSink* upper, State initial)
        : kind(socketKind), port(localPort), sink(upper), current(initial)
    {
    }

    State state() const override { return current; }
    // Kept across runs: report leaves it in place, while the gathering and ICE callbacks are used
    // up by their first run.
    void setStateCallback(qor::auto_ptr<qor::message> callback) override { stateCallback = std::move(callback); }
    // Gathers nothing; the callback waits for finishGathering, and a second call before that
    // replaces it. Of the server settings only their presence in the latest call is remembered.
    void resetAndGatherCandidates(Rtp::Private::UdpSocket::NatTraversalMode,
                                  qor::auto_ptr<Rtp::Private::UdpSocket::ServerSettings> settings,
                                  qor::auto_ptr<qor::message> callback) override
    {
        ++gatherings;
        gotServerSettings = bool(settings);
        candidatesCallback = std::move(callback);
    }
    void start(const qor::network::address& local, const qor::network::address& remote) override
    {
        // An entry is "local>remote" in the addresses' text form, in the order of the calls.
        starts.push_back(local.text().c_str() + std::string(">") + remote.text().c_str());
        // Started at once, without running the state callback; a test that wants the callback too
        // calls report.
        current = State::Started;
    }
    // Leaves the state alone, so a change of addresses shows only as a new entry in updates.
    void update(const qor::network::address& local, const qor::network::address& remote) override
    {
        updates.push_back(local.text().c_str() + std::string(">") + remote.text().c_str());
    }
    void writePacket(const void* data, int size) override
    {
        // Lets one thread write packets while another takes them with takeWritten.
        const std::lock_guard<std::mutex> hold(lock);
        // With keepWritten off only the counter grows, so a long run does not pile up datagrams in
        // memory.
        if (keepWritten)
            written.emplace_back(static_cast<const char*>(data), size_t(size));
        ++writes;
    }
    bool networkKindForAddress(const qor::network::address& address, Rtp::NetworkType& out) const override
    {
        // Only the one address set in known has a network kind; for another one out stays
        // untouched.
        if (!(address == known))
            return false;
        out = knownKind;
        return true;
    }
    Rtp::Private::UdpSocket::AddressInfo selectedAddressInfo() const override { return {}; }
    void appendLocalCandidates(qor::network::ice::candidate_list&) const override {}
    void setIceCallback(qor::auto_ptr<qor::message> callback) override
    {
        ++iceCallbacksSet;
        iceCallback = std::move(callback);
    }
    qor::auto_ptr<Rtp::Private::IcePacket> popIcePacket() override
    {
        // Null tells the caller that the queue is empty; otherwise packets leave in the order
        // queueIcePacket added them.
        if (icePackets.empty())
            return {};
        qor::auto_ptr<Rtp::Private::IcePacket> packet = std::move(icePackets.front());
        icePackets.pop_front();
        return packet;
    }
    void iceWritePacket(qor::auto_ptr<Rtp::Private::IcePacket> packet) override
    {
        // Only the component number survives. queueIcePacket puts its id there as well, so a
        // packet sent back unchanged can be recognised by it.
        iceWritten.push_back(packet->component);
    }
    void iceCancelRequest(const qor::network::stun::transaction_id&) override { ++iceCancels; }
    void iceReset() override { ++iceResets; }

    // The socket's state changes and its callback runs, as the media socket posts it.
    void report(State next)
    {
        // Set before the callback runs, because a callback that asks state() must see the new
        // value.
        current = next;
        if (stateCallback)
            stateCallback->run();
    }
    void finishGathering()
    {
        // Moved out before it runs, so a callback that starts another gathering can store its
        // successor without destroying itself. A second call without a new gathering does nothing.
        qor::auto_ptr<qor::message> callback = std::move(candidatesCallback);
        if (callback)
            callback->run();
    }
    // A packet waits for the ICE agent; the relay's callback runs.
    void queueIcePacket(int32_t id)
    {
        qor::auto_ptr<Rtp::Private::IcePacket> packet(new Rtp::Private::IcePacket);
        packet->component = id;
        // Queued before the callback runs, so popIcePacket finds it from inside the callback.
        icePackets.push_back(std::move(packet));
        // Good for one packet: until setIceCallback is called again, later packets just wait in
        // the queue.
        qor::auto_ptr<qor::message> callback = std::move(iceCallback);
        if (callback)
            callback->run();
    }
    std::vector<std::string> takeWritten()
    {
        const std::lock_guard<std::mutex> hold(lock);
        // The move empties the list, so the next call returns only what was written since. The
        // writes counter goes on from where it was.
        return std::move(written);
    }

    const Rtp::Private::UdpSocket::SocketKind kind;
    const uint16_t port;
    Rtp::Bridge::IIncomingUdpDataSink* const sink;
    State current;
    qor::auto_ptr<qor::message> stateCallback;
    qor::auto_ptr<qor::message> candidatesCallback;
    qor::auto_ptr<qor::message> iceCallback;
    int32_t gatherings = 0;
    bool gotServerSettings = false;
    std::vector<std::string> starts;
    std::vector<std::string> updates;
    std::mutex lock;
    bool keepWritten = true;
    std::vector<std::string> written;
    uint64_t writes = 0;
    qor::network::address known;
    Rtp::NetworkType knownKind = Rtp::NetworkType::Wifi;
    std::deque<qor::auto_ptr<Rtp::Private::IcePacket>> icePackets;
    std::vector<int32_t> iceWritten;
    int32_t iceCallbacksSet = 0;
    int32_t iceCancels = 0;
    int32_t iceResets = 0;
};

// Makes sockets with the scripted results, 0 once the script runs out; the last two made are the stream's.
class ScriptedSockets final : public Rtp::Private::NetworkSocketFactory
{
public:
    qor::auto_ptr<Rtp::Private::NetworkSocket> create(Rtp::Private::UdpSocket::SocketKind kind, uint16_t port,
                                                      Rtp::Bridge::IIncomingUdpDataSink* sink, int32_t& result,
                                                      qor::array_const_ref<char>) override
    {
        // With results {5, 0} the first socket reports 5, the second 0, and a third, past the end
        // of the script, 0 as well. The socket is made and returned whatever the result says.
        result = next < results.size() ? results[next] : 0;
        ++next;
        ports.push_back(port);
        // Takes the state in initial as it is now, so a test must change it before the stream
        // makes its sockets. The pointer is noted under rtp for the two RTP kinds and under rtcp
        // for other kinds, replacing the earlier one.
        ScriptedSocket* socket = new ScriptedSocket(kind, port, sink, initial);
        (kind == Rtp::Private::UdpSocket::SocketKind::AudioRtp || kind == Rtp::Private::UdpSocket::SocketKind::VideoRtp
             ? rtp
             : rtcp) = socket;
        return qor::auto_ptr<Rtp::Private::NetworkSocket>(socket);
    }

    std::vector<int32_t> results;
    size_t next = 0;
    std::vector<uint16_t> ports;
    Rtp::Private::NetworkSocket::State initial = Rtp::Private::NetworkSocket::State::Ready;
    // Not owned: it dangles once the stream has dropped the socket.
    ScriptedSocket* rtp = nullptr;
    ScriptedSocket* rtcp = nullptr;
};

// One delivered packet, copied.
struct DeliveredPacket
{
    bool marker = false;
    uint8_t payloadType = 0;
    uint32_t extendedSequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::vector<uint32_t> csrcs;
    int32_t paddingLength = 0;
    // With its four-byte header; empty when the packet had none.
    std::string extension;
    std::string payload;
};

class RecordingPacketSink final : public Rtp::Private::IPacketSink
{
public:
    void packetSinkWrite(bool marker, uint8_t payloadType, uint32_t extendedSequence, uint32_t timestamp, uint32_t ssrc,
                         int32_t csrcCount, const uint32_t* csrcs, int32_t paddingLength,
                         const unsigned char* extension, int32_t extensionLength, const unsigned char* payload,
                         int32_t payloadLength, uint64_t) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Counted even with keep off, when the packet itself is dropped.
        ++count;
        if (!keep)
            return;
        DeliveredPacket p;
        p.marker = marker;
        p.payloadType = payloadType;
        p.extendedSequence = extendedSequence;
        p.timestamp = timestamp;
        p.ssrc = ssrc;
        // Copied like the extension and payload below, so the record does not depend on the
        // caller's buffers after the call.
        p.csrcs.assign(csrcs, csrcs + csrcCount);
        p.paddingLength = paddingLength;
        // The length given leaves out the extension's own four-byte header, so four is added:
        // eight bytes of extension data are kept as twelve.
        if (extension)
            p.extension.assign(reinterpret_cast<const char*>(extension), size_t(extensionLength + 4));
        p.payload.assign(reinterpret_cast<const char*>(payload), size_t(payloadLength));
        packets.push_back(p);
    }

    std::mutex lock;
    bool keep = true;
    uint64_t count = 0;
    std::vector<DeliveredPacket> packets;
};

// An RTP packet: version 2, the fields given, then the payload.
inline std::string rtpPacket(uint16_t sequence, uint32_t timestamp = 0, uint32_t ssrc = 0x11223344,
                             const std::string& payload = "ab", uint8_t payloadType = 0, bool marker = false)
{
    std::string out;
    // Version 2 in the top two bits; no padding, no extension and no CSRCs, so the header is the
    // fixed twelve bytes.
    out.push_back(char(0x80));
    // The marker shares its byte with the payload type, which must stay below 128: type 8 with the
    // marker gives 0x88, without it 0x08.
    out.push_back(char((marker ? 0x80 : 0) | payloadType));
    // High byte first, as are the timestamp and SSRC below: sequence 0x0102 is written as 01 02.
    out.push_back(char(sequence >> 8));
    out.push_back(char(sequence));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(timestamp >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(ssrc >> shift));
    // With the default payload of two bytes the packet is 14 bytes long.
    return out + payload;
}

// SDES keys of AES_CM_128_HMAC_SHA1_80 for one side of a call: the first side sends with the first pair, the
// other with the second; a key length other than 16 makes a set that builds no context.
inline qor::auto_ptr<Rtp::Private::SrtpKeySet> sdesKeys(bool first, int32_t keyLength = 16)
{
    qor::auto_ptr<Rtp::Private::SrtpKeySet> keys(new Rtp::Private::SrtpKeySet);
    keys->suite = qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80;
    qor::srtp::make_policy(keys->suite, keys->policy);
    // The key length applies to both keys, while the salts stay at 14 bytes, so a wrong length
    // spoils the keys alone.
    const std::vector<unsigned char> k1(size_t(keyLength), 0x11), k2(size_t(keyLength), 0x55), s1(14, 0x21),
        s2(14, 0x65);
    const auto view = [](const std::vector<unsigned char>& v) {
        return qor::array_const_ref<unsigned char>(v.data(), int32_t(v.size()));
    };
    // The two sides mirror each other: the first sends with k1 and receives with k2, the other
    // sends with k2 and receives with k1. What sdesKeys(true) protects, sdesKeys(false) can
    // therefore open.
    keys->masterKey.assign(view(first ? k1 : k2));
    keys->masterSalt.assign(view(first ? s1 : s2));
    keys->receiveMasterKey.assign(view(first ? k2 : k1));
    keys->receiveMasterSalt.assign(view(first ? s2 : s1));
    return keys;
}

// A stream on scripted sockets; `run` brings it to Running with the peer at 192.0.2.1.
struct ScriptedStream
{
    explicit ScriptedStream(Rtp::Private::NetworkStream::Config config = defaultConfig())
        : network(config, state, &sink, sockets)
    {
    }

    static Rtp::Private::NetworkStream::Config defaultConfig()
    {
        Rtp::Private::NetworkStream::Config config;
        config.lowestPort = 5000;
        config.highestPort = 5100;
        return config;
    }

    void gather()
    {
        // Needs both sockets to have been made already, since the pointers are used as they stand.
        sockets.rtp->finishGathering();
        sockets.rtcp->finishGathering();
    }

    void run(bool rtcpMux = false, qor::auto_ptr<Rtp::Private::SrtpKeySet> keys = {},
             Rtp::Private::Network::DtlsRole role = Rtp::Private::Network::DtlsRole::Unspecified,
             const qor::sdp::fingerprint& theirs = {})
    {
        // Only a stream that is still gathering is helped on, so run can be called again to update
        // a started one.
        if (network.state() == Rtp::Private::Network::State::Gathering)
            gather();
        // Index 0 is RTP and index 1 RTCP, here and in the remote pair.
        const qor::network::address local[2] = {qor::network::address::parse("192.0.2.10:5000"),
                                                qor::network::address::parse("192.0.2.10:5001")};
        const qor::network::address remote[2] = {qor::network::address::parse("192.0.2.1:7000"),
                                                 qor::network::address::parse("192.0.2.1:7001")};
        // The keys are given away, so another run needs a new set.
        network.startOrUpdate(local, remote, rtcpMux, role, theirs, std::move(keys));
    }

    // A datagram on the RTP socket from the address.
    void receive(const std::string& bytes, const char* from = "192.0.2.1:7000")
    {
        const qor::network::address source = qor::network::address::parse(from);
        // Runs the stream's receive path on the calling thread, so whatever it delivers at once is
        // in sink when this returns. The local address is fixed and does not follow the port the
        // stream took.
        sockets.rtp->sink->incomingUdpDataSinkWrite(qor::network::address::parse("192.0.2.10:5000"), &source,
                                                    bytes.data(), int(bytes.size()));
    }
    // For RTCP on a port of its own; with multiplexing it shares the RTP port and goes through
    // receive instead.
    void receiveRtcpSocket(const std::string& bytes, const char* from = "192.0.2.1:7001")
    {
        const qor::network::address source = qor::network::address::parse(from);
        sockets.rtcp->sink->incomingUdpDataSinkWrite(qor::network::address::parse("192.0.2.10:5001"), &source,
                                                     bytes.data(), int(bytes.size()));
    }

    Rtp::Private::StreamState state;
    RecordingPacketSink sink;
    ScriptedSockets sockets;
    // Declared last because its constructor is given the three members above, which must exist
    // before it and are destroyed after it.
    Rtp::Private::NetworkStream network;
};
} // namespace rtp_test
