#include "Tones/ToneGenerator_Factory.h"

#include "Softphone/Softphone_Folders.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_byte_scan.h"
#include "core/qor_decimal_scan.h"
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

namespace ToneGenerator
{
namespace
{
using Text = qor::array_const_ref<char>;

// The word is the literal: the length first, then a compare of the literal's known size, which compiles inline.
template <size_t N>
bool same(const Text& word, const char (&literal)[N]) noexcept
{
    return word.size() == int32_t(N - 1) && std::memcmp(word.data(), literal, N - 1) == 0;
}

// The names a description knows: the groups, then the leaves.
enum class Name
{
    none,
    periodic,
    repeat,
    compound,
    sine,
    wav,
    silence,
};

// The name the word is, told by its length first, so that a word costs one compare of its bytes at most.
[[gnu::always_inline]] inline Name nameOf(const Text& word) noexcept
{
    switch (word.size()) {
    case 3:
        return same(word, "wav") ? Name::wav : Name::none;
    case 4:
        return same(word, "sine") ? Name::sine : Name::none;
    case 6:
        return same(word, "repeat") ? Name::repeat : Name::none;
    case 7:
        return same(word, "silence") ? Name::silence : Name::none;
    case 8:
        return same(word, "periodic") ? Name::periodic : same(word, "compound") ? Name::compound : Name::none;
    default:
        return Name::none;
    }
}

bool isLeaf(Name name) noexcept
{
    return name >= Name::sine;
}

template <size_t N>
bool beginsWith(const Text& text, const char (&prefix)[N]) noexcept
{
    return text.size() >= int32_t(N - 1) && std::memcmp(text.data(), prefix, N - 1) == 0;
}

int32_t saturatedSum(int32_t a, int32_t b) noexcept
{
    return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// The leading signed decimal digits, held to 32 bits; false without a digit.
[[gnu::always_inline]] inline bool readDuration(const Text& word, int32_t& milliseconds) noexcept
{
    const bool negative = !word.empty() && word[0] == '-';
    const int32_t start = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    if (start < word.size() && word[start] == '+')
        return false;
    const qor::hidden::digit_run scanned = qor::hidden::scan_digits(word, start, word.size());
    if (scanned.end == start)
        return false;
    const int64_t value = scanned.overflow ? INT32_MAX : std::min<int64_t>(scanned.value, INT32_MAX);
    milliseconds = int32_t(negative ? -value : value);
    return true;
}

// A leading decimal number in the C locale; 0 when the word does not start with one.
float readNumber(const Text& word) noexcept
{
    const qor::parsed_float parsed = qor::hidden::read_float(word, 0, word.size());
    return parsed.end == 0 ? 0.0f : parsed.value;
}

// Negative amplitudes are levels in dB of full scale.
float readAmplitude(const Text& word) noexcept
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

// The text from begin to end, positions the reader found within it, so without slice's clamps.
Text piece(const Text& text, int32_t begin, int32_t end) noexcept
{
    return Text(text.data() + begin, end - begin);
}

// The first three words of a leaf's arguments as positions in the text they were cut from, and how many there
// are, the leaf's own name left out wherever it stands. Positions rather than views: a view is copied through
// memory, and the loads after its stores stalled.
struct LeafWords
{
    template <size_t N>
    void add(const Text& text, int32_t begin, int32_t end, const char (&name)[N]) noexcept
    {
        if (end == begin || same(piece(text, begin, end), name))
            return;
        if (count < 3) {
            begins[count] = begin;
            ends[count] = end;
        }
        ++count;
    }
    Text word(const Text& text, int32_t i) const noexcept { return piece(text, begins[i], ends[i]); }

    int32_t begins[3] = {};
    int32_t ends[3] = {};
    int32_t count = 0;
};

// Calls `visit` with the positions of each non-empty piece of the token between the separators the predicate names.
template <typename IsSeparator, typename Visit>
void forEachWordAt(Text token, IsSeparator isSeparator, Visit visit)
{
    forEachWord(token, isSeparator, [&](Text word) {
        const int32_t begin = int32_t(word.data() - token.data());
        visit(begin, begin + word.size());
    });
}

// A sine leaf of two or more frequencies: a compound of one sine each, the token walked again for them.
qor::auto_ptr<Base> compoundSineFrom(const Text& token, int32_t milliseconds, float peak, int32_t sampleRate)
{
    const float rate = float(sampleRate);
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

// A sine leaf from its words in the text: duration, amplitude, then the frequencies. Inline in the main pass, whose
// leaves are mostly of one frequency.
[[gnu::always_inline]] inline qor::auto_ptr<Base> sineFrom(const LeafWords& leaf, const Text& text, const Text& token,
                                                           int32_t sampleRate)
{
    int32_t milliseconds = 0;
    if (leaf.count < 3 || !readDuration(leaf.word(text, 0), milliseconds) || milliseconds < 1)
        return {};
    const float peak = readAmplitude(leaf.word(text, 1));
    if (leaf.count > 3)
        return compoundSineFrom(token, milliseconds, peak, sampleRate);
    qor::auto_ptr<Base> sine(new RecurentSine(float(sampleRate), readNumber(leaf.word(text, 2)), peak));
    sine->mDurationMs = milliseconds;
    return sine;
}

// A silence leaf from its one word, at least 1 ms.
[[gnu::always_inline]] inline qor::auto_ptr<Base> silenceFrom(const LeafWords& leaf, const Text& text)
{
    int32_t milliseconds = 0;
    if (leaf.count != 1 || !readDuration(leaf.word(text, 0), milliseconds) || milliseconds < 1)
        return {};
    qor::auto_ptr<Base> silence(new Silence);
    silence->mDurationMs = milliseconds;
    return silence;
}

qor::auto_ptr<Base> makeGroup(Name kind, int32_t sampleRate)
{
    const float rate = float(sampleRate);
    switch (kind) {
    case Name::periodic:
        return qor::auto_ptr<Base>(new Periodic(rate, sampleRate / 64));
    case Name::repeat:
        return qor::auto_ptr<Base>(new Repeat(rate, sampleRate / 64));
    case Name::compound: {
        qor::auto_ptr<Base> compound(new Compound);
        compound->setSampleRate(rate);
        return compound;
    }
    default:
        break;
    }
    return {};
}

// The child as the group's next item: a segment for its duration, or a voice of a compound.
void attach(Name kind, Base& group, qor::auto_ptr<Base> child)
{
    const int32_t duration = child->mDurationMs;
    if (kind == Name::compound) {
        group.mDurationMs = std::max(group.mDurationMs, duration);
        static_cast<Compound&>(group).add(std::move(child));
        return;
    }
    group.mDurationMs = saturatedSum(group.mDurationMs, duration);
    static_cast<Periodic&>(group).addSegment(std::move(child), float(duration));
}

// The separators are looked for a block at a time, so that the characters between them cost no branch each.
constexpr int32_t separatorBlock = qor::byte_scan::block_size;

// The positions of "(", ")", "," and "*" among the block's bytes, a bit each from the lowest.
uint32_t separatorsOf(const char* block) noexcept
{
    return qor::byte_scan::block::load(block).any_of<'(', ')', ',', '*'>().bits();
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
            if (c != ')' && isLeaf(nameOf(word))) {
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

    void open(Name kind) { mOpen.push_back({kind, makeGroup(kind, mSampleRate).release()}); }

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
    void word(const Text& word)
    {
        if (word.empty())
            return;
        if (beginsWith(word, "sine") && word.size() > 3) {
            deliver(FactoryBase::parseSine(word, mSampleRate));
        } else if (beginsWith(word, "wav") && word.size() > 2) {
            deliver(mFactory.createWav(mSampleRate, word));
        } else if (beginsWith(word, "silence") && word.size() > 6) {
            deliver(FactoryBase::parseSilence(word));
        } else if (int32_t limit = 0; !mOpen.empty() && top().kind == Name::repeat && readInteger(word, limit)) {
            static_cast<Repeat&>(*top().group).mLimit = limit;
        }
    }

    // A leaf whose words the main pass cut itself.
    void leaf(qor::auto_ptr<Base> item) { deliver(std::move(item)); }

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
        Name kind;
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
            if (nameOf(word) == Name::none)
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
    LeafWords words;
    forEachWordAt(token, isArgumentSeparator,
                  [&](int32_t begin, int32_t end) { words.add(token, begin, end, "sine"); });
    return sineFrom(words, token, token, sampleRate);
}

qor::auto_ptr<Base> FactoryBase::parseSilence(qor::array_const_ref<char> token)
{
    LeafWords words;
    forEachWordAt(token, isParenthesis, [&](int32_t begin, int32_t end) { words.add(token, begin, end, "silence"); });
    return silenceFrom(words, token);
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
    // A sine or silence leaf opened by its "(" has its words cut here, at the separators already found, as its
    // reader would cut them: a sine's at "(", ")" and ",", a silence's at "(" and ")". Other leaves read their token.
    enum class Cut
    {
        token,
        sine,
        silence,
    } cut = Cut::token;
    LeafWords leafWords;
    int32_t argumentStart = 0;
    // One separator at i; false when the text fails the syntax check there.
    const auto step = [&](int32_t i) {
        const char c = text[i];
        // At a "(" that passes the check the current word is the name: a "*" since the last separator fails it.
        Name name = Name::none;
        if (c == '(') {
            name = nameOf(piece(text, nameStart, i));
            if (name == Name::none)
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
            if (cut == Cut::sine && c != '*') {
                leafWords.add(text, argumentStart, i, "sine");
                argumentStart = i + 1;
            } else if (cut == Cut::silence && (c == '(' || c == ')')) {
                leafWords.add(text, argumentStart, i, "silence");
                argumentStart = i + 1;
            }
            if (c == ')') {
                const Text token = piece(text, wordStart, i + 1);
                if (cut == Cut::sine)
                    reader.leaf(sineFrom(leafWords, text, token, sampleRate));
                else if (cut == Cut::silence)
                    reader.leaf(silenceFrom(leafWords, text));
                else
                    reader.word(token);
                inLeaf = false;
                wordStart = i + 1;
            }
            return true;
        }
        const Text word = piece(text, wordStart, i);
        if (c == '*')
            name = nameOf(word);
        if ((c == '(' || c == '*') && isLeaf(name)) {
            inLeaf = true;
            cut = c == '*'                ? Cut::token
                  : name == Name::sine    ? Cut::sine
                  : name == Name::silence ? Cut::silence
                                          : Cut::token;
            leafWords.count = 0;
            argumentStart = i + 1;
            return true;
        }
        if (c == '(') {
            // Past the check the word is the name, and not a leaf's: a group's.
            reader.open(name);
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
        } else if (text.size() >= separatorBlock) {
            // The last block ends with the text, over bytes already seen, which the shift drops: a copy into a
            // buffer would be loaded while its byte stores are still pending.
            found = separatorsOf(text.data() + text.size() - separatorBlock) >> (separatorBlock - (text.size() - base));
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
