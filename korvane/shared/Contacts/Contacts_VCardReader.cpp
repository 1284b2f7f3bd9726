#include "Contacts/Contacts_VCardReader.h"

#include "core/qor_base64.h"
#include "core/qor_hex.h"
#include "core/qor_time.h"
#include "core/qor_utf8.h"
#include "crypto/qor_hash_sha1.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace Softphone::Contacts
{
namespace
{
using text = qor::array_const_ref<char>;

enum Form
{
    textForm,
    semicolonList,
    commaList,
};

struct Property
{
    std::string_view name;
    int32_t id;
    Form form;
};

// The card properties read, sorted by name; ids follow the record mapping below.
constexpr Property properties[] = {
    {"ADR", 8, semicolonList},
    {"BDAY", 20, textForm},
    {"BEGIN", 17, textForm},
    {"CATEGORIES", 16, commaList},
    {"CLIENTPIDMAP", 14, semicolonList},
    {"EMAIL", 11, textForm},
    {"END", 18, textForm},
    {"FN", 0, textForm},
    {"GENDER", 15, semicolonList},
    {"N", 5, semicolonList},
    {"NICKNAME", 7, commaList},
    {"NOTE", 6, textForm},
    {"ORG", 9, semicolonList},
    {"PHOTO", 12, textForm},
    {"RINGTONE", 13, textForm},
    {"TEL", 10, textForm},
    {"UID", 4, textForm},
    {"VERSION", 19, textForm},
    {"X-PHONETIC-FIRST-NAME", 1, textForm},
    {"X-PHONETIC-LAST-NAME", 3, textForm},
    {"X-PHONETIC-MIDDLE-NAME", 2, textForm},
};
static_assert(std::is_sorted(std::begin(properties), std::end(properties),
                             [](const Property& a, const Property& b) { return a.name < b.name; }));

const Property* findProperty(const qor::string& name) noexcept
{
    const std::string_view key(name.data(), size_t(name.size()));
    const Property* at = std::lower_bound(std::begin(properties), std::end(properties), key,
                                          [](const Property& p, std::string_view k) { return p.name < k; });
    return at != std::end(properties) && at->name == key ? at : nullptr;
}

constexpr uint32_t endOfLine = 0xFFFFFFFF;

bool isNameChar(uint32_t c) noexcept
{
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void upperAscii(qor::string& s) noexcept
{
    for (int32_t i = 0; i < s.size(); ++i)
        if (s[i] >= 'a' && s[i] <= 'z')
            s[i] = char(s[i] - 'a' + 'A');
}

bool equalsIgnoringCase(text a, const char* b) noexcept
{
    int32_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 'a' + 'A') : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 'a' + 'A') : b[i];
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

struct Parameter
{
    qor::string name;
    qor::string value;
};

// One content line, read code point by code point with one of look-ahead; invalid UTF-8 reads as U+FFFD.
class LineLexer
{
public:
    explicit LineLexer(text line) noexcept : mLine(line) { decodeNext(); }

    qor::string group;
    qor::string name;
    qor::array<Parameter> parameters;
    qor::json::value value;
    const Property* property = nullptr;

    bool read()
    {
        if (!readName(name))
            return false;
        if (mCurrent == '.') {
            advance();
            group = std::move(name);
            name = {};
            if (!readName(name))
                return false;
        }
        if (mCurrent == ';') {
            advance();
            if (!readParameters())
                return false;
        } else if (mCurrent != ':') {
            return false;
        }
        advance();
        upperAscii(group);
        upperAscii(name);
        property = findProperty(name);
        if (!property)
            return true;
        if (property->form == textForm) {
            qor::string out;
            if (!readEscaped(out, endOfLine, endOfLine))
                return false;
            value = std::move(out);
            return true;
        }
        const uint32_t separator = property->form == semicolonList ? ';' : ',';
        qor::json::array items;
        for (;;) {
            qor::string item;
            if (!readEscaped(item, separator, endOfLine))
                return false;
            items.push_back(std::move(item));
            if (mCurrent != separator)
                break;
            advance();
        }
        value.as_array() = std::move(items);
        return true;
    }

private:
    void decodeNext() noexcept
    {
        if (mAt >= mLine.size()) {
            mCurrent = endOfLine;
            mLength = 0;
            return;
        }
        const unsigned char lead = static_cast<unsigned char>(mLine[mAt]);
        if (lead < 0x80) {
            mCurrent = lead;
            mLength = 1;
            return;
        }
        uint32_t point = 0;
        mLength = qor::utf8::decode(point, mLine.slice(mAt));
        if (mLength == 0) {
            mLength = 1;
            point = 0xFFFD;
        }
        mCurrent = point;
    }
    void advance() noexcept
    {
        mAt += mLength;
        decodeNext();
    }
    bool atEnd() const noexcept { return mCurrent == endOfLine; }

    // A name that the line goes on after; false when it is empty or the line ends with it.
    bool readName(qor::string& out)
    {
        const int32_t start = mAt;
        while (!atEnd() && isNameChar(mCurrent))
            advance();
        out = qor::string(mLine.slice(start, mAt - start));
        return !out.empty() && !atEnd();
    }

    bool readParameters()
    {
        for (;;) {
            Parameter parameter;
            if (!readName(parameter.name))
                return false;
            if (mCurrent == '=') {
                advance();
                if (mCurrent == '"') {
                    advance();
                    if (!readEscaped(parameter.value, '"', '"') || mCurrent != '"')
                        return false;
                    advance();
                } else if (!readEscaped(parameter.value, ';', ':')) {
                    return false;
                }
            }
            upperAscii(parameter.name);
            parameters.push_back(std::move(parameter));
            if (mCurrent == ':')
                return true;
            if (mCurrent != ';')
                return false;
            advance();
        }
    }

    // Text up to an unescaped stop (or CR, LF, the end), which stays; false on a cut or bad escape.
    bool readEscaped(qor::string& out, uint32_t stop, uint32_t otherStop)
    {
        while (!atEnd() && mCurrent != stop && mCurrent != otherStop && mCurrent != '\r' && mCurrent != '\n') {
            if (mCurrent != '\\') {
                append(out, mCurrent);
                advance();
                continue;
            }
            advance();
            if (atEnd())
                return false;
            const uint32_t escaped = mCurrent;
            advance();
            switch (escaped) {
            case '"':
            case ',':
            case '/':
            case ';':
            case '\\':
                out.push_back(char(escaped));
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                uint32_t point = 0;
                for (int32_t i = 0; i < 4; ++i) {
                    const int digit = mCurrent < 0x80 ? qor::hex_digit_value(char(mCurrent)) : -1;
                    if (atEnd() || digit < 0)
                        return false;
                    point = point * 16 + uint32_t(digit);
                    advance();
                }
                if (point >= 0xD800 && point <= 0xDFFF)
                    return false;
                append(out, point);
                break;
            }
            default:
                // An unknown escape stands for nothing.
                break;
            }
        }
        return true;
    }

    static void append(qor::string& out, uint32_t point)
    {
        if (point < 0x80)
            out.push_back(char(point));
        else
            qor::utf8::append_code_point(out, point);
    }

    text mLine;
    int32_t mAt = 0;
    int32_t mLength = 0;
    uint32_t mCurrent = endOfLine;
};

const qor::string& textOf(const qor::json::value& value)
{
    return value.get_string();
}

qor::string itemOf(const qor::json::value& value, int32_t index)
{
    const qor::json::array& items = value.get_array();
    return index < items.size() ? items[index].get_string() : qor::string();
}

qor::string decimal(int32_t number)
{
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    return qor::string(text(digits, int32_t(end.ptr - digits)));
}

bool isTrimmed(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The values of every TYPE parameter split at commas; one piece alone is a string.
qor::json::value labelOf(const qor::array<Parameter>& parameters)
{
    qor::json::array pieces;
    for (const Parameter& parameter : parameters) {
        if (!(text(parameter.name) == text("TYPE")))
            continue;
        const text all(parameter.value);
        int32_t start = 0;
        for (int32_t i = 0; i <= all.size(); ++i)
            if (i == all.size() || all[i] == ',') {
                text piece = all.slice(start, i - start);
                while (!piece.empty() && isTrimmed(piece[0]))
                    piece = piece.slice(1);
                while (!piece.empty() && isTrimmed(piece[piece.size() - 1]))
                    piece = piece.slice(0, piece.size() - 1);
                pieces.push_back(qor::string(piece));
                start = i + 1;
            }
    }
    qor::json::value label;
    if (pieces.size() == 1)
        label = std::move(pieces[0]);
    else
        label.as_array() = std::move(pieces);
    return label;
}

qor::string sha1Key(text value)
{
    const qor::hash::sha1::digest digest = qor::hash::sha1::computer_optimized()
                                               .update(qor::array_const_ref<unsigned char>(
                                                   reinterpret_cast<const unsigned char*>(value.data()), value.size()))
                                               .finish();
    return qor::to_hex_string(qor::array_const_ref<unsigned char>(digest.data(), 8), false);
}

// YYYY-MM-DD of the first date form that reads the whole text as a valid date; empty when none does.
qor::string birthdayOf(text value)
{
    qor::time::parts parts;
    int32_t offset = 0;
    if (!parts.try_parse_iso8601_date(value) && !parts.try_parse_iso8601_basic(value) &&
        !qor::time::parts::try_parse_rfc3339(value, parts, offset) && !parts.try_parse_date(value))
        return {};
    if (!parts.is_valid_date())
        return {};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
    return qor::string(text(out, 10));
}

void applyPhoto(qor::json::dict& contact, const LineLexer& line, VCardPhoto& photo)
{
    const qor::string& value = textOf(line.value);
    qor::string key = sha1Key(value);
    const Parameter* encoding = nullptr;
    for (const Parameter& parameter : line.parameters)
        if (equalsIgnoringCase(parameter.name, "ENCODING")) {
            encoding = &parameter;
            break;
        }
    if (encoding && equalsIgnoringCase(encoding->value, "b")) {
        photo.image.data.clear();
        qor::base64::append_decoded(photo.image.data, value, qor::base64::standard_alphabet);
        photo.image.type = AvatarImage::detectType(photo.image.data);
        photo.image.name = key;
        photo.photoText = {};
    } else {
        photo.image.data.clear();
        photo.image.type = AvatarImage::unknown;
        photo.photoText = value;
    }
    contact["avatar"] = std::move(key);
}

// False when the property cannot be mapped (an address without exactly 7 items).
bool apply(qor::json::dict& contact, const LineLexer& line, VCardPhoto& photo)
{
    const qor::json::value& value = line.value;
    switch (line.property->id) {
    case 0:
        contact["displayName"] = textOf(value);
        break;
    case 1:
        contact["fnamePhonetic"] = textOf(value);
        break;
    case 2:
        contact["mnamePhonetic"] = textOf(value);
        break;
    case 3:
        contact["lnamePhonetic"] = textOf(value);
        break;
    case 4:
        contact["contactId"] = textOf(value);
        break;
    case 5: {
        static constexpr const char* keys[] = {"lname", "fname", "mname", "namePrefix", "nameSuffix"};
        for (int32_t i = 0; i < 5; ++i)
            contact[keys[i]] = itemOf(value, i);
        break;
    }
    case 6:
        contact["notes"] = textOf(value);
        break;
    case 7:
        if (qor::string nick = itemOf(value, 0); !nick.empty())
            contact["nick"] = std::move(nick);
        break;
    case 8: {
        if (value.get_array().size() != 7)
            return false;
        qor::json::array& addresses = contact["contactAddresses"].as_array();
        qor::json::dict address;
        address["addressId"] = decimal(addresses.size());
        address["street"] = itemOf(value, 2);
        address["city"] = itemOf(value, 3);
        address["state"] = itemOf(value, 4);
        address["zip"] = itemOf(value, 5);
        address["country"] = itemOf(value, 6);
        address["label"] = labelOf(line.parameters);
        addresses.push_back(std::move(address));
        break;
    }
    case 9:
        contact["company"] = itemOf(value, 0);
        break;
    case 10:
    case 11: {
        qor::json::array& entries = contact["contactEntries"].as_array();
        qor::json::dict entry;
        entry["entryId"] = decimal(entries.size());
        entry["type"] = line.property->id == 10 ? "tel" : "email";
        entry["uri"] = textOf(value);
        entry["label"] = labelOf(line.parameters);
        entries.push_back(std::move(entry));
        break;
    }
    case 12:
        applyPhoto(contact, line, photo);
        break;
    case 13:
        contact["ringtone"] = textOf(value);
        break;
    case 20:
        if (qor::string date = birthdayOf(textOf(value)); !date.empty())
            contact["birthday"] = std::move(date);
        break;
    default:
        break;
    }
    return true;
}

// Every occurrence of the fold (one line feed, then one character) removed, left to right; found through the line
// feeds, which few bytes are.
qor::string removeAll(text input, text fold)
{
    const int32_t feedAt = fold[0] == '\n' ? 0 : 1;
    qor::string out;
    out.reserve(input.size());
    int32_t copied = 0;
    for (int32_t from = feedAt; from < input.size();) {
        const void* found = std::memchr(input.data() + from, '\n', size_t(input.size() - from));
        if (!found)
            break;
        const int32_t feed = int32_t(static_cast<const char*>(found) - input.data());
        const int32_t start = feed - feedAt;
        if (start >= copied && feed + 1 < input.size() && input[feed + 1] == fold[feedAt + 1] &&
            (feedAt == 0 || input[start] == fold[0])) {
            out.append(input.slice(copied, start - copied));
            copied = feed + 2;
        }
        from = feed + 1;
    }
    out.append(input.slice(copied));
    return out;
}

// Whether a line feed is followed by a space or a tab somewhere, so that some line is folded.
bool hasFolds(text input) noexcept
{
    for (int32_t from = 0; from < input.size();) {
        const void* found = std::memchr(input.data() + from, '\n', size_t(input.size() - from));
        if (!found)
            return false;
        const int32_t feed = int32_t(static_cast<const char*>(found) - input.data());
        if (feed + 1 < input.size() && (input[feed + 1] == ' ' || input[feed + 1] == '\t'))
            return true;
        from = feed + 1;
    }
    return false;
}
} // namespace

qor::json::dict parseVCard(text input, VCardPhoto& photo)
{
    qor::string unfolded;
    const bool folded = hasFolds(input);
    if (folded) {
        unfolded = removeAll(input, "\r\n ");
        unfolded = removeAll(unfolded, "\r\n\t");
        unfolded = removeAll(unfolded, "\n ");
        unfolded = removeAll(unfolded, "\n\t");
    }
    const text all = folded ? text(unfolded) : input;
    qor::json::dict contact;
    int32_t start = 0;
    for (int32_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != '\r' && all[i] != '\n')
            continue;
        text line = all.slice(start, i - start);
        start = i + 1;
        while (!line.empty() && isTrimmed(line[0]))
            line = line.slice(1);
        while (!line.empty() && isTrimmed(line[line.size() - 1]))
            line = line.slice(0, line.size() - 1);
        if (line.empty())
            continue;
        LineLexer lexer(line);
        if (!lexer.read())
            return {};
        if (lexer.property && !apply(contact, lexer, photo))
            return {};
    }
    return contact;
}
} // namespace Softphone::Contacts
