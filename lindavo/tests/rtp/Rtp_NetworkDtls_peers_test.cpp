// DTLS-SRTP keying against openssl s_server and s_client, gnutls-serv and gnutls-cli on 127.0.0.1: the peer's
// keying material (printed, or exported from gnutls-serv's key log), split into its four parts, keys libsrtp2, which
// reads what our SRTP protects and protects what ours reads; the fingerprint of `openssl x509 -fingerprint -sha256`
// matches, and in lower case the peer gets alert 42.
#include "rtp/Rtp_NetworkDtls.h"

#include "core/qor_message_loop.h"
#include "rtp/Rtp_Dtls.h"

#include "Rtp_TestLibSrtp.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_openssl.h"
#include "qor_test_peer.h"
#include "qor_test_tls_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>

namespace
{
using Rtp::Private::NetworkDtls;
using Rtp::Private::NetworkSrtp;
using State = NetworkDtls::State;

::testing::AssertionResult makeEcCertificate(const qor::test::temp_folder& folder, const std::string& name)
{
    // The -nodes option leaves the private key unencrypted, so our settings and the peer programs
    // can load it without a passphrase.
    const int status = qor::test::run_program(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         folder.path(name + ".key"), "-out", folder.path(name + ".pem"), "-subj", "/CN=" + name, "-days", "2"},
        folder / "req.out", folder / "req.err");
    if (status != 0)
        return ::testing::AssertionFailure() << "openssl req: " << folder.read("req.err");
    return ::testing::AssertionSuccess();
}

// The SDP form of openssl's "sha256 Fingerprint=AB:CD:..." line, upper case as printed or lowered.
qor::sdp::fingerprint opensslFingerprint(const qor::test::temp_folder& folder, const std::string& name, bool lowerCase)
{
    // The helper returns a value, so it can only use EXPECT: a failed openssl run is recorded and
    // the function carries on with whatever was printed.
    EXPECT_EQ(qor::test::run_program(
                  {"openssl", "x509", "-in", folder.path(name + ".pem"), "-noout", "-fingerprint", "-sha256"},
                  folder / "fp.out", folder / "fp.err"),
              0);
    const std::string printed = folder.read("fp.out");
    // Without an equals sign find gives npos, and npos + 1 wraps to 0, so the whole text is kept
    // and the colon check below reports it.
    std::string value = printed.substr(printed.find('=') + 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    EXPECT_NE(value.find(':'), std::string::npos) << printed;
    // Only the hex digits are lowered. The algorithm name is put in front afterwards, so the two
    // forms differ in nothing but the case of the value.
    if (lowerCase)
        for (char& c : value)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string line = "sha-256 " + value;
    qor::sdp::fingerprint out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(line.data(), int32_t(line.size()))));
    return out;
}

// Settings that offer exactly one SRTP profile. The peers may offer more, so this single entry
// decides which profile the handshake can agree on.
Rtp::Settings::Srtp::Dtls ourSettings(const qor::test::temp_folder& folder, const char* profile)
{
    // Certificate and private key are joined into one PEM text, since the settings take both from
    // a single binary_data object. The pair named "ours" must have been made before this call.
    const std::string text = folder.read("ours.pem") + folder.read("ours.key");
    auto data = qor::make_shared<qor::public_key_cryptography::pem::binary_data>();
    data->read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    Rtp::Settings::Srtp::Dtls settings;
    settings.certificate = data;
    // Drops whatever the default settings list, so that the profile under test is the only
    // candidate.
    settings.cipherSuites.clear();
    settings.cipherSuites.push_back(Rtp::Settings::Entry{qor::string(profile), 1, 1});
    return settings;
}

// The stream behind a UDP socket of 127.0.0.1: its DTLS datagrams to and from the one peer.
class UdpOwner final : public NetworkDtls::Owner
{
public:
    // The assignment runs in the body, after the member initialisers, so the port that
    // bound_socket stores in mPort is not reset to 0. The socket is bound from here on, and
    // datagrams that arrive before serveUntil runs wait in the kernel.
    UdpOwner() { mSocket = qor::test::bound_socket(SOCK_DGRAM, mPort); }
    // The object owns its descriptor; a copy would close the same one twice.
    UdpOwner(const UdpOwner&) = delete;
    UdpOwner& operator=(const UdpOwner&) = delete;
    ~UdpOwner() override
    {
        if (mSocket >= 0)
            ::close(mSocket);
    }

    uint16_t port() const { return mPort; }
    // Needed when we are the DTLS client, because we send first. As the server we learn the
    // address from the first datagram that arrives.
    void setPeer(uint16_t port)
    {
        mPeer = qor::test::loopback(port);
        mKnown = true;
    }

    // Drives the handshake on the calling thread: each turn reads at most one datagram, hands over
    // the queued ones and runs the pending messages. The condition is tested before the deadline,
    // so one that becomes true in the last turn still counts. False means that the limit passed
    // first.
    bool serveUntil(NetworkDtls& dtls, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The wait is at most 5 ms, so the message loop and the condition get their turn even
            // while the peer is silent, for example when only its printed output is awaited.
            pollfd p{mSocket, POLLIN, 0};
            if (::poll(&p, 1, 5) == 1) {
                // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut
                // short.
                unsigned char buffer[65536];
                // recvfrom overwrites the size with the length of the address, so it is set anew
                // for each call. The sender's address goes straight into mPeer, which makes the
                // latest sender the target of our replies.
                socklen_t size = sizeof mPeer;
                const ssize_t n =
                    ::recvfrom(mSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&mPeer), &size);
                // Skips both a failed read (-1) and an empty datagram (0).
                if (n > 0) {
                    mKnown = true;
                    received.emplace_back(buffer, buffer + n);
                    EXPECT_TRUE(dtls.offerIncomingRtp(qor::array_const_ref<unsigned char>(buffer, int32_t(n))));
                }
            }
            // The batch is moved out before it is processed, so a datagram queued during
            // processIncoming goes into mQueued without disturbing this loop. The clear is needed
            // because a moved-from vector has no specified content.
            auto taken = std::move(mQueued);
            mQueued.clear();
            for (auto& datagram : taken) {
                // Each datagram goes in as an array of its own, in the order of arrival.
                qor::array<qor::array<unsigned char>> one;
                one.push_back(std::move(datagram));
                dtls.processIncoming(NetworkDtls::RtpChannel, std::move(one));
            }
            // Runs messages until dispatch_one reports that none is left; work that the handshake
            // posts to this loop gets done here, before the condition is tested again.
            while (qor::message_loop::dispatch_one(0)) {
            }
        }
        return true;
    }

    // There is one socket for RTP and RTCP, which is why the methods below ignore their channel
    // argument and serveUntil passes RtpChannel.
    bool rtcpMultiplexed() const override { return true; }
    // Drops the datagram while no peer address is known. The result of sendto is not looked at: to
    // DTLS a datagram that was not sent is a lost one, and its handshake retransmits.
    void writeDtlsDatagram(NetworkDtls::Channel, qor::array_const_ref<unsigned char> datagram) override
    {
        if (mKnown)
            ::sendto(mSocket, datagram.data(), size_t(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&mPeer),
                     sizeof mPeer);
    }
    // Only stores the datagram. serveUntil passes it to processIncoming later, outside the call
    // that queued it.
    void queueIncomingDtls(NetworkDtls::Channel, qor::array<unsigned char>&& datagram) override
    {
        mQueued.push_back(std::move(datagram));
    }
    qor::thread::mutex& streamStateLock() override { return mLock; }
    // Stays None even after installKeys, so the stream never claims to have keys from another
    // exchange.
    Rtp::KeyExchange keyExchange() const override { return Rtp::KeyExchange::None; }
    // Takes over the ownership of the keys; a second call would replace the first object. The
    // pointer stays empty until a handshake delivers keys, and the tests rely on that to tell
    // success from refusal.
    void installKeys(qor::auto_ptr<NetworkSrtp> keys, Rtp::KeyExchange, qor::array_const_ref<char>) override
    {
        srtp = std::move(keys);
    }

    qor::auto_ptr<NetworkSrtp> srtp;
    // Every datagram the peer sent, in order.
    std::vector<std::vector<unsigned char>> received;

private:
    int mSocket = -1;
    // In host byte order, as it is written in decimal into the clients' command lines.
    uint16_t mPort = 0;
    sockaddr_in mPeer{};
    // True once mPeer holds a usable address, from setPeer or from a received datagram.
    bool mKnown = false;
    std::vector<qor::array<unsigned char>> mQueued;
    qor::thread::mutex mLock;
};

// One SRTP protection profile under the names that each side uses for it, with what is needed to
// cut its keys out of the exported material.
struct Profile
{
    const char* suite;
    // gnutls 3.7 has no name for the GCM profiles.
    const char* gnutlsName;
    // Both lengths are in bytes and for one direction. With 16 and 14 a writer needs 30 bytes,
    // both writers 60, which a peer prints as 120 hex digits; with 16 and 12 the figures are 28,
    // 56 and 112.
    int32_t keyLength;
    int32_t saltLength;
    void (*policy)(srtp_crypto_policy_t*);
};

// The order matters: some tests take entry 0 directly and pass its gnutls name on, so that entry
// must have one.
const Profile profiles[] = {
    {"AES_CM_128_HMAC_SHA1_80", "SRTP_AES128_CM_HMAC_SHA1_80", 16, 14, srtp_crypto_policy_set_rtp_default},
    {"AEAD_AES_128_GCM", nullptr, 16, 12, srtp_crypto_policy_set_aes_gcm_128_16_auth},
};

// Both profiles are offered whichever one is tested, as our own settings narrow the choice. The
// export length is in bytes and covers both directions: 2 * (16 + 14) = 60 for the first profile.
std::vector<std::string> opensslSrtpOptions(const Profile& profile)
{
    return {"-dtls1_2",
            "-use_srtp",
            "SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM",
            "-keymatexport",
            "EXTRACTOR-dtls_srtp",
            "-keymatexportlen",
            std::to_string(2 * (profile.keyLength + profile.saltLength))};
}

// One writer's key and salt out of the exported material (client key, server key, client salt, server salt).
std::vector<unsigned char> writerKey(const Profile& profile, const std::vector<unsigned char>& material,
                                     bool clientWrites)
{
    // With k = 16 and s = 14 the client key is at bytes 0 to 15, the server key at 16 to 31, the
    // client salt at 32 to 45 and the server salt at 46 to 59. The server as writer thus gets 16
    // to 31 followed by 46 to 59. The material must hold all 2 * (k + s) bytes, as nothing is
    // checked here.
    const size_t k = size_t(profile.keyLength), s = size_t(profile.saltLength);
    const auto key = material.begin() + long(clientWrites ? 0 : k);
    const auto salt = material.begin() + long(2 * k + (clientWrites ? 0 : s));
    std::vector<unsigned char> out(key, key + long(k));
    out.insert(out.end(), salt, salt + long(s));
    return out;
}

// A 12-byte RTP header and 160 payload bytes. The first byte 0x80 means version 2 without padding,
// extension or contributing sources; then come payload type 0, sequence number 0x1234, timestamp 1
// and SSRC 0x11223344. expectPeerKeysAgree repeats the sequence number, the SSRC and the payload
// size, so they must change together.
std::vector<unsigned char> rtpPacket()
{
    std::vector<unsigned char> p = {0x80, 0, 0x12, 0x34, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44};
    for (int k = 0; k < 160; ++k)
        p.push_back(static_cast<unsigned char>(k));
    return p;
}

// Our SRTP and libsrtp2 keyed from the peer's printout read each other's packets.
void expectPeerKeysAgree(NetworkSrtp& ours, const Profile& profile, const std::string& printed, bool weAreClient)
{
    // Two hex digits per byte and two writers make the factor 4. The check must stop the function,
    // because writerKey would otherwise step past the end of a short material.
    ASSERT_EQ(printed.size(), size_t(4 * (profile.keyLength + profile.saltLength))) << printed;
    std::vector<unsigned char> material;
    for (size_t i = 0; i + 1 < printed.size(); i += 2)
        material.push_back(static_cast<unsigned char>(std::stoi(printed.substr(i, 2), nullptr, 16)));
    const std::vector<unsigned char> plain = rtpPacket();

    // This direction uses the key of our own role: libsrtp2 reads with the key that we write with.
    const rtp_test::LibSrtp reader(profile.policy, nullptr, writerKey(profile, material, weAreClient), true);
    qor::array<unsigned char> packet;
    packet.append(qor::array_const_ref<unsigned char>(plain.data(), int32_t(plain.size())));
    // Protects the packet in place; the numbers are those of rtpPacket.
    ours.protectRtp(packet, 0x1234, 0x11223344, 160);
    EXPECT_EQ(reader.unprotect(std::vector<unsigned char>(packet.begin(), packet.end()), false), plain);

    // The opposite role's key, so that a mix-up of the client and server halves fails in at least
    // one direction.
    const rtp_test::LibSrtp writer(profile.policy, nullptr, writerKey(profile, material, !weAreClient), false);
    const std::vector<unsigned char> bytes = writer.protect(plain, false);
    // Stops here on an empty result, since the header is skipped by offset below.
    ASSERT_FALSE(bytes.empty());
    qor::array<unsigned char> payload;
    // The payload starts after the 12-byte header and still carries the authentication tag. The
    // whole packet is passed as well, because the tag also covers the header. With the 10-byte tag
    // of the first profile 170 bytes go in, and 160 must be left.
    payload.append(qor::array_const_ref<unsigned char>(bytes.data() + 12, int32_t(bytes.size()) - 12));
    EXPECT_EQ(ours.unprotectRtp(payload, 0x1234, 0x11223344,
                                qor::array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size()))),
              NetworkSrtp::Accepted);
    EXPECT_EQ(payload.size(), 160);
}

// A DTLS client program, its SRTP options, and what precedes the keying material it prints.
struct ClientProgram
{
    const char* name;
    // Besides naming the package for the peer settings, it tells the test which programs need a
    // gnutls profile name.
    const char* package;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they need as arguments.
    std::vector<std::string> (*command)(const qor::test::temp_folder& folder, uint16_t port, const Profile& profile);
    const char* printed;
};

// The refusal test takes entry 0 and looks for the alert text that openssl prints, so s_client
// must stay first.
const ClientProgram clientPrograms[] = {
    {"openssl s_client", "openssl",
     [](const qor::test::temp_folder& folder, uint16_t port, const Profile& profile) {
         // The client presents the "peer" certificate, whose fingerprint our side is told to
         // expect.
         std::vector<std::string> command = {"openssl",  "s_client",
                                             "-connect", "127.0.0.1:" + std::to_string(port),
                                             "-cert",    folder.path("peer.pem"),
                                             "-key",     folder.path("peer.key")};
         const std::vector<std::string> options = opensslSrtpOptions(profile);
         command.insert(command.end(), options.begin(), options.end());
         return command;
     },
     "Keying material: "},
    {"gnutls-cli", "gnutls-bin",
     [](const qor::test::temp_folder& folder, uint16_t port, const Profile& profile) {
         // The gnutls name must not be null here, as a string is built from it; the test skips
         // such profiles. The --insecure option lets the client go on although our certificate is
         // self-signed.
         return std::vector<std::string>{
             "gnutls-cli",         "--udp",
             "--insecure",         "-p",
             std::to_string(port), "127.0.0.1",
             "--srtp-profiles",    profile.gnutlsName,
             "--keymatexport",     "EXTRACTOR-dtls_srtp",
             "--keymatexportsize", std::to_string(2 * (profile.keyLength + profile.saltLength)),
             "--x509certfile",     folder.path("peer.pem"),
             "--x509keyfile",      folder.path("peer.key")};
     },
     "Key material: "},
};

qor::test::peer::settings clientPeer(const ClientProgram& program, const qor::test::temp_folder& folder, uint16_t port,
                                     const Profile& profile)
{
    qor::test::peer::settings s;
    // The clients end when their input does: a pipe from a sleeper keeps it open, in the peer's group.
    s.launcher = {"sh", "-c", "sleep 86400 | \"$@\"", "sh"};
    s.command = program.command(folder, port, profile);
    s.package = program.package;
    // The client needs no port of its own from the harness: it connects to the one that UdpOwner
    // has bound.
    s.ports = 0;
    // There is nothing to wait for at the start, as the client's progress is followed through the
    // handshake in serveUntil.
    s.ready = qor::test::peer::at_once();
    return s;
}

qor::test::peer::settings opensslServer(const qor::test::temp_folder& folder, std::vector<std::string> options)
{
    qor::test::peer::settings s;
    // The last "sh" becomes $0 of the shell, so the words of the command appended after it are $1
    // onwards and "$@" passes them on unchanged.
    s.launcher = {"sh", "-c", "sleep 86400 | \"$@\"", "sh"};
    s.command = {"openssl", "s_server",
                 "-accept", "127.0.0.1:0",
                 "-cert",   folder.path("peer.pem"),
                 "-key",    folder.path("peer.key")};
    s.command.insert(s.command.end(), options.begin(), options.end());
    s.package = "openssl";
    // Port 0 above lets the system pick a free port, and s_server prints the one it got. The group
    // captures it, which is how server.port() knows where our client must connect.
    s.printed_port = "^ACCEPT 127\\.0\\.0\\.1:([0-9]+)";
    s.ready = qor::test::peer::at_once();
    return s;
}

// gnutls-serv prints no keying material: its key log holds the master secret that the exporter runs from. The
// one cipher left makes the PRF SHA-256.
qor::test::peer::settings gnutlsServer(const qor::test::temp_folder& folder, const Profile& profile)
{
    qor::test::peer::settings s;
    // GnuTLS appends its session secrets to the file named by this variable; exportedFromKeyLog
    // reads the same file.
    s.launcher = {"env", "SSLKEYLOGFILE=" + folder.path("keys.log")};
    // Another cipher may bring another PRF hash, for example SHA-384 with AES-256-GCM, and the
    // SHA256 digest in exportedFromKeyLog would then give different keys.
    s.command = {"gnutls-serv",     "--udp",
                 "--port",          "{port}",
                 "--x509certfile",  folder.path("peer.pem"),
                 "--x509keyfile",   folder.path("peer.key"),
                 "--srtp-profiles", profile.gnutlsName,
                 "--priority",      "NORMAL:-CIPHER-ALL:+AES-128-GCM"};
    s.package = "gnutls-bin";
    s.ready = qor::test::peer::binds_udp();
    return s;
}

// The random of the first ServerHello among the datagrams, in hex; empty while none came.
std::string serverRandom(const std::vector<std::vector<unsigned char>>& datagrams)
{
    // The DTLS record header is type (1), version (2), epoch (2), sequence number (6) and length
    // (2). The handshake header is type (1), length (3), message sequence (2), fragment offset (3)
    // and fragment length (3).
    constexpr size_t recordHeader = 13, handshakeHeader = 12;
    // A HelloVerifyRequest, which may come first, has handshake type 3 and is passed over.
    for (const std::vector<unsigned char>& d : datagrams) {
        // One datagram can hold several records, so the walk goes record by record. Each step
        // advances by at least the 13 header bytes, so it ends even when a length is 0.
        for (size_t at = 0; at + recordHeader <= d.size();) {
            const size_t body = at + recordHeader;
            // Big-endian: the bytes 0x01 and 0x02 give 258.
            const size_t length = size_t(d[at + 11]) << 8 | d[at + 12];
            // A handshake record whose fragment starts a ServerHello: its version, then the random.
            if (d[at] == 22 && body + handshakeHeader + 2 + 32 <= d.size() && d[body] == 2 && d[body + 6] == 0 &&
                d[body + 7] == 0 && d[body + 8] == 0)
                return qor::test::to_hex(std::string(d.begin() + long(body + handshakeHeader + 2),
                                                     d.begin() + long(body + handshakeHeader + 2 + 32)));
            // A length that runs past the datagram moves the position beyond its end, which stops
            // the loop.
            at = body + length;
        }
    }
    return {};
}

// The DTLS-SRTP exporter of RFC 5705 from the key log's master secret and the two randoms, by openssl's TLS PRF;
// empty while the log has no entry.
std::string exportedFromKeyLog(const qor::test::temp_folder& folder, const std::string& serverRandomHex, size_t length)
{
    // Read anew on every call, because the server writes the file while the handshake is being
    // served. Each entry is three words: the label, the client random and the master secret.
    std::istringstream log(folder.read("keys.log"));
    std::string kind, clientRandom, masterSecret;
    while (log >> kind >> clientRandom >> masterSecret)
        if (kind == "CLIENT_RANDOM")
            break;
    if (kind != "CLIENT_RANDOM" || serverRandomHex.empty())
        return {};
    // The openssl TLS1-PRF takes no separate label, so the label goes in front of the seed. All
    // parts are in hex: 19 label bytes and two randoms of 32 bytes make 83 bytes, or 166 digits.
    const std::string seed = qor::test::to_hex("EXTRACTOR-dtls_srtp") + clientRandom + serverRandomHex;
    EXPECT_EQ(qor::test::run_program({"openssl", "kdf", "-keylen", std::to_string(length), "-kdfopt", "digest:SHA256",
                                      "-kdfopt", "hexsecret:" + masterSecret, "-kdfopt", "hexseed:" + seed, "TLS1-PRF"},
                                     folder / "kdf.out", folder / "kdf.err"),
              0)
        << folder.read("kdf.err");
    std::string out;
    // openssl prints the bytes in upper case with colons between them; "AB:CD" becomes "abcd", the
    // bare digits that expectPeerKeysAgree parses.
    for (const char c : folder.read("kdf.out"))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The working folder of one run with the key pairs of both sides. make() must succeed before the
// settings, the fingerprints or the peer commands are built, as they refer to its files.
struct Pki
{
    ::testing::AssertionResult make()
    {
        ::testing::AssertionResult ours = makeEcCertificate(folder, "ours");
        // If our pair fails, that failure is returned and the second pair is not tried.
        return ours ? makeEcCertificate(folder, "peer") : ours;
    }
    qor::test::temp_folder folder;
};
} // namespace

// We serve, openssl s_client or gnutls-cli connects: both sides export the same keys.
TEST(NetworkDtlsPeers, ServesDtlsClients)
{
    for (const ClientProgram& program : clientPrograms) {
        for (const Profile& profile : profiles) {
            // Leaves three runs out of four: s_client with both profiles and gnutls-cli with the
            // first.
            if (std::string(program.package) == "gnutls-bin" && !profile.gnutlsName)
                continue;
            SCOPED_TRACE(std::string(program.name) + " " + profile.suite);
            // Declared before the peer program, so the folder with its certificate is still there
            // until the program object is gone.
            Pki pki;
            ASSERT_TRUE(pki.make());
            auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
            // Declared before dtls and thus destroyed after it, since dtls calls back into the
            // owner.
            UdpOwner owner;
            NetworkDtls dtls(owner, dispatcher, ourSettings(pki.folder, profile.suite), false, "Peers");
            // We listen before the client is launched, so its first message finds a server that is
            // ready to answer.
            dtls.start(NetworkDtls::Mode::Passive, opensslFingerprint(pki.folder, "peer", false));
            qor::test::peer client(clientPeer(program, pki.folder, owner.port(), profile));
            QOR_START_PEER(client);
            const size_t printedLength = size_t(4 * (profile.keyLength + profile.saltLength));
            std::string printed;
            // A finished handshake is not enough, as the client's output arrives separately and
            // may be incomplete. An error also ends the wait, so a failed handshake is reported at
            // once by the state check below and not after the full time limit.
            ASSERT_TRUE(owner.serveUntil(dtls, [&] {
                printed = qor::test::printed_hex(client.output(), program.printed);
                return dtls.state() == State::Error ||
                       (dtls.state() == State::Finished && printed.size() >= printedLength);
            })) << client.output();
            ASSERT_EQ(dtls.state(), State::Finished) << client.output();
            ASSERT_TRUE(owner.srtp);
            expectPeerKeysAgree(*owner.srtp, profile, printed, false);
        }
    }
}

// Our DTLS client against the started server: once the handshake is done and `material` gives the server's
// keying material, our SRTP and libsrtp2 keyed from that material read each other.
void expectServersKeysAgree(const Pki& pki, const qor::test::peer& server, const Profile& profile,
                            const std::function<std::string(const UdpOwner&)>& material)
{
    auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    UdpOwner owner;
    // Must come before start: the active side sends the first message, and the owner drops
    // datagrams while it knows no address.
    owner.setPeer(server.port());
    NetworkDtls dtls(owner, dispatcher, ourSettings(pki.folder, profile.suite), false, "Peers");
    dtls.start(NetworkDtls::Mode::Active, opensslFingerprint(pki.folder, "peer", false));
    std::string printed;
    // The material is asked for only after our handshake has finished, and again on each turn
    // until it is complete. Until then the callback may return an empty or short string.
    ASSERT_TRUE(owner.serveUntil(dtls, [&] {
        if (dtls.state() == State::Finished)
            printed = material(owner);
        return dtls.state() == State::Error || printed.size() >= size_t(4 * (profile.keyLength + profile.saltLength));
    })) << server.output();
    ASSERT_EQ(dtls.state(), State::Finished) << server.output();
    ASSERT_TRUE(owner.srtp);
    expectPeerKeysAgree(*owner.srtp, profile, printed, true);
}

// We connect to openssl s_server as the DTLS client.
TEST(NetworkDtlsPeers, ConnectsToOpensslServer)
{
    for (const Profile& profile : profiles) {
        SCOPED_TRACE(profile.suite);
        Pki pki;
        ASSERT_TRUE(pki.make());
        qor::test::peer server(opensslServer(pki.folder, opensslSrtpOptions(profile)));
        QOR_START_PEER(server);
        expectServersKeysAgree(pki, server, profile, [&](const UdpOwner&) {
            return qor::test::printed_hex(server.output(), "Keying material: ");
        });
    }
}

// We connect to gnutls-serv as the DTLS client: the keys exported from its master secret agree with ours.
TEST(NetworkDtlsPeers, ConnectsToGnutlsServer)
{
    // Only the first profile has a gnutls name, so there is no loop here.
    const Profile& profile = profiles[0];
    Pki pki;
    ASSERT_TRUE(pki.make());
    qor::test::peer server(gnutlsServer(pki.folder, profile));
    QOR_START_PEER(server);
    expectServersKeysAgree(pki, server, profile, [&](const UdpOwner& owner) {
        return exportedFromKeyLog(pki.folder, serverRandom(owner.received),
                                  size_t(2 * (profile.keyLength + profile.saltLength)));
    });
}

// The same fingerprint in lower case does not match: openssl gets alert 42, and our error is 2.
TEST(NetworkDtlsPeers, RefusesALowerCaseFingerprintWithAlert42)
{
    Pki pki;
    ASSERT_TRUE(pki.make());
    auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    UdpOwner owner;
    NetworkDtls dtls(owner, dispatcher, ourSettings(pki.folder, profiles[0].suite), false, "Peers");
    dtls.start(NetworkDtls::Mode::Passive, opensslFingerprint(pki.folder, "peer", true));
    qor::test::peer client(clientPeer(clientPrograms[0], pki.folder, owner.port(), profiles[0]));
    QOR_START_PEER(client);
    // Both conditions are needed: our side fails first, and the loop must go on until the client
    // has received the alert and printed it.
    EXPECT_TRUE(owner.serveUntil(dtls, [&] {
        return dtls.state() == State::Error && client.output().find("alert number 42") != std::string::npos;
    })) << client.output();
    qor::error_stack errors;
    dtls.errors(errors);
    ASSERT_FALSE(errors.entries.empty());
    EXPECT_EQ(errors.entries[0].error, Rtp::Dtls::Error::make(Rtp::Dtls::Error::CertificateFingerprintMismatch));
    // No keys may reach the stream when the certificate is refused.
    EXPECT_FALSE(owner.srtp);
}
