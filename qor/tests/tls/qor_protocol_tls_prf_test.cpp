/*
 * Tests the TLS PRF, the handshake hash and the record MACs against tables of known answers and
 * against each other. A prf_slot is a stream with a position: each draw or verify continues where
 * the last one stopped, and several tests read the next few bytes to learn how much an operation
 * consumed. The draw overload that takes a secret starts a new stream, which gives the reference
 * output. Table tests read fields through vector_lines and decode them with hex, and they check
 * the number of lines so that an empty or shortened table cannot pass.
 */
#include "core/qor_exception.h"
#include "crypto/qor_memory_protector.h"
#include "qor_test_repository.h"
#include "tls/qor_protocol_tls_mac.h"
#include "tls/qor_protocol_tls_prf.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using bytes = std::vector<unsigned char>;
using view_t = qor::array_const_ref<unsigned char>;
using pa = tls::prf_algorithm;
using ma = tls::mac_algorithm;

// Hex digits, or "-" for nothing.
bytes hex(const std::string& text)
{
    bytes out;
    // Fields are split at whitespace, so an empty one could not be written as nothing; hence the
    // dash. Digits are taken in pairs, and an odd last digit is ignored.
    for (size_t i = 0; text != "-" && i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The view borrows the storage of b, so b has to outlive it and must not grow meanwhile.
view_t view(const bytes& b)
{
    return view_t(b.data(), int32_t(b.size()));
}

// Passes the length along with the bytes, so a label decoded from hex needs no terminating zero.
qor::array_const_ref<char> chars(const bytes& b)
{
    return qor::array_const_ref<char>(reinterpret_cast<const char*>(b.data()), int32_t(b.size()));
}

// Advances prf by count bytes; a second call returns the bytes that follow.
bytes draw(tls::prf::prf_slot& prf, size_t count)
{
    bytes out(count);
    prf.generate(qor::array_ref<unsigned char>(out.data(), int32_t(count)));
    return out;
}

// Builds a new slot on each call, so the result is the first count bytes of the stream for these
// inputs.
bytes draw(pa kind, const bytes& secret, const std::string& label, const bytes& seed, size_t count,
           tls::prf::context_list context = {})
{
    tls::prf::prf_slot prf(kind, view(secret), label.c_str(), view(seed), context);
    return draw(prf, count);
}

// Byte i is 31 * i + start modulo 256: pattern(4, 0) is 0, 31, 62, 93. As 31 is odd, no value
// repeats within 256 bytes, so swapped or shifted bytes change the data.
bytes pattern(size_t length, unsigned start)
{
    bytes out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(31 * i + start);
    return out;
}

// Any name other than the first two digests is taken as SHA-384, so a further digest in the table
// needs its own case here.
pa prf_kind(const std::string& digest)
{
    return digest == "MD5-SHA1" ? pa::legacy : digest == "SHA256" ? pa::sha256 : pa::sha384;
}

// Gives one list of fields for each line that is neither blank nor starts with #. The number of
// fields is not checked, and callers index them directly.
std::vector<std::vector<std::string>> vector_lines(const std::string& file)
{
    std::istringstream in(
        qor::test::read_file(std::string(qor::test::repository_root()) + "/qor/tests/data/tls/" + file));
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::vector<std::string> v;
        for (std::string f; fields >> f;)
            v.push_back(f);
        lines.push_back(v);
    }
    return lines;
}

// Only general_exception is turned into text; another exception type passes through to the test
// framework. The text "no exception" makes a missing throw readable in the failed comparison.
std::string exception_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const qor::general_exception& e) {
        return std::string(e.message().data(), size_t(e.message().size()));
    }
    return "no exception";
}

TEST(TlsPrf, PublishedTls12Vectors)
{
    const auto lines = vector_lines("prf_vectors.txt");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& v : lines) {
        // Fields are the digest, secret, seed and expected output; the label is the same for both
        // lines and stands in the call.
        const bytes expected = hex(v[3]);
        EXPECT_EQ(draw(v[0] == "sha256" ? pa::sha256 : pa::sha384, hex(v[1]), "test label", hex(v[2]), expected.size()),
                  expected)
            << v[0];
    }
}

// Every line of the openssl table, drawn in random splits of 1 to 40 bytes, one split per line.
TEST(TlsPrf, EqualsOpensslInAnySplit)
{
    // The fixed seed makes the splits the same on each run, so a failure can be repeated.
    std::mt19937 random(35);
    int checked = 0;
    for (const auto& v : vector_lines("openssl_vectors.txt")) {
        if (v[0] != "prf")
            continue;
        const bytes secret = hex(v[2]), label = hex(v[3]), seed = hex(v[4]), expected = hex(v[5]);
        // One slot serves the whole line, so bytes left over from a hash block must carry over
        // from one draw to the next.
        tls::prf::prf_slot prf(prf_kind(v[1]), view(secret), chars(label), view(seed));
        bytes got;
        while (got.size() < expected.size()) {
            // Between 1 and 40 bytes, cut to what is left: with 10 bytes missing and 25 drawn, n
            // is 10, and the loop ends exactly at the expected size.
            const size_t n = std::min<size_t>(expected.size() - got.size(), 1 + random() % 40);
            const bytes part = draw(prf, n);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected) << v[1] << " secret of " << secret.size() << " bytes";
        ++checked;
    }
    EXPECT_EQ(checked, 21);
}

TEST(TlsPrf, MasterSecretEqualsOpenssl)
{
    int checked = 0;
    for (const auto& v : vector_lines("openssl_vectors.txt")) {
        // The lines of the label "master secret".
        if (v[0] != "prf" || v[3] != "6d617374657220736563726574")
            continue;
        // The seed field holds the client random in its first 32 bytes and the server random in
        // the next 32; the copies below rely on at least 64 bytes being there.
        const bytes pre_master = hex(v[2]), seed = hex(v[4]);
        tls::security_parameters p;
        p.prf = prf_kind(v[1]);
        std::memcpy(p.client_random.bytes, seed.data(), 32);
        std::memcpy(p.server_random.bytes, seed.data() + 32, 32);
        tls::compute_master_secret(p, view(pre_master));
        EXPECT_EQ(bytes(p.master_secret, p.master_secret + 48), hex(v[5])) << v[1];
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

// The legacy PRF keys MD5 with the first half of the secret and SHA-1 with the second, each half
// rounded up. Five bytes give 1 2 3 and 3 4 5, sharing the middle byte; four give 1 2 and 3 4 with
// nothing shared; an empty secret gives two empty keys.
TEST(TlsPrf, LegacyHalvesOverlapInTheMiddleByte)
{
    const std::string label = "halves";
    const bytes seed = pattern(20, 9);
    for (const auto& [secret, md5_key, sha1_key] : std::vector<std::tuple<bytes, bytes, bytes>>{
             {{1, 2, 3, 4, 5}, {1, 2, 3}, {3, 4, 5}}, {{1, 2, 3, 4}, {1, 2}, {3, 4}}, {{}, {}, {}}}) {
        tls::prf::p_hash_state<qor::hash::md5::computer_optimized> md5(view(md5_key), label.c_str(), view(seed), {});
        tls::prf::p_hash_state<qor::hash::sha1::computer_optimized> sha1(view(sha1_key), label.c_str(), view(seed), {});
        // 77 is a multiple of neither 16 nor 20, so both streams stop inside a block: MD5 after 4
        // * 16 + 13 bytes, SHA-1 after 3 * 20 + 17.
        bytes expected(77);
        // The plain draw must come first because it overwrites the buffer; draw_xor then combines
        // the SHA-1 stream with what is there.
        md5.draw(expected.data(), 77);
        sha1.draw_xor(expected.data(), 77);
        EXPECT_EQ(draw(pa::legacy, secret, label, seed, 77), expected) << secret.size();
    }
}

TEST(TlsPrf, OneStreamHoweverItIsDrawn)
{
    const bytes secret = pattern(48, 1), seed = pattern(64, 2);
    for (pa kind : {pa::legacy, pa::sha256, pa::sha384}) {
        const bytes whole = draw(kind, secret, "key expansion", seed, 100);
        tls::prf::prf_slot prf(kind, view(secret), "key expansion", view(seed));
        // 30 bytes end inside a block for each hash involved, with digests of 16, 20, 32 and 48
        // bytes, so the second draw has to begin with the unused rest of that block.
        bytes split = draw(prf, 30);
        const bytes rest = draw(prf, 70);
        split.insert(split.end(), rest.begin(), rest.end());
        EXPECT_EQ(split, whole) << int(kind);
    }
}

// The context follows the seed as a 16-bit length and its pieces; an empty list adds nothing.
TEST(TlsPrf, ContextPiecesFollowTheSeedWithTheirLength)
{
    const bytes secret = pattern(48, 5), seed = pattern(64, 6), one = {1, 2, 3}, two = {4, 5};
    const view_t empty_piece[] = {view_t()};
    const view_t pieces[] = {view(one), view(two)};
    for (pa kind : {pa::legacy, pa::sha256, pa::sha384}) {
        const bytes plain = draw(kind, secret, "EXPORTER", seed, 60);
        EXPECT_EQ(draw(kind, secret, "EXPORTER", seed, 60, tls::prf::context_list()), plain);
        // A list with one empty piece is not an empty list: it still adds the length, 00 00, and
        // so changes the output.
        EXPECT_EQ(draw(kind, secret, "EXPORTER", seed, 60, empty_piece),
                  draw(kind, secret, "EXPORTER", seed + bytes{0, 0}, 60));
        // There is one length for all pieces together, 3 + 2 = 5, so the seed is extended by 00 05
        // and then 1 2 3 4 5, with no mark between the pieces.
        EXPECT_EQ(draw(kind, secret, "EXPORTER", seed, 60, pieces),
                  draw(kind, secret, "EXPORTER", seed + bytes{0, 5, 1, 2, 3, 4, 5}, 60));
    }
}

// verify compares the whole range, whatever differs first, and consumes as many output bytes.
TEST(TlsPrf, VerifyConsumesTheWholeRange)
{
    const bytes secret = pattern(48, 7), seed = pattern(64, 8);
    for (pa kind : {pa::legacy, pa::sha256, pa::sha384}) {
        // 200 bytes cover the longest case, 150, and the three bytes read after it.
        const bytes stream = draw(kind, secret, "client finished", seed, 200);
        for (size_t length : {size_t(1), size_t(12), size_t(64), size_t(150)}) {
            // The index of the altered byte, with -1 for none: the first, an early one and the
            // last. For length 1 the index 2 is skipped, and the last byte is the first again.
            for (int differing : {-1, 0, 2, int(length) - 1}) {
                if (differing >= int(length))
                    continue;
                bytes expected(stream.begin(), stream.begin() + long(length));
                if (differing >= 0)
                    expected[size_t(differing)] ^= 0x40;
                tls::prf::prf_slot prf(kind, view(secret), "client finished", view(seed));
                EXPECT_EQ(prf.verify(view(expected)), differing < 0) << length << " " << differing;
                // Runs after a mismatch too: the next bytes must be those at offset length, so a
                // verify that stopped consuming at the first difference would fail here.
                EXPECT_EQ(draw(prf, 3), bytes(stream.begin() + long(length), stream.begin() + long(length) + 3));
            }
        }
        tls::prf::prf_slot prf(kind, view(secret), "client finished", view(seed));
        // An empty range matches and leaves the stream at its start.
        EXPECT_TRUE(prf.verify(view_t()));
        EXPECT_EQ(draw(prf, 2), bytes(stream.begin(), stream.begin() + 2));
    }
}

TEST(TlsPrf, TheProtectedSecretIsOpenOnlyWhileKeying)
{
    const bytes secret = pattern(48, 11), seed = pattern(64, 12);
    qor::protected_bytes sealed(qor::protected_bytes::sealed);
    sealed.assign(view(secret));
    tls::prf::prf_slot prf(pa::sha256, sealed, "stored data key", view(seed));
    // The constructor has keyed the PRF by now, and no access to the secret may still be open. The
    // draw below then has to give the same bytes as the unprotected secret.
    EXPECT_EQ(sealed.protector.access_count(), 0);
    EXPECT_EQ(draw(prf, 48), draw(pa::sha256, secret, "stored data key", seed, 48));
}

TEST(TlsPrf, UnsupportedKindsRaise)
{
    const bytes secret = pattern(4, 0);
    // Values cast from outside the supported kinds must raise in the constructor, before a slot
    // exists to draw from.
    EXPECT_EQ(exception_text([&] { tls::prf::prf_slot prf(pa(4), view(secret), "x", view(secret)); }),
              "Unsupported TLS PRF algorithm");
    EXPECT_EQ(exception_text([] { tls::finished_hash_computer::computer_slot hash(pa(4)); }),
              "Unsupported TLS PRF algorithm");
    qor::protected_bytes sealed(qor::protected_bytes::sealed);
    sealed.assign(view(secret));
    EXPECT_EQ(exception_text([&] { tls::prf::prf_slot prf(pa(0), sealed, "x", view(secret)); }),
              "Unsupported TLS PRF algorithm");
    // The failed constructor must not leave an access to the secret open.
    EXPECT_EQ(sealed.protector.access_count(), 0);
}

// Fed in two pieces; legacy is MD5 then SHA-1.
TEST(TlsHandshakeHash, DigestsOfTheMessages)
{
    // Digests of the three bytes abc; for legacy the two are joined to 16 + 20 = 36 bytes.
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72", sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    for (const auto& [kind, digest] : std::vector<std::pair<pa, std::string>>{
             {pa::legacy, md5 + sha1},
             {pa::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
             {pa::sha384,
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"}}) {
        tls::finished_hash_computer::computer_slot hash(kind);
        const unsigned char a[] = {'a'}, bc[] = {'b', 'c'};
        hash.update(a);
        hash.update(bc);
        // The digest is read only after finish, once both pieces are in.
        hash.finish();
        EXPECT_EQ(bytes(hash.digest().begin(), hash.digest().end()), hex(digest)) << int(kind);
    }
}

// Copies the result out, so it stays comparable after the computer goes on to another record. No
// reset is made here; a caller that fed bytes earlier gets them included.
bytes mac_of(tls::mac::computer& mac, const bytes& input)
{
    mac.update(view(input));
    mac.finish();
    return bytes(mac.result().begin(), mac.result().end());
}

// Each computer keyed by create from the key block equals openssl's HMAC under the PRF's first bytes.
TEST(TlsMac, EqualsOpensslKeyedFromTheKeyBlock)
{
    int checked = 0;
    for (const auto& v : vector_lines("openssl_vectors.txt")) {
        if (v[0] != "mac")
            continue;
        // As in prf_kind, the last case takes any other name, here as HMAC-SHA384.
        const ma kind = v[1] == "MD5"      ? ma::hmac_md5
                        : v[1] == "SHA1"   ? ma::hmac_sha1
                        : v[1] == "SHA256" ? ma::hmac_sha256
                                           : ma::hmac_sha384;
        const bytes secret = hex(v[2]), label = hex(v[3]), seed = hex(v[4]);
        // The key block uses the SHA-256 PRF for each line, whatever hash the MAC itself has.
        tls::prf::prf_slot key_block(pa::sha256, view(secret), chars(label), view(seed));
        tls::mac::computer_slot mac;
        mac.create(kind, key_block);
        // The table stores only the length of the message; the message is rebuilt with pattern and
        // start 7, so that start must agree with the one used for the table.
        EXPECT_EQ(mac_of(*mac, pattern(std::stoul(v[5]), 7)), hex(v[6])) << v[1] << " over " << v[5];
        ++checked;
    }
    EXPECT_EQ(checked, 64);
}

TEST(TlsMac, CreateDrawsExactlyTheKey)
{
    const bytes secret = pattern(48, 3), seed = pattern(64, 4);
    // 80 bytes are enough for the longest key, 48, and the four bytes checked after it.
    const bytes stream = draw(pa::sha256, secret, "key expansion", seed, 80);
    for (const auto& [kind, size] : std::vector<std::pair<ma, int32_t>>{
             {ma::null, 0}, {ma::hmac_md5, 16}, {ma::hmac_sha1, 20}, {ma::hmac_sha256, 32}, {ma::hmac_sha384, 48}}) {
        tls::prf::prf_slot key_block(pa::sha256, view(secret), "key expansion", view(seed));
        tls::mac::computer_slot mac;
        mac.create(kind, key_block);
        EXPECT_EQ(mac->mac_size, size);
        // Shows how much create consumed: after HMAC-SHA1 the next bytes must be 20 to 23 of the
        // stream, and after the null MAC they are 0 to 3. Taking more or less would shift the keys
        // drawn next from the same block.
        EXPECT_EQ(draw(key_block, 4), bytes(stream.begin() + size, stream.begin() + size + 4)) << int(kind);
        if (kind == ma::null) {
            EXPECT_EQ(mac_of(*mac, {1, 2, 3}), bytes());
            // The null MAC yields no bytes and a null pointer, so its result must be used by size.
            EXPECT_EQ(mac->result().data(), nullptr);
        }
    }
    // A slot can be used before create and then reports size 0, like the null MAC.
    tls::mac::computer_slot fresh;
    EXPECT_EQ(fresh->mac_size, 0);
}

// Records follow one another on one keying; reset drops what was fed.
TEST(TlsMac, RecordsInARowAndReset)
{
    const bytes secret = pattern(48, 13), seed = pattern(64, 14), first = pattern(300, 1), second = pattern(77, 2);
    for (ma kind : {ma::hmac_md5, ma::hmac_sha1, ma::hmac_sha256, ma::hmac_sha384}) {
        // The reference for one record: a new key block from the same inputs gives the same key,
        // and the computer has seen no earlier record.
        auto fresh = [&](const bytes& input) {
            tls::prf::prf_slot key_block(pa::sha384, view(secret), "key expansion", view(seed));
            tls::mac::computer_slot mac;
            mac.create(kind, key_block);
            return mac_of(*mac, input);
        };
        tls::prf::prf_slot key_block(pa::sha384, view(secret), "key expansion", view(seed));
        tls::mac::computer_slot mac;
        mac.create(kind, key_block);
        EXPECT_EQ(mac_of(*mac, first), fresh(first));
        // No create or reset in between, so finishing the first record must leave the computer
        // keyed and empty for the next.
        EXPECT_EQ(mac_of(*mac, second), fresh(second));
        // Bytes are fed without a finish, then dropped; if any of them remained, the MAC of the
        // second record would differ from the reference.
        mac->update(view(first));
        mac->reset();
        EXPECT_EQ(mac_of(*mac, second), fresh(second)) << int(kind);

        // An unknown kind keeps the computer that was there.
        EXPECT_EQ(exception_text([&] { mac.create(ma(6), key_block); }), "Unsupported TLS MAC algorithm");
        EXPECT_EQ(exception_text([&] { mac.create(ma(0), key_block); }), "Unsupported TLS MAC algorithm");
        // After both failed calls the old computer must still hold its key and give the same MAC.
        EXPECT_EQ(mac_of(*mac, second), fresh(second));
    }
}
} // namespace
