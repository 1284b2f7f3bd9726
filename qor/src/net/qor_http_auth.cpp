#include "net/qor_http_auth.h"

#include "core/qor_base64.h"
#include "core/qor_hex.h"
#include "core/qor_time.h"
#include "text/qor_mime_content_type.h"

#include <type_traits>

namespace qor::network::http::auth
{
namespace
{
bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

view skip_separators(view text, bool commas) noexcept
{
    int32_t i = 0;
    while (i < text.size() && (is_blank(text[i]) || (commas && text[i] == ',')))
        ++i;
    return text.slice(i);
}

void overwrite_with_blanks(string& text) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i)
        const_cast<char*>(text.data())[i] = ' ';
}

// Wraps in double quotes unless empty or already enclosed; nothing inside is escaped.
string quoted(view value)
{
    if (value.empty() || (value.size() >= 2 && value[0] == '"' && value[value.size() - 1] == '"'))
        return string(value);
    string out;
    out.reserve(value.size() + 2);
    return out.append("\"").append(value).append("\"");
}

void append_optional(string& out, view name, view value)
{
    if (!value.empty())
        out.append(name).append(value);
}
} // namespace

credentials::credentials(array_const_ref<char> restriction, array_const_ref<char> user, array_const_ref<char> secret,
                         array_const_ref<char> other)
    : realm_restriction(restriction), user_name(user), password(secret), extra(other)
{
}

credentials::~credentials()
{
    overwrite_with_blanks(realm_restriction);
    overwrite_with_blanks(user_name);
    overwrite_with_blanks(password);
    overwrite_with_blanks(extra);
}

array_const_ref<char> scheme_of(array_const_ref<char> value) noexcept
{
    int32_t end = 0;
    while (end < value.size() && !is_blank(value[end]))
        ++end;
    return value.slice(0, end);
}

string& unquote(string& text)
{
    if (text.size() >= 2 && text[0] == '"' && text[text.size() - 1] == '"') {
        text.erase(text.size() - 1);
        text.erase(0, 1);
    }
    return text;
}

void parse_params(parameter_slot* slots, int32_t count, array_const_ref<char> scheme, array_const_ref<char> value)
{
    const view word = scheme_of(value);
    if (!view::equals_nocase(word, scheme) || word.size() == value.size())
        return;
    view rest = skip_separators(value.slice(word.size()), false);
    while (!rest.empty()) {
        // Quoted strings end where the MIME parameter lists end them: a backslash escapes the next byte.
        const int32_t end = mime::find_unquoted(rest, ',');
        const view parameter = rest.slice(0, end);
        int32_t equals = 0;
        while (equals < parameter.size() && parameter[equals] != '=')
            ++equals;
        const view name = parameter.slice(0, equals).trim();
        const view text = parameter.slice(equals + 1).trim();
        for (int32_t i = count - 1; i >= 0; --i) {
            if (!slots[i].filled && view::equals_nocase(name, slots[i].name)) {
                slots[i].output->assign(text);
                slots[i].filled = true;
                break;
            }
        }
        rest = skip_separators(rest.slice(end), true);
    }
}
} // namespace qor::network::http::auth

namespace qor::network::http::auth::basic
{
namespace header
{
template <>
void authenticate_string::get(string& realm) const
{
    parameter_slot slots[] = {{"realm", &realm}};
    parse_params(slots, 1, "Basic", value);
}

template <>
void authenticate_string::set(view realm)
{
    value.assign("Basic realm=").append(realm);
}

template <>
void authorization_string::get(string& credentials_text) const
{
    const view word = scheme_of(value);
    if (view::equals_nocase(word, "Basic"))
        credentials_text.assign(view(value).slice(word.size()).trim());
}

template <>
void authorization_string::set(view credentials_text)
{
    value.assign("Basic ").append(credentials_text);
}
} // namespace header

// Slots in the order write_authorization, take_challenge, note_accepted.
struct client::state
{
    void (*write_authorization)(client&, header::authorization&);
    bool (*take_challenge)(client&, view realm);
    void (*note_accepted)(client&);

    static const state initial;
    static const state challenged;

    static void write_nothing(client&, header::authorization&) {}
    static void note_nothing(client&) {}

    static bool take_first(client& c, view realm)
    {
        if (!c.m_credentials.realm_restriction.empty() &&
            !view::equals_nocase(c.m_credentials.realm_restriction, realm))
            return false;
        c.m_realm.assign(realm);
        c.m_state = &challenged;
        return true;
    }

    static void write_answer(client& c, header::authorization& answer)
    {
        string pair;
        pair.reserve(c.m_credentials.user_name.size() + 1 + c.m_credentials.password.size());
        pair.append(c.m_credentials.user_name).append(":").append(c.m_credentials.password);
        string encoded;
        base64::append_encoded(encoded, {reinterpret_cast<const unsigned char*>(pair.data()), pair.size()},
                               base64::standard_alphabet);
        answer.set(encoded);
    }

    static bool take_again(client& c, view realm)
    {
        if (c.m_accepted <= 0)
            return false;
        c.m_realm.clear();
        c.m_accepted = 0;
        c.m_state = &initial;
        return take_first(c, realm);
    }

    static void count_accepted(client& c) { ++c.m_accepted; }
};

const client::state client::state::initial = {write_nothing, take_first, note_nothing};
const client::state client::state::challenged = {write_answer, take_again, count_accepted};

client::client(const auth::credentials& credentials) : m_credentials(credentials), m_state(&state::initial) {}

bool client::handle_challenge(const header::authenticate& challenge)
{
    string realm;
    challenge.get(realm);
    return m_state->take_challenge(*this, unquote(realm));
}

void client::write_authorization(header::authorization& answer)
{
    m_state->write_authorization(*this, answer);
}

client& client::invoke_hook()
{
    m_state->note_accepted(*this);
    return *this;
}
} // namespace qor::network::http::auth::basic

namespace qor::network::http::auth::digest
{
namespace header
{
void authorization::assign(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque,
                           view response)
{
    set(quoted(username), quoted(realm), quoted(domain), algorithm, quoted(uri), quoted(nonce), quoted(opaque),
        quoted(response));
}

void authorization::assign_qop(view username, view realm, view domain, view algorithm, view uri, view nonce,
                               view opaque, view qop, view cnonce, view nc, view response)
{
    set_qop(quoted(username), quoted(realm), quoted(domain), algorithm, quoted(uri), quoted(nonce), quoted(opaque), qop,
            quoted(cnonce), nc, quoted(response));
}

void authenticate_string::get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque,
                              string& stale, string& qop) const
{
    parameter_slot slots[] = {{"realm", &realm}, {"domain", &domain}, {"algorithm", &algorithm},
                              {"nonce", &nonce}, {"opaque", &opaque}, {"stale", &stale},
                              {"qop", &qop}};
    parse_params(slots, 7, "Digest", value);
}

void authenticate_string::set(view realm, view domain, view algorithm, view nonce, view opaque, view stale, view qop)
{
    value.assign("Digest realm=").append(realm).append(",nonce=").append(nonce);
    append_optional(value, ",domain=", domain);
    append_optional(value, ",algorithm=", algorithm);
    append_optional(value, ",opaque=", opaque);
    append_optional(value, ",stale=", stale);
    append_optional(value, ",qop=", qop);
}

void authenticate_parts::get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque,
                             string& stale, string& qop) const
{
    string* outputs[] = {&realm, &domain, &algorithm, &nonce, &opaque, &stale, &qop};
    for (int32_t i = 0; i < 7; ++i)
        outputs[i]->assign(values[i]);
}

void authenticate_parts::set(view realm, view domain, view algorithm, view nonce, view opaque, view stale, view qop)
{
    const view inputs[] = {realm, domain, algorithm, nonce, opaque, stale, qop};
    for (int32_t i = 0; i < 7; ++i)
        values[i].assign(inputs[i]);
}

void authorization_string::get(string& username, string& realm, string& domain, string& algorithm, string& uri,
                               string& nonce, string& opaque, string& qop, string& cnonce, string& nc,
                               string& response) const
{
    parameter_slot slots[] = {
        {"username", &username}, {"realm", &realm}, {"domain", &domain},    {"algorithm", &algorithm},
        {"uri", &uri},           {"nonce", &nonce}, {"opaque", &opaque},    {"qop", &qop},
        {"cnonce", &cnonce},     {"nc", &nc},       {"response", &response}};
    parse_params(slots, 11, "Digest", value);
}

void authorization_string::set(view username, view realm, view domain, view algorithm, view uri, view nonce,
                               view opaque, view response)
{
    value.assign("Digest username=").append(username).append(",realm=").append(realm);
    value.append(",nonce=").append(nonce).append(",uri=").append(uri).append(",response=").append(response);
    append_optional(value, ",domain=", domain);
    append_optional(value, ",algorithm=", algorithm);
    append_optional(value, ",opaque=", opaque);
}

void authorization_string::set_qop(view username, view realm, view domain, view algorithm, view uri, view nonce,
                                   view opaque, view qop, view cnonce, view nc, view response)
{
    value.assign("Digest username=").append(username).append(",realm=").append(realm);
    value.append(",nonce=").append(nonce).append(",uri=").append(uri).append(",qop=").append(qop);
    value.append(",cnonce=").append(cnonce).append(",nc=").append(nc).append(",response=").append(response);
    append_optional(value, ",domain=", domain);
    append_optional(value, ",algorithm=", algorithm);
    append_optional(value, ",opaque=", opaque);
}

void authorization_parts::get(string& username, string& realm, string& domain, string& algorithm, string& uri,
                              string& nonce, string& opaque, string& qop, string& cnonce, string& nc,
                              string& response) const
{
    string* outputs[] = {&username, &realm, &domain, &algorithm, &uri, &nonce, &opaque, &qop, &cnonce, &nc, &response};
    for (int32_t i = 0; i < 11; ++i)
        outputs[i]->assign(values[i]);
}

void authorization_parts::set(view username, view realm, view domain, view algorithm, view uri, view nonce, view opaque,
                              view response)
{
    set_qop(username, realm, domain, algorithm, uri, nonce, opaque, {}, {}, {}, response);
}

void authorization_parts::set_qop(view username, view realm, view domain, view algorithm, view uri, view nonce,
                                  view opaque, view qop, view cnonce, view nc, view response)
{
    const view inputs[] = {username, realm, domain, algorithm, uri, nonce, opaque, qop, cnonce, nc, response};
    for (int32_t i = 0; i < 11; ++i)
        values[i].assign(inputs[i]);
}
} // namespace header

namespace
{
hash::computer& feed(hash::computer& computer, view text) noexcept
{
    return computer.update({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// The digest as lower-case hexadecimal digits, replacing the text.
string& finish_hex(hash::computer& computer, string& out)
{
    out.clear();
    return append_hex(out, computer.finish(), true);
}

// The qop token to answer with, as the server wrote it: the first "auth" or "auth-int" of the list.
bool choose_qop(view list, view& chosen) noexcept
{
    for (view rest = list;;) {
        rest = skip_separators(rest, true);
        if (rest.empty())
            return false;
        int32_t end = 0;
        while (end < rest.size() && !is_blank(rest[end]) && rest[end] != ',')
            ++end;
        const view token = rest.slice(0, end);
        if (view::equals_nocase(token, "auth") || view::equals_nocase(token, "auth-int")) {
            chosen = token;
            return true;
        }
        rest = rest.slice(end);
    }
}
} // namespace

struct client::state
{
    void (*write_authorization)(client&, header::authorization&, view method, view uri,
                                array_const_ref<unsigned char> body);
    bool (*take_challenge)(client&, view realm, view domain, view algorithm, view nonce, view opaque, view stale,
                           view qop);
    void (*note_accepted)(client&);

    static const state initial;
    static const state challenged;

    static void write_nothing(client&, header::authorization&, view, view, array_const_ref<unsigned char>) {}
    static void note_nothing(client&) {}

    static bool take_first(client& c, view realm, view domain, view algorithm, view nonce, view opaque, view, view qop)
    {
        if (!c.m_credentials.realm_restriction.empty() &&
            !view::equals_nocase(c.m_credentials.realm_restriction, realm))
            return false;
        if (!algorithm.empty() && !view::equals_nocase(algorithm, "MD5"))
            return false;
        view chosen;
        if (!qop.empty() && !choose_qop(qop, chosen))
            return false;
        c.m_nonce.assign(nonce);
        c.m_qop.assign(chosen);
        c.m_opaque.assign(opaque);
        c.m_domain.assign(domain);
        c.m_realm.assign(realm);
        c.m_state = &challenged;
        return true;
    }

    static bool take_again(client& c, view realm, view domain, view algorithm, view nonce, view opaque, view stale,
                           view qop)
    {
        // The same protection space without a response accepted since: the credentials were just refused.
        if (!view::equals_nocase(stale, "true") && view(domain) == view(c.m_domain) && c.m_accepted <= 0)
            return false;
        c.reset();
        return take_first(c, realm, domain, algorithm, nonce, opaque, stale, qop);
    }

    static void write_answer(client& c, header::authorization& answer, view method, view uri,
                             array_const_ref<unsigned char> body)
    {
        response_inputs inputs{.user_name = c.m_credentials.user_name,
                               .realm = c.m_realm,
                               .password = c.m_credentials.password,
                               .method = method,
                               .uri = uri,
                               .nonce = c.m_nonce,
                               .body = body};
        string response;
        if (c.m_qop.empty()) {
            compute_response(response, hash::computer::md5, inputs);
            answer.assign(c.m_credentials.user_name, c.m_realm, c.m_domain, "MD5", uri, c.m_nonce, c.m_opaque,
                          response);
            return;
        }
        string cnonce;
        c.make_cnonce(cnonce);
        // RFC 7616 writes the count as 8LHEX.
        const unsigned char count[4] = {static_cast<unsigned char>(c.m_nc >> 24),
                                        static_cast<unsigned char>(c.m_nc >> 16),
                                        static_cast<unsigned char>(c.m_nc >> 8), static_cast<unsigned char>(c.m_nc)};
        string nc;
        append_hex(nc, count, true);
        ++c.m_nc;
        inputs.qop = c.m_qop;
        inputs.nc = nc;
        inputs.cnonce = cnonce;
        compute_response(response, hash::computer::md5, inputs);
        answer.assign_qop(c.m_credentials.user_name, c.m_realm, c.m_domain, "MD5", uri, c.m_nonce, c.m_opaque, c.m_qop,
                          cnonce, nc, response);
    }

    static void count_accepted(client& c) { ++c.m_accepted; }
};

string& compute_response(string& out, hash::computer::algorithm algorithm, const response_inputs& in)
{
    hash::computer computer(algorithm);
    string ha1;
    feed(feed(feed(feed(computer, in.user_name), ":"), in.realm), ":");
    finish_hex(feed(computer, in.password), ha1);

    string ha2;
    feed(feed(feed(computer, in.method), ":"), in.uri);
    if (in.qop == view("auth-int")) {
        hash::computer body_computer(algorithm);
        string body_hex;
        finish_hex(body_computer.update(in.body), body_hex);
        feed(feed(computer, ":"), body_hex);
    }
    finish_hex(computer, ha2);

    feed(feed(feed(feed(computer, ha1), ":"), in.nonce), ":");
    if (!in.qop.empty())
        feed(feed(feed(feed(feed(feed(computer, in.nc), ":"), in.cnonce), ":"), in.qop), ":");
    return finish_hex(feed(computer, ha2), out);
}

const client::state client::state::initial = {write_nothing, take_first, note_nothing};
const client::state client::state::challenged = {write_answer, take_again, count_accepted};

client::client(const auth::credentials& credentials) : m_credentials(credentials), m_state(&state::initial) {}

bool client::handle_challenge(const header::authenticate& challenge)
{
    string values[7];
    challenge.get(values[0], values[1], values[2], values[3], values[4], values[5], values[6]);
    for (string& value : values)
        unquote(value);
    return m_state->take_challenge(*this, values[0], values[1], values[2], values[3], values[4], values[5], values[6]);
}

void client::write_authorization(header::authorization& answer, view method, view uri,
                                 array_const_ref<unsigned char> body)
{
    m_state->write_authorization(*this, answer, method, uri, body);
}

client& client::invoke_hook()
{
    m_state->note_accepted(*this);
    return *this;
}

void client::reset()
{
    m_state = &state::initial;
    m_nonce.clear();
    m_qop.clear();
    m_opaque.clear();
    m_domain.clear();
    m_realm.clear();
    m_nc = 1;
    m_accepted = 0;
}

void client::make_cnonce(string& out)
{
    unsigned char seed[8];
    array_ref<unsigned char> bytes(seed);
    bytes.set_int_le(0, static_cast<uint32_t>(time::parts::now_utc().to_unix_seconds()), 4);
    bytes.set_int_le(4, m_generator.next(), 4);
    hash::computer computer(hash::computer::md5);
    finish_hex(computer.update(bytes), out);
}
} // namespace qor::network::http::auth::digest

namespace qor::network::http
{
namespace
{
using view = array_const_ref<char>;

// One scheme's authenticator behind the client's interface.
template <typename Authenticator, typename Challenge, typename Answer>
class scheme_method : public client::authentication::method
{
public:
    scheme_method(view scheme, view user_name, view password)
        : m_scheme(scheme), m_authenticator(auth::credentials({}, user_name, password))
    {
    }

    void authorize(headers& request_headers, view request_method, view request_target,
                   array_const_ref<unsigned char> body) override
    {
        Answer answer;
        if constexpr (std::is_same_v<Authenticator, auth::digest::client>)
            m_authenticator.write_authorization(answer, request_method, request_target, body);
        else
            m_authenticator.write_authorization(answer);
        if (!answer.value.empty())
            request_headers.set("Authorization", answer.value);
    }

    bool handle_challenge(const response& challenge) override
    {
        for (const header& field : challenge.headers) {
            if (view::equals_nocase(field.name, "WWW-Authenticate") &&
                view::equals_nocase(auth::scheme_of(field.value), m_scheme)) {
                const Challenge text(field.value);
                return m_authenticator.handle_challenge(text);
            }
        }
        return false;
    }

    void response_hook() override { m_authenticator.invoke_hook(); }

private:
    view m_scheme;
    Authenticator m_authenticator;
};
} // namespace

auto_ptr<client::authentication::method>
client::authentication::instantiate_method_basic(array_const_ref<char> user_name, array_const_ref<char> password)
{
    return auto_ptr<method>(new scheme_method<auth::basic::client, auth::basic::header::authenticate_string,
                                              auth::basic::header::authorization_string>("Basic", user_name, password));
}

auto_ptr<client::authentication::method>
client::authentication::instantiate_method_digest(array_const_ref<char> user_name, array_const_ref<char> password)
{
    return auto_ptr<method>(
        new scheme_method<auth::digest::client, auth::digest::header::authenticate_string,
                          auth::digest::header::authorization_string>("Digest", user_name, password));
}
} // namespace qor::network::http
