// Answers to SIP servers' 401 and 407 challenges: the authenticator interface and its Digest implementation
// (RFC 2617, RFC 7616: MD5, SHA-256, SHA-512-256, qop "auth" and "auth-int").
#pragma once

#include "sipua/Sip_Settings.h"

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "crypto/qor_hmac.h"
#include "crypto/qor_random.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The parameter trees ("Params") of the challenges of one scheme in one answer; not owned.
using ChallengeList = qor::array<const qor::xml::tree*>;

// Answers the challenges of one scheme for one Call-ID. Runs on the SIP layer's thread, the engine's loop; the agent's
// authentication state of the Call-ID owns it.
class Authentication
{
public:
    explicit Authentication(qor::string origin) : mOrigin(std::move(origin)) {}
    Authentication(const Authentication&) = delete;
    Authentication& operator=(const Authentication&) = delete;
    virtual ~Authentication() = default;

    virtual bool handlesScheme(qor::array_const_ref<char> scheme) const = 0;
    // Adds this authenticator's credentials to an outgoing message.
    virtual void authorize(qor::xml::tree& message) = 0;
    // The challenges of its scheme from one 401 or 407 to the request; true when the request can go again.
    virtual bool handleChallenges(const qor::xml::tree& request, ChallengeList& challenges) = 0;
    // The request that carried the credentials got a final answer other than 401 and 407.
    virtual void authorized(const qor::xml::tree& response) = 0;
    virtual void reset() = 0;
    virtual void auxiliary() = 0;

    const qor::string& origin() const noexcept { return mOrigin; }

protected:
    qor::string mOrigin;
};

// Digest answers to 401 and 407 challenges, kept per realm. Owned like every authenticator.
class AuthenticationDigest : public Authentication
{
public:
    // Kind 0 answers servers ("Authorization"), 1 proxies ("Proxy-Authorization").
    AuthenticationDigest(int32_t kind, const Settings& settings, qor::array_const_ref<char> origin);
    ~AuthenticationDigest() override;

    bool handlesScheme(qor::array_const_ref<char> scheme) const override;
    void authorize(qor::xml::tree& message) override;
    bool handleChallenges(const qor::xml::tree& request, ChallengeList& challenges) override;
    void authorized(const qor::xml::tree& response) override;
    void reset() override;
    void auxiliary() override;

    // The realms one authenticator keeps; the challenges of further ones are ignored.
    static constexpr int32_t maxRealms = 8;

    // A 401 or 407 that calls a nonce stale: the credentials were not refused, the server only wants a new one.
    static bool isStaleChallenge(const qor::xml::tree& response) noexcept;
    // The strength of an "algorithm" value: "SHA-512-256" 3, "SHA-256" 2, "MD5" 1, others 0, in any case.
    static int32_t algorithmStrength(qor::array_const_ref<char> algorithm) noexcept;
    // The nonce that enters the hash: for the MagicJack variant and 8 characters or more, the nonce, "_" and
    // the Call-ID's characters at the nonce's leading digits that index it.
    static qor::string hashedNonce(qor::array_const_ref<char> nonce, qor::array_const_ref<char> callId, bool magicJack);

protected:
    // The client nonce of one answer: the time, a strong random value and their MAC, in Base64.
    virtual void makeClientNonce(qor::string& out);

private:
    enum class Phase
    {
        Initial,
        Challenged,
    };

    struct RealmState
    {
        Phase phase = Phase::Initial;
        qor::stable_string realmKey;
        qor::stable_string realm;
        qor::string nonce;
        qor::stable_string algorithm;
        qor::string qop;
        qor::string opaque;
        qor::stable_string domain;
        uint32_t nonceCount = 1;
        int32_t successCount = 0;
        int32_t nonceChangeCount = 0;
        // A stale nonce was answered since the last success; kept through reset().
        bool staleRetried = false;
        // Where the challenged request went ("host:port" of its next hop); empty answers every request.
        qor::string destination;

        void reset();
    };

    // Null, the challenge ignored, for a new realm past maxRealms.
    RealmState* stateFor(const qor::stable_string& realm, bool& created);
    static qor::string destinationOf(const qor::xml::tree& message);
    void authorizeState(RealmState& state, qor::xml::tree& message);
    bool takeChallenge(RealmState& state, const qor::xml::tree& challenge);
    bool takeChallengeAgain(RealmState& state, const qor::xml::tree& challenge);
    qor::xml::tree& addCredentials(qor::xml::tree& message);

    qor::stable_string mListName;
    qor::stable_string mElementName;
    Settings::InteropVariant mInteropVariant;
    Settings::DigestVariant mVariant;
    int32_t mMaxNonceChangeCountWithoutStaleFlag;
    qor::stable_string mUserName;
    qor::stable_string mQuotedUserName;
    // A plain string, wiped when freed: an interned copy would outlive the authenticator.
    qor::string mPassword;
    qor::hash::hmac_sha256 mCnonceKey;
    // Four strong random bytes for each client nonce, many nonces to one draw, since each draw costs a system call.
    qor::random::strong_bytes mRandomBytes;
    qor::array_map<qor::stable_string, qor::auto_ptr<RealmState>> mRealms;
};
} // namespace Sip
