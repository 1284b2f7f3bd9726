#include "Tones/ToneGenerator_Factory.h"

#include "Softphone/Softphone_Folders.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_number_text.h"
#include "core/qor_str_utils.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace ToneGenerator
{
namespace
{
using Text = qor::array_const_ref<char>;

bool isGroupName(Text word) noexcept
{
    return word == "periodic" || word == "repeat" || word == "compound";
}

bool isLeafName(Text word) noexcept
{
    return word == "sine" || word == "wav" || word == "silence";
}

bool beginsWith(Text text, Text prefix) noexcept
{
    return text.size() >= prefix.size() && text.slice(0, prefix.size()) == prefix;
}

int32_t saturatedSum(int32_t a, int32_t b) noexcept
{
    return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// The leading signed decimal digits, held to 32 bits; false without a digit.
bool readDuration(Text word, int32_t& milliseconds) noexcept
{
    const bool negative = !word.empty() && word[0] == '-';
    const int32_t start = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    if (start < word.size() && word[start] == '+')
        return false;
    const qor::hidden::scanned_u32 scanned = qor::hidden::scan_decimal_u32(word, start);
    if (scanned.end == start)
        return false;
    const int64_t value = std::min<int64_t>(scanned.value, INT32_MAX);
    milliseconds = int32_t(negative ? -value : value);
    return true;
}

// A leading decimal number in the C locale; 0 when the word does not start with one.
float readNumber(Text word) noexcept
{
    const qor::parsed_float parsed = qor::parse_float(word);
    return parsed.end == 0 ? 0.0f : parsed.value;
}

// Negative amplitudes are levels in dB of full scale.
float readAmplitude(Text word) noexcept
{
    const float value = readNumber(word);
    return value < 0 ? float(std::pow(10.0, double(value) / 20.0) * 32767.0) : value;
}

// The whole word as a signed 32-bit decimal integer.
bool readInteger(Text word, int32_t& value) noexcept
{
    int64_t parsed = 0;
    Text rest;
    if (!qor::parse_signed_decimal(parsed, INT32_MIN, INT32_MAX, word, &rest) || !rest.empty())
        return false;
    value = int32_t(parsed);
    return true;
}

bool isSeparator(Text separators, char c) noexcept
{
    for (const char separator : separators)
        if (c == separator)
            return true;
    return false;
}

// Calls `visit` with each non-empty piece of the token between any of the separators, without a list.
template <typename Visit>
void forEachWord(Text token, Text separators, Visit visit)
{
    int32_t start = 0;
    for (int32_t i = 0; i <= token.size(); ++i) {
        if (i < token.size() && !isSeparator(separators, token[i]))
            continue;
        if (i > start)
            visit(token.slice(start, i - start));
        start = i + 1;
    }
}

// A token of the evaluation: a word of the text, or the marker of an item whose generator waits on the operands.
struct Token
{
    Text word;
    bool item = false;
};

enum class Group
{
    none,
    periodic,
    repeat,
    compound,
};

Group groupOf(Text name) noexcept
{
    return name == "periodic"   ? Group::periodic
           : name == "repeat"   ? Group::repeat
           : name == "compound" ? Group::compound
                                : Group::none;
}

qor::auto_ptr<Base> makeGroup(Group kind, int32_t sampleRate)
{
    const float rate = float(sampleRate);
    switch (kind) {
    case Group::periodic:
        return qor::auto_ptr<Base>(new Periodic(rate, sampleRate / 64));
    case Group::repeat:
        return qor::auto_ptr<Base>(new Repeat(rate, sampleRate / 64));
    case Group::compound: {
        qor::auto_ptr<Base> compound(new Compound);
        compound->setSampleRate(rate);
        return compound;
    }
    case Group::none:
        break;
    }
    return {};
}

// The child as the group's next item: a segment for its duration, or a voice of a compound.
void attach(Group kind, Base& group, qor::auto_ptr<Base> child)
{
    const int32_t duration = child->mDurationMs;
    if (kind == Group::compound) {
        group.mDurationMs = std::max(group.mDurationMs, duration);
        static_cast<Compound&>(group).add(std::move(child));
        return;
    }
    group.mDurationMs = saturatedSum(group.mDurationMs, duration);
    static_cast<Periodic&>(group).addSegment(std::move(child), float(duration));
}

// The tokens of the text, each handed to `emit` as it is found.
template <typename Emit>
void scanTokens(Text text, Emit emit)
{
    int32_t wordStart = 0;
    int32_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '(' || c == ')' || c == '*') {
            const Text word = text.slice(wordStart, i - wordStart);
            if (c != ')' && isLeafName(word)) {
                // The leaf's arguments up to its ")" belong to it.
                int32_t end = i;
                while (end < text.size() && text[end] != ')')
                    ++end;
                end = std::min(end + 1, text.size());
                emit(text.slice(wordStart, end - wordStart));
                i = end;
                wordStart = i;
                continue;
            }
            if (!word.empty())
                emit(word);
            emit(text.slice(i, 1));
            wordStart = ++i;
            continue;
        }
        if (c == ',') {
            if (i > wordStart)
                emit(text.slice(wordStart, i - wordStart));
            wordStart = ++i;
            continue;
        }
        ++i;
    }
    if (text.size() > wordStart)
        emit(text.slice(wordStart));
}
} // namespace

bool appendRelativePath(qor::filesystem2::path& folder, qor::array_const_ref<char> relative)
{
    if (relative.empty())
        return false;
    qor::array<Text> pieces;
    qor::str::split_to_refs(relative, pieces, "/\\", -1, false);
    for (const Text& piece : pieces)
        if (piece.empty() || piece == "..")
            return false;
    for (const Text& piece : pieces)
        folder = folder / qor::wstring::from_utf8(piece);
    return true;
}

bool FactoryBase::isValid(qor::array_const_ref<char> text) noexcept
{
    int64_t open = 0;
    int32_t wordStart = 0;
    for (int32_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '(': {
            const Text word = text.slice(wordStart, i - wordStart);
            if (!isGroupName(word) && !isLeafName(word))
                return false;
            ++open;
            wordStart = i + 1;
            break;
        }
        case ')':
            if (open == 0)
                return false;
            --open;
            wordStart = i + 1;
            break;
        case ',':
            wordStart = i + 1;
            break;
        default:
            break;
        }
    }
    return open == 0;
}

qor::array<qor::array_const_ref<char>> FactoryBase::tokenize(qor::array_const_ref<char> text)
{
    qor::array<Text> tokens;
    scanTokens(text, [&tokens](Text token) { tokens.push_back(token); });
    return tokens;
}

qor::auto_ptr<Base> FactoryBase::parseSine(qor::array_const_ref<char> token, int32_t sampleRate)
{
    // The words after the name: duration, amplitude, then the frequencies.
    int32_t count = 0;
    Text duration;
    Text amplitude;
    Text frequency;
    forEachWord(token, "(),", [&](Text word) {
        if (word == "sine")
            return;
        if (count == 0)
            duration = word;
        else if (count == 1)
            amplitude = word;
        else if (count == 2)
            frequency = word;
        ++count;
    });
    int32_t milliseconds = 0;
    if (count < 3 || !readDuration(duration, milliseconds) || milliseconds < 1)
        return {};
    const float peak = readAmplitude(amplitude);
    const float rate = float(sampleRate);
    if (count == 3) {
        qor::auto_ptr<Base> sine(new RecurentSine(rate, readNumber(frequency), peak));
        sine->mDurationMs = milliseconds;
        return sine;
    }
    qor::auto_ptr<Compound> compound(new Compound);
    compound->setSampleRate(rate);
    compound->mDurationMs = milliseconds;
    int32_t index = 0;
    forEachWord(token, "(),", [&](Text word) {
        if (word == "sine" || index++ < 2)
            return;
        qor::auto_ptr<Base> sine(new RecurentSine(rate, readNumber(word), peak));
        sine->mDurationMs = milliseconds;
        compound->add(std::move(sine));
    });
    return qor::auto_ptr<Base>(compound.release());
}

qor::auto_ptr<Base> FactoryBase::parseSilence(qor::array_const_ref<char> token)
{
    int32_t count = 0;
    Text duration;
    forEachWord(token, "()", [&](Text word) {
        if (word == "silence")
            return;
        duration = word;
        ++count;
    });
    int32_t milliseconds = 0;
    if (count != 1 || !readDuration(duration, milliseconds) || milliseconds < 1)
        return {};
    qor::auto_ptr<Base> silence(new Silence);
    silence->mDurationMs = milliseconds;
    return silence;
}

qor::string FactoryBase::wavFileName(qor::array_const_ref<char> token)
{
    qor::array<Text> parts;
    qor::str::split_to_refs(token, parts, "\"", -1, false);
    if (parts.size() != 3)
        return {};
    // The stack holds '(' and '"'; the name is the word closed by the second quote.
    qor::array<char> stack;
    qor::string word;
    qor::string name;
    for (const char c : token) {
        if (c == '(' && !word.empty()) {
            stack.push_back('(');
            word.clear();
        } else if (c == '"' && stack.empty()) {
            word.push_back(c);
        } else if (c == '"' && stack.back() == '(') {
            if (!word.empty())
                return {};
            stack.push_back('"');
        } else if (c == '"') {
            name = word;
            word.clear();
            stack.pop_back();
        } else if (c == ')') {
            if (!word.empty() || stack.empty())
                return {};
            stack.pop_back();
        } else {
            word.push_back(c);
        }
    }
    if (!stack.empty())
        return {};
    qor::array<Text> pieces;
    qor::str::split_to_refs(name, pieces, ".", -1, false);
    if (pieces.size() != 2)
        return {};
    return name;
}

qor::auto_ptr<Base> FactoryBase::parse(qor::array_const_ref<char> text, int32_t sampleRate)
{
    if (!isValid(text))
        return {};
    // Each step takes one pending token and leaves at most one token, pending or on the operator stack: both fit
    // in one buffer of the token count, the pending ones from its front and the operators from its back.
    int32_t count = 0;
    scanTokens(text, [&count](Text) { ++count; });
    qor::array<Token> buffer;
    buffer.resize(count);
    int32_t pending = 0;
    scanTokens(text, [&](Text word) { buffer[pending++] = Token{word}; });
    int32_t operators = count;
    qor::array<qor::auto_ptr<Base>> operands;
    operands.reserve(count);
    const auto pushOperator = [&](const Token& token) { buffer[--operators] = token; };
    while (pending > 0) {
        const Token token = buffer[--pending];
        if (token.item) {
            pushOperator(token);
            continue;
        }
        const Text word = token.word;
        if (word == "(") {
            // Past the syntax check a group's name comes before its "(".
            const Group kind = pending > 0 ? groupOf(buffer[--pending].word) : Group::none;
            qor::auto_ptr<Base> group = makeGroup(kind, sampleRate);
            if (!group)
                return {};
            while (operators < count) {
                const Token item = buffer[operators++];
                if (item.item) {
                    attach(kind, *group, std::move(operands.back()));
                    operands.pop_back();
                } else if (item.word == ")") {
                    break;
                } else if (int32_t limit = 0; kind == Group::repeat && readInteger(item.word, limit)) {
                    static_cast<Repeat&>(*group).mLimit = limit;
                }
            }
            operands.push_back(std::move(group));
            buffer[pending++] = Token{{}, true};
            continue;
        }
        qor::auto_ptr<Base> leaf;
        if (beginsWith(word, "sine") && word.size() > 3) {
            leaf = parseSine(word, sampleRate);
        } else if (beginsWith(word, "wav") && word.size() > 2) {
            leaf = createWav(sampleRate, word);
        } else if (beginsWith(word, "silence") && word.size() > 6) {
            leaf = parseSilence(word);
        } else {
            pushOperator(token);
            continue;
        }
        if (leaf) {
            operands.push_back(std::move(leaf));
            buffer[pending++] = Token{{}, true};
        }
    }
    if (operands.empty())
        return {};
    return std::move(operands.back());
}

qor::auto_ptr<Base> Factory::createWav(int32_t sampleRate, qor::array_const_ref<char> token)
{
    const qor::string name = wavFileName(token);
    if (name.empty())
        return {};
    qor::filesystem2::path file = Softphone::Folders::data(mApplicationId);
    if (!appendRelativePath(file, name))
        return {};
    if (qor::filesystem2::get_entry_type(file.to_native()) != qor::filesystem2::entry_type::file) {
        file = Softphone::Folders::bundle(mApplicationId);
        appendRelativePath(file, name);
    }
    WAVFileToneGenerator2* sound = new WAVFileToneGenerator2(sampleRate, file, false);
    qor::auto_ptr<Base> generator(sound);
    sound->mDurationMs = sampleRate > 0 ? int32_t(int64_t(sound->length()) * 1000 / sampleRate) : 0;
    return generator;
}
} // namespace ToneGenerator
