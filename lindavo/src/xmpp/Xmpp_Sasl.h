// The SASL mechanisms of the XMPP login: the interface, PLAIN and DIGEST-MD5, and the choice between them.
#pragma once

#include "xmpp/Xmpp_Settings.h"

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Xmpp
{
// One SASL mechanism of the login. Runs on the engine's loop thread; the account owns the one it chose for a login.
class SaslMechanism
{
public:
    explicit SaslMechanism(const Settings& settings) noexcept : mSettings(&settings) {}
    SaslMechanism(const SaslMechanism&) = delete;
    SaslMechanism& operator=(const SaslMechanism&) = delete;
    virtual ~SaslMechanism();

    // Sets the `mechanism` attribute of the `auth` element and its initial response.
    virtual void start(qor::xml::tree& auth) = 0;
    // Sets the `response` text for the challenge; false when the exchange cannot go on.
    virtual bool respond(qor::xml::tree& response, const qor::xml::tree& challenge) = 0;
    // Whether the server's `success` is taken.
    virtual bool finish(const qor::xml::tree& success);

protected:
    const Settings* mSettings;
};

// The mechanism for the features' offers, or none. PLAIN, preferred, only over TLS: in the clear it would
// hand the password to whoever stripped STARTTLS.
qor::auto_ptr<SaslMechanism> chooseSaslMechanism(const qor::xml::tree& features, bool secured,
                                                 const Settings& settings);

// PLAIN, over TLS only. Owned like every mechanism.
class SaslPlain final : public SaslMechanism
{
public:
    using SaslMechanism::SaslMechanism;

    void start(qor::xml::tree& auth) override;
    bool respond(qor::xml::tree& response, const qor::xml::tree& challenge) override;
};

// RFC 2831 with qop "auth": "auth-int" would promise an integrity layer that is never applied. A success is taken only
// once the server's rspauth matched. Owned like every mechanism.
class SaslDigestMd5 final : public SaslMechanism
{
public:
    // The service name and a fixed client nonce serve the published example; an empty nonce draws one.
    explicit SaslDigestMd5(const Settings& settings, qor::array_const_ref<char> service = "xmpp",
                           qor::array_const_ref<char> fixedCnonce = {});

    void start(qor::xml::tree& auth) override;
    bool respond(qor::xml::tree& response, const qor::xml::tree& challenge) override;
    bool finish(const qor::xml::tree& success) override;

    // The keys of a decoded challenge, the first occurrence of each; other keys are ignored. A value.
    struct Challenge
    {
        qor::string realm;
        qor::string nonce;
        qor::string qop;
        qor::string rspauth;
    };
    static Challenge parseChallenge(qor::array_const_ref<char> text);

    // The digest of the last response, and the rspauth the server must send for it.
    const qor::string& lastResponse() const noexcept { return mResponse; }
    const qor::string& expectedRspauth() const noexcept { return mExpected; }
    const qor::string& cnonce() const noexcept { return mCnonce; }

private:
    qor::string digest(qor::array_const_ref<char> a2Prefix) const;
    bool rspauthMatches(qor::array_const_ref<char> rspauth) const;

    qor::string mService;
    qor::string mFixedCnonce;
    qor::string mRealm;
    qor::string mNonce;
    qor::string mQop;
    qor::string mCnonce;
    qor::string mNc;
    int32_t mStep = 1;
    qor::string mResponse;
    qor::string mExpected;
    bool mVerified = false;
};
} // namespace Xmpp
