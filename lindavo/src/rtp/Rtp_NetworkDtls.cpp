/*
 * Runs the DTLS handshake that gives an RTP stream its SRTP keys, with one engine for RTP and a
 * second when RTCP has its own channel. start picks the client or server role and builds the
 * engines. Received datagrams pass from offerIncoming through the owner's queue to processIncoming
 * and into an engine, while the engine's output leaves through sendOutgoing. The state handlers
 * hold the peer's certificate against the fingerprint from the SDP before they let a handshake go
 * on. Once the channels in use are connected, dtlsConnected exports the keys and hands them to the
 * owner. mLock guards the state and the error list.
 */
#include "rtp/Rtp_NetworkDtls.h"

#include "core/qor_byte_order.h"
#include "core/qor_hex.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_hash_sha2.h"
#include "rtp/Rtp_Dtls.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <utility>

namespace Rtp::Private
{
namespace tls = qor::protocol::tls;
using bytes_view = qor::array_const_ref<unsigned char>;

namespace
{
// Exporter label fixed by RFC 5764. It goes into the key derivation, so both peers need these
// exact bytes or their SRTP keys differ.
constexpr const char* extractorLabel = "EXTRACTOR-dtls_srtp";

// Pairs a protection profile number, as it travels in the DTLS use_srtp extension, with the suite
// the SRTP code works with.
struct ProfileRow
{
    uint16_t profile;
    qor::srtp::crypto_suite suite;
};

// Read in both directions: clientSettings turns configured suites into numbers to offer, and
// suiteOfProfile turns the agreed number back into a suite. A suite without a row is not offered,
// and an agreed number without a row ends in BadSrtpProfile.
constexpr ProfileRow profileRows[] = {
    {0x0001, qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80},
    {0x0002, qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_32},
    {0x0007, qor::srtp::crypto_suite::aead_aes_128_gcm},
    {0x0008, qor::srtp::crypto_suite::aead_aes_256_gcm},
};

// A number without a row gives none, which dtlsConnected treats as a failed negotiation.
qor::srtp::crypto_suite suiteOfProfile(uint16_t profile) noexcept
{
    for (const ProfileRow& row : profileRows)
        if (row.profile == profile)
            return row.suite;
    return qor::srtp::crypto_suite::none;
}

qor::array_const_ref<char> channelName(NetworkDtls::Channel channel) noexcept
{
    return channel == NetworkDtls::RtcpChannel ? "Rtcp" : "Rtp";
}

// Text for the log alone; verifyTheirFingerprint compares the hash name and the value separately,
// because they follow different case rules.
qor::string fingerprintText(const qor::sdp::fingerprint& value)
{
    qor::string out(value.hash_function);
    out.append(":");
    out.append(value.value);
    return out;
}

// Raised to DTLS 1.0, which the TLS layer numbers {3, 2}.
qor::network::tls_version atLeastDtls10(qor::network::tls_version version) noexcept
{
    // {3, 1} comes back as {3, 2}, while {3, 3} stays as it is.
    constexpr qor::network::tls_version lowest{3, 2};
    return version < lowest ? lowest : version;
}
} // namespace

qor::array_const_ref<char> NetworkDtls::stateName(int32_t value) noexcept
{
    // Indexed by the numeric value of State, so the order here must follow that enum. A value
    // outside 0 to 4 gives "!!!" instead of reading past the array.
    static const char* const names[] = {"Inactive", "Passive", "Key Exchange in Progress", "Finished", "Error"};
    return value >= 0 && value < 5 ? qor::array_const_ref<char>(names[value]) : "!!!";
}

qor::array_const_ref<char> NetworkDtls::modeName(int32_t value) noexcept
{
    // Indexed by the numeric value of Mode, with the same bounds rule as stateName.
    static const char* const names[] = {"Unspecified", "Active", "Passive"};
    return value >= 0 && value < 3 ? qor::array_const_ref<char>(names[value]) : "!!!";
}

// Tells DTLS from media arriving on the same socket. Record types run from 20 to 23, whereas an
// RTP or RTCP packet of version 2 starts with a byte from 128 to 191, so the first byte already
// separates them.
bool NetworkDtls::isDtlsRecord(bytes_view datagram) noexcept
{
    // A DTLS record header is 13 bytes: type, two version bytes, epoch, sequence number, and the
    // length in the last two. The size test comes first, so the reads below stay in bounds and
    // size - 13 can't go negative. FE FF is DTLS 1.0 and FE FD is DTLS 1.2.
    if (datagram.size() < 13 || datagram[0] < 20 || datagram[0] > 23 || datagram[1] != 0xFE ||
        (datagram[2] != 0xFF && datagram[2] != 0xFD))
        return false;
    // The first record must fit in the datagram but need not fill it, since several records may
    // share one. In a datagram of 100 bytes, a length of up to 87 passes.
    return int32_t(qor::byte_order::load_be<uint16_t>(datagram.data() + 11)) <= datagram.size() - 13;
}

bool NetworkDtls::DtlsEndpoint::connected() const noexcept
{
    // serverState and clientState are copies that the state handlers store. Testing the copy along
    // with the engine's live state keeps an endpoint from counting as connected before its own
    // handler has seen the change.
    return (server && serverState == 5 && server->current_state() == tls::server2::state::connected) ||
           (client && clientState == 5 && client->current_state() == tls::client2::state::connected);
}

void NetworkDtls::DtlsEndpoint::reset() noexcept
{
    // The engines go first, because they were built on the out and application pipes that are
    // emptied below.
    client.reset();
    server.reset();
    clientState = 0;
    serverState = 0;
    profiles.clear();
    mki.clear();
    out.clear();
    application.clear();
}

NetworkDtls::NetworkDtls(Owner& owner, qor::shared_ptr<qor::message::dispatcher> dispatcher,
                         const Settings::Srtp::Dtls& settings, bool ignoreRfc7714Errata4938,
                         qor::array_const_ref<char> ownerName)
    : mOwner(owner),
      mDispatcher(dispatcher),
      mName(ownerName),
      mStateNotifier(dispatcher),
      mSettings(settings),
      mIgnoreErrata(ignoreRfc7714Errata4938)
{
    qor::append_name_and_address(mName, "Dtls", this);
    bool hasCertificate = false;
    // Looks for a certificate block in the PEM before parsing it. If there is none, or from_pem
    // fails, mCertificate stays null; construction still succeeds and start reports the missing
    // certificate.
    if (settings.certificate)
        for (const qor::public_key_cryptography::pem::block& block : settings.certificate->blocks)
            hasCertificate = hasCertificate || qor::array_const_ref<char>::equals_nocase(
                                                   block.label, qor::public_key_cryptography::pem::labels::certificate);
    if (hasCertificate) {
        qor::shared_ptr<tls::private_certificate> certificate = qor::make_shared<tls::private_certificate>();
        if (certificate->from_pem(settings.certificate))
            mCertificate = std::move(certificate);
    }
    // Set once here: startClient and startServer plug new engines into the same out pipes and
    // don't set the consumer again.
    for (int32_t channel = 0; channel < 2; ++channel)
        mEndpoints[channel].out.set_consumer(
            qor::callback<void()>([this, channel] { sendOutgoing(Channel(channel)); }));
}

NetworkDtls::~NetworkDtls()
{
    // The notifier and the engines' callbacks lead back to this object, so they are shut down
    // before the members go.
    mStateNotifier.cancel();
    resetEndpoints();
}

// Any mode other than Active makes this side the server. The call has an effect in Inactive and
// Passive; a waiting server can thus be started again with another role or fingerprint. In the
// other states it returns and keeps the earlier fingerprint.
NetworkDtls& NetworkDtls::start(Mode mode, const qor::sdp::fingerprint& theirFingerprint)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::NetworkDtls::start")
            .attribute("State", stateName(int32_t(state())))
            .attribute("Desired Mode", modeName(int32_t(mode)))
            .attribute("Their Fingerprint (SDP)", fingerprintText(theirFingerprint));
    {
        // recordError and setState take mLock again while it is held here, so the class depends on
        // a mutex that its owning thread can lock repeatedly.
        const qor::thread::mutex::lock hold(mLock);
        if (mState != State::Inactive && mState != State::Passive)
            return *this;
        // Coming from Passive, there may be engines from the earlier start; they must not go on
        // under the new fingerprint.
        resetEndpoints();
        mTheirFingerprint = theirFingerprint;
        // This leaves the state at Error, so a further start does nothing until stop has brought
        // the state back to Inactive.
        if (!mCertificate) {
            recordError(Dtls::Error::MissingPrivateCertificate, QOR_LOCATION);
            return *this;
        }
        // Set before the engines start, so that an error recorded while they start isn't
        // overwritten. A server stays Passive until a client gets far enough in the handshake; see
        // dtlsServerStateChanged.
        setState(mode == Mode::Active ? State::KeyExchangeInProgress : State::Passive);
    }
    // Outside our lock: the network stream's lock and the sockets' come after it, never inside it.
    const bool separateRtcp = !mOwner.rtcpMultiplexed();
    // When RTCP shares the RTP channel, one handshake covers both and the RTCP endpoint stays
    // empty.
    for (const Channel channel : {RtpChannel, RtcpChannel}) {
        if (channel == RtcpChannel && !separateRtcp)
            break;
        if (mode == Mode::Active)
            startClient(channel);
        else
            startServer(channel);
    }
    return *this;
}

// The way out of Error and Finished, which start refuses. The change to Inactive also drops the
// engines and the recorded errors.
NetworkDtls& NetworkDtls::stop()
{
    mStateNotifier.cancel();
    const qor::thread::mutex::lock hold(mLock);
    setState(State::Inactive);
    return *this;
}

NetworkDtls::State NetworkDtls::state() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mState;
}

// 1 for client, 2 for server, 0 before an engine exists. The RTP endpoint is enough to ask, since
// start gives both channels the same role.
int32_t NetworkDtls::role() const noexcept
{
    return mEndpoints[RtpChannel].client ? 1 : mEndpoints[RtpChannel].server ? 2 : 0;
}

// SHA-256 over the first certificate of our chain, the one the peer sees as ours in the handshake.
// Without a certificate the result is left empty.
qor::sdp::fingerprint NetworkDtls::fingerprint() const
{
    qor::sdp::fingerprint out;
    if (mCertificate && !mCertificate->chain.empty())
        out.set(qor::hash::computer::sha256,
                qor::hash::sha256::computer_optimized().update(mCertificate->chain[0]).finish());
    return out;
}

bool NetworkDtls::offerIncomingRtp(bytes_view datagram)
{
    return offerIncoming(RtpChannel, datagram);
}

bool NetworkDtls::offerIncomingRtcp(bytes_view datagram)
{
    return offerIncoming(RtcpChannel, datagram);
}

// True means the datagram was DTLS and is dealt with, so the caller must not read it as media.
// That holds even when the state makes us drop it.
bool NetworkDtls::offerIncoming(Channel channel, bytes_view datagram)
{
    if (!isDtlsRecord(datagram))
        return false;
    State current;
    {
        // The lock covers just the read of the state and is released before the call to the owner,
        // which keeps to the lock order described in start.
        const qor::thread::mutex::lock hold(mLock);
        current = mState;
    }
    // Finished still lets datagrams through, because a connected peer may repeat its last
    // handshake messages or send an alert.
    if (current != State::Inactive && current != State::Error) {
        // The view covers the caller's buffer, while the queued item is processed later, so it
        // needs its own bytes.
        qor::array<unsigned char> copy;
        copy.append(datagram);
        mOwner.queueIncomingDtls(channel, std::move(copy));
    }
    return true;
}

// Takes what offerIncoming queued and feeds it to whichever engine the channel has.
void NetworkDtls::processIncoming(Channel channel, qor::array<qor::array<unsigned char>>&& datagrams)
{
    DtlsEndpoint& endpoint = mEndpoints[channel];
    qor::pipe<qor::array<unsigned char>>* in = endpoint.client   ? &endpoint.client->bytes_in
                                               : endpoint.server ? &endpoint.server->bytes_in
                                                                 : nullptr;
    // The engine may have gone between queueing and this call, for example through stop; the
    // datagrams are then dropped.
    if (!in)
        return;
    for (qor::array<unsigned char>& datagram : datagrams)
        in->push(std::move(datagram));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message(endpoint.client ? "Rtp::Private::NetworkDtls::dtlsClientTransportIncoming\nReceived DTLS packets."
                                    : "Rtp::Private::NetworkDtls::dtlsServerTransportIncoming\nReceived DTLS packets.")
            .attribute("State", stateName(int32_t(state())))
            .attribute("Channel", channelName(channel))
            .attribute(endpoint.client ? "Client State" : "Server State",
                       endpoint.client ? tls::client2::state_name(endpoint.clientState)
                                       : tls::server2::state_name(endpoint.serverState))
            .attribute_formatted("Incoming Packet Count", "%{}", in->size());
    // One notify for the whole batch, after the count has been logged.
    in->notify();
}

// Consumer of the endpoint's out pipe, in which each array is one datagram; they are written one
// by one so that the boundaries survive.
void NetworkDtls::sendOutgoing(Channel channel)
{
    DtlsEndpoint& endpoint = mEndpoints[channel];
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message(endpoint.client ? "Rtp::Private::NetworkDtls::dtlsClientTransportOutgoing\nSending DTLS packets."
                                    : "Rtp::Private::NetworkDtls::dtlsServerTransportOutgoing\nSending DTLS packets.")
            .attribute("State", stateName(int32_t(state())))
            .attribute("Channel", channelName(channel))
            .attribute(endpoint.client ? "Client State" : "Server State",
                       endpoint.client ? tls::client2::state_name(endpoint.clientState)
                                       : tls::server2::state_name(endpoint.serverState))
            .attribute_formatted("Outgoing Packet Count", "%{}", endpoint.out.size());
    // Runs until the pipe is empty, since one call may stand for several datagrams.
    while (!endpoint.out.empty()) {
        const qor::array<unsigned char> datagram = endpoint.out.take();
        mOwner.writeDtlsDatagram(channel, datagram);
    }
}

// Builds the settings for both roles: startServer copies its versions, suites, curves and profiles
// from here, so the two roles follow the same configuration.
tls::client2_settings NetworkDtls::clientSettings(bool servingCertificate) const
{
    const qor::network::tls_settings& options = mSettings.tlsOptions;
    tls::client2_settings out;
    // Fills the general TLS part from the options; the lines below then override what DTLS with
    // fingerprints needs to be different.
    static_cast<tls::client_settings&>(out) = qor::network::tlsimpl2::tls_socket::make_client_settings(options);
    out.min_version = atLeastDtls10(options.min_version);
    out.max_version = atLeastDtls10(options.max_version);
    // The peer is who its SDP fingerprint names, not who a chain says.
    out.server_checked_by_fingerprint = true;
    // Profiles are listed in the order of the configured entries. An entry with second_flag 0, an
    // unknown name or a suite without a row in profileRows adds nothing.
    for (const Settings::Entry& entry : mSettings.cipherSuites) {
        qor::srtp::crypto_suite suite = qor::srtp::crypto_suite::none;
        if (entry.second_flag == 0 || !qor::srtp::crypto_suite_from_name(suite, entry.name))
            continue;
        for (const ProfileRow& row : profileRows)
            if (row.suite == suite)
                out.srtp_protection_profiles.push_back(row.profile);
    }
    // Never RC4; the server keeps only the suites its certificate's key can serve (servingCertificate). A client
    // offers suites of both key types: they follow the server's certificate, not its own.
    int32_t kept = 0;
    // Filters the list in place. kept never runs ahead of the entry being read, so no unread suite
    // is overwritten. With five suites of which the second and fourth are refused, kept ends at 3
    // and the last two slots are popped.
    for (const tls::cipher_suite suite : out.cipher_suites) {
        const tls::cipher_suite_attributes attributes = tls::get_cipher_suite_attributes(suite, out.min_version);
        const tls::key_exchange_algorithm kx = attributes.key_exchange;
        const bool rsaKeyed = kx == tls::key_exchange_algorithm::rsa || kx == tls::key_exchange_algorithm::dhe_rsa ||
                              kx == tls::key_exchange_algorithm::ecdhe_rsa;
        // Null for a client, which switches off both key type tests below and leaves the RC4 test.
        const tls::private_certificate* serving = servingCertificate ? mCertificate.get() : nullptr;
        if (attributes.bulk_cipher == tls::bulk_cipher_algorithm::rc4_128 ||
            (kx == tls::key_exchange_algorithm::ecdhe_ecdsa && serving && serving->has_rsa_key()) ||
            (rsaKeyed && serving && serving->has_ecc_key()))
            continue;
        out.cipher_suites[kept++] = suite;
    }
    out.cipher_suites.pop_back(out.cipher_suites.size() - kept);
    return out;
}

void NetworkDtls::startClient(Channel channel)
{
    DtlsEndpoint& endpoint = mEndpoints[channel];
    endpoint.reset();
    endpoint.client.emplace(tls::transport_kind::dtls, mDispatcher, endpoint.application, endpoint.out);
    // Set before start, so that the first state change already finds its handler.
    endpoint.client->state_changed.set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, channel] { dtlsClientStateChanged(channel); })));
    endpoint.client->start(clientSettings(false));
}

void NetworkDtls::startServer(Channel channel)
{
    DtlsEndpoint& endpoint = mEndpoints[channel];
    endpoint.reset();
    // true drops the suites our certificate's key can't serve, so the server doesn't pick one it
    // could not complete.
    const tls::client2_settings client = clientSettings(true);
    tls::server_settings settings;
    settings.min_version = client.min_version;
    settings.max_version = client.max_version;
    settings.cipher_suites = client.cipher_suites;
    settings.elliptic_curves = client.named_curves;
    settings.certificates["*"] = mCertificate;
    // The fingerprint check needs the client's certificate. If it weren't requested, the chain
    // would be empty and verifyTheirFingerprint would refuse the peer.
    settings.request_client_certificate = true;
    settings.client_checked_by_fingerprint = true;
    settings.srtp_profiles = client.srtp_protection_profiles;
    settings.min_rsa_bits = client.min_rsa_modulus_bits;
    settings.handshake_timeout_ms = 15000;
    endpoint.server.emplace(tls::transport_kind::dtls, mDispatcher, endpoint.application, endpoint.out);
    endpoint.server->state_changed.set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, channel] { dtlsServerStateChanged(channel); })));
    endpoint.server->start(settings);
}

// Drives the client's part of the handshake: the certificate check, the client certificate, and
// the move to dtlsConnected or to an error.
void NetworkDtls::dtlsClientStateChanged(Channel channel)
{
    DtlsEndpoint& endpoint = mEndpoints[channel];
    // The engine may have been reset after this call was posted.
    if (!endpoint.client)
        return;
    tls::client2& client = *endpoint.client;
    // Armed again before the state is read, so that a change arriving after the read brings
    // another call.
    client.state_changed.set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, channel] { dtlsClientStateChanged(channel); })));
    endpoint.clientState = int32_t(client.current_state());
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::NetworkDtls::dtlsClientStateChanged")
            .attribute("State", stateName(int32_t(state())))
            .attribute("Channel", channelName(channel))
            .attribute("Client State", tls::client2::state_name(endpoint.clientState));
    switch (client.current_state()) {
    // The server's flight is complete and the engine waits for continue_handshake or abort. The
    // peer is judged here, before our certificate is handed over.
    case tls::client2::state::received_server_hello_done: {
        const qor::shared_ptr<qor::array<qor::array<unsigned char>>>& chain = client.server_certificates();
        // A missing or empty chain becomes an empty view, which verifyTheirFingerprint refuses.
        if (verifyTheirFingerprint(chain && !chain->empty() ? bytes_view((*chain)[0]) : bytes_view())) {
            if (const tls::server_hello* hello = client.server_hello()) {
                // The server hello carries the profile the server chose; dtlsConnected reads it
                // from the endpoint later.
                endpoint.profiles = hello->extensions.srtp_protection_profiles;
                endpoint.mki = hello->extensions.srtp_mki;
            }
            // TLS lets a client send a certificate only when the server has asked for one.
            if (client.received_certificate_request())
                client.set_client_certificate(mCertificate);
            client.continue_handshake();
        } else {
            client.abort(tls::fatal_alert(tls::alert_description::bad_certificate), QOR_LOCATION, {});
            // Recording the mismatch puts the state at Error. A disconnect or error that the abort
            // brings about later then adds nothing, so the mismatch stays the reported cause.
            recordError(Dtls::Error::CertificateFingerprintMismatch, QOR_LOCATION);
        }
        break;
    }
    case tls::client2::state::connected:
        dtlsConnected();
        break;
    case tls::client2::state::disconnected:
        // After Finished the SRTP keys no longer depend on the DTLS connection, so its end is not
        // an error. Earlier, it means that the handshake failed.
        if (state() != State::Finished)
            recordError(Dtls::Error::DtlsError, QOR_LOCATION);
        break;
    case tls::client2::state::error:
        recordError(Dtls::Error::DtlsError, QOR_LOCATION);
        break;
    default:
        break;
    }
}

// The server's counterpart of dtlsClientStateChanged, with the same rules for a vanished engine
// and for arming the notifier again.
void NetworkDtls::dtlsServerStateChanged(Channel channel)
{
    DtlsEndpoint& endpoint = mEndpoints[channel];
    if (!endpoint.server)
        return;
    tls::server2& server = *endpoint.server;
    server.state_changed.set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, channel] { dtlsServerStateChanged(channel); })));
    endpoint.serverState = int32_t(server.current_state());
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::NetworkDtls::dtlsServerStateChanged")
            .attribute("State", stateName(int32_t(state())))
            .attribute("Channel", channelName(channel))
            .attribute("Server State", tls::server2::state_name(endpoint.serverState));
    switch (server.current_state()) {
    // A client is really taking part now. Leaving Passive also means that start no longer replaces
    // this handshake. With two channels, the second one finds the state already moved on.
    case tls::server2::state::waiting_for_client_finished: {
        const qor::thread::mutex::lock hold(mLock);
        if (mState == State::Passive)
            setState(State::KeyExchangeInProgress);
        break;
    }
    // The server checks later than the client does, because the client's certificate comes in the
    // client's answer. It still happens before connected, so no keys are exported for a peer that
    // fails.
    case tls::server2::state::received_client_finished: {
        const qor::array<qor::array<unsigned char>>* chain = server.client_certificates();
        if (verifyTheirFingerprint(chain && !chain->empty() ? bytes_view((*chain)[0]) : bytes_view())) {
            // This is the hello we sent ourselves; it holds the profile we chose from the client's
            // offer.
            if (const tls::server_hello* hello = server.server_hello()) {
                endpoint.profiles = hello->extensions.srtp_protection_profiles;
                endpoint.mki = hello->extensions.srtp_mki;
            }
            server.continue_handshake();
        } else {
            server.abort(tls::fatal_alert(tls::alert_description::bad_certificate), QOR_LOCATION, {});
            recordError(Dtls::Error::CertificateFingerprintMismatch, QOR_LOCATION);
        }
        break;
    }
    case tls::server2::state::connected:
        dtlsConnected();
        break;
    case tls::server2::state::disconnected:
        if (state() != State::Finished)
            recordError(Dtls::Error::DtlsError, QOR_LOCATION);
        break;
    case tls::server2::state::error:
        recordError(Dtls::Error::DtlsError, QOR_LOCATION);
        break;
    default:
        break;
    }
}

// Hashes the peer's certificate with the algorithm the SDP names and compares the results. An
// empty certificate or an unknown algorithm leaves theirs empty, which counts as no match.
bool NetworkDtls::verifyTheirFingerprint(bytes_view certificate) const
{
    qor::sdp::fingerprint theirs;
    const qor::hash::computer::algorithm kind = mTheirFingerprint.hash_kind();
    if (!certificate.empty() && kind != qor::hash::computer::unspecified) {
        qor::hash::computer hash(kind);
        // Upper-case digits; the SDP value is compared as it came, so lower case does not match.
        theirs.set(kind, hash.update(certificate).finish());
    }
    // The test for an empty value matters: without it, a hash that was never computed would equal
    // an empty value from the SDP. The algorithm's name is compared without regard to case.
    const bool match =
        !theirs.value.empty() &&
        qor::array_const_ref<char>::equals_nocase(theirs.hash_function, mTheirFingerprint.hash_function) &&
        qor::array_const_ref<char>(theirs.value) == qor::array_const_ref<char>(mTheirFingerprint.value);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::NetworkDtls::verifyTheirFingerprint (exit)")
            .attribute("State", stateName(int32_t(state())))
            .attribute("Their Fingerprint (DTLS)", fingerprintText(theirs))
            .attribute("Their Fingerprint (SDP)", fingerprintText(mTheirFingerprint))
            .attribute("Their Fingerprints Match", match ? "Yes" : "No");
    return match;
}

// Reached from the state handler of either channel; the call that finds the channels in use
// connected derives the keys.
void NetworkDtls::dtlsConnected()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::NetworkDtls::dtlsConnected").attribute("State", stateName(int32_t(state())));
    DtlsEndpoint& rtp = mEndpoints[RtpChannel];
    DtlsEndpoint& rtcp = mEndpoints[RtcpChannel];
    // With separate RTCP, if RTP connects first this returns, and the RTCP handler brings us back
    // here later.
    if (!rtp.connected() || (rtcp.used() && !rtcp.connected()))
        return;
    // A server answers with a single chosen profile, so any other count means none was agreed.
    // Both channels must agree on the same one, because one suite is used for both key sets. The
    // size tests stand before the reads of element 0.
    if (rtp.profiles.size() != 1 ||
        (rtcp.used() && (rtcp.profiles.size() != 1 || rtcp.profiles[0] != rtp.profiles[0])) ||
        suiteOfProfile(rtp.profiles[0]) == qor::srtp::crypto_suite::none) {
        recordError(Dtls::Error::BadSrtpProfile, QOR_LOCATION);
        return;
    }
    const qor::srtp::crypto_suite suite = suiteOfProfile(rtp.profiles[0]);
    // Each endpoint is its own DTLS session, so separate RTCP gets keys from its own exporter. The
    // buffers must have their final size before parts is made, because the exporter writes through
    // those references.
    const auto exportKeys = [suite](DtlsEndpoint& endpoint, SrtpKeySet& keys) {
        keys.suite = suite;
        qor::srtp::make_policy(suite, keys.policy);
        keys.masterKey.resize(keys.policy.master_key_length);
        keys.masterSalt.resize(keys.policy.master_salt_length);
        keys.receiveMasterKey.resize(keys.policy.master_key_length);
        keys.receiveMasterSalt.resize(keys.policy.master_salt_length);
        // masterKey and masterSalt are what we send with, the receive pair what the peer sends
        // with, so a server swaps the client and server places. With a 16-byte key and a 14-byte
        // salt, the 60 exported bytes are split 16, 16, 14, 14.
        const bool client = endpoint.client.has_value();
        // RFC 5764 4.2: client key, server key, client salt, server salt.
        const qor::array_ref<unsigned char> parts[4] = {
            client ? keys.masterKey : keys.receiveMasterKey, client ? keys.receiveMasterKey : keys.masterKey,
            client ? keys.masterSalt : keys.receiveMasterSalt, client ? keys.receiveMasterSalt : keys.masterSalt};
        const tls::endpoint2& engine = client ? static_cast<const tls::endpoint2&>(*endpoint.client) : *endpoint.server;
        engine.exporter().export_keying_material(qor::array_const_ref<qor::array_ref<unsigned char>>(parts, 4),
                                                 extractorLabel);
    };
    SrtpKeySet rtpKeys;
    exportKeys(rtp, rtpKeys);
    qor::auto_ptr<SrtpKeySet> rtcpKeys;
    // Otherwise rtcpKeys stays null and the RTP key set is the only one handed on.
    if (rtcp.used()) {
        rtcpKeys.reset(new SrtpKeySet);
        exportKeys(rtcp, *rtcpKeys);
    }
    {
        // Held across the rank test and the installation, so that no other key exchange can put
        // its keys in between the two. The block ends before mLock is taken below.
        const qor::thread::mutex::lock stream(mOwner.streamStateLock());
        const KeyExchange current = mOwner.keyExchange();
        // Equal rank goes to the other branch, so new DTLS keys replace older DTLS keys. When the
        // current keys outrank DTLS they stay, yet the handshake still ends as Finished.
        if (rank(current) > rank(KeyExchange::Dtls)) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message(
                       "Rtp::Private::NetworkDtls::dtlsConnected\nIntentionally NOT switching to DTLS based SRTP keys.")
                    .attribute_formatted("Reason",
                                         "The currently used key exchange algorithm (%{}) is of higher rank than DTLS.",
                                         name(current));
        } else {
            qor::string description(qor::srtp::crypto_suite_name(suite));
            description.append(", DTLS");
            mOwner.installKeys(NetworkSrtp::create(std::move(rtpKeys), std::move(rtcpKeys), mIgnoreErrata),
                               KeyExchange::Dtls, description);
        }
    }
    const qor::thread::mutex::lock hold(mLock);
    setState(State::Finished);
}

void NetworkDtls::setState(State next)
{
    const qor::thread::mutex::lock hold(mLock);
    // Setting the same state again neither notifies nor clears anything.
    if (next == mState)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        log.message("Rtp::Private::NetworkDtls::setState")
            .attribute("State", stateName(int32_t(mState)))
            .attribute("Next State", stateName(int32_t(next)));
        // Gathers the recorded errors along with the engines' own, which is why recordError adds
        // its entry before it changes the state.
        if (next == State::Error) {
            qor::error_stack all;
            errors(all);
            qor::string text;
            all.format(text);
            log.attribute("Error", text);
        }
    }
    mState = next;
    mStateNotifier.notify();
    // Error keeps the engines, so that errors can still read their stacks; they go when the state
    // returns to Inactive or a new start replaces them.
    if (next == State::Inactive) {
        mErrors.clear();
        resetEndpoints();
    }
}

void NetworkDtls::recordError(int32_t code, qor::location where)
{
    const qor::thread::mutex::lock hold(mLock);
    // The first error wins. What follows from it, such as the disconnect after an abort, is
    // ignored until stop clears the state.
    if (mState == State::Error)
        return;
    mErrors.push_back(qor::error_stack::entry{Dtls::Error::make(code), where, {}});
    setState(State::Error);
}

void NetworkDtls::resetEndpoints() noexcept
{
    for (DtlsEndpoint& endpoint : mEndpoints)
        endpoint.reset();
}

// Adds to what out already holds: first our own entries, then those of the engines that still
// exist.
void NetworkDtls::errors(qor::error_stack& out) const
{
    const qor::thread::mutex::lock hold(mLock);
    out.entries.append(mErrors);
    for (const DtlsEndpoint& endpoint : mEndpoints) {
        if (endpoint.client)
            endpoint.client->append_errors(out);
        if (endpoint.server)
            endpoint.server->append_errors(out);
    }
}
} // namespace Rtp::Private
