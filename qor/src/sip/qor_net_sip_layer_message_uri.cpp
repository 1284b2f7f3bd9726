/*
 * Turns the text of sip, sips and tel URIs into XML elements, with attributes for the scheme,
 * user, password, host and port and child elements for parameters and headers. parse_uri picks the
 * parser by the scheme prefix and leaves the element as it was on a refusal. parse_sip_uri first
 * tries a reader for the usual shapes, then walks the match tree of the full grammar; both paths
 * store through set_sip_uri_parts and add_decoded, so they build the same layout. A user part that
 * parses as a telephone number is split once more with parse_tel_uri.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "core/qor_number_text.h"
#include "sip/qor_net_sip_layer_message_grammar.h"
#include "sip/qor_net_sip_layer_message_names.h"

#include <cstring>

namespace qor::network::sip::layer::message
{
namespace
{
using view = array_const_ref<char>;
using grammar::match;
using grammar::rule;

// Setting bit 0x20 folds upper case onto lower, so 'F' (0x46) is tested as 'f' (0x66). Digits are
// tested on the unfolded byte, since folding would let the control byte 0x10 pass as '0' (0x30).
bool is_hex_digit(char c) noexcept
{
    const char lower = char(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

// A telephone subscriber has only these bytes before its parameters; any other means the tel parse fails.
bool may_be_telephone_number(view user) noexcept
{
    // The letters a to f pass as well, so "abba" is tried as a number while "alice" stops at 'l'.
    // This is only a cheap filter; the tel grammar decides.
    for (char c : user) {
        if (c == ';')
            break;
        if (!is_hex_digit(c) && c != '*' && c != '#' && c != '-' && c != '.' && c != '(' && c != ')' && c != '+')
            return false;
    }
    // An empty user is refused here, but one that starts with ';' passes and is left to the tel
    // parse.
    return !user.empty();
}

// Known texts (parameter names and values, users) come through the table and the thread's recent texts;
// a password stays out of every shared text and goes with the message.
stable_string decoded(view text, bool known)
{
    // Without a '%' there is nothing to decode, so the view is stored without a working copy.
    if (!std::memchr(text.data(), '%', size_t(text.size())))
        return known ? names::intern(text) : stable_string::unshared(text);
    string copy(text);
    parser::percent_decode(copy);
    return known ? stable_string::intern_moved(std::move(copy)) : stable_string::unshared(copy);
}

// Each name once, in first position; a value replaces an earlier one, a missing value keeps it.
void add_decoded(xml::tree& params, view name, const view* value, bool decode)
{
    // The key is decoded before the lookup, so "%6Cr" and "lr" meet in one entry. From "a=1;b;a=2"
    // come a with "2" and b without a value; from "a=1;a" the value stays "1".
    xml::attribute& entry = params.attributes[decode ? decoded(name, true) : names::intern(name)];
    if (value)
        entry.value = decode ? decoded(*value, true) : names::intern(*value);
}

void add_decoded(xml::tree& params, view name, const match* value, view text, bool decode)
{
    // A null match stays a null pointer, which keeps a missing value (an earlier one survives)
    // apart from an empty one (it replaces the earlier one).
    const view value_text = value ? value->text_in(text) : view();
    add_decoded(params, name, value ? &value_text : nullptr, decode);
}

// The scheme, the userinfo and the host and port, from their texts; null for a part that is absent.
void set_sip_uri_parts(xml::tree& element, bool fresh, bool secure, const view* user, const view* password, view host,
                       const view* port)
{
    // `fresh` must be true only for an element without attributes: each name is then appended
    // without a search, and a wrong `true` could leave two entries of one name.
    const names::table& n = names::get();
    names::attribute(element, n.scheme, fresh) = secure ? n.sips : n.sip;
    if (user) {
        names::attribute(element, n.user, fresh) = decoded(*user, true);
        if (password)
            names::attribute(element, n.password, fresh) = decoded(*password, false);
    }
    names::attribute(element, n.host, fresh) = names::intern(host);
    if (port)
        names::attribute(element, n.port, fresh) = names::intern(*port);
}

// The usual shapes are read without the automaton's matches.
bool read_usual_sip_uri(xml::tree& element, view text, bool with_userinfo)
{
    grammar::sip_uri_parts parts;
    // A refusal here leaves the element unchanged, so the caller can still run the full grammar on
    // the same element.
    if (!grammar::read_sip_uri(text, with_userinfo, parts))
        return false;
    const view user = parts.user.text_in(text);
    const view password = parts.password.text_in(text);
    const view port = parts.port_count ? parts.ports[0].text_in(text) : view();
    set_sip_uri_parts(element, element.attributes.empty(), parts.scheme_end != 4, parts.userinfo ? &user : nullptr,
                      parts.has_password ? &password : nullptr, parts.host.text_in(text),
                      parts.port_count ? &port : nullptr);
    // The child is made only when there is a parameter to hold, so a plain URI gets no empty
    // "Params".
    if (parts.parameters.count) {
        xml::tree& params = names::child(element, names::get().params);
        for (int32_t i = 0; i < parts.parameters.count; ++i) {
            const grammar::parameter_part& parameter = parts.parameters.items[i];
            const view value = parameter.valued ? parameter.value.text_in(text) : view();
            add_decoded(params, parameter.name.text_in(text), parameter.valued ? &value : nullptr, true);
        }
    }
    return true;
}
} // namespace

string& parser::percent_decode(string& text)
{
    // Works from the end, so shrinking three bytes to one moves only text already visited. In
    // "a%41b" the loop starts at 2, finds '%' at 1 and leaves "aAb". Starting at size - 3 keeps
    // both digit reads inside the text, and texts under three bytes skip the loop.
    for (int32_t i = text.size() - 3; i >= 0; --i) {
        if (text[i] != '%')
            continue;
        uint64_t byte = 0;
        // A '%' without two hex digits after it, as in "50%zz", stays as it is rather than failing
        // the parse.
        if (is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2]) &&
            parse_unsigned_hex(byte, 0, 255, view(text).slice(i + 1, 2)))
            text.replace(i, 3, char(byte), 1);
    }
    return text;
}

bool parser::parse_sip_uri(xml::tree& element, view text) const
{
    // Only a URI with userinfo holds "@".
    if (read_usual_sip_uri(element, text, std::memchr(text.data(), '@', size_t(text.size())) != nullptr))
        return true;
    // The matches belong to the scratch object, so it has to outlive each match pointer taken
    // below.
    grammar::match_scratch scratch;
    array<match>& matches = scratch.matches();
    if (!grammar::recognize_sip_uri(text, matches))
        return false;
    const match& root = matches.back();
    if (root.rule != rule::sip_uri_with_userinfo && root.rule != rule::sip_uri_without_userinfo)
        return false;
    const names::table& n = names::get();
    const match* part = root.first_child;
    // The scheme's match includes its colon: "sip:" has 4 bytes and "sips:" has 5. The siblings
    // that follow are the optional userinfo, the host and port, the parameters and the optional
    // headers, in that order.
    const bool secure = part->length() != 4;
    part = part->next_sibling;
    const match* userinfo = part->rule == rule::sip_userinfo ? part : nullptr;
    if (userinfo)
        part = part->next_sibling;
    const match* user = userinfo ? userinfo->child(rule::sip_user) : nullptr;
    const match* password = userinfo ? userinfo->child(rule::sip_password) : nullptr;
    const match* port = part->child(rule::sip_port);
    const view user_text = user ? user->text_in(text) : view();
    const view password_text = password ? password->text_in(text) : view();
    const view port_text = port ? port->text_in(text) : view();
    set_sip_uri_parts(element, element.attributes.empty(), secure, user ? &user_text : nullptr,
                      password ? &password_text : nullptr, part->child(rule::sip_host)->text_in(text),
                      port ? &port_text : nullptr);
    part = part->next_sibling;
    // The parameters' match is present even when the URI has none; it then has no children, and no
    // "Params" is made.
    if (part->children) {
        xml::tree& params = names::child(element, n.params);
        // The rule is recursive: each match holds one parameter and the match of the rest, and a
        // match without children ends the chain.
        for (const match* chain = part; chain && chain->children; chain = chain->child(rule::sip_uri_parameters)) {
            const match* parameter = chain->child(rule::sip_uri_parameter);
            add_decoded(params, parameter->child(rule::sip_param_name)->text_in(text),
                        parameter->child(rule::sip_param_value), text, true);
        }
    }
    part = part->next_sibling;
    // Unlike the parameters, the headers have no match at all when absent, so the pointer is
    // tested and the chain ends at null.
    if (part && part->rule == rule::sip_uri_headers) {
        xml::tree& headers = names::child(element, n.uri_headers);
        for (const match* chain = part; chain; chain = chain->child(rule::sip_uri_headers)) {
            const match* header = chain->child(rule::sip_uri_header);
            add_decoded(headers, header->child(rule::sip_header_name)->text_in(text),
                        header->child(rule::sip_header_value), text, true);
        }
    }
    return true;
}

bool parser::parse_tel_uri(xml::tree& element, view text) const
{
    grammar::match_scratch scratch;
    array<match>& matches = scratch.matches();
    if (!grammar::recognize(grammar::kind::tel_uri, text, matches))
        return false;
    const names::table& n = names::get();
    const match& root = matches.back();
    // Reached only after the grammar has accepted the text, so a refused one changes nothing.
    element.attributes[n.scheme] = n.tel;
    element.attributes[n.user] = root.child(rule::tel_telephone_subscriber)->text_in(text);
    const match* chain = root.child(rule::tel_parameters);
    if (chain && chain->children) {
        xml::tree& params = names::child(element, n.params);
        // The parameters are stored without decoding: a number taken from a sip URI's user part
        // has been decoded already, and a second pass would alter a literal '%'.
        for (; chain && chain->children; chain = chain->child(rule::tel_parameters)) {
            const match* parameter = chain->child(rule::tel_parameter);
            add_decoded(params, parameter->child(rule::tel_param_name)->text_in(text),
                        parameter->child(rule::tel_param_value), text, false);
        }
    }
    return true;
}

namespace
{
// As parse_uri, into an element with nothing but a name.
bool read_uri(const parser& context, xml::tree& uri, view text)
{
    const names::table& n = names::get();
    if (view::begins_with_nocase(text, "sip:") || view::begins_with_nocase(text, "sips:")) {
        if (!context.parse_sip_uri(uri, text))
            return false;
        // A user part that reads as a telephone number keeps the number; its parameters move aside.
        const int32_t user = uri.attributes.find_index(n.user);
        // An index equal to the size means that the URI has no user.
        if (user < uri.attributes.size() && may_be_telephone_number(uri.attributes.at(user).value)) {
            string number("tel:");
            number.append(uri.attributes.at(user).value);
            // The number is parsed into an element of its own, so that "tel" does not replace the
            // URI's own scheme. For "sip:+12;ext=5@h" the user "+12;ext=5" becomes "+12", and ext
            // moves to "UserParams". If the tel parse fails, the user stays whole.
            xml::tree tel(n.uri_element);
            if (context.parse_tel_uri(tel, number)) {
                uri.attributes.at(user).value = tel.attributes.get(n.user).value;
                const int32_t params = tel.children.find_next(n.params, -1);
                if (params >= 0) {
                    // Renamed before it is attached, because the URI may already have a "Params"
                    // child for the parameters after its host.
                    auto_ptr<xml::tree> moved = tel.children.extract(params);
                    moved->name = n.user_params;
                    uri.children.push_back(std::move(moved));
                }
            }
        }
    } else if (view::begins_with_nocase(text, "tel:")) {
        if (!context.parse_tel_uri(uri, text))
            return false;
    } else {
        return false;
    }
    uri.name = n.uri_element;
    return true;
}
} // namespace

bool parser::parse_uri(xml::tree& element, view text) const
{
    // An element with nothing but a name is read into directly: every refusal comes before the first change.
    if (element.attributes.empty() && element.children.empty() && element.text.empty())
        return read_uri(*this, element, text);
    // Parsing into a spare element keeps the caller's content intact on failure. On success the
    // swap drops all of the old content, so no attribute of an earlier URI mixes with the new
    // ones.
    xml::tree spare;
    if (!read_uri(*this, spare, text))
        return false;
    element.swap(spare);
    return true;
}
} // namespace qor::network::sip::layer::message
