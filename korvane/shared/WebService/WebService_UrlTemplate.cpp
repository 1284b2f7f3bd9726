/*
 * Expands provider templates by scanning for text between two "%" or two "*" and replacing it with
 * a function's result, an account property, a computed value or a named parameter. Scanning and
 * evaluation call each other: a function's arguments are expanded as a template of their own
 * before the function runs. One context passes through all these levels and carries the nesting
 * depth, the count of bytes written and the values that "store" leaves for "load", so the limits
 * hold for the whole expansion. Values are encoded as they are put into the surrounding text, and
 * secrets are masked where they are read.
 */
#include "WebService/WebService_UrlTemplate.h"

#include "core/qor_base64.h"
#include "core/qor_hex.h"
#include "core/qor_integer_text.h"
#include "core/qor_stable_string.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_random.h"
#include "text/qor_json.h"
#include "text/qor_secrets.h"
#include "text/qor_uri.h"
#include "text/qor_xml_writer.h"

namespace Softphone::WebService
{
namespace
{
using text = qor::array_const_ref<char>;
using UrlProcessor::Expansion;

// The services' nonce alphabet: no letter x.
constexpr text nonceAlphabet = "0123456789abcdefghijklmnopqrstuvwyz";
// Used when the argument of "nonce" does not parse as a number.
constexpr int32_t defaultNonceLength = 8;

// A view of the same memory, valid only as long as the text it was made from.
qor::array_const_ref<unsigned char> bytesOf(text value) noexcept
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(value.data()), value.size());
}

int32_t indexOf(text value, char c, int32_t from = 0) noexcept
{
    for (int32_t i = from; i < value.size(); ++i)
        if (value[i] == c)
            return i;
    return -1;
}

int32_t lastIndexOf(text value, char c) noexcept
{
    for (int32_t i = value.size() - 1; i >= 0; --i)
        if (value[i] == c)
            return i;
    return -1;
}

// What the expansion may still write.
int64_t room(const Expansion& context) noexcept
{
    // Clamped at zero, so callers can use the result as a length.
    return context.written < Expansion::maxOutput ? Expansion::maxOutput - context.written : 0;
}

// Appends as much of the piece as the expansion's budget allows.
void put(qor::string& out, text piece, Expansion& context)
{
    // With 10 bytes left, a piece of 25 gives its first 10. Nested expansions count too:
    // "%lower(abc)%" spends 3 bytes on the argument and 3 on the result.
    const int32_t taken = int32_t(std::min<int64_t>(piece.size(), room(context)));
    out.append(piece.slice(0, taken));
    context.written += taken;
}

// Maps ASCII letters only; other bytes, those of UTF-8 sequences included, pass unchanged.
void mapCase(qor::string& out, text value, bool upper)
{
    for (const char c : value) {
        if (upper && c >= 'a' && c <= 'z')
            out.push_back(char(c - 'a' + 'A'));
        else if (!upper && c >= 'A' && c <= 'Z')
            out.push_back(char(c - 'A' + 'a'));
        else
            out.push_back(c);
    }
}

void appendEncoded(qor::string& out, text value, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Url:
        qor::uri::append_encoded(out, value);
        return;
    case Encoding::Xml: {
        // References to the control bytes that XML forbids would make the whole body unreadable.
        qor::string scratch;
        out.append(qor::xml::escape(value, scratch));
        return;
    }
    case Encoding::Json:
        qor::json::hidden::append_escaped(out, value);
        return;
    case Encoding::None:
        break;
    }
    // Reached for None and for values outside the enumeration.
    out.append(value);
}

bool evaluateFunction(bool reveal, qor::string& out, text name, text rawArguments, Expansion& context)
{
    const bool hashes = name == "sha1" || name == "sha256";
    // Arguments are expanded without encoding, so the function works on plain values and its
    // result is encoded afterwards. The hash functions get real secrets even when nothing is to be
    // revealed, since a digest of "*****" would be useless; the others get the mask.
    const qor::string arguments = UrlProcessor::expand(reveal || hashes, Encoding::None, rawArguments, context);
    if (name == "sha1") {
        qor::append_hex(out, qor::hash::sha1::computer_optimized().update(bytesOf(arguments)).finish(), true);
    } else if (name == "sha256") {
        qor::append_hex(out, qor::hash::sha256::computer_optimized().update(bytesOf(arguments)).finish(), true);
    } else if (name == "base64") {
        qor::base64::append_encoded(out, bytesOf(arguments), qor::base64::standard_alphabet);
    } else if (name == "replace") {
        // The expanded argument is itself read as a template, so a parameter's value may hold
        // placeholders. When the argument as written starts with "%", the "%" placeholders found
        // in this second pass are encoded for the top-level target.
        const Encoding second = !rawArguments.empty() && rawArguments[0] == '%' ? context.encoding : Encoding::None;
        out.append(UrlProcessor::expand(reveal, second, arguments, context));
    } else if (name == "lower" || name == "upper") {
        mapCase(out, arguments, name == "upper");
    } else if (name == "store") {
        const text all = arguments;
        // Split at the first "=" and trimmed on both sides: "a = b=c" stores "b=c" under "a", and
        // without "=" an empty value is stored. Nothing is written to `out`, so the placeholder
        // vanishes from the text.
        const int32_t equals = indexOf(all, '=');
        const text key = (equals < 0 ? all : all.slice(0, equals)).trim();
        const text value = equals < 0 ? text() : all.slice(equals + 1).trim();
        context.store.set(key, qor::stable_string::intern(value));
    } else if (name == "load") {
        out.append(context.store.get(arguments).value);
    } else if (name == "nonce") {
        int32_t count = defaultNonceLength;
        if (!qor::parse_int32(count, arguments))
            count = defaultNonceLength;
        // Zero or a negative count gives nothing, and a huge one is cut to the remaining budget
        // before any characters are made.
        if (count > 0)
            qor::random::fill_from_alphabet(out, int32_t(std::min<int64_t>(count, room(context))), nonceAlphabet);
    } else if (name == "gmt_unix_timestamp") {
        out.append(qor::to_string(qor::time::unix_seconds_now()));
    } else {
        // The caller then keeps the placeholder as written, but its arguments have already been
        // expanded: a "store" among them has taken effect.
        return false;
    }
    return true;
}

// "<element>[key]": the first such child's text, secret by its "secure" attribute or else by its name.
bool evaluateProperty(bool reveal, qor::string& out, text inner, const Expansion& context)
{
    const text element = context.account.name;
    // The size check comes first because inner[element.size()] is read last. For an element
    // "account" and "account[username]", the bracket is at 7 and the closing one at 16, so the key
    // is the 8 characters from 8.
    if (inner.size() <= element.size() || inner.slice(0, element.size()) != element || inner[element.size()] != '[')
        return false;
    const int32_t close = indexOf(inner, ']', element.size() + 1);
    if (close < 0)
        return false;
    const text key = inner.slice(element.size() + 1, close - element.size() - 1);
    const int32_t index = context.account.children.find_next(key, -1);
    // A missing child still counts as answered, so a parameter of that name is not tried. A key
    // holding "password" shows the mask here too, and the output does not tell that the child is
    // absent.
    if (index < 0) {
        if (text::contains_nocase(key, "password") && !reveal)
            out.append(secretMask);
        return true;
    }
    const qor::xml::tree& child = context.account.children[index];
    // The attribute, when present, decides alone: secure="0" shows a child named "password", and
    // secure="1" hides one with any other name.
    const int32_t secure = child.attributes.find_index("secure");
    const bool secret = secure < child.attributes.size() ? child.attributes.at(secure).value.view() == "1"
                                                         : text::contains_nocase(key, "password");
    out.append(secret && !reveal ? text(secretMask) : text(child.text));
    return true;
}
} // namespace

namespace
{
// Works on the descendants only; the text of the node passed in is left as it is.
void maskSecrets(qor::xml::tree& node)
{
    for (qor::xml::tree& child : node.children) {
        if (qor::secrets::is_secret_element(child))
            child.text = qor::stable_string::intern(secretMask);
        maskSecrets(child);
    }
}
} // namespace

qor::string withSecretsMasked(const qor::xml::tree& element)
{
    // A copy is masked, so the caller's element keeps its secrets.
    qor::xml::tree shown = element;
    maskSecrets(shown);
    return shown.to_pretty_string(2, 0, true);
}

qor::string encodeParameter(Encoding encoding, text value)
{
    qor::string out;
    appendEncoded(out, value, encoding);
    return out;
}

qor::string literalTemplate(text value)
{
    qor::string out;
    // A request's encoded URL or body doubles many of its characters: appended in runs, each doubled one ending one.
    out.reserve(value.size() + value.size() / 2);
    // Each run ends with the special character and the next run starts on that same character,
    // which doubles it: "a%b" is appended as "a%" and "%b", giving "a%%b".
    int32_t start = 0;
    for (int32_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' || value[i] == '*') {
            out.append(value, start, i + 1 - start);
            start = i;
        }
    }
    out.append(value, start, value.size() - start);
    return out;
}

namespace UrlProcessor
{
qor::string expand(bool reveal, Encoding encoding, text source, Expansion& context)
{
    // Text nested too deeply is returned without being scanned. This ends a "replace" whose value
    // leads back to itself.
    if (context.depth >= Expansion::maxDepth)
        return qor::string(source);
    ++context.depth;
    qor::string out;
    int32_t at = 0;
    while (at < source.size() && room(context) > 0) {
        int32_t open = at;
        while (open < source.size() && source[open] != '%' && source[open] != '*')
            ++open;
        if (open == source.size()) {
            put(out, source.slice(at), context);
            break;
        }
        const char delimiter = source[open];
        int32_t close = open + 1;
        // Delimiters inside parentheses belong to the arguments. In "%sha1(%user%)%" the inner two
        // are passed over at nesting 1, and the last "%" closes the placeholder.
        for (int32_t nesting = 0; close < source.size(); ++close) {
            const char c = source[close];
            if (c == delimiter && nesting == 0)
                break;
            if (c == '(')
                ++nesting;
            else if (c == ')' && nesting > 0)
                --nesting;
        }
        // Without a closing delimiter the rest is plain text, so "50 % off" stays as it is.
        if (close == source.size()) {
            put(out, source.slice(at), context);
            break;
        }
        put(out, source.slice(at, open - at), context);
        const text placeholder = source.slice(open, close - open + 1);
        // An empty placeholder is an escaped delimiter: "%%" writes "%" and "**" writes "*". This
        // is what literalTemplate relies on.
        if (placeholder.size() == 2) {
            put(out, placeholder.slice(0, 1), context);
        } else {
            qor::string value;
            // A placeholder that nothing answers to stays in the text with its delimiters and is
            // not encoded.
            if (!evaluatePlaceholder(reveal, value, placeholder, context))
                put(out, placeholder, context);
            else if (delimiter == '%' && encoding != Encoding::None)
                put(out, encodeParameter(encoding, value), context);
            else
                put(out, value, context);
        }
        // Scanning goes on behind the placeholder, so an inserted value is not read as a template
        // again; only "replace" does that.
        at = close + 1;
    }
    // The loop is left by `break` and not by `return`, so the depth is taken back on each way out.
    --context.depth;
    return out;
}

bool evaluatePlaceholder(bool reveal, qor::string& out, text placeholder, Expansion& context)
{
    // Needs both delimiters in the placeholder, hence at least two characters.
    const text inner = placeholder.slice(1, placeholder.size() - 2);
    const int32_t open = indexOf(inner, '(');
    const int32_t close = lastIndexOf(inner, ')');
    // The first "(" and the last ")" bound the arguments, so "lower(a(b)c)" passes "a(b)c". A name
    // in this form is tried as a function only, even when a parameter has exactly that name.
    if (open >= 0 && close > open)
        return evaluateFunction(reveal, out, inner.slice(0, open), inner.slice(open + 1, close - open - 1), context);
    if (evaluateProperty(reveal, out, inner, context))
        return true;
    if (context.procedural && context.procedural->lookup(out, inner))
        return true;
    if (!context.parameters)
        return false;
    const int32_t index = context.parameters->find_index(inner);
    if (index >= context.parameters->size())
        return false;
    // Masked by the parameter's name alone. Values from the procedural map are not masked, since
    // its lookup is not told whether to reveal.
    out.append(text::contains_nocase(inner, "password") && !reveal ? text(secretMask)
                                                                   : text(context.parameters->at(index).value));
    return true;
}
} // namespace UrlProcessor

qor::string replaceUrlParameters(text source, bool secure, Encoding encoding, const qor::xml::tree& account,
                                 const Parameters* parameters, UrlProcessor::ProceduralMap* procedural,
                                 Parameters& store)
{
    // A new context for each call: depth and written bytes start at zero, while the store is the
    // caller's and can carry values from one template to the next.
    Expansion context(account, parameters, procedural, store, encoding);
    return UrlProcessor::expand(secure, encoding, source, context);
}

qor::string replaceUrlParameters(text source, bool secure, Encoding encoding, const qor::xml::tree& account,
                                 const Parameters* parameters)
{
    Parameters store;
    return replaceUrlParameters(source, secure, encoding, account, parameters, nullptr, store);
}
void addTreeParameters(Parameters& values, const qor::xml::tree& parameters)
{
    for (const qor::xml::tree& param : parameters.children.get("params").children)
        if (param.name == qor::array_const_ref<char>("param")) {
            const qor::stable_string& name = param.attributes.get("name").value;
            // An empty text is still set and so replaces an earlier value of that name.
            if (!name.empty())
                values[name].value = param.text;
        }
}
} // namespace Softphone::WebService
