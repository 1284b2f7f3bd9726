#include "Rtp/Rtp_Bridge_Zrtp_Platform_Cache.h"

#include "Context/Softphone_Context.h"
#include "core/qor_base64.h"
#include "core/qor_number_text.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_string.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes_gcm_record.h"
#include "crypto/qor_random_fortuna.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_keep_aside.h"
#include "files/qor_filesystem2_platform.h"

#include <cstdint>
#include <cstring>

namespace Rtp::Bridge::Zrtp::Platform
{
namespace
{
using qor::array_const_ref;
using qor::array_ref;
namespace aead = qor::block_cipher_mode_of_operation::aead;

constexpr int32_t keyBytes = 16;
constexpr int32_t zidBytes = 12;
constexpr int32_t secretBytes = 32;

// The flag bits that say which secret is present, with their attributes, in the order new entries write them.
struct Secret
{
    uint32_t bit;
    const char* attribute;
    unsigned char (ICache::Entry::*field)[secretBytes];
};
constexpr Secret secrets[] = {
    {0x01, "Rs1", &ICache::Entry::rs1},
    {0x02, "Rs2", &ICache::Entry::rs2},
    {0x04, "Aux", &ICache::Entry::aux},
    {0x08, "Pbx", &ICache::Entry::pbx},
};

qor::string encoded(array_const_ref<unsigned char> bytes)
{
    qor::string out;
    qor::base64::append_encoded(out, bytes, qor::base64::standard_alphabet);
    return out;
}

// The whole text must decode, to exactly `size` bytes; the bytes go to `out` then.
bool decodeExactly(array_const_ref<char> text, unsigned char* out, int32_t size)
{
    qor::string decoded;
    if (qor::base64::append_decoded(decoded, text, qor::base64::standard_alphabet) != text.size() ||
        decoded.size() != size)
        return false;
    std::memcpy(out, decoded.data(), size_t(size));
    return true;
}

bool zidIsValid(const qor::xml::tree& root)
{
    unsigned char zid[zidBytes];
    return decodeExactly(root.attributes.get("Zid").value, zid, zidBytes);
}

// The index of the element whose "Zid" is the text, whatever its name; -1 when none has it.
int32_t findByZid(const qor::xml::trees& list, array_const_ref<char> zid)
{
    for (int32_t i = 0; i < list.size(); ++i)
        if (array_const_ref<char>(list[i].attributes.get("Zid").value) == zid)
            return i;
    return -1;
}

bool readSigned(const qor::xml::attribute_map& attributes, const char* name, int32_t& out)
{
    int64_t value = 0;
    array_const_ref<char> rest;
    if (!qor::parse_signed_decimal(value, INT32_MIN, INT32_MAX, attributes.get(name).value, &rest) || !rest.empty())
        return false;
    out = int32_t(value);
    return true;
}

bool readUnsigned(const qor::xml::attribute_map& attributes, const char* name, uint32_t& out)
{
    uint64_t value = 0;
    array_const_ref<char> rest;
    if (!qor::parse_unsigned_decimal(value, 0, UINT32_MAX, attributes.get(name).value, &rest) || !rest.empty())
        return false;
    out = uint32_t(value);
    return true;
}

// A missing attribute or one that is not 32 bytes in Base64 fails.
bool readSecret(const qor::xml::attribute_map& attributes, const char* name, unsigned char (&out)[secretBytes])
{
    const qor::xml::attribute& found = attributes.get(name);
    return !found.key.empty() && decodeExactly(found.value, out, secretBytes);
}

// Overwrites the attributes of the element of the ZID in the list, or appends an "Entry" for it.
void putEntry(qor::xml::trees& list, const qor::string& zid, const ICache::Entry& entry)
{
    const int32_t index = findByZid(list, zid);
    qor::xml::tree& element = index >= 0 ? list[index] : list.add(qor::stable_string::intern("Entry"));
    qor::xml::attribute_map& attributes = element.attributes;
    attributes["Zid"] = zid;
    attributes["Name"] = entry.name;
    attributes["ExpiresUnixTimestamp"].assign(entry.expiresUnixTimestamp);
    attributes["Flags"].assign(entry.flags);
    attributes["CreatedUnixTimestamp"].assign(entry.createdUnixTimestamp);
    for (const Secret& secret : secrets) {
        if (entry.flags & secret.bit)
            attributes[secret.attribute] = encoded(entry.*secret.field);
        else
            attributes.remove(secret.attribute);
    }
}

// The storage key of this cache, for one load or save.
qor::secure_buffer storageKey(StorageKeySource& keys)
{
    qor::secure_buffer key;
    key.resize(keyBytes);
    keys.deriveStorageKey(Cache::keyLabel, key);
    return key;
}

// The engine's machine-bound keys.
class PlatformKeys final : public StorageKeySource
{
public:
    void deriveStorageKey(array_const_ref<char> label, array_ref<unsigned char> key) override
    {
        Softphone::PlatformContext::deriveStorageKey(label, key);
    }
};
} // namespace

Cache::Cache(qor::filesystem2::path file, StorageKeySource& keys) : mFile(std::move(file)), mKeys(keys)
{
    const std::lock_guard<std::mutex> hold(mLock);
    load();
}

Cache::~Cache() = default;

Cache& Cache::instance(const qor::filesystem2::path& dataFolder)
{
    static PlatformKeys keys;
    static Cache cache(dataFolder / fileName, keys);
    return cache;
}

void Cache::load()
{
    mRoot = qor::xml::tree();
    mPending.clear();
    qor::array<unsigned char> file;
    if (qor::file::read_all(mFile.to_native(), file) && readDocument(file))
        return;
    // A damaged file that cannot be moved aside is never written over; the cache then lives in memory only. Where no
    // file is, there is nothing to keep.
    mWritable = keepAside();
    startNew();
}

bool Cache::readDocument(array_const_ref<unsigned char> file)
{
    qor::secure_buffer text(file);
    if (!aead::open_gcm_record(storageKey(mKeys), text))
        return false;
    qor::xml::tree root;
    if (!root.parse(array_const_ref<char>(reinterpret_cast<const char*>(text.data()),
                                          text.size() - aead::gcm_record_trailer_bytes)) ||
        array_const_ref<char>(root.name) != array_const_ref<char>("ZrtpCache") || !zidIsValid(root))
        return false;
    mRoot = std::move(root);
    return true;
}

bool Cache::keepAside()
{
    return qor::filesystem2::keep_aside(mFile, qor::filesystem2::keep_aside_mode::move);
}

void Cache::startNew()
{
    unsigned char zid[zidBytes];
    qor::random::fortuna::fill(zid);
    mRoot = qor::xml::tree(qor::stable_string::intern("ZrtpCache"));
    mRoot.attributes["Zid"] = encoded(zid);
    save();
}

void Cache::save()
{
    if (!mWritable)
        return;
    qor::string text = mRoot.to_pretty_string(2, 0, true);
    const int32_t size = text.size();
    qor::secure_buffer bytes;
    bytes.resize(size + aead::gcm_record_trailer_bytes);
    std::memcpy(bytes.data(), text.data(), size_t(size));
    // The plain text holds the secrets: only the secure buffer keeps it.
    qor::hidden::wipe(text.data(), size_t(size));
    aead::seal_gcm_record(storageKey(mKeys), bytes);
    // A failed write leaves the cache in memory as it is; the next save writes it again.
    (void)qor::filesystem2::file::save_atomically(mFile.to_native(), bytes);
}

void Cache::localZid(Zid& out)
{
    const std::lock_guard<std::mutex> hold(mLock);
    if (!decodeExactly(mRoot.attributes.get("Zid").value, out, zidBytes))
        std::memset(out, 0, zidBytes);
}

bool Cache::lookup(Entry& out, const Zid& peer)
{
    const std::lock_guard<std::mutex> hold(mLock);
    const int32_t index = findByZid(mRoot.children, encoded(peer));
    if (index < 0)
        return false;
    const qor::xml::attribute_map& attributes = mRoot.children[index].attributes;
    Entry found;
    found.name = attributes.get("Name").value;
    if (!readSigned(attributes, "ExpiresUnixTimestamp", found.expiresUnixTimestamp) ||
        !readUnsigned(attributes, "Flags", found.flags) ||
        !readSigned(attributes, "CreatedUnixTimestamp", found.createdUnixTimestamp))
        return false;
    for (const Secret& secret : secrets)
        if ((found.flags & secret.bit) && !readSecret(attributes, secret.attribute, found.*secret.field))
            return false;
    out = found;
    return true;
}

void Cache::store(const Entry& entry, const Zid& peer, bool pending)
{
    const std::lock_guard<std::mutex> hold(mLock);
    putEntry(pending ? mPending : mRoot.children, encoded(peer), entry);
    if (!pending)
        save();
}

void Cache::commit(const Zid& peer)
{
    const std::lock_guard<std::mutex> hold(mLock);
    const qor::string zid = encoded(peer);
    const int32_t pending = findByZid(mPending, zid);
    if (pending < 0)
        return;
    qor::xml::trees::slot_type taken = mPending.extract(pending);
    const int32_t persisted = findByZid(mRoot.children, zid);
    if (persisted >= 0)
        mRoot.children.slot(persisted) = std::move(taken);
    else
        mRoot.children.push_back(std::move(taken));
    save();
}

void Cache::remove(const Zid& peer)
{
    const std::lock_guard<std::mutex> hold(mLock);
    const qor::string zid = encoded(peer);
    if (const int32_t pending = findByZid(mPending, zid); pending >= 0)
        mPending.extract(pending);
    const int32_t persisted = findByZid(mRoot.children, zid);
    if (persisted < 0)
        return;
    mRoot.children.extract(persisted);
    save();
}

void Cache::reset()
{
    const std::lock_guard<std::mutex> hold(mLock);
    // A file that is already gone (a storage wipe runs first) is no failure.
    qor::filesystem2::remove_file_result::value removed{};
    qor::filesystem2::remove_file(mFile.to_native(), &removed);
    mWritable = true;
    load();
}
} // namespace Rtp::Bridge::Zrtp::Platform
