#include "Tones/ToneGenerator_Factory.h"

#include "Softphone/Softphone_Folders.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_number_text.h"
#include "core/qor_str_utils.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace ToneGenerator
{
namespace
{
using Text = qor::array_const_ref<char>;

// The word is the literal: the length first, then a compare of the literal's known size, which compiles inline.
template <size_t N>
bool same(Text word, const char (&literal)[N]) noexcept
{
    return word.size() == int32_t(N - 1) && std::memcmp(word.data(), literal, N - 1) == 0;
}

bool isGroupName(Text word) noexcept
{
    return same(word, "periodic") || same(word, "repeat") || same(word, "compound");
}

bool isLeafName(Text word) noexcept
{
    return same(word, "sine") || same(word, "wav") || same(word, "silence");
}

template <size_t N>
bool beginsWith(Text text, const char (&prefix)[N]) noexcept
{
    return text.size() >= int32_t(N - 1) && std::memcmp(text.data(), prefix, N - 1) == 0;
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

// Calls `visit` with each non-empty piece of the token between the separators the predicate names, without a list.
template <typename IsSeparator, typename Visit>
void forEachWord(Text token, IsSeparator isSeparator, Visit visit)
{
    int32_t start = 0;
    for (int32_t i = 0; i <= token.size(); ++i) {
        if (i < token.size() && !isSeparator(token[i]))
            continue;
        if (i > start)
            visit(token.slice(start, i - start));
        start = i + 1;
    }
}

bool isArgumentSeparator(char c) noexcept
{
    return c == '(' || c == ')' || c == ',';
}

bool isParenthesis(char c) noexcept
{
    return c == '(' || c == ')';
}

// A token of the evaluation: a word of the text, or the marker of an item whose generator waits on the operands.
// Plain data, so that a buffer of them on the stack costs nothing to make.
struct Token
{
    const char* data;
    int32_t size;
    bool item;

    static Token of(Text word) noexcept { return {word.data(), word.size(), false}; }
    static Token marker() noexcept { return {nullptr, 0, true}; }
    Text word() const noexcept { return Text(data, size); }
};

// The generators waiting for their group, owned: whatever is left when the evaluation ends goes with it.
class Operands
{
public:
    explicit Operands(Base** items) noexcept : mItems(items) {}
    Operands(const Operands&) = delete;
    Operands& operator=(const Operands&) = delete;
    ~Operands()
    {
        while (mSize > 0)
            delete mItems[--mSize];
    }

    bool empty() const noexcept { return mSize == 0; }
    void push(qor::auto_ptr<Base> generator) noexcept { mItems[mSize++] = generator.release(); }
    qor::auto_ptr<Base> pop() noexcept { return qor::auto_ptr<Base>(mItems[--mSize]); }

private:
    Base** mItems;
    int32_t mSize = 0;
};

// Texts up to this length evaluate in buffers on the stack: a text has at most one token per character.
constexpr int32_t localTokens = 64;

enum class Group
{
    none,
    periodic,
    repeat,
    compound,
};

Group groupOf(Text name) noexcept
{
    return same(name, "periodic")   ? Group::periodic
           : same(name, "repeat")   ? Group::repeat
           : same(name, "compound") ? Group::compound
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
    // The words after the name: duration, amplitude, then the frequencies; the first three are kept as they come.
    int32_t count = 0;
    Text words[3];
    forEachWord(token, isArgumentSeparator, [&](Text word) {
        if (same(word, "sine"))
            return;
        if (count < 3)
            words[count] = word;
        ++count;
    });
    int32_t milliseconds = 0;
    if (count < 3 || !readDuration(words[0], milliseconds) || milliseconds < 1)
        return {};
    const float peak = readAmplitude(words[1]);
    const float rate = float(sampleRate);
    if (count == 3) {
        qor::auto_ptr<Base> sine(new RecurentSine(rate, readNumber(words[2]), peak));
        sine->mDurationMs = milliseconds;
        return sine;
    }
    qor::auto_ptr<Compound> compound(new Compound);
    compound->setSampleRate(rate);
    compound->mDurationMs = milliseconds;
    int32_t index = 0;
    forEachWord(token, isArgumentSeparator, [&](Text word) {
        if (same(word, "sine") || index++ < 2)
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
    forEachWord(token, isParenthesis, [&](Text word) {
        if (same(word, "silence"))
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
    // in one buffer of the token count, the pending ones from its front and the operators from its back. A short
    // text is scanned once into buffers on the stack; a longer one is counted first and takes the heap.
    Token localBuffer[localTokens];
    Base* localOperands[localTokens];
    qor::array<Token> heapBuffer;
    qor::array<Base*> heapOperands;
    Token* buffer = localBuffer;
    Base** operandItems = localOperands;
    int32_t count = 0;
    if (text.size() > localTokens) {
        scanTokens(text, [&count](Text) { ++count; });
        heapBuffer.resize(count);
        heapOperands.resize(count);
        buffer = heapBuffer.data();
        operandItems = heapOperands.data();
    }
    int32_t pending = 0;
    scanTokens(text, [&](Text word) { buffer[pending++] = Token::of(word); });
    count = pending;
    int32_t operators = count;
    Operands operands(operandItems);
    const auto pushOperator = [&](const Token& token) { buffer[--operators] = token; };
    while (pending > 0) {
        const Token token = buffer[--pending];
        if (token.item) {
            pushOperator(token);
            continue;
        }
        const Text word = token.word();
        if (word.size() == 1 && word[0] == '(') {
            // Past the syntax check a group's name comes before its "(".
            const Group kind = pending > 0 ? groupOf(buffer[--pending].word()) : Group::none;
            qor::auto_ptr<Base> group = makeGroup(kind, sampleRate);
            if (!group)
                return {};
            while (operators < count) {
                const Token item = buffer[operators++];
                if (item.item) {
                    attach(kind, *group, operands.pop());
                } else if (item.size == 1 && item.data[0] == ')') {
                    break;
                } else if (int32_t limit = 0; kind == Group::repeat && readInteger(item.word(), limit)) {
                    static_cast<Repeat&>(*group).mLimit = limit;
                }
            }
            operands.push(std::move(group));
            buffer[pending++] = Token::marker();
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
            operands.push(std::move(leaf));
            buffer[pending++] = Token::marker();
        }
    }
    if (operands.empty())
        return {};
    return operands.pop();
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
