#include "Tones/ToneGenerator_Factory.h"

#include "Softphone/Softphone_Folders.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_number_text.h"
#include "core/qor_str_utils.h"
#include "core/qor_work_list.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// What may come before a "(".
bool isName(Text word) noexcept
{
    return isGroupName(word) || isLeafName(word);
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

// The separators are looked for a block at a time, so that the characters between them cost no branch each.
constexpr int32_t separatorBlock = 16;

// The positions of "(", ")", "," and "*" among the block's bytes, a bit each from the lowest.
uint32_t separatorsOf(const char* block) noexcept
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i parentheses =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('(')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(')')));
    const __m128i others =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('*')));
    return uint32_t(_mm_movemask_epi8(_mm_or_si128(parentheses, others)));
#else
    uint32_t found = 0;
    for (int32_t i = 0; i < separatorBlock; ++i) {
        const char c = block[i];
        found |= uint32_t(c == '(' || c == ')' || c == ',' || c == '*') << i;
    }
    return found;
#endif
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

// The groups open at the reading's position, innermost last, each owning its generator until it closes; the
// first item read outside every group is the tree, and the later ones are dropped.
class Reader
{
public:
    Reader(FactoryBase& factory, int32_t sampleRate) noexcept : mFactory(factory), mSampleRate(sampleRate) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader()
    {
        while (!mOpen.empty())
            delete pop().group;
    }

    void open(Group kind) { mOpen.push_back({kind, makeGroup(kind, mSampleRate).release()}); }

    // A group's ")": the group becomes an item of the one around it. A ")" with no group open is a stray.
    void close()
    {
        if (!mOpen.empty()) {
            const Frame done = pop();
            deliver(qor::auto_ptr<Base>(done.group));
        }
    }

    // A word between separators: a leaf, left out when it gives no generator, or else a stray word, of which a
    // repeat takes the last integer as its limit.
    void word(Text word)
    {
        if (word.empty())
            return;
        if (beginsWith(word, "sine") && word.size() > 3) {
            deliver(FactoryBase::parseSine(word, mSampleRate));
        } else if (beginsWith(word, "wav") && word.size() > 2) {
            deliver(mFactory.createWav(mSampleRate, word));
        } else if (beginsWith(word, "silence") && word.size() > 6) {
            deliver(FactoryBase::parseSilence(word));
        } else if (int32_t limit = 0; !mOpen.empty() && top().kind == Group::repeat && readInteger(word, limit)) {
            static_cast<Repeat&>(*top().group).mLimit = limit;
        }
    }

    // The groups still open end with the text, the innermost first.
    qor::auto_ptr<Base> finish()
    {
        while (!mOpen.empty())
            close();
        return std::move(mTree);
    }

private:
    struct Frame
    {
        Group kind;
        Base* group;
    };
    Frame& top() noexcept { return mOpen.back(); }

    Frame pop() noexcept
    {
        const Frame frame = mOpen.back();
        mOpen.pop_back();
        return frame;
    }

    void deliver(qor::auto_ptr<Base> item)
    {
        if (!item)
            return;
        if (!mOpen.empty())
            attach(top().kind, *top().group, std::move(item));
        else if (!mTree)
            mTree = std::move(item);
    }

    FactoryBase& mFactory;
    const int32_t mSampleRate;
    qor::work_list<Frame> mOpen;
    qor::auto_ptr<Base> mTree;
};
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
            if (!isName(word))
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
    Reader reader(*this, sampleRate);
    // Two positions: where the syntax check's name starts (after "(", ")" or ","), and where the current word
    // starts (also after "*"); a leaf's run from its name to its ")" is one word whatever it holds.
    int64_t depth = 0;
    int32_t nameStart = 0;
    int32_t wordStart = 0;
    bool inLeaf = false;
    // One separator at i; false when the text fails the syntax check there.
    const auto step = [&](int32_t i) {
        const char c = text[i];
        if (c == '(') {
            if (!isName(text.slice(nameStart, i - nameStart)))
                return false;
            ++depth;
            nameStart = i + 1;
        } else if (c == ')') {
            if (depth == 0)
                return false;
            --depth;
            nameStart = i + 1;
        } else if (c == ',') {
            nameStart = i + 1;
        }
        if (inLeaf) {
            if (c == ')') {
                reader.word(text.slice(wordStart, i + 1 - wordStart));
                inLeaf = false;
                wordStart = i + 1;
            }
            return true;
        }
        const Text word = text.slice(wordStart, i - wordStart);
        if ((c == '(' || c == '*') && isLeafName(word)) {
            inLeaf = true;
            return true;
        }
        if (c == '(') {
            // Past the check the word is the name, and not a leaf's: a group's.
            reader.open(groupOf(word));
        } else {
            reader.word(word);
            if (c == ')')
                reader.close();
        }
        wordStart = i + 1;
        return true;
    };
    for (int32_t base = 0; base < text.size(); base += separatorBlock) {
        uint32_t found = 0;
        if (text.size() - base >= separatorBlock) {
            found = separatorsOf(text.data() + base);
        } else {
            char last[separatorBlock] = {};
            std::memcpy(last, text.data() + base, size_t(text.size() - base));
            found = separatorsOf(last);
        }
        for (; found != 0; found &= found - 1)
            if (!step(base + std::countr_zero(found)))
                return {};
    }
    if (depth != 0)
        return {};
    reader.word(text.slice(wordStart));
    return reader.finish();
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
