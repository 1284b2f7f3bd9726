#include "sipua/Sip_Authentication.h"

#include "sipua/Sip_Shared.h"

#include "core/qor_base64.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time.h"
#include "crypto/qor_random.h"
#include "net/qor_http_auth.h"

#include <algorithm>
#include <cstdint>

namespace Sip
{
namespace
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

bool isSeparator(char c) noexcept
{
    return c == ',' || c == ' ' || c == '\t';
}

// A parameter of a challenge loses one pair of surrounding double quotes.
array_const_ref<char> unquoted(array_const_ref<char> value) noexcept
{
    if (value.size() > 1 && value[0] == '"' && value[value.size() - 1] == '"')
        return value.slice(1, value.size() - 2);
    return value;
}

array_const_ref<char> parameter(const tree& challenge, array_const_ref<char> name) noexcept
{
    return unquoted(challenge.attributes.get(name).value);
}

array_const_ref<char> algorithmOf(const tree& challenge) noexcept
{
    const array_const_ref<char> algorithm = parameter(challenge, "algorithm");
    return algorithm.empty() ? array_const_ref<char>("MD5") : algorithm;
}

qor::hash::computer::algorithm hashOf(array_const_ref<char> algorithm) noexcept
{
    switch (AuthenticationDigest::algorithmStrength(algorithm)) {
    case 3:
        return qor::hash::computer::sha512_256;
    case 2:
        return qor::hash::computer::sha256;
    default:
        return qor::hash::computer::md5;
    }
}

// The names of what the credentials carry, interned once.
struct Names
{
    stable_string headers = stable_string::permanent("Headers");
    stable_string method = stable_string::permanent("method");
    stable_string params = stable_string::permanent("Params");
    stable_string digest = stable_string::permanent("Digest");
    stable_string username = stable_string::permanent("username");
    stable_string realm = stable_string::permanent("realm");
    stable_string algorithm = stable_string::permanent("algorithm");
    stable_string uri = stable_string::permanent("uri");
    stable_string nonce = stable_string::permanent("nonce");
    stable_string opaque = stable_string::permanent("opaque");
    stable_string qop = stable_string::permanent("qop");
    stable_string cnonce = stable_string::permanent("cnonce");
    stable_string nc = stable_string::permanent("nc");
    stable_string response = stable_string::permanent("response");
    stable_string emptyQuoted = stable_string::permanent("\"\"");

    static const Names& get()
    {
        static const Names names;
        return names;
    }
};

stable_string quoted(array_const_ref<char> text)
{
    char small[128];
    if (text.size() + 2 <= int32_t(sizeof small)) {
        small[0] = '"';
        std::copy(text.begin(), text.end(), small + 1);
        small[text.size() + 1] = '"';
        return stable_string::intern(array_const_ref<char>(small, text.size() + 2));
    }
    string out;
    out.append("\"").append(text).append("\"");
    return stable_string::intern(out);
}

// The first token of the list that is exactly "auth" or "auth-int".
bool chooseQop(array_const_ref<char> list, array_const_ref<char>& chosen) noexcept
{
    while (!list.empty()) {
        int32_t start = 0;
        while (start < list.size() && isSeparator(list[start]))
            ++start;
        int32_t end = start;
        while (end < list.size() && !isSeparator(list[end]))
            ++end;
        const array_const_ref<char> token = list.slice(start, end - start);
        if (token == array_const_ref<char>("auth") || token == array_const_ref<char>("auth-int")) {
            chosen = token;
            return true;
        }
        list = list.slice(end);
    }
    return false;
}

string originOf(array_const_ref<char> prefix, const void* self)
{
    string origin(prefix);
    qor::format_append(origin, "SipDigest[%{X}]", reinterpret_cast<uintptr_t>(self));
    return origin;
}

qor::hash::hmac_sha256 newCnonceKey()
{
    unsigned char key[64];
    qor::random::generate(key);
    qor::hash::hmac_sha256 mac(key);
    qor::hidden::wipe(key, sizeof key);
    return mac;
}
} // namespace

void AuthenticationDigest::RealmState::reset()
{
    phase = Phase::Initial;
    realm = stable_string();
    nonce.clear();
    algorithm = stable_string();
    qop.clear();
    opaque.clear();
    domain = stable_string();
    nonceCount = 1;
    successCount = 0;
}

AuthenticationDigest::AuthenticationDigest(int32_t kind, const Settings& settings, array_const_ref<char> origin)
    : Authentication(originOf(origin, this)),
      mListName(stable_string::intern(kind == 1 ? "Proxy-Authorization-List" : "Authorization-List")),
      mElementName(stable_string::intern(kind == 1 ? "Proxy-Authorization" : "Authorization")),
      mInteropVariant(settings.optional.interopVariant),
      mVariant(settings.optional.digestAuthentication.variant),
      mMaxNonceChangeCountWithoutStaleFlag(settings.optional.digestAuthentication.maxNonceChangeCountWithoutStaleFlag),
      mUserName(stable_string::intern(settings.proxyUserName)),
      mQuotedUserName(quoted(settings.proxyUserName)),
      mPassword(settings.proxyPassword),
      mCnonceKey(newCnonceKey())
{
    if (mInteropVariant == Settings::InteropVariant::IpMultimediaSubsystem) {
        const stable_string domain = stable_string::intern(settings.domain);
        qor::auto_ptr<RealmState> state(new RealmState);
        state->realmKey = domain;
        mRealms.set(domain, std::move(state));
    }
}

AuthenticationDigest::~AuthenticationDigest() = default;

bool AuthenticationDigest::isStaleChallenge(const tree& response) noexcept
{
    const tree& headers = response.children.get("Headers");
    for (const char* list : {"WWW-Authenticate-List", "Proxy-Authenticate-List"}) {
        for (const tree& challenge : headers.children.get(list).children) {
            if (array_const_ref<char>::equals_nocase(parameter(challenge.children.get("Params"), "stale"), "true"))
                return true;
        }
    }
    return false;
}

bool AuthenticationDigest::handlesScheme(array_const_ref<char> scheme) const
{
    return array_const_ref<char>::equals_nocase(scheme, "Digest");
}

int32_t AuthenticationDigest::algorithmStrength(array_const_ref<char> algorithm) noexcept
{
    if (array_const_ref<char>::equals_nocase(algorithm, "SHA-512-256"))
        return 3;
    if (array_const_ref<char>::equals_nocase(algorithm, "SHA-256"))
        return 2;
    if (array_const_ref<char>::equals_nocase(algorithm, "MD5"))
        return 1;
    return 0;
}

string AuthenticationDigest::hashedNonce(array_const_ref<char> nonce, array_const_ref<char> callId, bool magicJack)
{
    string out(nonce);
    if (!magicJack || nonce.size() < 8)
        return out;
    out.append("_");
    for (int32_t i = 0; i < 8; ++i) {
        const char c = nonce[i];
        if (c >= '0' && c <= '9' && c - '0' < callId.size())
            out.append(callId.slice(c - '0', 1));
    }
    return out;
}

void AuthenticationDigest::makeClientNonce(string& out)
{
    unsigned char bytes[18];
    const uint32_t seconds = uint32_t(qor::time::parts::now_utc().to_unix_seconds());
    bytes[0] = uint8_t(seconds >> 24);
    bytes[1] = uint8_t(seconds >> 16);
    bytes[2] = uint8_t(seconds >> 8);
    bytes[3] = uint8_t(seconds);
    mRandomBytes.take(qor::array_ref<unsigned char>(bytes + 4, 4));
    qor::hash::hmac_sha256 mac(mCnonceKey);
    const auto tag = mac.update(array_const_ref<unsigned char>(bytes, 8)).finish();
    std::copy(tag.data(), tag.data() + 10, bytes + 8);
    out.clear();
    qor::base64::append_encoded(out, bytes, qor::base64::standard_alphabet);
}

string AuthenticationDigest::destinationOf(const tree& message)
{
    string destination(message.attributes.get("host").value);
    destination.append(":").append(message.attributes.get("port").value);
    return destination;
}

void AuthenticationDigest::authorize(tree& message)
{
    if (message.name == array_const_ref<char>("Response"))
        return;
    // A realm answers only where its challenge came from: another server has no use for those credentials.
    const string destination = destinationOf(message);
    for (int32_t i = mRealms.size(); i-- > 0;) {
        RealmState& state = *mRealms.at(i).value;
        if (state.destination.empty() ||
            array_const_ref<char>::equals_nocase(state.destination, array_const_ref<char>(destination)))
            authorizeState(state, message);
    }
}

void AuthenticationDigest::authorized(const tree&)
{
    for (int32_t i = mRealms.size(); i-- > 0;) {
        RealmState& state = *mRealms.at(i).value;
        if (state.phase == Phase::Challenged) {
            ++state.successCount;
            state.nonceChangeCount = 0;
            state.staleRetried = false;
        }
    }
}

void AuthenticationDigest::reset()
{
    for (auto& entry : mRealms)
        entry.value->reset();
}

void AuthenticationDigest::auxiliary() {}

tree& AuthenticationDigest::addCredentials(tree& message)
{
    const Names& names = Names::get();
    tree& list = message[names.headers][mListName];
    tree& credentials = list.children.add(mElementName);
    credentials.attributes.append_absent(stable_string(names.method)) = names.digest;
    return credentials.children.add(names.params);
}

void AuthenticationDigest::authorizeState(RealmState& state, tree& message)
{
    const array_const_ref<char> uri = message.attributes.get("uri").value;
    if (state.phase == Phase::Initial) {
        if (mInteropVariant != Settings::InteropVariant::IpMultimediaSubsystem || state.realmKey.empty())
            return;
        const Names& names = Names::get();
        qor::xml::attribute_map& params = addCredentials(message).attributes;
        params.append_absent(stable_string(names.username)) = mQuotedUserName;
        params.append_absent(stable_string(names.realm)) = quoted(state.realmKey);
        params.append_absent(stable_string(names.uri)) = quoted(uri);
        params.append_absent(stable_string(names.nonce)) = names.emptyQuoted;
        params.append_absent(stable_string(names.response)) = names.emptyQuoted;
        return;
    }
    const array_const_ref<char> method = message.attributes.get("method").value;
    string magicJackNonce;
    array_const_ref<char> nonce = state.nonce;
    if (mVariant == Settings::DigestVariant::MagicJack) {
        magicJackNonce = hashedNonce(state.nonce, headerText(message, "Call-ID"), true);
        nonce = magicJackNonce;
    }
    const array_const_ref<char> body = message.children.get("Body").text;
    qor::network::http::auth::digest::response_inputs inputs{
        .user_name = mUserName,
        .realm = state.realm,
        .password = mPassword,
        .method = method,
        .uri = uri,
        .nonce = nonce,
        .body = array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(body.data()), body.size())};
    string cnonce;
    string nc;
    if (!state.qop.empty()) {
        makeClientNonce(cnonce);
        // RFC 7616 writes the count as 8LHEX.
        static const char digits[] = "0123456789abcdef";
        char count[8];
        for (int32_t i = 0; i < 8; ++i)
            count[i] = digits[(state.nonceCount >> (28 - 4 * i)) & 15];
        nc.append(array_const_ref<char>(count, 8));
        ++state.nonceCount;
        inputs.qop = state.qop;
        inputs.nc = nc;
        inputs.cnonce = cnonce;
    }
    string response;
    qor::network::http::auth::digest::compute_response(response, hashOf(state.algorithm), inputs);

    const Names& names = Names::get();
    qor::xml::attribute_map& params = addCredentials(message).attributes;
    params.append_absent(stable_string(names.username)) = mQuotedUserName;
    params.append_absent(stable_string(names.realm)) = quoted(state.realm);
    params.append_absent(stable_string(names.algorithm)) = state.algorithm;
    params.append_absent(stable_string(names.uri)) = quoted(uri);
    params.append_absent(stable_string(names.nonce)) = quoted(state.nonce);
    if (!state.opaque.empty())
        params.append_absent(stable_string(names.opaque)) = quoted(state.opaque);
    if (!state.qop.empty()) {
        params.append_absent(stable_string(names.qop)) = array_const_ref<char>(state.qop);
        params.append_absent(stable_string(names.cnonce)) = quoted(cnonce);
        params.append_absent(stable_string(names.nc)) = array_const_ref<char>(nc);
    }
    params.append_absent(stable_string(names.response)) = quoted(response);
}

bool AuthenticationDigest::takeChallenge(RealmState& state, const tree& challenge)
{
    state.realm = stable_string::intern(parameter(challenge, "realm"));
    state.nonce = parameter(challenge, "nonce");
    state.algorithm = stable_string::intern(algorithmOf(challenge));
    state.qop = parameter(challenge, "qop");
    state.opaque = parameter(challenge, "opaque");
    state.domain = stable_string::intern(parameter(challenge, "domain"));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Preparing for authentication using the Digest method.")
            .attribute("Realm", state.realm)
            .attribute("Nonce", state.nonce)
            .attribute("Algorithm", state.algorithm)
            .attribute("QOP", state.qop)
            .attribute("Opaque", state.opaque)
            .attribute("Domain", state.domain);
    if (algorithmStrength(state.algorithm) == 0) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
            log.message("Cannot authenticate using the Digest method.")
                .attribute("Reason", "The requested algorithm is not supported.")
                .attribute("Algorithm", state.algorithm);
        return false;
    }
    if (!state.qop.empty()) {
        array_const_ref<char> chosen;
        if (!chooseQop(state.qop, chosen)) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
                log.message("Cannot authenticate using the Digest method.")
                    .attribute("Reason", "None of the QOP options is supported.");
            return false;
        }
        state.qop = string(chosen);
    }
    state.phase = Phase::Challenged;
    return true;
}

bool AuthenticationDigest::takeChallengeAgain(RealmState& state, const tree& challenge)
{
    const array_const_ref<char> stale = parameter(challenge, "stale");
    const array_const_ref<char> realm = parameter(challenge, "realm");
    const array_const_ref<char> nonce = parameter(challenge, "nonce");
    const array_const_ref<char> domain = parameter(challenge, "domain");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Authentication failed. New challenge parameters:")
            .attribute_formatted("Stale", "\"%{}\"", stale)
            .attribute_formatted("Realm", "\"%{}\" (was \"%{}\")", realm, state.realm)
            .attribute_formatted("Domain", "\"%{}\" (was \"%{}\")", domain, state.domain)
            .attribute_formatted("Nonce", "\"%{}\" (was \"%{}\"; %{}/%{})", nonce, state.nonce, state.nonceChangeCount,
                                 mMaxNonceChangeCountWithoutStaleFlag);
    const char* reason = nullptr;
    if (array_const_ref<char>::equals_nocase(stale, "true")) {
        // Once per round: a server that finds every nonce stale would draw one request after another.
        if (state.staleRetried) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
                log.message("Not going to re-authenticate.").attribute("Reason", "The new nonce was stale again.");
            return false;
        }
        state.staleRetried = true;
        reason = "The used nonce was stale.";
    } else if (realm != array_const_ref<char>(state.realm))
        reason = "The realm has changed.";
    else if (domain != array_const_ref<char>(state.domain))
        reason = "The domain has changed.";
    else if (state.successCount > 0)
        reason = "WARNING, non-standard extension used! The authentication succeeded in the past; assuming "
                 "stale=true.";
    else if (nonce == array_const_ref<char>(state.nonce))
        return false;
    else if (state.nonceChangeCount >= mMaxNonceChangeCountWithoutStaleFlag)
        return false;
    else {
        ++state.nonceChangeCount;
        reason = "WARNING, non-standard extension used! The nonce has changed and we still didn't reach the "
                 "maximum allowed nonce change count.";
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Going to re-authenticate.").attribute("Reason", array_const_ref<char>(reason));
    state.reset();
    return takeChallenge(state, challenge);
}

AuthenticationDigest::RealmState* AuthenticationDigest::stateFor(const stable_string& realm, bool& created)
{
    if (auto* entry = mRealms.find_entry(realm)) {
        created = false;
        return entry->value.get();
    }
    // A server naming realm after realm must not make every later request carry as many credentials.
    if (mRealms.size() >= maxRealms) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
            log.message("Ignoring a challenge.").attribute("Reason", "Too many realms.").attribute("Realm", realm);
        return nullptr;
    }
    created = true;
    return mRealms.set(realm, qor::auto_ptr<RealmState>(new RealmState)).get();
}

bool AuthenticationDigest::handleChallenges(const tree& request, ChallengeList& challenges)
{
    // By realm, then the strongest algorithm first; a stable sort keeps the server's order among equals.
    std::stable_sort(challenges.begin(), challenges.end(), [](const tree* a, const tree* b) {
        const int32_t order = array_const_ref<char>::compare(parameter(*a, "realm"), parameter(*b, "realm"));
        if (order != 0)
            return order < 0;
        return algorithmStrength(algorithmOf(*a)) > algorithmStrength(algorithmOf(*b));
    });
    const string destination = destinationOf(request);
    bool answeredAny = false;
    for (int32_t first = 0; first < challenges.size();) {
        const array_const_ref<char> realm = parameter(*challenges[first], "realm");
        int32_t end = first + 1;
        while (end < challenges.size() && parameter(*challenges[end], "realm") == realm)
            ++end;
        bool created = false;
        RealmState* state = stateFor(stable_string::intern(realm), created);
        const int32_t begin = first;
        const tree* chosen = challenges[first];
        first = end;
        if (!state)
            continue;
        if (!created) {
            for (int32_t i = begin; i < end; ++i) {
                if (array_const_ref<char>::equals_nocase(algorithmOf(*challenges[i]), state->algorithm)) {
                    chosen = challenges[i];
                    break;
                }
            }
        }
        const bool answered =
            state->phase == Phase::Initial ? takeChallenge(*state, *chosen) : takeChallengeAgain(*state, *chosen);
        if (!answered)
            return false;
        state->destination = destination;
        answeredAny = true;
    }
    return answeredAny;
}
} // namespace Sip
