/*
 * Logs in to the server with one of two SASL mechanisms, PLAIN or DIGEST-MD5. The chooser picks
 * one from the server's offer, then start fills the opening element, respond answers each
 * challenge, and finish decides whether the server's success is accepted. PLAIN sends the
 * credentials in one payload. DIGEST-MD5 keeps the realm, nonces and counter between calls,
 * because the proof expected from the server is computed along with the client's own response and
 * checked in a later step.
 */
#include "xmpp/Xmpp_Sasl.h"

#include "core/qor_base64.h"
#include "core/qor_hex.h"
#include "crypto/qor_hash_md5.h"
#include "crypto/qor_random_fortuna.h"

namespace Xmpp
{
namespace
{
using view = qor::array_const_ref<char>;

bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

// Returns a part of the same memory without copying; text made up of blanks gives an empty view.
view trimBlanks(view text) noexcept
{
    int32_t start = 0;
    int32_t end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.slice(start, end - start);
}

// Reinterprets the characters in place, so the result is valid only as long as the text is.
qor::array_const_ref<unsigned char> bytesOf(view text) noexcept
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

qor::string md5Hex(view text)
{
    qor::hash::md5::computer_optimized md5;
    md5.update(bytesOf(text));
    qor::string out;
    return out.append_hex(md5.finish(), true);
}

// The decoded text of an element, or empty when it is not wholly Base64.
qor::string decodedText(const qor::xml::tree& element)
{
    qor::string decoded;
    const view text = element.text;
    // The decoder reports how much input it consumed. Anything short of the full length discards
    // the part already decoded, so callers see either the whole text or nothing.
    if (qor::base64::append_decoded(decoded, text, qor::base64::standard_alphabet) != text.size())
        decoded.clear();
    return decoded;
}

void setEncodedText(qor::xml::tree& element, view text)
{
    qor::string encoded;
    qor::base64::append_encoded(encoded, bytesOf(text), qor::base64::standard_alphabet);
    element.text = qor::stable_string::unshared(encoded);
}

bool offers(const qor::xml::tree& features, view mechanism)
{
    const qor::xml::tree& list = features.children.get("xmpp-sasl:mechanisms");
    for (const qor::xml::tree& offer : list.children)
        if (offer.name.view() == view("xmpp-sasl:mechanism") && offer.text.view() == mechanism)
            return true;
    return false;
}
} // namespace

SaslMechanism::~SaslMechanism() = default;

// The default for a mechanism in which the server proves nothing: its success is taken as it is.
bool SaslMechanism::finish(const qor::xml::tree&)
{
    return true;
}

// PLAIN carries the password merely Base64 encoded, so it is considered only on a secured
// connection, where it comes first. An unsecured server offering PLAIN alone yields null, which
// the caller must handle.
qor::auto_ptr<SaslMechanism> chooseSaslMechanism(const qor::xml::tree& features, bool secured, const Settings& settings)
{
    if (secured && offers(features, "PLAIN"))
        return qor::auto_ptr<SaslMechanism>(new SaslPlain(settings));
    if (offers(features, "DIGEST-MD5"))
        return qor::auto_ptr<SaslMechanism>(new SaslDigestMd5(settings));
    return {};
}

void SaslPlain::start(qor::xml::tree& auth)
{
    auth.attributes.set("mechanism", qor::stable_string::intern("PLAIN"));
    qor::string payload;
    // The leading zero byte leaves the authorization identity empty. User "ann" with password "pw"
    // gives 7 bytes: zero, ann, zero, pw.
    payload.push_back('\0').append(mSettings->username).push_back('\0').append(mSettings->password);
    setEncodedText(auth, payload);
    // Overwrites this plain copy of the password before the string gives up its memory.
    qor::hidden::wipe(const_cast<char*>(payload.data()), size_t(payload.size()));
}

// Reuses start for the payload, then removes the mechanism attribute, which belongs to the opening
// element and not to a response. The challenge's content is ignored.
bool SaslPlain::respond(qor::xml::tree& response, const qor::xml::tree&)
{
    start(response);
    response.attributes.remove("mechanism");
    return true;
}

// A non-empty fixed cnonce replaces the random one, which makes the response repeatable for given
// input.
SaslDigestMd5::SaslDigestMd5(const Settings& settings, view service, view fixedCnonce)
    : SaslMechanism(settings), mService(service), mFixedCnonce(fixedCnonce)
{
}

// Sends no payload yet, since the digest needs the nonce from the server's first challenge.
void SaslDigestMd5::start(qor::xml::tree& auth)
{
    auth.attributes.set("mechanism", qor::stable_string::intern("DIGEST-MD5"));
}

// Splits the challenge into comma-separated key=value pairs and keeps the four keys used here. For
// realm="a,b",nonce="x" the realm is a,b and the nonce x. Fields not found stay empty.
SaslDigestMd5::Challenge SaslDigestMd5::parseChallenge(view text)
{
    Challenge out;
    // The first occurrence of a key wins; a repeated realm or nonce is ignored.
    bool seen[4] = {};
    int32_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (isBlank(text[i]) || text[i] == ','))
            ++i;
        const int32_t start = i;
        bool quoted = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            // Steps over the escaped character, so that \" does not end the quoted part.
            if (quoted && c == '\\' && i + 1 < text.size())
                ++i;
            else if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                break;
        }
        const view pair = text.slice(start, i - start);
        int32_t equals = 0;
        while (equals < pair.size() && pair[equals] != '=')
            ++equals;
        // A piece without an equals sign is skipped. The index already stands at the next comma or
        // the end, so the loop still advances.
        if (equals == pair.size())
            continue;
        const view key = pair.slice(0, equals).trim();
        view value = pair.slice(equals + 1).trim();
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value[value.size() - 1] == value[0])
            value = value.slice(1, value.size() - 2);
        static constexpr const char* keys[4] = {"realm", "nonce", "qop", "rspauth"};
        qor::string* slots[4] = {&out.realm, &out.nonce, &out.qop, &out.rspauth};
        for (int32_t k = 0; k < 4; ++k) {
            if (!seen[k] && view::equals_nocase(key, keys[k])) {
                seen[k] = true;
                slots[k]->assign(value);
            }
        }
    }
    return out;
}

// Computes the DIGEST-MD5 value for one direction: the client's response with the prefix
// "AUTHENTICATE:", the server's proof with ":". Realm, nonce, cnonce, count and qop must be set
// beforehand, as each of them enters the hash.
qor::string SaslDigestMd5::digest(view a2Prefix) const
{
    qor::hash::md5::computer_optimized md5;
    md5.update(bytesOf(mSettings->username)).update(':').update(bytesOf(mRealm)).update(':');
    md5.update(bytesOf(mSettings->password));
    qor::hash::md5::digest secret = md5.finish();
    // The first hash goes in as its 16 raw bytes, not as hex text, unlike the two hashes joined
    // with colons below.
    md5.update(secret).update(':').update(bytesOf(mNonce)).update(':').update(bytesOf(mCnonce));
    qor::string ha1;
    ha1.append_hex(md5.finish(), true);
    qor::hidden::wipe_16_bytes(secret.data());
    qor::string a2(a2Prefix);
    a2.append(mService).push_back('/').append(mSettings->domain);
    qor::string kd(ha1);
    kd.push_back(':').append(mNonce).push_back(':').append(mNc).push_back(':').append(mCnonce);
    kd.push_back(':').append(mQop).push_back(':').append(md5Hex(a2));
    qor::hidden::wipe(const_cast<char*>(ha1.data()), size_t(ha1.size()));
    return md5Hex(kd);
}

// Before the first response nothing is expected. Without the empty check, a missing rspauth would
// then equal the empty expectation and pass.
bool SaslDigestMd5::rspauthMatches(view rspauth) const
{
    return !mExpected.empty() && rspauth == view(mExpected);
}

// Handles both kinds of challenge: one with an rspauth is the server's proof, any other asks for a
// response. Returns false when the exchange must not go on.
bool SaslDigestMd5::respond(qor::xml::tree& response, const qor::xml::tree& challenge)
{
    const Challenge c = parseChallenge(decodedText(challenge));
    if (!c.rspauth.empty()) {
        // The server's proof of the password: the exchange goes on only when it matches.
        if (!rspauthMatches(c.rspauth))
            return false;
        // Lets finish accept a success that carries no proof of its own.
        mVerified = true;
        response.text = qor::stable_string();
        return true;
    }
    // A challenge that omits the realm or nonce leaves the stored value in use.
    if (!c.realm.empty())
        mRealm = c.realm;
    if (!c.nonce.empty())
        mNonce = c.nonce;
    // Only "auth": the integrity layer of "auth-int" is never applied.
    bool auth = c.qop.empty();
    // Looks for "auth" as a whole entry. "auth-int, auth" gives the pieces "auth-int" and " auth",
    // and the second matches once trimmed; "auth-int" alone does not. A challenge without a qop
    // already counts as "auth".
    for (int32_t i = 0; i < c.qop.size();) {
        int32_t end = i;
        while (end < c.qop.size() && c.qop[end] != ',')
            ++end;
        if (trimBlanks(view(c.qop).slice(i, end - i)) == view("auth"))
            auth = true;
        i = end + 1;
    }
    if (!auth)
        return false;
    mQop = "auth";
    if (!mFixedCnonce.empty()) {
        mCnonce = mFixedCnonce;
    } else {
        // The 64 random bytes become 128 hex characters.
        unsigned char random[64];
        qor::random::fortuna::fill(random);
        mCnonce.clear();
        mCnonce.append_hex(random, false);
    }
    // The count must be complete before the digests below, which include it, and the same text is
    // sent as nc.
    mNc.clear();
    for (int32_t digits = 10000000, n = mStep; digits > 0; digits /= 10)
        mNc.push_back(char('0' + (n / digits) % 10));
    ++mStep;
    mResponse = digest("AUTHENTICATE:");
    // Computed now, from the same nonces and count as the response, and kept to compare with the
    // rspauth the server sends later.
    mExpected = digest(":");
    qor::string text;
    text.append("username=\"").append(mSettings->username).append("\",realm=\"").append(mRealm);
    text.append("\",nonce=\"").append(mNonce).append("\",cnonce=\"").append(mCnonce).append("\",nc=").append(mNc);
    text.append(",qop=").append(mQop).append(",digest-uri=\"").append(mService).push_back('/');
    text.append(mSettings->domain).append("\",response=\"").append(mResponse).append("\",charset=utf-8");
    setEncodedText(response, text);
    return true;
}

// Success alone is not enough: the proof must have matched in an earlier challenge or must match
// here. Data that is missing or not valid Base64 gives an empty rspauth, which is refused.
bool SaslDigestMd5::finish(const qor::xml::tree& success)
{
    if (mVerified)
        return true;
    // The rspauth may come as the success's additional data instead of a second challenge.
    const Challenge c = parseChallenge(decodedText(success));
    return rspauthMatches(c.rspauth);
}
} // namespace Xmpp
