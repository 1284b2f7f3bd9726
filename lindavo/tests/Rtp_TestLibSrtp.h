// libsrtp2 as the second SRTP implementation of the tests, fuzz targets and benchmarks: one session for one
// direction, keyed with a master key and salt, with an MKI when one is given.
#pragma once

#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

namespace rtp_test
{
class LibSrtp
{
public:
    using PolicySetter = void (*)(srtp_crypto_policy_t*);

    // `keyAndSalt` is the master key followed by the master salt; the RTCP policy defaults to the RTP one.
    LibSrtp(PolicySetter rtp, PolicySetter rtcp, std::vector<unsigned char> keyAndSalt, bool inbound,
            std::vector<unsigned char> mki = {})
        : mKey(std::move(keyAndSalt)), mMki(std::move(mki))
    {
        static const bool initialised = srtp_init() == srtp_err_status_ok;
        if (!initialised)
            return;
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        rtp(&policy.rtp);
        (rtcp ? rtcp : rtp)(&policy.rtcp);
        policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        policy.window_size = 128;
        srtp_master_key_t master{mKey.data(), mMki.data(), unsigned(mMki.size())};
        srtp_master_key_t* masters[1] = {&master};
        if (mMki.empty()) {
            policy.key = mKey.data();
        } else {
            policy.keys = masters;
            policy.num_master_keys = 1;
        }
        if (srtp_create(&mSession, &policy) != srtp_err_status_ok)
            mSession = nullptr;
    }
    LibSrtp(const LibSrtp&) = delete;
    LibSrtp& operator=(const LibSrtp&) = delete;
    ~LibSrtp()
    {
        if (mSession)
            srtp_dealloc(mSession);
    }

    // Null when libsrtp2 refused the policy.
    srtp_t session() const noexcept { return mSession; }

    // The protected packet; empty when refused.
    std::vector<unsigned char> protect(std::vector<unsigned char> packet, bool rtcp) const
    {
        int length = int(packet.size());
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
        const srtp_err_status_t status = rtcp
                                             ? srtp_protect_rtcp_mki(mSession, packet.data(), &length, !mMki.empty(), 0)
                                             : srtp_protect_mki(mSession, packet.data(), &length, !mMki.empty(), 0);
        if (status != srtp_err_status_ok)
            return {};
        packet.resize(size_t(length));
        return packet;
    }

    // The plain packet; empty when refused.
    std::vector<unsigned char> unprotect(std::vector<unsigned char> packet, bool rtcp) const
    {
        int length = int(packet.size());
        const srtp_err_status_t status = rtcp ? srtp_unprotect_rtcp_mki(mSession, packet.data(), &length, !mMki.empty())
                                              : srtp_unprotect_mki(mSession, packet.data(), &length, !mMki.empty());
        if (status != srtp_err_status_ok)
            return {};
        packet.resize(size_t(length));
        return packet;
    }

private:
    std::vector<unsigned char> mKey;
    std::vector<unsigned char> mMki;
    srtp_t mSession = nullptr;
};
} // namespace rtp_test
