// A ZRTP cache store among 1000 entries (the pretty document, AES-128-GCM and the atomic save on a memory-backed
// folder) beside libxml2's formatted dump of the same document and OpenSSL's AES-128-GCM of it.
#include "qor_bench_pair.h"

#include "Rtp/Rtp_Bridge_Zrtp_Platform_Cache.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Both sides use this one key: the cache gets it through the key source, and the OpenSSL calls
// below open the cache's file with it.
constexpr unsigned char benchKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class FixedKey final : public Rtp::Bridge::Zrtp::Platform::StorageKeySource
{
public:
    void deriveStorageKey(qor::array_const_ref<char>, qor::array_ref<unsigned char> key) override
    {
        // The caller's buffer decides how much is copied, so it must not ask for more than the 16
        // bytes there are.
        std::memcpy(key.data(), benchKey, size_t(key.size()));
    }
};

// Without the shared memory folder the files go to the temporary directory, and if that lies on a
// disk, its speed enters the result.
std::filesystem::path memoryBase()
{
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

// The times differ for each entry and stay within int32_t. memset keeps only the low byte of its
// value, so the secrets repeat every 256 entries: 300 fills rs1 with 44.
Rtp::Bridge::Zrtp::ICache::Entry entryFor(uint32_t i)
{
    Rtp::Bridge::Zrtp::ICache::Entry entry;
    entry.flags = 0x07;
    entry.expiresUnixTimestamp = int32_t(1900000000 + i);
    entry.createdUnixTimestamp = int32_t(1800000000 + i);
    std::memset(entry.rs1, int(i), 32);
    std::memset(entry.rs2, int(i + 1), 32);
    std::memset(entry.aux, int(i + 2), 32);
    entry.name = "peer";
    return entry;
}

void peerOf(uint32_t i, Rtp::Bridge::Zrtp::Zid& zid)
{
    // The parameter is a reference to the array, so sizeof covers the whole id. Clearing it first
    // leaves no bytes of the previous peer behind the number.
    std::memset(zid, 0, sizeof zid);
    std::memcpy(zid, &i, sizeof i);
}

void ZrtpCacheStore_vs_libxml2_and_evp_gcm(benchmark::State& state)
{
    qor::test::temp_folder folder{memoryBase()};
    FixedKey key;
    qor::filesystem2::path file;
    file.parse_utf8((folder.root() / "zrtpCache.sxml").string().c_str());
    Rtp::Bridge::Zrtp::Platform::Cache cache(file, key);
    Rtp::Bridge::Zrtp::Zid zid;
    for (uint32_t i = 0; i < 1000; ++i) {
        peerOf(i, zid);
        cache.store(entryFor(i), zid, false);
    }
    // The anchor's document is the one our file holds.
    const std::string sealed = folder.read("zrtpCache.sxml");
    // The file ends in 28 bytes that are not ciphertext: the 16-byte tag, then the 12-byte nonce,
    // which is read from the very end below. A file of 100028 bytes holds a document of 100000.
    std::vector<unsigned char> plain(sealed.begin(), sealed.end() - 28);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    // The order matters: the cipher first, then the nonce length, and only then the key and the
    // nonce, which is read at that length.
    EVP_DecryptInit_ex(context, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(context, nullptr, nullptr, benchKey,
                       reinterpret_cast<const unsigned char*>(sealed.data() + sealed.size() - 12));
    EVP_DecryptUpdate(context, plain.data(), &written, plain.data(), int(plain.size()));
    // Dropping the blank nodes lets the formatted dump indent the tree anew; libxml2 does not
    // indent where whitespace text is kept.
    xmlDocPtr document = xmlReadMemory(reinterpret_cast<const char*>(plain.data()), int(plain.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!document) {
        state.SkipWithError("the cache document did not parse");
        EVP_CIPHER_CTX_free(context);
        return;
    }
    // Peer 500 is already among the stored ones, so the timed store gives a known peer new values
    // instead of adding another.
    const Rtp::Bridge::Zrtp::ICache::Entry updated = entryFor(7);
    peerOf(500, zid);
    std::vector<unsigned char> encrypted;
    unsigned char nonce[12] = {};
    unsigned char tag[16];
    qor_bench::compare_with_anchor(
        state, [&] { cache.store(updated, zid, false); },
        [&] {
            xmlChar* bytes = nullptr;
            int size = 0;
            xmlDocDumpFormatMemory(document, &bytes, &size, 1);
            // The extra 28 bytes leave the room that the tag and the nonce take up in the cache's
            // file.
            encrypted.resize(size_t(size) + 28);
            ++nonce[0];
            int out = 0;
            EVP_EncryptInit_ex(context, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
            EVP_EncryptInit_ex(context, nullptr, nullptr, benchKey, nonce);
            EVP_EncryptUpdate(context, encrypted.data(), &out, bytes, size);
            // GCM has no bytes left to write here, but the tag can be read only after this call.
            EVP_EncryptFinal_ex(context, encrypted.data() + out, &out);
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
            benchmark::DoNotOptimize(encrypted.data());
            benchmark::DoNotOptimize(tag);
            // Each dump allocates a new buffer that the caller owns; kept, it would cost a whole
            // document per round.
            xmlFree(bytes);
        },
        0.5);
    EVP_CIPHER_CTX_free(context);
    xmlFreeDoc(document);
    state.counters["bytes"] = double(sealed.size());
}
BENCHMARK(ZrtpCacheStore_vs_libxml2_and_evp_gcm);
} // namespace
