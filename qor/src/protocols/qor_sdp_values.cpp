// The text forms of the structured attribute values, both ways.
#include "core/qor_base64.h"
#include "core/qor_hex.h"
#include "core/qor_str_utils.h"
#include "protocols/qor_sdp.h"
#include "protocols/qor_sdp_text.h"

#include <cstring>
#include <utility>

namespace qor::sdp
{
namespace
{
using hidden::begins_with;
using hidden::index_of;
using text = array_const_ref<char>;

// ASCII arithmetic, so the result does not depend on the locale: 'f' becomes 'F', while digits,
// colons and bytes outside a to z pass through.
char upper(char c) noexcept
{
    return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
}

// Upper-cased digit pairs, a colon between pairs, and one before the first too when `leading` is set.
void append_pairs(string& out, text digits, bool leading)
{
    // Counts the characters written, not those read, so a CR or LF inside the digits does not
    // shift the pairing. "a1b2" gives "A1:B2", and ":A1:B2" with `leading`.
    int32_t written = 0;
    for (char c : digits) {
        if (c == '\r' || c == '\n')
            continue;
        if (written % 2 == 0 && (written > 0 || leading))
            out.push_back(':');
        out.push_back(upper(c));
        ++written;
    }
}

// The pairs of "AB:CD:EF" without their separators: two characters, then each pair after one skipped.
void assign_pairs(string& out, text separated)
{
    out.clear();
    // A third of the length, rounded down, is the number of separators: the 59 characters of 20
    // pairs hold 19 colons, which leaves 40 digits.
    out.reserve(separated.size() - separated.size() / 3);
    out.append(separated.slice(0, 2));
    // Steps over the separator without looking at it, so callers check the length first. The bound
    // i + 1 keeps a full pair in range: with 5 characters the one turn is i = 3, which takes
    // characters 3 and 4.
    for (int32_t i = 3; i + 1 < separated.size(); i += 3)
        out.append(separated.slice(i, 2));
}

// A quoted file-transfer value with its closing quote, or a plain one up to the next blank. Returns the value
// and leaves `rest` after it.
text take_item_value(text& rest)
{
    if (!rest.empty() && rest[0] == '"') {
        // The search starts at 1 to pass the opening quote. Blanks and colons before the closing
        // quote belong to the value, so `name:"a b: c" size:5` stays two items.
        const int32_t close = index_of(rest, '"', 1);
        // Without a closing quote the value runs to the end of the text, and the search for a
        // blank below then finds nothing and leaves `rest` empty.
        const int32_t end = close == npos ? rest.size() : close + 1;
        const text value = rest.slice(0, end);
        // Whatever stands between the closing quote and the next blank is skipped, so the next
        // item starts at a blank.
        const int32_t blank = index_of(rest, ' ', end);
        rest = rest.slice(blank == npos ? rest.size() : blank);
        return value;
    }
    const int32_t blank = index_of(rest, ' ');
    const text value = rest.slice(0, blank).trim_right();
    rest = rest.slice(blank == npos ? rest.size() : blank);
    return value;
}

// The first byte that a quoted value keeps (not NUL, CR or LF), or npos.
int32_t index_of_kept(text value) noexcept
{
    // Must name the same bytes that append_quoted drops: file_selector::append_to relies on it to
    // tell whether a name would leave anything between its quotes.
    for (int32_t i = 0; i < value.size(); ++i)
        if (value[i] != '\0' && value[i] != '\r' && value[i] != '\n')
            return i;
    return npos;
}

// The quoted value; with `blank_too` a blank is escaped as well.
string& append_quoted(string& out, text value, bool blank_too)
{
    static const char digits[] = "0123456789ABCDEF";
    out.push_back('"');
    for (char c : value) {
        // Unsigned, because a plain char may be negative for bytes from 128 up, and the shift
        // below would then index outside `digits`.
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || b == '\r' || b == '\n')
            continue;
        // The quote is escaped because it would end the value early, and the percent sign because
        // a literal "%41" would be read back as "A". Bytes outside printable ASCII go the same
        // way: 0xE9 is written as %E9.
        if (b == '"' || b == '%' || b < 32 || b > 126 || (blank_too && b == ' ')) {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

bool equals(text a, text b) noexcept
{
    // Both sides convert to the same view type here, so string members, split pieces and literals
    // can be compared alike. The case of letters counts.
    return a == b;
}

bool contains_exactly(const text_list& list, text wanted) noexcept
{
    // A linear search over whole items: a flag with anything added to it, such as a suffix, does
    // not match.
    for (const string& item : list)
        if (equals(item, wanted))
            return true;
    return false;
}
} // namespace

namespace hidden
{
string& append_field(string& out, array_const_ref<char> field)
{
    // `begin` marks the start of the run not yet copied. Each CR or LF ends a run and is stepped
    // over, so "a\r\nb" is appended as "a", an empty run and "b".
    const char* begin = field.data();
    const char* end = begin + field.size();
    for (const char* p = begin; p < end; ++p) {
        if (*p == '\r' || *p == '\n') {
            out.append(text(begin, int32_t(p - begin)));
            begin = p + 1;
        }
    }
    // The last run, which is the whole field when it holds no line break.
    return out.append(text(begin, int32_t(end - begin)));
}
} // namespace hidden

array_const_ref<char> hash_name(hash::computer::algorithm kind) noexcept
{
    // These names are both written by fingerprint::set and compared by fingerprint::hash_kind, so
    // a new algorithm needs an entry here and one in the list there. Other kinds give an empty
    // name.
    switch (kind) {
    case hash::computer::md5:
        return "md5";
    case hash::computer::sha1:
        return "sha-1";
    case hash::computer::sha224:
        return "sha-224";
    case hash::computer::sha256:
        return "sha-256";
    case hash::computer::sha384:
        return "sha-384";
    case hash::computer::sha512:
        return "sha-512";
    default:
        return text();
    }
}

string& append_quoted_encoded(string& out, array_const_ref<char> value)
{
    // Blanks stay as they are, since the readers of a quoted value go on to its closing quote.
    return append_quoted(out, value, false);
}

string& append_unquoted_decoded(string& out, array_const_ref<char> value)
{
    // Each quote is removed on its own, so a value whose closing quote is missing still reads. The
    // second test looks at the size again because a lone quote is already empty by then.
    if (!value.empty() && value[0] == '"')
        value = value.slice(1);
    if (!value.empty() && value[value.size() - 1] == '"')
        value = value.slice(0, value.size() - 1);
    // Decoding can only shorten the value, so this one reservation is enough.
    out.reserve(out.size() + value.size());
    for (int32_t i = 0; i < value.size(); ++i) {
        // Both digits must be present and valid, otherwise the percent sign is kept as an ordinary
        // character: "%4" and "%zz" come out unchanged, "%41" gives "A".
        if (value[i] == '%' && i + 2 < value.size() && hex_digit_value(value[i + 1]) >= 0 &&
            hex_digit_value(value[i + 2]) >= 0) {
            out.push_back(char(hex_digit_value(value[i + 1]) * 16 + hex_digit_value(value[i + 2])));
            // Passes the two digits, and the loop's own step passes the percent sign. The decoded
            // byte is not looked at again, so "%2541" gives "%41" and not "A".
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// --- Fingerprint ---------------------------------------------------------------------------------

string& fingerprint::append_to(string& out) const
{
    // `value` holds bare hex digits; the colons and the upper case exist in the text form alone,
    // where append_pairs adds them.
    hidden::append_field(out, hash_function);
    out.push_back(' ');
    append_pairs(out, value, false);
    return out;
}

bool fingerprint::parse(array_const_ref<char> text)
{
    const int32_t blank = index_of(text, ' ');
    const auto name = text.slice(0, blank).trim();
    const auto rest = blank == npos ? array_const_ref<char>() : text.slice(blank + 1).trim();
    // n pairs with their separators take 3n - 1 characters, so the length plus one must divide by
    // three: 59 characters give 60 and pass as 20 pairs, 58 do not. The test is of length alone,
    // and it comes before any member is changed.
    if (name.empty() || rest.size() < 2 || (rest.size() + 1) % 3 != 0)
        return false;
    hash_function.assign(name);
    assign_pairs(value, rest);
    return true;
}

hash::computer::algorithm fingerprint::hash_kind() const noexcept
{
    static constexpr hash::computer::algorithm kinds[] = {hash::computer::sha1,   hash::computer::sha224,
                                                          hash::computer::sha256, hash::computer::sha384,
                                                          hash::computer::sha512, hash::computer::md5};
    // Names compare without regard to case, so "SHA-256" is recognised too. No listed kind has an
    // empty name, so an empty `hash_function` ends as unspecified.
    for (auto kind : kinds)
        if (array_const_ref<char>::equals_nocase(hash_function, hash_name(kind)))
            return kind;
    return hash::computer::unspecified;
}

void fingerprint::set(hash::computer::algorithm kind, array_const_ref<unsigned char> digest)
{
    // A kind that hash_name does not know leaves `hash_function` empty, and `parse` would refuse
    // the text written from such a fingerprint.
    hash_function.assign(hash_name(kind));
    value.clear();
    append_hex(value, digest, false);
}

// --- Candidate -----------------------------------------------------------------------------------

bool candidate::parse(array_const_ref<char> text)
{
    if (text.size() < 10 || !begins_with(text, "candidate:"))
        return false;
    // Ten is the length of "candidate:". The pieces are views into the caller's text, and they
    // become the candidate's own strings when assigned below.
    hidden::split_pieces split(text.slice(10), " ", true);
    // Six fields come before the word "typ" at index 6 and the type follows at index 7, hence at
    // least eight pieces.
    if (split.size() < 8 || !equals(split[6], "typ"))
        return false;
    // Checked: from here on the candidate is replaced field by field.
    foundation.assign(split[0]);
    component.assign(split[1]);
    transport.assign(split[2]);
    priority.assign(split[3]);
    address.assign(split[4]);
    port.assign(split[5]);
    type.assign(split[7]);
    // The optional parts are cleared because the loop below sets just those that the text names;
    // values of an earlier parse would otherwise remain.
    related_address.clear();
    related_port.clear();
    extensions.clear();
    // The rest is read as name and value pairs, and a last name without a value is dropped: with
    // 11 pieces, 8 and 9 form a pair and 10 is left out. A repeated "raddr" or "rport" keeps its
    // last value.
    for (int32_t i = 8; i + 1 < split.size(); i += 2) {
        if (equals(split[i], "raddr"))
            related_address.assign(split[i + 1]);
        else if (equals(split[i], "rport"))
            related_port.assign(split[i + 1]);
        else
            extensions[split[i]] = split[i + 1];
    }
    return true;
}

// --- Crypto --------------------------------------------------------------------------------------

bool parse_key_params(array<key_param>& out, array_const_ref<char> text)
{
    // Keys are added to what `out` already holds, and those read before a bad one stay there when
    // this returns false. Callers that need all or nothing pass a local list, as both callers here
    // do.
    hidden::split_pieces split(text, ";", true);
    for (const auto& piece : split) {
        if (piece.size() < 7 || !begins_with(piece, "inline:"))
            return false;
        const auto rest = piece.slice(7);
        const int32_t bar = index_of(rest, '|');
        key_param key;
        // The key ends at the first bar. A key that decodes to nothing makes the whole list fail.
        base64::append_decoded(key.key_salt, rest.slice(0, bar), base64::standard_alphabet);
        if (key.key_salt.empty())
            return false;
        array_const_ref<char> mki;
        if (bar != npos) {
            const auto after = rest.slice(bar + 1);
            // Two bars fix the places: in "K|2^20|1:4" the lifetime is "2^20" and the MKI "1:4".
            // With one bar the colon decides, so "K|1:4" has just an MKI and "K|2^20" just a
            // lifetime.
            const int32_t second = index_of(after, '|');
            if (second != npos) {
                key.lifetime.assign(after.slice(0, second));
                mki = after.slice(second + 1);
            } else if (index_of(after, ':') != npos) {
                mki = after;
            } else {
                key.lifetime.assign(after);
            }
        }
        if (!mki.empty()) {
            const int32_t colon = index_of(mki, ':');
            // Both sides of the first colon must hold something: "1", ":4" and "1:" are refused.
            // An empty MKI field is not an error and is skipped by the test above.
            if (colon == npos || colon == 0 || mki[mki.size() - 1] == ':')
                return false;
            key.mki_value.assign(mki.slice(0, colon));
            key.mki_length.assign(mki.slice(colon + 1));
        }
        out.push_back(std::move(key));
    }
    return true;
}

string& append_key_params(string& out, array_const_ref<key_param> keys)
{
    for (int32_t i = 0; i < keys.size(); ++i) {
        const key_param& key = keys[i];
        if (i > 0)
            out.push_back(';');
        out.append("inline:");
        base64::append_encoded(out,
                               array_const_ref<unsigned char>(
                                   reinterpret_cast<const unsigned char*>(key.key_salt.data()), key.key_salt.size()),
                               base64::standard_alphabet);
        // Each field goes where the reader looks for it: an empty lifetime is kept before an MKI with a bar in
        // it, which would be read as a lifetime, and a lifetime with a colon closes its field, lest it be read
        // as an MKI.
        const bool mki = !key.mki_value.empty() && !key.mki_length.empty();
        // Example: with no lifetime, value "a|b" and length "4", the text is "inline:K||a|b:4".
        // The reader then finds an empty lifetime before the second bar and takes "a|b:4" as the
        // MKI.
        const bool barred = mki && (index_of(key.mki_value, '|') != npos || index_of(key.mki_length, '|') != npos);
        if (!key.lifetime.empty() || barred)
            hidden::append_field(out.append("|"), key.lifetime);
        if (mki) {
            hidden::append_field(out.append("|"), key.mki_value);
            hidden::append_field(out.append(":"), key.mki_length);
        } else if (index_of(key.lifetime, ':') != npos) {
            // A lifetime "a:b" is written as "|a:b|", so the reader finds two bars and an empty
            // MKI.
            out.push_back('|');
        }
    }
    return out;
}

bool crypto_session_params::parse(array_const_ref<array_const_ref<char>> tokens)
{
    // The tokens are those of the whole attribute: tag, suite and key parameters stand at 0 to 2,
    // so session parameters start at index 3. Exactly three tokens are valid and reset every
    // parameter to its default.
    if (tokens.size() < 3)
        return false;
    // Collected aside and moved in at the end, so a bad FEC_KEY leaves the present parameters as
    // they were. Repeats differ: a second KDR, FEC_ORDER or WSH replaces the first, while a second
    // FEC_KEY adds its keys.
    crypto_session_params read;
    for (int32_t i = 3; i < tokens.size(); ++i) {
        const auto token = tokens[i];
        if (begins_with(token, "KDR="))
            read.kdr.assign(token.slice(4));
        else if (begins_with(token, "FEC_ORDER="))
            read.fec_order.assign(token.slice(10));
        else if (begins_with(token, "FEC_KEY=")) {
            if (!parse_key_params(read.fec_key, token.slice(8)))
                return false;
        } else if (begins_with(token, "WSH="))
            read.wsh.assign(token.slice(4));
        else
            read.other.emplace_back(token);
    }
    *this = std::move(read);
    return true;
}

bool crypto_session_params::unauthenticated_srtp() const noexcept
{
    // Flags have no member of their own. `parse` keeps unrecognised tokens in `other`, this looks
    // there, and append_session_params writes them back in the same order.
    return contains_exactly(other, "UNAUTHENTICATED_SRTP");
}

bool crypto_session_params::unencrypted_srtcp() const noexcept
{
    return contains_exactly(other, "UNENCRYPTED_SRTCP");
}

bool crypto_session_params::unencrypted_srtp() const noexcept
{
    return contains_exactly(other, "UNENCRYPTED_SRTP");
}

bool crypto::parse(array_const_ref<char> text)
{
    array_const_ref<char> rest;
    if (begins_with(text, "crypto:"))
        rest = text.slice(7);
    else if (begins_with(text, "a=crypto:"))
        rest = text.slice(9);
    else
        return false;
    hidden::split_pieces split(rest, " \t", true);
    // Runs of blanks or tabs leave empty pieces, which would shift the fixed positions used below.
    split.drop_empty();
    if (split.size() < 3)
        return false;
    array<key_param> keys;
    if (!parse_key_params(keys, split[2]))
        return false;
    // Keys and session parameters are both read into locals first, so a failure in either leaves
    // the whole crypto value unchanged.
    crypto_session_params params;
    if (!params.parse(split))
        return false;
    tag.assign(split[0]);
    suite.assign(split[1]);
    key_params = std::move(keys);
    session_params = std::move(params);
    return true;
}

string& crypto::append_key_params(string& out) const
{
    return sdp::append_key_params(out, key_params);
}

string& crypto::append_session_params(string& out) const
{
    // Each parameter brings its own leading blank, so the text can directly follow the key
    // parameters, and nothing is written when all are empty. The order is fixed here, but the
    // reader accepts any.
    const crypto_session_params& p = session_params;
    if (!p.kdr.empty())
        hidden::append_field(out.append(" KDR="), p.kdr);
    if (!p.wsh.empty())
        hidden::append_field(out.append(" WSH="), p.wsh);
    if (!p.fec_order.empty())
        hidden::append_field(out.append(" FEC_ORDER="), p.fec_order);
    if (!p.fec_key.empty())
        sdp::append_key_params(out.append(" FEC_KEY="), p.fec_key);
    for (const string& flag : p.other)
        hidden::append_field(out.append(" "), flag);
    return out;
}

// --- File transfer -------------------------------------------------------------------------------

string& file_selector::append_to(string& out) const
{
    // Blanks go between the items written by this call; text that `out` held before does not cause
    // one. The name comes first and so needs no separator.
    const int32_t start = out.size();
    auto separate = [&out, start] {
        if (out.size() > start)
            out.push_back(' ');
    };
    // A name of dropped bytes alone would be written as "" and read back as no name.
    if (index_of_kept(name) != npos)
        append_quoted_encoded(out.append("name:"), name);
    if (!size.empty()) {
        separate();
        hidden::append_field(out.append("size:"), size);
    }
    if (!type.empty() || !subtype.empty()) {
        separate();
        hidden::append_field(out.append("type:"), type);
        hidden::append_field(out.append("/"), subtype);
        // The type item ends at the first blank, so blanks inside the values are escaped too.
        for (const auto& parameter : parameters) {
            hidden::append_field(out.append(";"), parameter.key);
            append_quoted(out.append("="), parameter.value, true);
        }
    }
    // Forty hex digits are the 20 bytes of a SHA-1 digest; a hash of another length is left out.
    // The leading colon joins the algorithm's name to the first pair, which gives a value of 5 +
    // 20 * 3 = 65 characters, the length `parse` asks for.
    if (hash.size() == 40) {
        separate();
        out.append("hash:sha-1");
        append_pairs(out, hash, true);
    }
    return out;
}

string file_selector::to_string() const
{
    string out;
    append_to(out);
    return out;
}

bool file_selector::parse(array_const_ref<char> text)
{
    // Everything is read into a fresh selector, so on failure the old one stays whole and on
    // success no item of it survives.
    file_selector read;
    auto rest = text.trim_left();
    while (!rest.empty()) {
        // Each turn takes one item: its name up to the colon, then its value through
        // take_item_value, which moves `rest` past it. Items may come in any order, and those with
        // unknown names are passed over.
        const int32_t colon = index_of(rest, ':');
        const auto item = rest.slice(0, colon).trim_right();
        array_const_ref<char> value;
        if (colon == npos) {
            rest = array_const_ref<char>();
        } else {
            rest = rest.slice(colon + 1).trim_left();
            value = take_item_value(rest);
        }
        rest = rest.trim_left();
        if (array_const_ref<char>::equals_nocase(item, "name")) {
            // Of several names the last one counts, like every other item.
            read.name.clear();
            append_unquoted_decoded(read.name, value);
        } else if (array_const_ref<char>::equals_nocase(item, "size")) {
            read.size.assign(value);
        } else if (array_const_ref<char>::equals_nocase(item, "type")) {
            read.parse_type(value);
        } else if (array_const_ref<char>::equals_nocase(item, "hash")) {
            // "sha-1:" is 6 characters and 20 pairs with 19 colons are 59, together 65. A hash of
            // another algorithm or length is ignored and does not make the parse fail.
            if (value.size() == 65 && begins_with(value, "sha-1:"))
                assign_pairs(read.hash, value.slice(6));
        }
    }
    // Parameters need no test of their own, as parse_type sets them together with a type and
    // subtype that are not empty.
    if (read.name.empty() && read.size.empty() && read.type.empty() && read.subtype.empty() && read.hash.empty())
        return false;
    *this = std::move(read);
    return true;
}

void file_selector::parse_type(array_const_ref<char> text)
{
    // Without a slash, or with either side of it empty, the function returns before touching a
    // member, so a malformed type item leaves any type read earlier in place.
    const int32_t slash = index_of(text, '/');
    if (slash == npos)
        return;
    const auto after = text.slice(slash + 1);
    const int32_t semicolon = index_of(after, ';');
    const auto read_type = text.slice(0, slash).trim();
    const auto read_subtype = after.slice(0, semicolon).trim();
    if (read_type.empty() || read_subtype.empty())
        return;
    auto rest = semicolon == npos ? array_const_ref<char>() : after.slice(semicolon + 1).trim_left();
    mime::parameter_list read;
    while (!rest.empty()) {
        const int32_t equals_sign = index_of(rest, '=');
        const auto parameter_name = rest.slice(0, equals_sign).trim_right();
        array_const_ref<char> value;
        if (equals_sign == npos) {
            rest = array_const_ref<char>();
        } else {
            rest = rest.slice(equals_sign + 1).trim_left();
            int32_t end;
            if (!rest.empty() && rest[0] == '"') {
                // Inside quotes a semicolon is part of the value, so `name="a;b"` is one
                // parameter. The quotes stay in the slice and append_unquoted_decoded removes
                // them.
                const int32_t close = index_of(rest, '"', 1);
                end = close == npos ? rest.size() : close + 1;
                value = rest.slice(0, end);
            } else {
                end = index_of(rest, ';');
                value = rest.slice(0, end).trim_right();
            }
            const int32_t next = index_of(rest, ';', end);
            rest = next == npos ? array_const_ref<char>() : rest.slice(next + 1).trim_left();
        }
        string decoded;
        append_unquoted_decoded(decoded, value);
        read[parameter_name] = decoded;
    }
    // The three members change together, so parameters of an earlier type do not mix with the new
    // ones.
    type.assign(read_type);
    subtype.assign(read_subtype);
    parameters = std::move(read);
}

string file_range::to_string() const
{
    string out;
    // The dash is written even when a side is empty: "1" and "*" give "1-*", and two empty sides
    // give "-".
    hidden::append_field(out, start);
    out.push_back('-');
    return hidden::append_field(out, stop);
}

string file_date::to_string() const
{
    string out;
    // The entries refer to the members without copying them, and their order is the order of the
    // output. Each name already carries the opening quote, and the loop adds the closing one.
    const struct
    {
        array_const_ref<char> name;
        const string& value;
    } items[] = {{"creation:\"", creation}, {"modification:\"", modification}, {"read:\"", read}};
    for (const auto& item : items) {
        if (item.value.empty())
            continue;
        if (!out.empty())
            out.push_back(' ');
        // Quoted but not encoded: the reader takes the text between the quotes as it stands.
        hidden::append_field(out.append(item.name), item.value).push_back('"');
    }
    return out;
}

bool file_date::parse(array_const_ref<char> text)
{
    file_date date;
    auto rest = text.trim_left();
    while (!rest.empty()) {
        // Stricter than file_selector::parse: an item without a colon or without an opening quote
        // fails the whole text. Colons inside a time do no harm, as the search restarts after the
        // closing quote.
        const int32_t colon = index_of(rest, ':');
        if (colon == npos)
            return false;
        const auto name = rest.slice(0, colon).trim_right();
        rest = rest.slice(colon + 1).trim_left();
        if (rest.empty() || rest[0] != '"')
            return false;
        const int32_t close = index_of(rest, '"', 1);
        // The second argument is a length, so one is taken off for the opening quote: in `"abc"`
        // the closing quote is at 4 and the slice takes 3 characters from index 1. Without a
        // closing quote the value is all that follows the opening one.
        const auto value = rest.slice(1, (close == npos ? rest.size() : close) - 1).trim();
        const int32_t blank = close == npos ? npos : index_of(rest, ' ', close);
        rest = blank == npos ? array_const_ref<char>() : rest.slice(blank).trim_left();
        if (array_const_ref<char>::equals_nocase(name, "creation"))
            date.creation.assign(value);
        else if (array_const_ref<char>::equals_nocase(name, "modification"))
            date.modification.assign(value);
        else if (array_const_ref<char>::equals_nocase(name, "read"))
            date.read.assign(value);
    }
    // Unknown names are passed over above, so a well-formed text can still hold no date at all;
    // that counts as failure and keeps the old dates.
    if (date.creation.empty() && date.modification.empty() && date.read.empty())
        return false;
    *this = std::move(date);
    return true;
}
} // namespace qor::sdp
