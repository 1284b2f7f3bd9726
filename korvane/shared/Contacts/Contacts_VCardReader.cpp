#include "Contacts/Contacts_VCardReader.h"

#include "Contacts/Contacts_SourceShared.h"
#include "core/qor_base64.h"
#include "core/qor_hex.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "core/qor_utf8.h"

#include <algorithm>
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

// The property of a name in any case; names longer than the longest property's are none.
const Property* findProperty(text name) noexcept
{
    char upper[24];
    if (name.size() > int32_t(sizeof upper))
        return nullptr;
    for (int32_t i = 0; i < name.size(); ++i)
        upper[i] = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 'a' + 'A') : name[i];
    const std::string_view key(upper, size_t(name.size()));
    const Property* at = std::lower_bound(std::begin(properties), std::end(properties), key,
                                          [](const Property& p, std::string_view k) { return p.name < k; });
    return at != std::end(properties) && at->name == key ? at : nullptr;
}

constexpr uint32_t endOfLine = 0xFFFFFFFF;

bool isNameChar(uint32_t c) noexcept
{
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The properties whose values the record takes; the others' values are only checked.
bool isMapped(const Property& property) noexcept
{
    return property.id <= 13 || property.id == 20;
}

// The name lies in the line being read.
struct Parameter
{
    text name;
    qor::string value;
};

// One content line, read code point by code point with one of look-ahead; invalid UTF-8 reads as U+FFFD.
class LineLexer
{
public:
    explicit LineLexer(text line) noexcept : mLine(line) { decodeNext(); }

    qor::array<Parameter> parameters;
    qor::json::value value;
    const Property* property = nullptr;

    bool read()
    {
        // A group before the name ("item1.TEL") names nothing that the record keeps.
        text name;
        if (!readName(name))
            return false;
        if (mCurrent == '.') {
            advance();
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
        property = findProperty(name);
        if (!property)
            return true;
        const bool mapped = isMapped(*property);
        if (property->form == textForm) {
            qor::string out;
            if (!readEscaped(mapped ? &out : nullptr, endOfLine, endOfLine))
                return false;
            value = std::move(out);
            return true;
        }
        const uint32_t separator = property->form == semicolonList ? ';' : ',';
        qor::json::array items;
        for (;;) {
            qor::string item;
            if (!readEscaped(mapped ? &item : nullptr, separator, endOfLine))
                return false;
            if (mapped)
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
    bool readName(text& out)
    {
        const int32_t start = mAt;
        while (!atEnd() && isNameChar(mCurrent))
            advance();
        out = mLine.slice(start, mAt - start);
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
                    if (!readEscaped(&parameter.value, '"', '"') || mCurrent != '"')
                        return false;
                    advance();
                } else if (!readEscaped(&parameter.value, ';', ':')) {
                    return false;
                }
            }
            parameters.push_back(std::move(parameter));
            if (mCurrent == ':')
                return true;
            if (mCurrent != ';')
                return false;
            advance();
        }
    }

    // Text up to an unescaped stop (or CR, LF, the end), which stays, into `out` unless it is null; false on a cut
    // or bad escape.
    bool readEscaped(qor::string* out, uint32_t stop, uint32_t otherStop)
    {
        while (!atEnd() && mCurrent != stop && mCurrent != otherStop && mCurrent != '\r' && mCurrent != '\n') {
            if (mCurrent >= 0x80) {
                append(out, mCurrent);
                advance();
                continue;
            }
            if (mCurrent != '\\') {
                // A run of plain ASCII goes in at once.
                int32_t end = mAt + 1;
                for (; end < mLine.size(); ++end) {
                    const auto c = static_cast<unsigned char>(mLine[end]);
                    if (c >= 0x80 || c == '\\' || c == '\r' || c == '\n' || c == stop || c == otherStop)
                        break;
                }
                if (out)
                    out->append(mLine.slice(mAt, end - mAt));
                mAt = end;
                decodeNext();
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
                append(out, escaped);
                break;
            case 'b':
                append(out, '\b');
                break;
            case 'f':
                append(out, '\f');
                break;
            case 'n':
                append(out, '\n');
                break;
            case 'r':
                append(out, '\r');
                break;
            case 't':
                append(out, '\t');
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

    static void append(qor::string* out, uint32_t point)
    {
        if (!out)
            return;
        if (point < 0x80)
            out->push_back(char(point));
        else
            qor::utf8::append_code_point(*out, point);
    }

    text mLine;
    int32_t mAt = 0;
    int32_t mLength = 0;
    uint32_t mCurrent = endOfLine;
};

// The line's text, taken: each line's value is read once.
qor::string takeText(qor::json::value& value)
{
    return std::move(value.as_string());
}

qor::string takeItem(qor::json::value& value, int32_t index)
{
    qor::json::array& items = value.as_array();
    return index < items.size() ? std::move(items[index].as_string()) : qor::string();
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
        if (!text::equals_nocase(parameter.name, "TYPE"))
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

qor::json::dict::entry field(const char* key, qor::json::value&& value)
{
    return {qor::json::key(key), std::move(value)};
}

// An object of fields given in key order.
template <typename... Fields>
qor::json::value sortedDict(Fields&&... fields)
{
    qor::array<qor::json::dict::entry> items;
    items.reserve(int32_t(sizeof...(fields)));
    (items.push_back(std::move(fields)), ...);
    qor::json::dict out;
    out.assign(std::move(items));
    return qor::json::value(std::move(out));
}

qor::json::value arrayValue(qor::json::array&& items)
{
    qor::json::value out;
    out.as_array() = std::move(items);
    return out;
}

// The record's fields in the order the card gives them, sorted once at the end; a key given again takes the later
// value. The entries and addresses are numbered in card order and join the fields last.
struct Record
{
    qor::array<qor::json::dict::entry> fields;
    qor::json::array entries;
    qor::json::array addresses;

    void add(const char* key, qor::string&& value) { fields.push_back(field(key, std::move(value))); }
};

void applyPhoto(Record& record, LineLexer& line, VCardPhoto& photo)
{
    qor::string value = takeText(line.value);
    qor::string key = Source::sha1HexKey(value, 8);
    const Parameter* encoding = nullptr;
    for (const Parameter& parameter : line.parameters)
        if (text::equals_nocase(parameter.name, "ENCODING")) {
            encoding = &parameter;
            break;
        }
    if (encoding && text::equals_nocase(encoding->value, "b")) {
        photo.image.data.clear();
        qor::base64::append_decoded(photo.image.data, value, qor::base64::standard_alphabet);
        photo.image.type = AvatarImage::detectType(photo.image.data);
        photo.image.name = key;
        photo.photoText = {};
    } else {
        photo.image.data.clear();
        photo.image.type = AvatarImage::unknown;
        photo.photoText = std::move(value);
    }
    record.add("avatar", std::move(key));
}

// False when the property cannot be mapped (an address without exactly 7 items).
bool apply(Record& record, LineLexer& line, VCardPhoto& photo)
{
    qor::json::value& value = line.value;
    switch (line.property->id) {
    case 0:
        record.add("displayName", takeText(value));
        break;
    case 1:
        record.add("fnamePhonetic", takeText(value));
        break;
    case 2:
        record.add("mnamePhonetic", takeText(value));
        break;
    case 3:
        record.add("lnamePhonetic", takeText(value));
        break;
    case 4:
        record.add("contactId", takeText(value));
        break;
    case 5: {
        static constexpr const char* keys[] = {"lname", "fname", "mname", "namePrefix", "nameSuffix"};
        for (int32_t i = 0; i < 5; ++i)
            record.add(keys[i], takeItem(value, i));
        break;
    }
    case 6:
        record.add("notes", takeText(value));
        break;
    case 7:
        if (qor::string nick = takeItem(value, 0); !nick.empty())
            record.add("nick", std::move(nick));
        break;
    case 8: {
        if (value.get_array().size() != 7)
            return false;
        qor::string addressId;
        qor::append_decimal(addressId, record.addresses.size());
        record.addresses.push_back(sortedDict(
            field("addressId", std::move(addressId)), field("city", takeItem(value, 3)),
            field("country", takeItem(value, 6)), field("label", labelOf(line.parameters)),
            field("state", takeItem(value, 4)), field("street", takeItem(value, 2)), field("zip", takeItem(value, 5))));
        break;
    }
    case 9:
        record.add("company", takeItem(value, 0));
        break;
    case 10:
    case 11: {
        qor::string entryId;
        qor::append_decimal(entryId, record.entries.size());
        record.entries.push_back(
            sortedDict(field("entryId", std::move(entryId)), field("label", labelOf(line.parameters)),
                       field("type", line.property->id == 10 ? "tel" : "email"), field("uri", takeText(value))));
        break;
    }
    case 12:
        applyPhoto(record, line, photo);
        break;
    case 13:
        record.add("ringtone", takeText(value));
        break;
    case 20:
        if (qor::string date = birthdayOf(value.get_string()); !date.empty())
            record.add("birthday", std::move(date));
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
    Record record;
    record.fields.reserve(16);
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
        if (lexer.property && !apply(record, lexer, photo))
            return {};
    }
    if (!record.entries.empty())
        record.fields.push_back({qor::json::key("contactEntries"), arrayValue(std::move(record.entries))});
    if (!record.addresses.empty())
        record.fields.push_back({qor::json::key("contactAddresses"), arrayValue(std::move(record.addresses))});
    qor::json::dict contact;
    contact.add_unsorted(std::move(record.fields));
    return contact;
}
} // namespace Softphone::Contacts
