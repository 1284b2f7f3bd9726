#include "Contacts/Contacts_VCardReader.h"

#include "Contacts/Contacts_SourceShared.h"
#include "core/qor_base64.h"
#include "core/qor_byte_order.h"
#include "core/qor_byte_scan.h"
#include "core/qor_hex.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "core/qor_utf8.h"

#include <algorithm>
#include <array>
#include <bit>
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

// The first eight bytes of a name, zero-padded, as one word.
constexpr uint64_t headOf(std::string_view name) noexcept
{
    uint64_t head = 0;
    for (size_t i = 0; i < name.size() && i < 8; ++i)
        head |= uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
    return head;
}

constexpr auto propertyHeads = [] {
    std::array<uint64_t, std::size(properties)> heads{};
    for (size_t i = 0; i < heads.size(); ++i)
        heads[i] = headOf(properties[i].name);
    return heads;
}();

// Where the properties of each first letter begin and end among them, so that a name is compared with the few
// that start as it does.
constexpr auto propertiesByLetter = [] {
    std::array<std::array<uint8_t, 2>, 26> ranges{};
    for (size_t i = 0; i < std::size(properties); ++i) {
        std::array<uint8_t, 2>& range = ranges[size_t(properties[i].name[0] - 'A')];
        if (range[0] == range[1])
            range[0] = uint8_t(i);
        range[1] = uint8_t(i + 1);
    }
    return ranges;
}();

// The lower-case letters among a word's bytes made upper-case at once: for bytes of name characters (ASCII), so
// that no byte carries into the next.
template <typename Word>
constexpr Word upperCaseNameBytes(Word word) noexcept
{
    constexpr Word ones = Word(~Word(0)) / 0xFF;
    const Word fromA = word + ones * (0x80 - 'a');
    const Word pastZ = word + ones * (0x80 - 'z' - 1);
    return word ^ ((fromA & ~pastZ & ones * 0x80) >> 2);
}

// The property of a name (of name characters) in any case; names longer than the longest property's are none.
// Each property of its first letter is compared by its length and first eight bytes at once, then by the rest.
// The bytes up to `readable` may be loaded though they are not the name's.
const Property* findProperty(text name, const char* readable) noexcept
{
    if (name.empty() || name.size() > 24)
        return nullptr;
    const unsigned letter = (static_cast<unsigned char>(name[0]) | 0x20u) - 'a';
    if (letter >= 26)
        return nullptr;
    uint64_t word = 0;
    if (readable - name.data() >= 8) {
        // One load, where bytes copied to the stack and read back as a word would wait for the copy.
        word = qor::byte_order::load_le<uint64_t>(reinterpret_cast<const unsigned char*>(name.data()));
        if (name.size() < 8)
            word &= (uint64_t(1) << (8 * name.size())) - 1;
    } else {
        unsigned char bytes[8] = {};
        std::memcpy(bytes, name.data(), size_t(name.size() < 8 ? name.size() : 8));
        word = qor::byte_order::load_le<uint64_t>(bytes);
    }
    // The padding is ASCII too.
    const uint64_t head = upperCaseNameBytes(word);
    for (size_t i = propertiesByLetter[letter][0]; i < propertiesByLetter[letter][1]; ++i)
        if (propertyHeads[i] == head && int32_t(properties[i].name.size()) == name.size() &&
            (name.size() <= 8 ||
             text::equals_nocase(name.slice(8), text(properties[i].name.data() + 8, name.size() - 8))))
            return &properties[i];
    return nullptr;
}

constexpr uint32_t endOfLine = 0xFFFFFFFF;

// The bytes of names: letters, digits and the hyphen.
constexpr auto nameChars = [] {
    std::array<bool, 256> chars{};
    for (size_t c = 0; c < chars.size(); ++c)
        chars[c] = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return chars;
}();

// The properties whose values the record takes; the others' values are only checked.
bool isMapped(const Property& property) noexcept
{
    return property.id <= 13 || property.id == 20;
}

// A run of the line itself, or of its decoded text where escapes or other than ASCII had to be decoded.
struct Piece
{
    int32_t start = 0;
    int32_t size = 0;
    bool decoded = false;
};

// The name lies in the line being read, the value in its decoded text.
struct Parameter
{
    text name;
    Piece value;
};

// Gives back a list's or a text's storage once it has grown past what is kept for it.
template <typename Storage>
void giveBackPast(Storage& storage, int32_t kept) noexcept
{
    if (storage.capacity() > kept)
        storage = Storage();
}

// What one content line decodes to: the parameters and the value's items, their texts one after another in one
// buffer. Reused from line to line, so that a card's lines allocate nothing once it has grown.
struct LineText
{
    static constexpr int32_t keptParameters = 8;
    static constexpr int32_t keptItems = 16;
    static constexpr int32_t keptDecoded = 63;

    // The first storage of the lists and the decoded text, enough for nearly every line, is carved from the
    // scratch carver.
    explicit LineText(qor::block_carver& scratch)
    {
        parameters.reserve_carved(keptParameters, scratch);
        items.reserve_carved(keptItems, scratch);
        static constexpr char room[keptDecoded + 1] = {};
        decoded.assign_carved(text(room, keptDecoded), scratch);
        decoded.clear();
    }

    text line;
    qor::string decoded;
    qor::array<Parameter> parameters;
    qor::array<Piece> items;

    // Keeps the storage, which the array's clear would free.
    void clear() noexcept
    {
        decoded.clear();
        parameters.resize(0);
        items.resize(0);
    }
    // Empties it and gives back the storage that long lines grew past the first.
    void clearAndShrink() noexcept
    {
        clear();
        giveBackPast(parameters, keptParameters);
        giveBackPast(items, keptItems);
        giveBackPast(decoded, keptDecoded);
    }
    [[gnu::always_inline]] text of(Piece piece) const noexcept
    {
        return (piece.decoded ? text(decoded) : line).slice(piece.start, piece.size);
    }
    // The value's item, empty past the last.
    [[gnu::always_inline]] text item(int32_t index) const noexcept
    {
        return index < items.size() ? of(items[index]) : text();
    }
};

// The bytes that end a run of plain text before the given stops: those above ASCII, the backslash, CR, LF and the
// stops themselves.
struct StopTable
{
    bool ends[256] = {};

    constexpr StopTable(uint32_t stop, uint32_t otherStop) noexcept
    {
        for (size_t c = 0x80; c < 256; ++c)
            ends[c] = true;
        ends[size_t('\\')] = ends[size_t('\r')] = ends[size_t('\n')] = true;
        if (stop < 0x80)
            ends[stop] = true;
        if (otherStop < 0x80)
            ends[otherStop] = true;
    }
};

// The table of the stops that the reader uses.
[[gnu::always_inline]] inline const StopTable& stopTable(uint32_t stop, uint32_t otherStop) noexcept;

// The character that a backslash and the one after it stand for in a value; 0 for the "u" escape, read apart, and
// for the unknown escapes, which stand for nothing.
char unescaped(uint32_t escaped) noexcept
{
    switch (escaped) {
    case '"':
    case ',':
    case '/':
    case ';':
    case '\\':
        return char(escaped);
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return 0;
    }
}

// The code point of the four hexadecimal digits that start `digits`, after a "u" escape; -1 when there are fewer,
// one is not a digit or the point is a surrogate.
int32_t escapedPoint(text digits) noexcept
{
    if (digits.size() < 4)
        return -1;
    int32_t point = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const int digit = qor::hex_digit_value(digits[i]);
        if (digit < 0)
            return -1;
        point = point * 16 + digit;
    }
    return point >= 0xD800 && point <= 0xDFFF ? -1 : point;
}

// One content line, read code point by code point with one of look-ahead; invalid UTF-8 reads as U+FFFD. The
// bytes up to `readable` (the card's end, past the line) may be loaded sixteen at a time though none is read.
class LineLexer
{
public:
    LineLexer(text line, const char* readable, LineText& out) noexcept : mLine(line), mReadable(readable), mOut(out)
    {
        mOut.clear();
        mOut.line = line;
        decodeNext();
    }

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
        property = findProperty(name, mReadable);
        if (!property)
            return true;
        const bool mapped = isMapped(*property);
        // The items are read into their places in the list.
        if (property->form == textForm)
            return readEscaped(mapped ? &mOut.items.emplace_back() : nullptr, endOfLine, endOfLine);
        const uint32_t separator = property->form == semicolonList ? ';' : ',';
        for (;;) {
            Piece* const item = mapped ? &mOut.items.emplace_back() : nullptr;
            // Each separator a constant of its own inlined reader.
            if (!(separator == ';' ? readEscaped(item, ';', endOfLine) : readEscaped(item, ',', endOfLine)))
                return false;
            if (mCurrent != separator)
                break;
            advance();
        }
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
        // Name characters are ASCII, so the bytes are read as they are; any other byte ends the name.
        const int32_t start = mAt;
        int32_t end = mAt;
        while (end < mLine.size() && nameChars[static_cast<unsigned char>(mLine[end])])
            ++end;
        if (end != mAt) {
            mAt = end;
            decodeNext();
        }
        out = mLine.slice(start, mAt - start);
        return !out.empty() && !atEnd();
    }

    bool readParameters()
    {
        for (;;) {
            // Written in its place, field by field, rather than gathered and copied.
            Parameter& parameter = mOut.parameters.emplace_back();
            if (!readName(parameter.name))
                return false;
            if (mCurrent == '=') {
                advance();
                const bool quoted = mCurrent == '"';
                if (quoted)
                    advance();
                if (!(quoted ? readEscaped(&parameter.value, '"', '"') : readEscaped(&parameter.value, ';', ':')) ||
                    (quoted && mCurrent != '"'))
                    return false;
                if (quoted)
                    advance();
            }
            if (mCurrent == ':')
                return true;
            if (mCurrent != ';')
                return false;
            advance();
        }
    }

    // Text up to an unescaped stop (or CR, LF, the end), which stays, decoded onto the line's text as `out` unless
    // it is null; false on a cut or bad escape. Inlined with its stops as constants, as most values are plain runs;
    // the decoding is not. The piece is written whole into its place, which nothing reads back soon: a piece
    // gathered field by field and copied as one would wait for its stores.
    [[gnu::always_inline]] bool readEscaped(Piece* out, uint32_t stop, uint32_t otherStop)
    {
        if (out) {
            // Plain ASCII up to the stop, as most values are, stays a run of the line.
            int32_t end = plainEnd(stop, otherStop);
            const StopTable& stops = stopTable(stop, otherStop);
            while (end < mLine.size() && !stops.ends[static_cast<unsigned char>(mLine[end])])
                ++end;
            if (end == mLine.size() || (static_cast<unsigned char>(mLine[end]) < 0x80 && mLine[end] != '\\')) {
                *out = Piece{mAt, end - mAt, false};
                mAt = end;
                decodeNext();
                return true;
            }
        }
        const int32_t start = mOut.decoded.size();
        const bool read = readEscapedInto(out ? &mOut.decoded : nullptr, stop, otherStop);
        if (out)
            *out = Piece{start, mOut.decoded.size() - start, true};
        return read;
    }

    // Where the plain run from here ends, looked at sixteen bytes at a time while they lie in the card: the line
    // is followed by its trimmed white space and a line end, so a run found to end past the line ends with it.
    // The last fewer than sixteen bytes of the card are left to the caller, from the place returned.
    [[gnu::always_inline]] int32_t plainEnd(uint32_t stop, uint32_t otherStop) const noexcept
    {
        // A stop that is no byte stands in as a line feed, which ends a run anyway.
        const char first = char(stop < 0x80 ? stop : '\n');
        const char second = char(otherStop < 0x80 ? otherStop : '\n');
        int32_t at = mAt;
        for (; mReadable - (mLine.data() + at) >= qor::byte_scan::block_size; at += qor::byte_scan::block_size) {
            const auto bytes = qor::byte_scan::block::load(mLine.data() + at);
            const auto stops = bytes.any_of(first, second) | bytes.any_of<'\\', '\r', '\n'>() | bytes.high();
            if (const uint32_t ends = stops.bits(); ends != 0)
                return std::min(at + int32_t(__builtin_ctz(ends)), mLine.size());
        }
        return std::min(at, mLine.size());
    }

    [[gnu::noinline]] bool readEscapedInto(qor::string* out, uint32_t stop, uint32_t otherStop)
    {
        while (!atEnd() && mCurrent != stop && mCurrent != otherStop && mCurrent != '\r' && mCurrent != '\n') {
            if (mCurrent >= 0x80) {
                append(out, mCurrent);
                advance();
                continue;
            }
            if (mCurrent != '\\') {
                // A run of plain ASCII goes in at once.
                int32_t end = std::max(plainEnd(stop, otherStop), mAt + 1);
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
            if (escaped == 'u') {
                const int32_t point = escapedPoint(mLine.slice(mAt));
                if (point < 0)
                    return false;
                mAt += 4;
                decodeNext();
                append(out, uint32_t(point));
            } else if (const char plain = unescaped(escaped); plain != 0) {
                append(out, uint32_t(static_cast<unsigned char>(plain)));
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
    const char* mReadable;
    LineText& mOut;
    int32_t mAt = 0;
    int32_t mLength = 0;
    uint32_t mCurrent = endOfLine;
};

inline const StopTable& stopTable(uint32_t stop, uint32_t otherStop) noexcept
{
    static constexpr StopTable lineEnd{endOfLine, endOfLine};
    static constexpr StopTable semicolon{';', endOfLine};
    static constexpr StopTable comma{',', endOfLine};
    static constexpr StopTable quote{'"', '"'};
    static constexpr StopTable parameter{';', ':'};
    if (stop == endOfLine)
        return lineEnd;
    if (stop == '"')
        return quote;
    if (otherStop == ':')
        return parameter;
    return stop == ';' ? semicolon : comma;
}

// The lines that the plain reader takes: nearly all, as a card's lines are short.
constexpr int32_t plainLineLimit = 64;

// A mark for each byte of a plain line, bit i for byte i: its name characters, its separators and its escapes.
struct LineMarks
{
    uint64_t name = 0;
    uint64_t colon = 0;
    uint64_t semicolon = 0;
    uint64_t comma = 0;
    uint64_t backslash = 0;
};

// The marks of a line of up to plainLineLimit bytes, sixteen at a time; false for a longer line or one holding a
// byte above ASCII or a double quote, which only the lexer reads. The bytes up to `readable` may be loaded though
// they are not the line's.
bool markPlainLine(text line, const char* readable, LineMarks& marks) noexcept
{
    if (line.size() > plainLineLimit)
        return false;
    using qor::byte_scan::block_size;
    const int32_t blocks = (line.size() + block_size - 1) / block_size;
    const char* bytes = line.data();
    char padded[plainLineLimit];
    if (readable - bytes < blocks * block_size) {
        std::memset(padded, 0, sizeof padded);
        std::memcpy(padded, bytes, size_t(line.size()));
        bytes = padded;
    }
    uint64_t special = 0;
    for (int32_t i = 0; i < blocks; ++i) {
        const auto block = qor::byte_scan::block::load(bytes + i * block_size);
        const int32_t shift = i * block_size;
        special |= uint64_t((block.high() | block.any_of<'"'>()).bits()) << shift;
        marks.backslash |= uint64_t(block.any_of<'\\'>().bits()) << shift;
        marks.name |= uint64_t((block.within<'0', '9'>() | block.within<'A', 'Z'>() | block.within<'a', 'z'>() |
                                block.any_of<'-'>())
                                   .bits())
                      << shift;
        marks.colon |= uint64_t(block.any_of<':'>().bits()) << shift;
        marks.semicolon |= uint64_t(block.any_of<';'>().bits()) << shift;
        marks.comma |= uint64_t(block.any_of<','>().bits()) << shift;
    }
    static_assert(plainLineLimit <= 64, "the marks of a line fill one word");
    const uint64_t inLine = line.size() == plainLineLimit ? ~uint64_t(0) : (uint64_t(1) << line.size()) - 1;
    if ((special & inLine) != 0)
        return false;
    marks.name &= inLine;
    marks.colon &= inLine;
    marks.semicolon &= inLine;
    marks.comma &= inLine;
    marks.backslash &= inLine;
    return true;
}

// The marks from `from` on.
uint64_t marksFrom(uint64_t marks, int32_t from) noexcept
{
    return from >= 64 ? 0 : marks & (~uint64_t(0) << from);
}

// The place of the first mark at or after `from`, or `size` when there is none.
int32_t nextMark(uint64_t marks, int32_t from, int32_t size) noexcept
{
    const uint64_t rest = marksFrom(marks, from);
    return rest == 0 ? size : std::min(int32_t(__builtin_ctzll(rest)), size);
}

// The value of a marked line from `start`, its escapes decoded as the lexer decodes them: its items, split at the
// unescaped separators that `separators` marks (none for a text), as decoded pieces, or only checked when `keep` is
// false; false on a cut or bad escape. Runs between escapes and separators go in at once.
bool readEscapedValue(text line, int32_t start, uint64_t backslashes, uint64_t separators, bool keep, LineText& out)
{
    const int32_t size = line.size();
    const uint64_t stops = backslashes | separators;
    qor::string& decoded = out.decoded;
    int32_t itemStart = decoded.size();
    for (int32_t at = start;;) {
        const int32_t stop = nextMark(stops, at, size);
        if (keep && stop > at)
            decoded.append(line.slice(at, stop - at));
        if (stop == size)
            break;
        if ((separators >> stop) & 1) {
            if (keep)
                out.items.emplace_back() = Piece{itemStart, decoded.size() - itemStart, true};
            itemStart = decoded.size();
            at = stop + 1;
            continue;
        }
        if (stop + 1 == size)
            return false;
        const char escaped = line[stop + 1];
        at = stop + 2;
        if (escaped == 'u') {
            const int32_t point = escapedPoint(line.slice(at));
            if (point < 0)
                return false;
            at += 4;
            if (keep)
                qor::utf8::append_code_point(decoded, uint32_t(point));
        } else if (const char plain = unescaped(uint32_t(static_cast<unsigned char>(escaped))); keep && plain != 0) {
            decoded.push_back(plain);
        }
    }
    if (keep)
        out.items.emplace_back() = Piece{itemStart, decoded.size() - itemStart, true};
    return true;
}

enum class PlainRead
{
    failed,
    read,
    // Left to the lexer: an escape before the value, where it could hide a separator.
    declined,
};

// A marked line read as the lexer reads it: with no quotes and no escapes before the value, every parameter value is
// a run of the line between separators, and so is every item of a value without escapes, found by the marks rather
// than code point by code point.
PlainRead readPlainLine(text line, const LineMarks& marks, const char* readable, LineText& out,
                        const Property*& property)
{
    out.clear();
    out.line = line;
    property = nullptr;
    const int32_t size = line.size();
    // An escape in a parameter value may hide the separator where the line seems to fail.
    const PlainRead headFailed = marks.backslash != 0 ? PlainRead::declined : PlainRead::failed;
    int32_t at = nextMark(~marks.name, 0, size);
    if (at == 0 || at == size)
        return headFailed;
    text name = line.slice(0, at);
    if (line[at] == '.') {
        // A group before the name names nothing that the record keeps.
        const int32_t start = at + 1;
        at = nextMark(~marks.name, start, size);
        if (at == start || at == size)
            return headFailed;
        name = line.slice(start, at - start);
    }
    if (line[at] == ';') {
        for (;;) {
            const int32_t start = at + 1;
            at = nextMark(~marks.name, start, size);
            if (at == start || at == size)
                return headFailed;
            Parameter& parameter = out.parameters.emplace_back();
            parameter.name = line.slice(start, at - start);
            if (line[at] == '=') {
                const int32_t valueStart = at + 1;
                at = nextMark(marks.colon | marks.semicolon, valueStart, size);
                if (at == size)
                    return headFailed;
                parameter.value = Piece{valueStart, at - valueStart, false};
            }
            if (line[at] == ':')
                break;
            if (line[at] != ';')
                return headFailed;
        }
    } else if (line[at] != ':') {
        return headFailed;
    }
    const int32_t valueStart = at + 1;
    if ((marks.backslash & ~marksFrom(~uint64_t(0), valueStart)) != 0)
        return PlainRead::declined;
    property = findProperty(name, readable);
    if (!property)
        return PlainRead::read;
    const bool mapped = isMapped(*property);
    const uint64_t separators = property->form == textForm        ? 0
                                : property->form == semicolonList ? marksFrom(marks.semicolon, valueStart)
                                                                  : marksFrom(marks.comma, valueStart);
    if (marks.backslash != 0)
        return readEscapedValue(line, valueStart, marks.backslash, separators, mapped, out) ? PlainRead::read
                                                                                            : PlainRead::failed;
    if (!mapped)
        return PlainRead::read;
    int32_t start = valueStart;
    for (uint64_t rest = separators; rest != 0; rest &= rest - 1) {
        const int32_t separator = int32_t(__builtin_ctzll(rest));
        out.items.emplace_back() = Piece{start, separator - start, false};
        start = separator + 1;
    }
    out.items.emplace_back() = Piece{start, size - start, false};
    return PlainRead::read;
}

bool isTrimmed(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The record's keys in their order, each with its place among the record's fields.
enum Slot : int32_t
{
    avatarSlot,
    birthdaySlot,
    companySlot,
    contactAddressesSlot,
    contactEntriesSlot,
    contactIdSlot,
    displayNameSlot,
    fnameSlot,
    fnamePhoneticSlot,
    lnameSlot,
    lnamePhoneticSlot,
    mnameSlot,
    mnamePhoneticSlot,
    namePrefixSlot,
    nameSuffixSlot,
    nickSlot,
    notesSlot,
    ringtoneSlot,
    slotCount,
};

constexpr std::string_view slotKeys[slotCount] = {
    "avatar",     "birthday",      "company", "contactAddresses", "contactEntries", "contactId",     "displayName",
    "fname",      "fnamePhonetic", "lname",   "lnamePhonetic",    "mname",          "mnamePhonetic", "namePrefix",
    "nameSuffix", "nick",          "notes",   "ringtone",
};
static_assert(std::is_sorted(std::begin(slotKeys), std::end(slotKeys)));

// The keys of the record and of its entries and addresses, made once, so that an entry's key is a copy.
struct RecordKeys
{
    RecordKeys()
    {
        for (int32_t slot = 0; slot < slotCount; ++slot)
            slots[slot] = text(slotKeys[slot].data(), int32_t(slotKeys[slot].size()));
    }

    qor::json::key slots[slotCount];
    const qor::json::key addressId{"addressId"};
    const qor::json::key city{"city"};
    const qor::json::key country{"country"};
    const qor::json::key entryId{"entryId"};
    const qor::json::key label{"label"};
    const qor::json::key state{"state"};
    const qor::json::key street{"street"};
    const qor::json::key type{"type"};
    const qor::json::key uri{"uri"};
    const qor::json::key zip{"zip"};
};

const RecordKeys recordKeys;

// The fields of one of the record's dictionaries, written in place in key order into one block carved for them, as
// their texts are.
class SortedFields
{
public:
    SortedFields(qor::block_carver& carver, int32_t room) : mCarver(carver) { mItems.reserve_carved(room, carver); }

    // The next field's value, null, to be filled in place.
    qor::json::value& add(std::string_view name)
    {
        qor::json::dict::entry& entry = mItems.emplace_back();
        entry.key.assign_carved(text(name.data(), int32_t(name.size())), mCarver);
        return entry.value;
    }
    // The same under a key made once, copied.
    qor::json::value& add(const qor::json::key& name)
    {
        qor::json::dict::entry& entry = mItems.emplace_back();
        entry.key.assign_carved(name, mCarver);
        return entry.value;
    }
    template <typename Name>
    void addText(const Name& name, text value)
    {
        add(name).as_string().assign_carved(value, mCarver);
    }
    qor::json::dict take() noexcept
    {
        qor::json::dict out;
        out.assign(std::move(mItems));
        return out;
    }

private:
    qor::block_carver& mCarver;
    qor::array<qor::json::dict::entry> mItems;
};

// Whether a parameter name is "TYPE" in any case, its four bytes compared as one word.
bool isTypeName(text name) noexcept
{
    if (name.size() != 4)
        return false;
    const uint32_t word = qor::byte_order::load_le<uint32_t>(reinterpret_cast<const unsigned char*>(name.data()));
    return upperCaseNameBytes(word) ==
           qor::byte_order::load_le<uint32_t>(reinterpret_cast<const unsigned char*>("TYPE"));
}

// Whether the text is YYYY-MM-DD, the usual form, which the date forms below read as it stands: 1 for a valid
// date, 0 for an invalid one, -1 for another form.
int32_t plainDate(text value) noexcept
{
    if (value.size() != 10 || value[4] != '-' || value[7] != '-')
        return -1;
    int32_t fields[3] = {};
    constexpr int32_t starts[3] = {0, 5, 8};
    constexpr int32_t widths[3] = {4, 2, 2};
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t at = starts[i]; at < starts[i] + widths[i]; ++at) {
            const unsigned digit = unsigned(static_cast<unsigned char>(value[at])) - '0';
            if (digit > 9)
                return -1;
            fields[i] = fields[i] * 10 + int32_t(digit);
        }
    qor::time::parts parts;
    parts.year = int16_t(fields[0]);
    parts.month = int16_t(fields[1]);
    parts.day = int16_t(fields[2]);
    return parts.is_valid_date() ? 1 : 0;
}

// YYYY-MM-DD of the first date form that reads the whole text as a valid date, its 10 bytes into `out`; false when
// none does.
bool birthdayOf(text value, char* out)
{
    if (const int32_t plain = plainDate(value); plain >= 0) {
        if (plain == 1)
            std::memcpy(out, value.data(), 10);
        return plain == 1;
    }
    qor::time::parts parts;
    int32_t offset = 0;
    if (!parts.try_parse_iso8601_date(value) && !parts.try_parse_iso8601_basic(value) &&
        !qor::time::parts::try_parse_rfc3339(value, parts, offset) && !parts.try_parse_date(value))
        return false;
    if (!parts.is_valid_date())
        return false;
    if (parts.year >= 0 && parts.year <= 9999) {
        // The usual four digits, written without a format.
        const auto digits = [&](int32_t at, int32_t number, int32_t count) {
            for (int32_t i = count - 1; i >= 0; --i, number /= 10)
                out[at + i] = char('0' + number % 10);
        };
        digits(0, parts.year, 4);
        out[4] = '-';
        digits(5, parts.month, 2);
        out[7] = '-';
        digits(8, parts.day, 2);
    } else {
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
        std::memcpy(out, formatted, 10);
    }
    return true;
}

// Key order (bytes unsigned, as the dictionary's); keys mostly differ in their first byte, compared before the rest.
bool keyLess(std::string_view a, std::string_view b) noexcept
{
    if (!a.empty() && !b.empty() && a[0] != b[0])
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
}

constexpr uint32_t bitOf(int32_t slot) noexcept
{
    return uint32_t(1) << slot;
}

// A text of the record while its card is read: a run of the card, or of the texts kept aside for the card (those
// decoded or made), which may move as they grow. One word, its start in the low half and its size above, the top
// bit telling the kept ones: stored whole, as it is made, where a run built field by field would be read back whole
// before its stores were done.
struct Run
{
    uint64_t word = 0;

    static Run of(int32_t start, int32_t size, bool kept) noexcept
    {
        return Run{uint64_t(uint32_t(start)) | uint64_t(uint32_t(size)) << 32 | (kept ? uint64_t(1) << 63 : 0)};
    }
    int32_t start() const noexcept { return int32_t(uint32_t(word)); }
    int32_t size() const noexcept { return int32_t(uint32_t(word >> 32) & 0x7FFFFFFF); }
    bool kept() const noexcept { return (word >> 63) != 0; }
};

// A TEL or EMAIL line: its URI and its labels among the card's.
struct EntryFacts
{
    Run uri;
    int32_t firstLabel = 0;
    int32_t labelCount = 0;
    bool email = false;
};

// An ADR line's items that the record keeps, and its labels among the card's.
struct AddressFacts
{
    Run street;
    Run city;
    Run state;
    Run zip;
    Run country;
    int32_t firstLabel = 0;
    int32_t labelCount = 0;
};

// What a card's lines give its record, gathered as runs, so that each text is written once, in its place, when the
// record is built in key order. Reused from card to card.
struct RecordFacts
{
    static constexpr int32_t keptLabels = 8;
    static constexpr int32_t keptEntries = 8;
    static constexpr int32_t keptAddresses = 2;
    static constexpr int32_t keptText = 127;

    // The first storage, enough for nearly every card, is carved from the scratch carver.
    explicit RecordFacts(qor::block_carver& scratch)
    {
        labels.reserve_carved(keptLabels, scratch);
        entries.reserve_carved(keptEntries, scratch);
        addresses.reserve_carved(keptAddresses, scratch);
        static constexpr char room[keptText + 1] = {};
        kept.assign_carved(text(room, keptText), scratch);
        kept.clear();
    }

    Run slots[slotCount];
    // A bit for each slot that a line set.
    uint32_t present = 0;
    qor::array<Run> labels;
    qor::array<EntryFacts> entries;
    qor::array<AddressFacts> addresses;
    qor::string kept;

    // Keeps the storage, which the array's clear would free.
    void clear() noexcept
    {
        present = 0;
        labels.resize(0);
        entries.resize(0);
        addresses.resize(0);
        kept.clear();
    }
    // Empties them and gives back the storage that a large card grew past the first.
    void clearAndShrink() noexcept
    {
        clear();
        giveBackPast(labels, keptLabels);
        giveBackPast(entries, keptEntries);
        giveBackPast(addresses, keptAddresses);
        giveBackPast(kept, keptText);
    }
};

// The thread's line text and record facts, kept from card to card: a carver and first storage for each card cost
// more than reading most of its lines. Storage that a card's long lines or many entries grew is given back when the
// card is read.
class CardScratch
{
public:
    // Both are left empty by the card read before, on every way out of it.
    CardScratch() : mKept(threadKept()) {}
    CardScratch(const CardScratch&) = delete;
    CardScratch& operator=(const CardScratch&) = delete;
    ~CardScratch()
    {
        mKept.line.clearAndShrink();
        mKept.facts.clearAndShrink();
    }

    LineText& line() noexcept { return mKept.line; }
    RecordFacts& facts() noexcept { return mKept.facts; }

private:
    struct Kept
    {
        qor::block_carver carver;
        LineText line{carver};
        RecordFacts facts{carver};
    };
    static Kept& threadKept()
    {
        static thread_local Kept kept;
        return kept;
    }

    Kept& mKept;
};

// The record of a card being read: what its lines set, as runs, until it is built. A key given again takes the
// later value; the entries and addresses are numbered in card order.
class Record
{
public:
    Record(RecordFacts& facts, text card) noexcept : mFacts(facts), mCard(card) {}

    void set(Slot slot, text value)
    {
        mFacts.slots[slot] = keep(value);
        mFacts.present |= bitOf(slot);
    }
    void addEntry(const LineText& line, bool email)
    {
        EntryFacts& entry = mFacts.entries.emplace_back();
        entry.uri = keep(line.item(0));
        entry.email = email;
        addLabels(line, entry.firstLabel, entry.labelCount);
    }
    void addAddress(const LineText& line)
    {
        AddressFacts& address = mFacts.addresses.emplace_back();
        address.street = keep(line.item(2));
        address.city = keep(line.item(3));
        address.state = keep(line.item(4));
        address.zip = keep(line.item(5));
        address.country = keep(line.item(6));
        addLabels(line, address.firstLabel, address.labelCount);
    }

    // The fields and the added texts in key order, in one block of their number and the added room; the lists
    // only when they are not empty. An added text takes the place of a field of its key.
    qor::json::dict build(qor::block_carver& carver, const VCardAdditions& additions) const
    {
        uint32_t fields = mFacts.present;
        if (!mFacts.entries.empty())
            fields |= bitOf(contactEntriesSlot);
        if (!mFacts.addresses.empty())
            fields |= bitOf(contactAddressesSlot);
        if (additions.avatarKey)
            fields |= bitOf(avatarSlot);
        SortedFields out(carver, std::popcount(fields) + additions.texts.size() + additions.room);
        const VCardAddedText* added = additions.texts.begin();
        const VCardAddedText* const addedEnd = additions.texts.end();
        for (uint32_t rest = fields; rest != 0; rest &= rest - 1) {
            const auto slot = Slot(std::countr_zero(rest));
            for (; added != addedEnd && keyLess(added->key, slotKeys[slot]); ++added)
                out.addText(added->key, added->value);
            if (added != addedEnd && added->key == slotKeys[slot])
                continue;
            const qor::json::key& key = recordKeys.slots[slot];
            if (slot == contactEntriesSlot)
                addEntries(out.add(key).as_array(), carver);
            else if (slot == contactAddressesSlot)
                addAddresses(out.add(key).as_array(), carver);
            else if ((mFacts.present & bitOf(slot)) == 0)
                out.add(key); // The null avatar of a card without a photo.
            else
                out.addText(key, of(mFacts.slots[slot]));
        }
        for (; added != addedEnd; ++added)
            out.addText(added->key, added->value);
        return out.take();
    }

private:
    // A text of the card stays a run of it; any other is kept aside.
    Run keep(text value)
    {
        const auto at = reinterpret_cast<uintptr_t>(value.data());
        const auto card = reinterpret_cast<uintptr_t>(mCard.data());
        if (at >= card && at + size_t(value.size()) <= card + size_t(mCard.size()))
            return Run::of(int32_t(at - card), value.size(), false);
        const Run run = Run::of(mFacts.kept.size(), value.size(), true);
        mFacts.kept.append(value);
        return run;
    }
    text of(const Run& run) const noexcept
    {
        return (run.kept() ? text(mFacts.kept) : mCard).slice(run.start(), run.size());
    }

    // The values of every TYPE parameter split at commas and trimmed, as the line's labels.
    void addLabels(const LineText& line, int32_t& first, int32_t& count)
    {
        first = mFacts.labels.size();
        for (const Parameter& parameter : line.parameters) {
            if (!isTypeName(parameter.name))
                continue;
            const text all = line.of(parameter.value);
            int32_t start = 0;
            for (int32_t i = 0; i <= all.size(); ++i)
                if (i == all.size() || all[i] == ',') {
                    text piece = all.slice(start, i - start);
                    while (!piece.empty() && isTrimmed(piece[0]))
                        piece = piece.slice(1);
                    while (!piece.empty() && isTrimmed(piece[piece.size() - 1]))
                        piece = piece.slice(0, piece.size() - 1);
                    mFacts.labels.emplace_back() = keep(piece);
                    start = i + 1;
                }
        }
        count = mFacts.labels.size() - first;
    }
    // One label alone is a string, any other number an array.
    void labelInto(qor::json::value& label, qor::block_carver& carver, int32_t first, int32_t count) const
    {
        if (count == 1) {
            label.as_string().assign_carved(of(mFacts.labels[first]), carver);
            return;
        }
        qor::json::array& pieces = label.as_array();
        pieces.reserve_carved(count, carver);
        for (int32_t i = first; i < first + count; ++i)
            pieces.emplace_back().as_string().assign_carved(of(mFacts.labels[i]), carver);
    }

    // The fields of a list's element, opened with its number under the id key, which comes first.
    static SortedFields numberedFields(qor::block_carver& carver, const qor::json::key& idKey, int32_t number,
                                       int32_t count)
    {
        // The number's digits with no string made for them.
        char digits[12];
        const char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        SortedFields fields(carver, count);
        fields.addText(idKey, text(digits, int32_t(end - digits)));
        return fields;
    }
    void addEntries(qor::json::array& list, qor::block_carver& carver) const
    {
        const RecordKeys& keys = recordKeys;
        static constexpr char tel[] = "tel";
        static constexpr char email[] = "email";
        list.reserve_carved(mFacts.entries.size(), carver);
        for (int32_t i = 0; i < mFacts.entries.size(); ++i) {
            const EntryFacts& entry = mFacts.entries[i];
            SortedFields fields = numberedFields(carver, keys.entryId, i, 4);
            labelInto(fields.add(keys.label), carver, entry.firstLabel, entry.labelCount);
            fields.addText(keys.type, entry.email ? text(email, 5) : text(tel, 3));
            fields.addText(keys.uri, of(entry.uri));
            list.emplace_back(fields.take());
        }
    }
    void addAddresses(qor::json::array& list, qor::block_carver& carver) const
    {
        const RecordKeys& keys = recordKeys;
        list.reserve_carved(mFacts.addresses.size(), carver);
        for (int32_t i = 0; i < mFacts.addresses.size(); ++i) {
            const AddressFacts& address = mFacts.addresses[i];
            SortedFields fields = numberedFields(carver, keys.addressId, i, 7);
            fields.addText(keys.city, of(address.city));
            fields.addText(keys.country, of(address.country));
            labelInto(fields.add(keys.label), carver, address.firstLabel, address.labelCount);
            fields.addText(keys.state, of(address.state));
            fields.addText(keys.street, of(address.street));
            fields.addText(keys.zip, of(address.zip));
            list.emplace_back(fields.take());
        }
    }

    RecordFacts& mFacts;
    text mCard;
};

void applyPhoto(Record& record, const LineText& line, VCardPhoto& photo)
{
    const text value = line.item(0);
    const qor::string key = Source::sha1HexKey(value, 8);
    const Parameter* encoding = nullptr;
    for (const Parameter& parameter : line.parameters)
        if (text::equals_nocase(parameter.name, "ENCODING")) {
            encoding = &parameter;
            break;
        }
    if (encoding && text::equals_nocase(line.of(encoding->value), "b")) {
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
    record.set(avatarSlot, key);
}

// False when the property cannot be mapped (an address without exactly 7 items).
bool apply(Record& record, const LineText& line, const Property& property, VCardPhoto& photo)
{
    switch (property.id) {
    case 0:
        record.set(displayNameSlot, line.item(0));
        break;
    case 1:
        record.set(fnamePhoneticSlot, line.item(0));
        break;
    case 2:
        record.set(mnamePhoneticSlot, line.item(0));
        break;
    case 3:
        record.set(lnamePhoneticSlot, line.item(0));
        break;
    case 4:
        record.set(contactIdSlot, line.item(0));
        break;
    case 5: {
        static constexpr Slot slots[] = {lnameSlot, fnameSlot, mnameSlot, namePrefixSlot, nameSuffixSlot};
        for (int32_t i = 0; i < 5; ++i)
            record.set(slots[i], line.item(i));
        break;
    }
    case 6:
        record.set(notesSlot, line.item(0));
        break;
    case 7:
        if (const text nick = line.item(0); !nick.empty())
            record.set(nickSlot, nick);
        break;
    case 8:
        if (line.items.size() != 7)
            return false;
        record.addAddress(line);
        break;
    case 9:
        record.set(companySlot, line.item(0));
        break;
    case 10:
    case 11:
        record.addEntry(line, property.id == 11);
        break;
    case 12:
        applyPhoto(record, line, photo);
        break;
    case 13:
        record.set(ringtoneSlot, line.item(0));
        break;
    case 20:
        if (char date[10]; birthdayOf(line.item(0), date))
            record.set(birthdaySlot, text(date, 10));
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

// Whether a line feed is followed by a space or a tab somewhere, so that some line is folded; sixteen line feeds
// and the bytes after them are looked at at once.
bool hasFolds(text input) noexcept
{
    if (input.size() < 2)
        return false;
    const char* at = input.data();
    const char* const last = input.data() + input.size() - 1;
    for (; last - at >= qor::byte_scan::block_size; at += qor::byte_scan::block_size) {
        const auto feeds = qor::byte_scan::block::load(at).any_of<'\n'>();
        const auto blanks = qor::byte_scan::block::load(at + 1).any_of<' ', '\t'>();
        if ((feeds & blanks).bits() != 0)
            return true;
    }
    for (; at < last; ++at)
        if (at[0] == '\n' && (at[1] == ' ' || at[1] == '\t'))
            return true;
    return false;
}
} // namespace

qor::json::dict parseVCard(text input, VCardPhoto& photo)
{
    qor::block_carver carver;
    return parseVCard(input, photo, carver, VCardAdditions());
}

qor::json::dict parseVCard(text input, VCardPhoto& photo, qor::block_carver& carver, const VCardAdditions& additions)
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
    CardScratch scratch;
    LineText& decoded = scratch.line();
    Record record(scratch.facts(), all);
    const char* const end = all.data() + all.size();
    for (const char* at = all.data();; ++at) {
        const char* const from = at;
        // Lines are short: sixteen bytes at once beat asking the C library for each of CR and LF.
        at = qor::byte_scan::first_of<'\r', '\n'>(from, end);
        text line(from, int32_t(at - from));
        while (!line.empty() && isTrimmed(line[0]))
            line = line.slice(1);
        while (!line.empty() && isTrimmed(line[line.size() - 1]))
            line = line.slice(0, line.size() - 1);
        if (!line.empty()) {
            const Property* property = nullptr;
            LineMarks marks;
            bool read = false;
            PlainRead plain = PlainRead::declined;
            if (markPlainLine(line, end, marks))
                plain = readPlainLine(line, marks, end, decoded, property);
            if (plain == PlainRead::declined) {
                LineLexer lexer(line, end, decoded);
                read = lexer.read();
                property = lexer.property;
            } else {
                read = plain == PlainRead::read;
            }
            if (!read)
                return {};
            if (property && !apply(record, decoded, *property, photo))
                return {};
        }
        if (at == end)
            break;
    }
    return record.build(carver, additions);
}
} // namespace Softphone::Contacts
