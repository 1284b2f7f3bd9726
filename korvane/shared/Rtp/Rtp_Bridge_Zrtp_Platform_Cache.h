// The installation's ZRTP identity and the secrets retained per peer, kept in one encrypted, authenticated file.
#pragma once

#include "core/qor_array_ref.h"
#include "files/qor_filesystem2_path.h"
#include "rtp/Rtp_NetworkZrtp.h"
#include "text/qor_xml_tree.h"

#include <mutex>

namespace Rtp::Bridge::Zrtp::Platform
{
// Where the cache's key comes from, derived afresh for every load and save: the engine's machine-bound key for
// `instance`, a fixed one in tests. Called from whichever thread runs a cache operation.
class StorageKeySource
{
public:
    StorageKeySource() noexcept = default;
    StorageKeySource(const StorageKeySource&) = delete;
    StorageKeySource& operator=(const StorageKeySource&) = delete;
    virtual ~StorageKeySource() = default;
    // Fills all of `key` (16 bytes here).
    virtual void deriveStorageKey(qor::array_const_ref<char> label, qor::array_ref<unsigned char> key) = 0;
};

// The cache of "zrtpCache.sxml": the XML document encrypted with AES-128-GCM under the storage key, then the
// 16-byte tag and the 12-byte nonce. A file that does not authenticate or is not a cache is moved aside as
// "<file>.corrupt-<unix time>" (only the newest such copy stays) and a new cache with a new ZID replaces it; one that
// cannot be moved aside is left alone, and the new cache then lives in memory only.
// Thread: any; each operation holds the cache's lock throughout, and never waits on anything else under it.
// Owner: the process for `instance`, or whoever constructs one.
class Cache final : public ICache
{
public:
    static constexpr const char16_t* fileName = u"zrtpCache.sxml";
    // What the storage key is derived for.
    static constexpr const char* keyLabel = "ZrtpCache";

    // Loads the file at once; a missing file starts a new cache, which is saved at once.
    Cache(qor::filesystem2::path file, StorageKeySource& keys);
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    ~Cache() override;

    // The process's cache of `fileName` in the data folder under the engine's machine-bound key for `keyLabel`
    // (`Softphone::PlatformContext::deriveStorageKey`), made and loaded by the first call; later calls return the
    // same cache whatever folder they pass.
    static Cache& instance(const qor::filesystem2::path& dataFolder);

    void localZid(Zid& out) override;
    // Persisted entries only; the cache judges neither expiry nor whether the secrets are still good.
    bool lookup(Entry& out, const Zid& peer) override;
    void store(const Entry& entry, const Zid& peer, bool pending) override;
    // Without a pending entry nothing happens and nothing is written.
    void commit(const Zid& peer) override;
    void remove(const Zid& peer) override;
    // Deletes the file and starts a new cache with a new ZID, saved at once.
    void reset() override;

private:
    // With the lock held.
    void load();
    bool readDocument(qor::array_const_ref<unsigned char> file);
    // Moves the file to "<file>.corrupt-<unix time>" and removes older such copies; true also when no file is there,
    // false when it stays.
    bool keepAside();
    void startNew();
    void save();

    std::mutex mLock;
    qor::filesystem2::path mFile;
    StorageKeySource& mKeys;
    // "ZrtpCache" with its "Zid" and the persisted entries as children.
    qor::xml::tree mRoot;
    // Never written to the file.
    qor::xml::trees mPending;
    // False while a damaged file that could not be moved aside lies at the path.
    bool mWritable = true;
};
} // namespace Rtp::Bridge::Zrtp::Platform
