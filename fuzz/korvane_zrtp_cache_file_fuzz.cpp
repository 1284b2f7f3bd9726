// Fuzzes the ZRTP cache file: the input is the decrypted document, sealed under a fixed key and loaded; then
// operations that the remaining bytes choose. A persisted store is found at once as it was given; a pending one
// only after its commit; and the file always opens again with the same ZID and the same answers.
#include "qor_fuzz_support.h"
#include "qor_test_folder.h"

#include "Rtp/Rtp_Bridge_Zrtp_Platform_Cache.h"
#include "crypto/qor_aes_gcm.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
using Cache = Rtp::Bridge::Zrtp::Platform::Cache;
using Entry = Rtp::Bridge::Zrtp::ICache::Entry;

constexpr unsigned char fixedKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class FixedKey final : public Rtp::Bridge::Zrtp::Platform::StorageKeySource
{
public:
    void deriveStorageKey(qor::array_const_ref<char>, qor::array_ref<unsigned char> key) override
    {
        std::memcpy(key.data(), fixedKey, size_t(key.size()));
    }
};

// The document as the cache writes it: the text encrypted, the tag, then the nonce.
std::string sealed(qor::array_const_ref<char> document)
{
    std::string file(document.data(), size_t(document.size()));
    file.resize(file.size() + 28, '\0');
    unsigned char* bytes = reinterpret_cast<unsigned char*>(file.data());
    const int32_t size = document.size();
    qor::block_cipher_mode_of_operation::aead::gcm_optimized1<qor::aes_optimized2> gcm;
    gcm.set_key(qor::array_const_ref<unsigned char>(fixedKey, 16));
    gcm.encrypt(qor::array_const_ref<unsigned char>(bytes + size + 16, 12), qor::array_ref<unsigned char>(bytes, size),
                qor::array_ref<unsigned char>(bytes + size, 16), nullptr, 0);
    return file;
}

qor::filesystem2::path pathOf(const qor::test::temp_folder& folder)
{
    qor::filesystem2::path out;
    out.parse_utf8((folder.root() / "zrtpCache.sxml").string().c_str());
    return out;
}

// A ZID from one byte: few enough peers that operations meet the same ones again.
struct Peer
{
    explicit Peer(uint8_t b) { std::memset(zid, b & 7, sizeof zid); }
    Rtp::Bridge::Zrtp::Zid zid;
};

Entry entryFrom(qor_fuzz::input_cursor& input)
{
    Entry entry;
    entry.flags = uint32_t(input.take_byte()) | uint32_t(input.take_byte()) << 24;
    entry.expiresUnixTimestamp = int32_t(uint32_t(input.take_byte()) << 24 | input.take_byte());
    entry.createdUnixTimestamp = int32_t(input.take_byte()) - 128;
    for (unsigned char* secret : {entry.rs1, entry.rs2, entry.aux, entry.pbx})
        std::memset(secret, input.take_byte(), 32);
    entry.name = input.take_until('\0', 16);
    return entry;
}

// What the cache holds for the peer: the fields of its flagged secrets, or "-" when it has nothing to return.
std::string answer(Cache& cache, const Peer& peer, bool withName = true)
{
    Entry found;
    if (!cache.lookup(found, peer.zid))
        return "-";
    std::string out = std::to_string(found.flags) + " " + std::to_string(found.expiresUnixTimestamp) + " " +
                      std::to_string(found.createdUnixTimestamp);
    for (const unsigned char* secret : {found.rs1, found.rs2, found.aux, found.pbx})
        out += " " + std::to_string(secret[0]) + "/" + std::to_string(secret[31]);
    if (withName)
        out += " " + std::string(found.name.data(), size_t(found.name.size()));
    return out;
}

std::string zidOf(Cache& cache)
{
    Rtp::Bridge::Zrtp::Zid zid;
    cache.localZid(zid);
    return std::string(reinterpret_cast<const char*>(zid), sizeof zid);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor input(data, size);
    const uint8_t length = input.take_byte();
    const qor::array_const_ref<char> document = input.take_until('\0', size_t(length) * 64);
    qor::test::temp_folder folder;
    folder.write("zrtpCache.sxml", sealed(document));
    FixedKey key;
    Cache cache(pathOf(folder), key);
    while (!input.empty()) {
        const uint8_t op = input.take_byte();
        const Peer peer(op >> 3);
        switch (op & 7) {
        case 0:
        case 1: {
            const Entry entry = entryFrom(input);
            const bool pending = (op & 7) == 1;
            const std::string before = answer(cache, peer);
            cache.store(entry, peer.zid, pending);
            if (pending) {
                QOR_FUZZ_CHECK(answer(cache, peer) == before);
                break;
            }
            Entry found;
            QOR_FUZZ_CHECK(cache.lookup(found, peer.zid));
            QOR_FUZZ_CHECK(found.flags == entry.flags && found.expiresUnixTimestamp == entry.expiresUnixTimestamp &&
                           found.createdUnixTimestamp == entry.createdUnixTimestamp && found.name == entry.name);
            const unsigned char* given[] = {entry.rs1, entry.rs2, entry.aux, entry.pbx};
            const unsigned char* got[] = {found.rs1, found.rs2, found.aux, found.pbx};
            for (uint32_t bit = 0; bit < 4; ++bit)
                QOR_FUZZ_CHECK(got[bit][0] == ((entry.flags >> bit & 1) ? given[bit][0] : 0));
            break;
        }
        case 2:
            cache.commit(peer.zid);
            break;
        case 3:
            cache.remove(peer.zid);
            QOR_FUZZ_CHECK(answer(cache, peer) == "-");
            cache.commit(peer.zid);
            QOR_FUZZ_CHECK(answer(cache, peer) == "-");
            break;
        case 4:
            if ((op >> 3) == 31) {
                cache.reset();
                for (uint8_t b = 0; b < 8; ++b)
                    QOR_FUZZ_CHECK(answer(cache, Peer(b)) == "-");
            }
            break;
        default:
            answer(cache, peer);
            break;
        }
    }
    // The file opens again with the same identity and answers alike; names that XML cannot hold may change.
    Cache reopened(pathOf(folder), key);
    QOR_FUZZ_CHECK(zidOf(reopened) == zidOf(cache));
    for (uint8_t b = 0; b < 8; ++b)
        QOR_FUZZ_CHECK(answer(reopened, Peer(b), false) == answer(cache, Peer(b), false));
    return 0;
}
