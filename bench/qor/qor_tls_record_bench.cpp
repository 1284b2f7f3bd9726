// Record protection of 16 KiB records: our connection states beside the raw primitives they are built of and
// beside libssl over a memory BIO pair; and Welch's t between the timings of CBC records with a bad padding and
// with a good padding but a bad MAC, which must not tell them apart.
#include "crypto/qor_aes.h"
#include "crypto/qor_aes_gcm.h"
#include "crypto/qor_hmac.h"
#include "tls/qor_protocol_tls_record.h"

#include "qor_bench_pair.h"
#include "qor_bench_tier.h"
#include "qor_test_tls_record.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
// 2 to the power of 14, the largest plaintext fragment that a TLS 1.2 record may carry.
constexpr int32_t record_size = 16384;

// Out of line: inlined into the owner of the HMAC, g++ 12 misjudges the bounds of its block buffer.
template <typename H>
[[gnu::noinline]] void mac_update(H& mac, qor::array_const_ref<unsigned char> bytes)
{
    mac.update(bytes);
}

// record_pair calls this once for each end, and its records open only if both calls give the same
// secrets for a suite.
tls::security_parameters parameters(tls::cipher_suite suite)
{
    return qor::test::suite_parameters(suite, tls::tls_1_2);
}

// One 16 KiB record protected by the client's state and opened by the server's.
struct record_pair
{
    explicit record_pair(tls::cipher_suite suite)
        : client(tls::role::client, tls::transport_kind::tls, tls::tls_1_2, 0, parameters(suite)),
          server(tls::role::server, tls::transport_kind::tls, tls::tls_1_2, 0, parameters(suite)),
          plaintext(size_t(record_size), 0x5A)
    {
    }

    // Both ends count their records, and the count enters the MAC or the additional data. Each
    // protected record must therefore be opened by the server before the next is made, or the two
    // fall out of step.
    bool round_trip()
    {
        // Type 23 is application data and 3, 3 is TLS 1.2. The length 16384 is 0x4000, so its
        // bytes are 64 and 0.
        const unsigned char header[5] = {23, 3, 3, record_size >> 8, record_size & 255};
        // record still holds what the last run left, so it is built anew from the header and the
        // untouched plaintext.
        record.assign(qor::array_const_ref<unsigned char>(header, 5));
        record.append(qor::array_const_ref<unsigned char>(plaintext.data(), record_size));
        // Both calls work on record in place. When protect fails, && leaves the server's state as
        // it was.
        return client.protect(record) == tls::no_alert && server.unprotect(record) == tls::no_alert;
    }

    tls::connection_state client;
    tls::connection_state server;
    std::vector<unsigned char> plaintext;
    qor::array<unsigned char> record;
};

// The raw work of a record of either suite: GCM seal and open, or HMAC-SHA256, CBC encryption, CBC
// decryption and HMAC again.
struct raw_gcm
{
    // The key is set up here, once, so the timed runs hold the sealing and opening alone.
    raw_gcm()
    {
        const unsigned char key[16] = {1};
        gcm.set_key(qor::array_const_ref<unsigned char>(key, 16));
    }
    // Encrypts and decrypts in place, so data is back to its first contents after each run and
    // needs no refill.
    void round_trip()
    {
        // 13 bytes, as TLS 1.2 authenticates beside the text: sequence number 8, type 1, version
        // 2, length 2. It is passed as a list with one piece.
        const qor::array_const_ref<unsigned char> ad(additional, 13);
        gcm.encrypt(qor::array_const_ref<unsigned char>(nonce, 12),
                    qor::array_ref<unsigned char>(data.data(), record_size), qor::array_ref<unsigned char>(tag, 16),
                    &ad, 1);
        // The result of the check is marked as used, so the decryption cannot be optimized away.
        benchmark::DoNotOptimize(gcm.decrypt(qor::array_const_ref<unsigned char>(nonce, 12),
                                             qor::array_ref<unsigned char>(data.data(), record_size),
                                             qor::array_const_ref<unsigned char>(tag, 16), &ad, 1));
    }
    qor::block_cipher_mode_of_operation::aead::gcm_optimized1<qor::aes_optimized2> gcm;
    std::vector<unsigned char> data = std::vector<unsigned char>(size_t(record_size), 0x5A);
    unsigned char nonce[12] = {};
    unsigned char additional[13] = {};
    unsigned char tag[16] = {};
};

struct raw_cbc_sha256
{
    raw_cbc_sha256() : mac(qor::array_const_ref<unsigned char>(mac_key, 32))
    {
        const unsigned char key[16] = {1};
        // AES needs different round keys for the two directions, hence two objects set from the
        // same key.
        encryption.set_encryption_key(qor::array_const_ref<unsigned char>(key, 16));
        decryption.set_decryption_key(qor::array_const_ref<unsigned char>(key, 16));
    }
    void round_trip()
    {
        // Fragment, MAC and a padding of 16 bytes: 16432 bytes of ciphertext.
        mac_update(mac, qor::array_const_ref<unsigned char>(prefix, 13));
        mac_update(mac, qor::array_const_ref<unsigned char>(data.data(), record_size));
        // mac is used again further down without a new key, so the code counts on finish leaving
        // it ready for the next message.
        const auto first = mac.finish();
        // The MAC goes right behind the fragment, at bytes 16384 to 16415; the 16 bytes after it
        // stand for the padding.
        std::memcpy(data.data() + record_size, first.data(), 32);
        unsigned char chain[16] = {};
        // In CBC each block is mixed with the ciphertext before it, so the 1027 blocks have to be
        // encrypted one after another.
        for (size_t i = 0; i < data.size(); i += 16) {
            for (int j = 0; j < 16; ++j)
                data[i + size_t(j)] ^= chain[j];
            encryption.encrypt_block_in_place(qor::array_ref<unsigned char>(data.data() + i, 16));
            std::memcpy(chain, data.data() + i, 16);
        }
        // The decryption overwrites data, but undoing the chain needs the ciphertext of the
        // previous block, so a copy is kept. It is part of the timed work.
        saved = data;
        // Decryption does not wait on earlier blocks, so all 1027 go into one call.
        qor::hidden::aes_decrypt_blocks(decryption, data.data(), data.size() / 16);
        // Starts at the second block: the first was chained with zeros, and an XOR with those
        // changes nothing. Afterwards data holds the plaintext again, ready for the next run.
        for (size_t i = 16; i < data.size(); ++i)
            data[i] ^= saved[i - 16];
        mac_update(mac, qor::array_const_ref<unsigned char>(prefix, 13));
        mac_update(mac, qor::array_const_ref<unsigned char>(data.data(), record_size));
        benchmark::DoNotOptimize(mac.finish());
    }
    // Must stay declared above mac: members are initialized in the order of their declaration, and
    // the constructor of mac reads this key.
    unsigned char mac_key[32] = {2};
    qor::hash::hmac_sha256 mac;
    qor::aes_optimized2 encryption;
    qor::aes_optimized2 decryption;
    // The extra 48 bytes are the MAC of 32 and the padding of 16.
    std::vector<unsigned char> data = std::vector<unsigned char>(size_t(record_size) + 48, 0x5A);
    std::vector<unsigned char> saved;
    unsigned char prefix[13] = {};
};

// Raw needs a default constructor and a round_trip that does the work of one record of the same
// suite. The target 0.85 lets our record take up to 1 / 0.85, about 1.18 times the time of the
// primitives.
template <typename Raw>
void against_primitives(benchmark::State& state, tls::cipher_suite suite)
{
    record_pair ours(suite);
    Raw raw;
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(ours.round_trip()); }, [&] { raw.round_trip(); }, 0.85);
    // Bytes per nanosecond times 1000 are megabytes of 10^6 bytes per second: 16384 bytes in 10000
    // ns give 1638.4. ours_ns has to be there first, so this follows the comparison.
    state.counters["ours_MB_per_s"] = double(record_size) * 1e3 / state.counters["ours_ns"];
    // The timed runs throw their result away. One more trip succeeds only if both ends still agree
    // on keys and record count.
    if (!ours.round_trip())
        state.SkipWithError("the record did not open");
}

void BM_TlsRecordGcmAgainstPrimitives(benchmark::State& state)
{
    // 0x009C is the RSA suite with AES-128-GCM, which matches the 16-byte key of raw_gcm.
    against_primitives<raw_gcm>(state, 0x009C);
}
void BM_TlsRecordCbcSha256AgainstPrimitives(benchmark::State& state)
{
    // 0x003C is the RSA suite with AES-128-CBC and HMAC-SHA256, the work that raw_cbc_sha256 does.
    against_primitives<raw_cbc_sha256>(state, 0x003C);
}
BENCHMARK(BM_TlsRecordGcmAgainstPrimitives);
BENCHMARK(BM_TlsRecordCbcSha256AgainstPrimitives);

// A client and a server of libssl joined by a BIO pair, their handshake done, with one suite.
struct libssl_pair
{
    // Makes a self-signed certificate in memory, so the benchmark needs no files. A handshake that
    // fails is not reported here; the first round_trip shows it.
    explicit libssl_pair(const char* cipher)
    {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        // The certificate is valid from now on for 86400 seconds, one day.
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed. The
        // signature covers all the fields, so it comes last.
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, key, EVP_sha256());
        server_context = SSL_CTX_new(TLS_server_method());
        // A libssl client does not verify the server's certificate by default, so the self-signed
        // one is accepted.
        client_context = SSL_CTX_new(TLS_client_method());
        for (SSL_CTX* c : {server_context, client_context}) {
            // The cipher list governs TLS up to 1.2. Without this limit the two ends would agree
            // on TLS 1.3 and pass over the suite asked for.
            SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
            SSL_CTX_set_cipher_list(c, cipher);
            // Keeps CBC suites at MAC first and encryption second, the order that raw_cbc_sha256
            // follows too. GCM suites are not touched by it.
            SSL_CTX_set_options(c, SSL_OP_NO_ENCRYPT_THEN_MAC);
        }
        SSL_CTX_use_certificate(server_context, certificate);
        SSL_CTX_use_PrivateKey(server_context, key);
        // The server's context holds references of its own, so ours can be given up here.
        X509_free(certificate);
        EVP_PKEY_free(key);
        client = SSL_new(client_context);
        server = SSL_new(server_context);
        BIO* client_end = nullptr;
        BIO* server_end = nullptr;
        // Each direction buffers 65536 bytes, so a whole record of 16 KiB with its overhead fits
        // and the writer does not have to wait for the reader in this single thread.
        BIO_new_bio_pair(&client_end, 65536, &server_end, 65536);
        // One BIO serves for reading and writing, and the SSL object takes it over: SSL_free
        // releases it, so the destructor does not mention it.
        SSL_set_bio(client, client_end, client_end);
        SSL_set_bio(server, server_end, server_end);
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
        // Each call goes as far as it can and returns when it needs the other end's answer, so the
        // two take turns. The limit of 20 rounds ends a handshake that cannot succeed.
        for (int round = 0; round < 20 && !(SSL_is_init_finished(client) && SSL_is_init_finished(server)); ++round) {
            SSL_do_handshake(client);
            SSL_do_handshake(server);
        }
    }
    ~libssl_pair()
    {
        SSL_free(client);
        SSL_free(server);
        SSL_CTX_free(client_context);
        SSL_CTX_free(server_context);
    }
    bool round_trip()
    {
        // The data is exactly one full record, so one write makes one record, as in record_pair.
        if (SSL_write(client, data.data(), record_size) != record_size)
            return false;
        int read = 0;
        // SSL_read may hand over less than was asked for, so the pieces are added up until the
        // record is complete.
        while (read < record_size) {
            const int n = SSL_read(server, received.data() + read, record_size - read);
            if (n <= 0)
                return false;
            read += n;
        }
        return true;
    }
    SSL_CTX* server_context = nullptr;
    SSL_CTX* client_context = nullptr;
    SSL* client = nullptr;
    SSL* server = nullptr;
    std::vector<unsigned char> data = std::vector<unsigned char>(size_t(record_size), 0x5A);
    std::vector<unsigned char> received = std::vector<unsigned char>(size_t(record_size));
};

void against_libssl(benchmark::State& state, tls::cipher_suite suite, const char* cipher, double target)
{
    record_pair ours(suite);
    libssl_pair anchor(cipher);
    // This first trip proves that the handshake finished with the wanted suite before anything is
    // timed.
    if (!anchor.round_trip()) {
        state.SkipWithError("libssl did not connect");
        return;
    }
    // A named object, so that it lives through the measurement to the end of the function.
    const qor_bench::label_note note(qor_bench::tier_text());
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(ours.round_trip()); },
        [&] { benchmark::DoNotOptimize(anchor.round_trip()); }, target);
    state.counters["ours_MB_per_s"] = double(record_size) * 1e3 / state.counters["ours_ns"];
    state.counters["anchor_MB_per_s"] = double(record_size) * 1e3 / state.counters["anchor_ns"];
}

void BM_TlsRecordGcmAgainstLibssl(benchmark::State& state)
{
    // With a target of 1.0 our record may take no longer than that of libssl.
    against_libssl(state, 0x009C, "AES128-GCM-SHA256", 1.0);
}
void BM_TlsRecordCbcSha256AgainstLibssl(benchmark::State& state)
{
    // The target of 0 sets no bound here.
    against_libssl(state, 0x003C, "AES128-SHA256", 0);
}
BENCHMARK(BM_TlsRecordGcmAgainstLibssl);
BENCHMARK(BM_TlsRecordCbcSha256AgainstLibssl);

// Two kinds of bad CBC record of one length, opened in turns a million times each: a padding of 255 whose
// bytes disagree (the MAC then runs over the longest text), and the good padding of 255 under a wrong MAC (the
// MAC over the shortest text). Welch's t of the two timings; below 4.5 the difference does not show.
template <typename C>
void padding_timing(benchmark::State& state, tls::cipher_suite suite)
{
    constexpr int32_t mac_size = C::digest_size;
    const tls::security_parameters p = parameters(suite);
    // The same keys that the server derives from p, needed here because the bad records are built
    // by hand with the client's keys.
    const qor::test::key_block keys(p, mac_size, 16, 16);
    // Chosen so that fragment, MAC and 256 bytes of padding come to 512 for either hash: 236 + 20
    // + 256 with SHA-1, 224 + 32 + 256 with SHA-256. That is 32 whole AES blocks.
    const int32_t fragment = 512 - mac_size - 256;
    // Builds the wire form step by step, since protect makes valid records and these have to be
    // wrong in one chosen place.
    const auto record = [&](bool bad_padding) {
        // The MAC input: sequence number 0, the header with the fragment's length, the fragment.
        std::vector<unsigned char> input(size_t(13 + fragment), 0x11);
        std::memset(input.data(), 0, 8);
        input[8] = 23;
        input[9] = 3;
        input[10] = 3;
        input[11] = uint8_t(fragment >> 8);
        input[12] = uint8_t(fragment);
        qor::hash::hmac<C> mac(qor::test::view(keys.client_mac));
        mac_update(mac, qor::test::view(input));
        const auto digest = mac.finish();
        std::vector<unsigned char> text(input.begin() + 13, input.end());
        // A padding length of 255 means 256 bytes that all hold 255, the length byte included. The
        // room for the MAC is filled too and then overwritten by the digest.
        text.resize(size_t(fragment + mac_size + 256), 255);
        std::memcpy(text.data() + fragment, digest.data(), size_t(mac_size));
        // Byte 512 - 100 = 412 lies inside the padding, which runs from 256 to 511, and the length
        // byte at the end still says 255. The other kind keeps its padding and has one bit of the
        // MAC's first byte flipped.
        if (bad_padding)
            text[text.size() - 100] = 254;
        else
            text[size_t(fragment)] ^= 1;
        qor::aes_optimized2 aes;
        aes.set_encryption_key(qor::test::view(keys.client_key));
        // This first chaining value also travels in front of the ciphertext as the explicit IV of
        // TLS 1.2.
        unsigned char chain[16];
        std::memset(chain, 0x33, 16);
        std::vector<unsigned char> wire(5 + 16 + text.size());
        wire[0] = 23;
        wire[1] = 3;
        wire[2] = 3;
        // The length counts the IV: 512 + 16 = 528, or 0x0210, so the bytes are 2 and 16.
        wire[3] = uint8_t((text.size() + 16) >> 8);
        wire[4] = uint8_t(text.size() + 16);
        std::memcpy(wire.data() + 5, chain, 16);
        for (size_t i = 0; i < text.size(); i += 16) {
            for (size_t j = 0; j < 16; ++j)
                text[i + j] ^= chain[j];
            aes.encrypt_block_in_place(qor::array_ref<unsigned char>(text.data() + i, 16));
            std::memcpy(chain, text.data() + i, 16);
        }
        std::memcpy(wire.data() + 21, text.data(), text.size());
        return wire;
    };
    // Index 0 is the bad padding and index 1 the bad MAC; timings, mean and variance keep this
    // order.
    const std::vector<unsigned char> records[2] = {record(true), record(false)};
    tls::connection_state server(tls::role::server, tls::transport_kind::tls, tls::tls_1_2, 0, p);
    constexpr int samples = 1000000;
    std::vector<double> timings[2];
    // Reserved up front, so that no growing vector moves its contents between two measurements.
    timings[0].reserve(samples);
    timings[1].reserve(samples);
    qor::array<unsigned char> buffer;
    // A wire record has 5 + 16 + 512 = 533 bytes, so the later assignments fit without a new
    // allocation.
    buffer.reserve(600);
    bool refused = true;
    for (auto _ : state) {
        for (int i = 0; i < 2 * samples; ++i) {
            // Gives the order 0, 1, 1, 0 over and over: i = 2 gives 2 ^ 1 = 3, low bit 1, and i =
            // 3 gives 3 ^ 1 = 2, low bit 0. Both kinds occur equally often, and each follows
            // itself as often as the other, so drift and the effect of the preceding record weigh
            // on both alike.
            const int kind = (i ^ (i >> 1)) & 1;
            // unprotect works in place, so the record is copied in afresh, before the clock
            // starts.
            buffer.assign(qor::array_const_ref<unsigned char>(records[kind].data(), int32_t(records[kind].size())));
            const auto start = std::chrono::steady_clock::now();
            const tls::alert a = server.unprotect(buffer);
            const auto end = std::chrono::steady_clock::now();
            // Both kinds have to end in the same alert, and one other answer makes the whole run
            // an error.
            refused = refused && a.description == tls::alert_description::bad_record_mac;
            timings[kind].push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
        }
    }
    if (!refused)
        state.SkipWithError("a bad record was not refused with bad_record_mac");
    double mean[2], variance[2];
    for (int k = 0; k < 2; ++k) {
        double sum = 0;
        for (double t : timings[k])
            sum += t;
        mean[k] = sum / double(timings[k].size());
        double squares = 0;
        for (double t : timings[k])
            squares += (t - mean[k]) * (t - mean[k]);
        // The sample variance, divided by the count less one, as Welch's test needs it.
        variance[k] = squares / double(timings[k].size() - 1);
    }
    // The difference of the means over its standard error. With means 1 ns apart, variances of
    // 10000 and a million samples each, it is 1 / sqrt(0.01 + 0.01), about 7.1, so even a small
    // steady difference shows. A positive t means that the bad padding took longer.
    const double t = (mean[0] - mean[1]) /
                     std::sqrt(variance[0] / double(timings[0].size()) + variance[1] / double(timings[1].size()));
    state.counters["bad_padding_ns"] = mean[0];
    state.counters["bad_mac_ns"] = mean[1];
    state.counters["welch_t"] = t;
    char label[64];
    // The sign does not matter for the verdict, so the label gives the absolute value; the counter
    // keeps the sign.
    std::snprintf(label, sizeof label, "|t| %.2f, target below 4.5: %s", std::fabs(t),
                  std::fabs(t) < 4.5 ? "met" : "MISSED");
    state.SetLabel(label);
}

void BM_TlsRecordCbcSha1PaddingTiming(benchmark::State& state)
{
    // The hash has to be that of the suite, because it sets the MAC's size and the record's
    // layout: 0x002F uses HMAC-SHA1 with 20 bytes.
    padding_timing<qor::hash::sha1::computer_optimized>(state, 0x002F);
}
void BM_TlsRecordCbcSha256PaddingTiming(benchmark::State& state)
{
    padding_timing<qor::hash::sha256::computer_optimized>(state, 0x003C);
}
// One iteration already takes a million samples of each kind. More would add to the same vectors,
// beyond the reserved room.
BENCHMARK(BM_TlsRecordCbcSha1PaddingTiming)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsRecordCbcSha256PaddingTiming)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
