// The ZRTP tests' in-memory retained-secret cache, engine options and byte helpers.
#pragma once

#include "rtp/Rtp_NetworkZrtp.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Rtp::Test
{
using Zrtp = Rtp::Private::NetworkZrtp;
using Entry = Rtp::Bridge::Zrtp::CacheEntry;

class MemoryCache final : public Rtp::Bridge::Zrtp::ICache
{
public:
    explicit MemoryCache(unsigned char zidByte) { std::memset(mZid, zidByte, 12); }

    void localZid(Rtp::Bridge::Zrtp::Zid& out) override { std::memcpy(out, mZid, 12); }
    bool lookup(Entry& out, const Rtp::Bridge::Zrtp::Zid& peer) override
    {
        const auto found = persisted.find(key(peer));
        if (found == persisted.end())
            return false;
        out = found->second;
        return true;
    }
    void store(const Entry& entry, const Rtp::Bridge::Zrtp::Zid& peer, bool keepAside) override
    {
        (keepAside ? pending : persisted)[key(peer)] = entry;
    }
    void commit(const Rtp::Bridge::Zrtp::Zid& peer) override
    {
        const auto found = pending.find(key(peer));
        if (found != pending.end()) {
            persisted[found->first] = found->second;
            pending.erase(found);
        }
    }
    void remove(const Rtp::Bridge::Zrtp::Zid& peer) override
    {
        pending.erase(key(peer));
        persisted.erase(key(peer));
    }
    void reset() override
    {
        pending.clear();
        persisted.clear();
    }

    static std::string key(const Rtp::Bridge::Zrtp::Zid& zid) { return std::string(zid, zid + 12); }

    unsigned char mZid[12];
    std::map<std::string, Entry> persisted;
    std::map<std::string, Entry> pending;
};

inline std::string hex(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

inline std::string hex(qor::array_const_ref<unsigned char> bytes)
{
    return hex(bytes.data(), size_t(bytes.size()));
}

inline std::vector<unsigned char> fromHex(const std::string& text)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back((unsigned char)std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

inline qor::array_const_ref<unsigned char> view(const std::vector<unsigned char>& bytes)
{
    return qor::array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size()));
}

inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}
} // namespace Rtp::Test
