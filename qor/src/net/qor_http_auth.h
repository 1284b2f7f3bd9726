// HTTP Basic (RFC 7617) and Digest (RFC 2617, MD5) authentication: header values, authenticators and the
// client's authentication methods.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_http_client.h"
#include "net/qor_http_headers.h"

#include <cstdint>

namespace qor::network::http::auth
{
// Destruction overwrites every text with blanks before releasing it.
struct credentials
{
    credentials() = default;
    credentials(array_const_ref<char> realm_restriction, array_const_ref<char> user_name,
                array_const_ref<char> password, array_const_ref<char> extra = {});
    credentials(const credentials&) = default;
    credentials& operator=(const credentials&) = default;
    ~credentials();

    // When not empty, only a challenge of this realm (ignoring case) is answered.
    string realm_restriction;
    string user_name;
    string password;
    // Kept and wiped, never read here.
    string extra;
};

// The value up to its first blank or tab.
array_const_ref<char> scheme_of(array_const_ref<char> value) noexcept;
// Drops the enclosing double quotes of a text of two characters or more; nothing is unescaped.
string& unquote(string& text);

struct parameter_slot
{
    const char* name;
    string* output;
    bool filled = false;
};
// Reads the comma-separated name=value parameters of a value of the given scheme into the slots, values
// still quoted; the first of repeated parameters wins and unknown ones are ignored. Another scheme, or
// none, leaves the outputs alone.
void parse_params(parameter_slot* slots, int32_t count, array_const_ref<char> scheme, array_const_ref<char> value);

using view = array_const_ref<char>;
} // namespace qor::network::http::auth

namespace qor::network::http::auth::basic
{
namespace header
{
// A Basic header holds one text: the realm of a challenge, the credentials text of an answer.
template <typename Kind>
class one_text
{
public:
    virtual ~one_text() = default;
    virtual void get(string& text) const = 0;
    virtual void set(view text) = 0;
};

// The whole header value ("Basic realm=..." or "Basic ...").
template <typename Kind>
class one_text_string : public one_text<Kind>
{
public:
    explicit one_text_string(view text = {}) : value(text) {}
    void get(string& text) const override;
    void set(view text) override;

    string value;
};

struct challenge_kind;
struct answer_kind;
using authenticate = one_text<challenge_kind>;
using authenticate_string = one_text_string<challenge_kind>;
using authorization = one_text<answer_kind>;
using authorization_string = one_text_string<answer_kind>;

template <>
void authenticate_string::get(string& realm) const;
template <>
void authenticate_string::set(view realm);
template <>
void authorization_string::get(string& credentials_text) const;
template <>
void authorization_string::set(view credentials_text);
} // namespace header

class client
{
public:
    explicit client(const auth::credentials& credentials);

    // True when the challenge is to be answered with the credentials.
    bool handle_challenge(const header::authenticate& challenge);
    // Fills the answer once a challenge was taken; leaves it alone before.
    void write_authorization(header::authorization& answer);
    // Told of a response to an answered request that was no new challenge.
    client& invoke_hook();

    struct state;

private:
    auth::credentials m_credentials;
    const state* m_state;
    string m_realm;
    int32_t m_accepted = 0;
};
} // namespace qor::network::http::auth::basic

namespace qor::network::http::auth::digest
{
namespace header
{
// Values in the order realm, domain, algorithm, nonce, opaque, stale, qop.
class authenticate
{
public:
    virtual ~authenticate() = default;
    virtual void get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque, string& stale,
                     string& qop) const = 0;
    virtual void set(view realm, view domain, view algorithm, view nonce, view opaque, view stale, view qop) = 0;
};

class authenticate_string : public authenticate
{
public:
    explicit authenticate_string(view text = {}) : value(text) {}
    void get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque, string& stale,
             string& qop) const override;
    void set(view realm, view domain, view algorithm, view nonce, view opaque, view stale, view qop) override;

    string value;
};

class authenticate_parts : public authenticate
{
public:
    void get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque, string& stale,
             string& qop) const override;
    void set(view realm, view domain, view algorithm, view nonce, view opaque, view stale, view qop) override;

    string values[7];
};

// get and set_qop take username, realm, domain, algorithm, uri, nonce, opaque, qop, cnonce, nc, response;
// set the same without qop, cnonce and nc.
class authorization
{
public:
    virtual ~authorization() = default;
    virtual void get(string& username, string& realm, string& domain, string& algorithm, string& uri, string& nonce,
                     string& opaque, string& qop, string& cnonce, string& nc, string& response) const = 0;
    virtual void set(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque,
                     view response) = 0;
    virtual void set_qop(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque,
                         view qop, view cnonce, view nc, view response) = 0;

    // set and set_qop with every value but algorithm, qop and nc in double quotes, unless empty or quoted.
    void assign(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque,
                view response);
    void assign_qop(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque, view qop,
                    view cnonce, view nc, view response);
};

class authorization_string : public authorization
{
public:
    explicit authorization_string(view text = {}) : value(text) {}
    void get(string& username, string& realm, string& domain, string& algorithm, string& uri, string& nonce,
             string& opaque, string& qop, string& cnonce, string& nc, string& response) const override;
    void set(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque,
             view response) override;
    void set_qop(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque, view qop,
                 view cnonce, view nc, view response) override;

    string value;
};

class authorization_parts : public authorization
{
public:
    void get(string& username, string& realm, string& domain, string& algorithm, string& uri, string& nonce,
             string& opaque, string& qop, string& cnonce, string& nc, string& response) const override;
    void set(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque,
             view response) override;
    void set_qop(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque, view qop,
                 view cnonce, view nc, view response) override;

    string values[11];
};
} // namespace header

// What one digest response is computed from (RFC 7616 section 3.4.1); the body counts for "auth-int" only.
struct response_inputs
{
    view user_name = {};
    view realm = {};
    view password = {};
    view method = {};
    view uri = {};
    view nonce = {};
    // Empty for the form without a client nonce and count.
    view qop = {};
    view nc = {};
    view cnonce = {};
    array_const_ref<unsigned char> body = {};
};

// The response as lower-case hexadecimal, replacing `out`, with MD5, SHA-256 or SHA-512/256 as H.
string& compute_response(string& out, hash::computer::algorithm algorithm, const response_inputs& in);

// Uses the calling thread's shared uniform generator: one thread only.
class client
{
public:
    explicit client(const auth::credentials& credentials);
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    virtual ~client() = default;

    // True when the challenge is to be answered: realm, algorithm MD5 and a usable qop, or a further
    // challenge that is stale or comes after an accepted response.
    bool handle_challenge(const header::authenticate& challenge);
    // Fills the answer for a request once a challenge was taken; leaves it alone before.
    void write_authorization(header::authorization& answer, view method, view uri, array_const_ref<unsigned char> body);
    client& invoke_hook();
    // Back to no challenge: the challenge's texts emptied, the nonce count 1, no response accepted.
    void reset();

    struct state;

protected:
    // The client nonce of one answer: 32 lower-case hexadecimal digits of MD5 over the time and a random value.
    virtual void make_cnonce(string& out);

private:
    auth::credentials m_credentials;
    const state* m_state;
    random::uniform::generator_ref m_generator;
    string m_nonce;
    string m_qop;
    string m_opaque;
    string m_domain;
    string m_realm;
    uint32_t m_nc = 1;
    int32_t m_accepted = 0;
};
} // namespace qor::network::http::auth::digest

namespace qor::network::http
{
// What the HTTP client asks of an authentication scheme.
class client::authentication::method
{
public:
    virtual ~method() = default;
    // Sets "Authorization" for the next request when the scheme has an answer.
    virtual void authorize(headers& request_headers, array_const_ref<char> request_method,
                           array_const_ref<char> request_target, array_const_ref<unsigned char> body) = 0;
    // The first "WWW-Authenticate" field of the scheme decides; false when there is none.
    virtual bool handle_challenge(const response& challenge) = 0;
    // Told of every response that is not a 401.
    virtual void response_hook() = 0;
};
} // namespace qor::network::http
