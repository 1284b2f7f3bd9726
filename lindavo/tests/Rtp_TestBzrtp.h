// Debian's libbzrtp in process as the peer of our ZRTP engine: one context over an SQLite ZID cache, its channels'
// packets kept for the test to hand over, its time the one the test gives.
#pragma once

#include "Rtp_TestZrtp.h"

#include <bzrtp/bzrtp.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Rtp::Test
{
// The library's ZID cache: an SQLite database in memory, kept across calls.
class BzrtpCache
{
public:
    BzrtpCache()
    {
        sqlite3_open(":memory:", &mDb);
        bzrtp_initCache_lock(mDb, nullptr);
    }
    BzrtpCache(const BzrtpCache&) = delete;
    BzrtpCache& operator=(const BzrtpCache&) = delete;
    ~BzrtpCache() { sqlite3_close(mDb); }

    sqlite3* db() const noexcept { return mDb; }
    // Forgets every retained secret; its own ZID stays.
    void wipeSecrets() { sqlite3_exec(mDb, "DELETE FROM zrtp", nullptr, nullptr, nullptr); }
    // The retained secret rs1 of every peer, as bytes; none before a first exchange.
    std::vector<std::string> rs1s() const
    {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(mDb, "SELECT rs1 FROM zrtp WHERE rs1 IS NOT NULL", -1, &statement, nullptr) != SQLITE_OK)
            return out;
        while (sqlite3_step(statement) == SQLITE_ROW)
            out.emplace_back(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                             size_t(sqlite3_column_bytes(statement, 0)));
        sqlite3_finalize(statement);
        return out;
    }

private:
    sqlite3* mDb = nullptr;
};

// The library's algorithm lists, one choice per category; zero leaves its defaults.
struct BzrtpAlgorithms
{
    uint8_t hash = ZRTP_HASH_S256;
    uint8_t cipher = ZRTP_CIPHER_AES1;
    uint8_t authTag = ZRTP_AUTHTAG_HS32;
    uint8_t keyAgreement = ZRTP_KEYAGREEMENT_DH3k;
    uint8_t sas = ZRTP_SAS_B32;
};

// One library context: the first channel made with it, more by `addChannel`.
class BzrtpPeer
{
public:
    struct Channel
    {
        uint32_t ssrc = 0;
        std::vector<std::vector<unsigned char>> sent;
        // Its send key and salt, then its receive key and salt, both as hex.
        std::string selfKey;
        std::string peerKey;
        std::string sas;
        bool started = false;
        bool cacheMismatch = false;
        uint8_t hash = 0;
        uint8_t cipher = 0;
        uint8_t authTag = 0;
        uint8_t keyAgreement = 0;
        uint8_t sasAlgorithm = 0;
    };

    BzrtpPeer(BzrtpCache& cache, const BzrtpAlgorithms& algorithms, uint32_t ssrc = 0x5A5A0001)
        : mContext(bzrtp_createBzrtpContext())
    {
        bzrtp_setZIDCache_lock(mContext, cache.db(), "sip:peer@127.0.0.1", "sip:us@127.0.0.1", nullptr);
        bzrtp_initBzrtpContext(mContext, ssrc);
        bzrtpCallbacks_t callbacks{};
        callbacks.bzrtp_sendData = &BzrtpPeer::sendData;
        callbacks.bzrtp_srtpSecretsAvailable = &BzrtpPeer::secretsAvailable;
        callbacks.bzrtp_startSrtpSession = &BzrtpPeer::startSrtpSession;
        bzrtp_setCallbacks(mContext, &callbacks);
        set(ZRTP_HASH_TYPE, algorithms.hash);
        set(ZRTP_CIPHERBLOCK_TYPE, algorithms.cipher);
        set(ZRTP_AUTHTAG_TYPE, algorithms.authTag);
        set(ZRTP_KEYAGREEMENT_TYPE, algorithms.keyAgreement);
        set(ZRTP_SAS_TYPE, algorithms.sas);
        attach(ssrc);
    }
    BzrtpPeer(const BzrtpPeer&) = delete;
    BzrtpPeer& operator=(const BzrtpPeer&) = delete;
    ~BzrtpPeer()
    {
        // The context goes with its last channel.
        for (auto it = mChannels.rbegin(); it != mChannels.rend(); ++it)
            bzrtp_destroyBzrtpContext(mContext, (*it)->ssrc);
    }

    Channel& channel(size_t index = 0) { return *mChannels.at(index); }
    // A Multistream channel, started at once; the first must be secure by then.
    Channel& addChannel(uint32_t ssrc)
    {
        bzrtp_addChannel(mContext, ssrc);
        attach(ssrc);
        start(mChannels.size() - 1);
        return *mChannels.back();
    }
    int start(size_t index = 0) { return bzrtp_startChannelEngine(mContext, mChannels.at(index)->ssrc); }
    void iterate(uint64_t milliseconds)
    {
        for (const auto& channel : mChannels)
            bzrtp_iterate(mContext, channel->ssrc, milliseconds);
    }
    int receive(size_t index, std::vector<unsigned char> packet)
    {
        return bzrtp_processMessage(mContext, mChannels.at(index)->ssrc, packet.data(), uint16_t(packet.size()));
    }
    bool secure(size_t index = 0) const
    {
        return bzrtp_getChannelStatus(mContext, mChannels.at(index)->ssrc) == BZRTP_CHANNEL_SECURE;
    }
    std::vector<std::vector<unsigned char>> takeSent(size_t index = 0)
    {
        std::vector<std::vector<unsigned char>> out;
        out.swap(mChannels.at(index)->sent);
        return out;
    }

private:
    void set(uint8_t category, uint8_t value)
    {
        if (value == 0)
            return;
        uint8_t list[7] = {value};
        bzrtp_setSupportedCryptoTypes(mContext, category, list, 1);
    }
    void attach(uint32_t ssrc)
    {
        mChannels.push_back(std::make_unique<Channel>());
        mChannels.back()->ssrc = ssrc;
        bzrtp_setClientData(mContext, ssrc, mChannels.back().get());
    }
    static int sendData(void* client, const uint8_t* packet, uint16_t length)
    {
        static_cast<Channel*>(client)->sent.emplace_back(packet, packet + length);
        return 0;
    }
    static int secretsAvailable(void* client, const bzrtpSrtpSecrets_t* secrets, uint8_t part)
    {
        Channel& channel = *static_cast<Channel*>(client);
        if (part & ZRTP_SRTP_SECRETS_FOR_SENDER)
            channel.selfKey = hex(secrets->selfSrtpKey, secrets->selfSrtpKeyLength) +
                              hex(secrets->selfSrtpSalt, secrets->selfSrtpSaltLength);
        if (part & ZRTP_SRTP_SECRETS_FOR_RECEIVER)
            channel.peerKey = hex(secrets->peerSrtpKey, secrets->peerSrtpKeyLength) +
                              hex(secrets->peerSrtpSalt, secrets->peerSrtpSaltLength);
        return 0;
    }
    static int startSrtpSession(void* client, const bzrtpSrtpSecrets_t* secrets, int32_t)
    {
        Channel& channel = *static_cast<Channel*>(client);
        channel.started = true;
        channel.sas = secrets->sas ? std::string(secrets->sas) : std::string();
        channel.cacheMismatch = secrets->cacheMismatch != 0;
        channel.hash = secrets->hashAlgo;
        channel.cipher = secrets->cipherAlgo;
        channel.authTag = secrets->authTagAlgo;
        channel.keyAgreement = secrets->keyAgreementAlgo;
        channel.sasAlgorithm = secrets->sasAlgo;
        return 0;
    }

    bzrtpContext_t* mContext;
    std::vector<std::unique_ptr<Channel>> mChannels;
};
} // namespace Rtp::Test
