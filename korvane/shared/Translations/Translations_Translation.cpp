#include "Translations/Translations_Translation.h"

#include "Logging/Logging_Facility.h"
#include "Translations/Translations_Bytes.h"
#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_LocaleFallbacks.h"
#include "Translations/Translations_Names.h"
#include "core/qor_block_cache.h"
#include "core/qor_byte_order.h"
#include "core/qor_byte_scan.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace Softphone::Translations
{
namespace
{
constexpr qor::array_const_ref<char> platformNames[] = {"android", "ios", "desktop", "shared"};

// Lower-case letters, digits, "$" and "_" by byte value, so that a key is checked with one load per byte.
constexpr std::array<bool, 256> identifierBytes = [] {
    std::array<bool, 256> bytes{};
    for (int32_t c = 0; c < 256; ++c)
        bytes[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
    return bytes;
}();

bool isIdentifierByte(char c) noexcept
{
    return identifierBytes[uint8_t(c)];
}

// A few reserved names of at most 8 bytes, each held as its length and its bytes as one number, so that a
// key is told from them without reading it byte by byte.
template <size_t N>
class ShortNames
{
public:
    template <typename NameOf>
    explicit constexpr ShortNames(NameOf nameOf) noexcept
    {
        for (size_t i = 0; i < N; ++i)
            mNames[i] = Name{nameOf(i).size(), firstBytes(nameOf(i))};
    }

    bool contains(qor::array_const_ref<char> key) const noexcept
    {
        if (key.size() > 8)
            return false;
        const uint64_t bytes = firstBytes(key);
        for (const Name& name : mNames) {
            if (name.size == key.size() && name.bytes == bytes)
                return true;
        }
        return false;
    }

private:
    struct Name
    {
        int32_t size = 0;
        uint64_t bytes = 0;
    };
    Name mNames[N] = {};
};

const ShortNames<countKinds> countKeys([](size_t i) { return countName(Count(i)); });
constexpr ShortNames<std::size(platformNames)> platformKeys([](size_t i) { return platformNames[i]; });

// The object when the value is one with at least one member of the names, else null.
template <size_t N>
const qor::json::dict* objectWithAnyOf(const qor::json::value& value, const ShortNames<N>& names)
{
    if (value.kind() != qor::json::value_kind::dict)
        return nullptr;
    const qor::json::dict& object = value.get_dict();
    for (const qor::json::dict::entry& member : object) {
        if (names.contains(member.key))
            return &object;
    }
    return nullptr;
}

bool isDefaultLocale(qor::array_const_ref<char> locale) noexcept
{
    static constexpr uint64_t defaultBytes = firstBytes(defaultLocale);
    static_assert(defaultLocale.size() == 8);
    return locale.size() == 8 && firstBytes(locale) == defaultBytes;
}

// A scan, as the maps are small and their keys compare as one number each.
bool hasDefaultLocale(const Translation::LocaleMap& map) noexcept
{
    for (const Translation::LocaleMap::entry& locale : map) {
        if (isDefaultLocale(locale.key))
            return true;
    }
    return false;
}

// The one "_default" key of every entry's texts: a permanent text, so that copies of it count nothing.
const qor::stable_string& defaultKey()
{
    static const qor::stable_string key = qor::stable_string::permanent(defaultLocale);
    return key;
}
} // namespace

// The languages of the entries, and the one key text of each locale that all entries share, so that an
// entry's keys make no blocks of their own. "_default" is never listed. The entries of one table mostly
// carry the same few languages in the same order: each locale is first compared with the code found at its
// place in the previous entry, and only the others are looked up.
class Translation::LanguageCodes
{
public:
    explicit LanguageCodes(qor::array_const_ref<qor::string> languages)
    {
        mCodes.reserve(languages.size());
        for (const qor::string& language : languages)
            mCodes.set(qor::stable_string(qor::array_const_ref<char>(language)), true);
    }

    // The key text of a locale of the entry being parsed; not yet listed, as a later level may drop it.
    const qor::stable_string& keyOf(qor::array_const_ref<char> locale)
    {
        if (isDefaultLocale(locale))
            return defaultKey();
        return mCodes.at(find(locale, mParsed)).key;
    }
    void startEntry() noexcept { mParsed.place = 0; }

    void collect(const Text& entry)
    {
        mListed.place = 0;
        for (const auto& category : entry) {
            for (const auto& locale : category.value) {
                if (!isDefaultLocale(locale.key))
                    mCodes.at(find(locale.key, mListed)).value = true;
            }
        }
    }

    qor::array<qor::string> list()
    {
        mCodes.set(qor::stable_string(englishLocale), true);
        qor::array<qor::string> languages;
        languages.reserve(mCodes.size());
        for (const auto& code : mCodes) {
            if (code.value)
                languages.push_back(qor::string(code.key.view()));
        }
        return languages;
    }

private:
    static constexpr int32_t guessedPlaces = 8;
    struct Guesses
    {
        int32_t place = 0;
        int32_t codes[guessedPlaces] = {};
    };

    // The index of the locale's code, added unlisted when there is none.
    int32_t find(qor::array_const_ref<char> locale, Guesses& guesses)
    {
        int32_t* guess = guesses.place < guessedPlaces ? &guesses.codes[guesses.place++] : nullptr;
        if (guess && *guess < mCodes.size()) {
            const qor::stable_string& code = mCodes.at(*guess).key;
            if (code.data() == locale.data() || sameBytes(code, locale))
                return *guess;
        }
        int32_t at = mCodes.find_index(locale);
        if (at == mCodes.size()) {
            mCodes.set(qor::stable_string(locale), false);
            at = mCodes.find_index(locale);
        }
        if (guess)
            *guess = at;
        return at;
    }

    // Each locale's text, and whether an entry has it.
    qor::array_map<qor::stable_string, bool> mCodes;
    Guesses mParsed;
    Guesses mListed;
};

namespace
{
// One Error entry about the placeholder's key.
void logResource(qor::array_const_ref<char> text, qor::array_const_ref<char> key)
{
    if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry)
        log.message(text).attribute("resourceId", qor::string(key));
}

[[noreturn]] void failResolving(qor::array_const_ref<char> logText, qor::array_const_ref<char> key, qor::string message)
{
    logResource(logText, key);
    raise(ResolvingException(message), QOR_LOCATION);
}
} // namespace

// Open addressing over the keys' hashes, at most half full; the entries stay where they are while the index
// lives, as only a merge changes them and it drops the index first.
class Translation::KeyIndex
{
public:
    explicit KeyIndex(const TextMap& texts)
    {
        int32_t bits = 4;
        while ((1 << bits) < texts.size() * 2)
            ++bits;
        mSlots.resize(1 << bits);
        mMask = (1u << bits) - 1;
        mShift = 64 - bits;
        for (const auto& text : texts) {
            const uint64_t hash = hashOf(text.key);
            uint32_t place = homeOf(hash);
            while (mSlots[int32_t(place)].text)
                place = (place + 1) & mMask;
            mSlots[int32_t(place)] = Slot{hash, text.key, text.value.get()};
        }
    }

    const Text* find(qor::array_const_ref<char> key) const noexcept
    {
        const uint64_t hash = hashOf(key);
        for (uint32_t place = homeOf(hash);; place = (place + 1) & mMask) {
            const Slot& slot = mSlots[int32_t(place)];
            if (!slot.text)
                return nullptr;
            if (slot.hash == hash && sameBytes(slot.key, key))
                return slot.text;
        }
    }

private:
    struct Slot
    {
        uint64_t hash = 0;
        qor::array_const_ref<char> key;
        const Text* text = nullptr;
    };

    // Eight bytes a step: keys are long and share their beginnings.
    static uint64_t hashOf(qor::array_const_ref<char> key) noexcept
    {
        constexpr uint64_t multiplier = 0xC2B2AE3D27D4EB4Fu;
        uint64_t hash = uint64_t(key.size()) * uint64_t(0x9E3779B97F4A7C15u);
        int32_t at = 0;
        for (; at + 8 <= key.size(); at += 8) {
            uint64_t word;
            std::memcpy(&word, key.data() + at, 8);
            hash = (hash ^ word) * multiplier;
            hash ^= hash >> 29;
        }
        // The last bytes, overlapping those taken already when the key is longer.
        if (at < key.size()) {
            const uint64_t word = key.size() >= 8 ? firstBytes(key.slice(key.size() - 8)) : firstBytes(key);
            hash = (hash ^ word) * multiplier;
            hash ^= hash >> 29;
        }
        return hash;
    }
    // The top bits, as the multiplications carry every byte's bits upwards.
    uint32_t homeOf(uint64_t hash) const noexcept { return uint32_t(hash >> mShift); }

    qor::array<Slot> mSlots;
    uint32_t mMask = 0;
    int32_t mShift = 0;
};

// What one request counts while it resolves placeholders.
struct Translation::Request
{
    int32_t resolutions = 0;
};

// The room a composition sets aside for each placeholder's text.
constexpr int32_t placeholderRoom = 24;

// A request's locale list: most chains are short, so they live on the stack and only long ones take the heap.
class Translation::Chain
{
public:
    // A request without a count reads the thread's recent chain in place while no other request of the
    // thread does (a log handler may translate within a request).
    Chain(qor::array_const_ref<qor::string> locales, bool counted)
    {
        RecentChain& recent = recentChain;
        if (!recent.inUse && recent.matches(locales)) {
            if (!counted) {
                recent.inUse = true;
                mBorrowed = &recent;
                return;
            }
            // The requested places view the caller's locales, so that the recent chain may change meanwhile.
            for (int32_t i = 0; i < recent.places; ++i) {
                const int32_t requested = recent.requested[i];
                push(requested >= 0 ? qor::array_const_ref<char>(locales[requested]) : recent.list[i].locale);
            }
            return;
        }
        for (const qor::string& locale : locales) {
            push(locale);
            FallbackWalk walk(locale);
            while (const qor::optional<qor::array_const_ref<char>> fallback = walk.next())
                push(*fallback);
        }
        push(defaultLocale);
        if (!recent.inUse)
            recent.remember(locales, list());
    }
    explicit Chain(qor::array_const_ref<LocaleCategory> categories)
    {
        for (const LocaleCategory& pair : categories)
            push(pair.locale);
        for (int32_t i = 0; i < categories.size(); ++i)
            list()[i].category = categories[i].category;
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain()
    {
        if (mBorrowed)
            mBorrowed->inUse = false;
    }

    // A borrowed chain is read only: its categories are those of a request without a count.
    qor::array_ref<LocaleCategory> list() noexcept
    {
        if (mBorrowed)
            return qor::array_ref<LocaleCategory>(mBorrowed->list, mBorrowed->places);
        return mSize <= fixedCapacity ? qor::array_ref<LocaleCategory>(fixed(), mSize)
                                      : qor::array_ref<LocaleCategory>(mMore.data(), mMore.size());
    }

private:
    static constexpr int32_t fixedCapacity = 16;
    static_assert(std::is_trivially_destructible_v<LocaleCategory>);

    // The chain of the locales that the thread asked for last: callers ask for the same ones again and
    // again, and the fallbacks of a locale never change. Its places view copies of the requested locales'
    // bytes, or tags of the fallback table or "_default", which live as long as the program.
    struct RecentChain
    {
        static constexpr int32_t byteCapacity = 64;

        bool matches(qor::array_const_ref<qor::string> locales) const noexcept
        {
            if (locales.size() != requestedCount)
                return false;
            int32_t at = 0;
            for (int32_t i = 0; i < requestedCount; ++i) {
                if (!sameBytes(qor::array_const_ref<char>(bytes + at, sizes[i]), locales[i]))
                    return false;
                at += sizes[i];
            }
            return true;
        }
        void remember(qor::array_const_ref<qor::string> locales, qor::array_const_ref<LocaleCategory> chain) noexcept
        {
            requestedCount = -1;
            if (locales.size() > fixedCapacity || chain.size() > fixedCapacity)
                return;
            int32_t starts[fixedCapacity];
            int32_t at = 0;
            for (int32_t i = 0; i < locales.size(); ++i) {
                const qor::array_const_ref<char> locale = locales[i];
                if (locale.size() > byteCapacity - at)
                    return;
                if (locale.size() > 0)
                    std::memcpy(bytes + at, locale.data(), size_t(locale.size()));
                sizes[i] = locale.size();
                starts[i] = at;
                at += locale.size();
            }
            for (int32_t p = 0; p < chain.size(); ++p) {
                requested[p] = -1;
                list[p] = LocaleCategory{chain[p].locale};
                for (int32_t i = 0; i < locales.size(); ++i) {
                    if (chain[p].locale.data() == locales[i].data()) {
                        requested[p] = i;
                        list[p] = LocaleCategory{qor::array_const_ref<char>(bytes + starts[i], sizes[i])};
                    }
                }
            }
            places = chain.size();
            requestedCount = locales.size();
        }

        char bytes[byteCapacity] = {};
        int32_t sizes[fixedCapacity] = {};
        LocaleCategory list[fixedCapacity];
        // The index of the requested locale at each place, or -1 for a fallback tag.
        int32_t requested[fixedCapacity] = {};
        int32_t places = 0;
        // -1 while nothing is remembered.
        int32_t requestedCount = -1;
        bool inUse = false;
    };
    static constinit thread_local RecentChain recentChain;

    // The places are made as they are filled: a short chain writes only its own.
    LocaleCategory* fixed() noexcept { return std::launder(reinterpret_cast<LocaleCategory*>(mFixed)); }
    void push(qor::array_const_ref<char> locale)
    {
        if (mSize < fixedCapacity) {
            new (mFixed + size_t(mSize) * sizeof(LocaleCategory)) LocaleCategory{locale};
            ++mSize;
            return;
        }
        pushOnHeap(locale);
    }
    void pushOnHeap(qor::array_const_ref<char> locale)
    {
        if (mSize == fixedCapacity) {
            mMore.reserve(fixedCapacity * 2);
            for (int32_t i = 0; i < fixedCapacity; ++i)
                mMore.push_back(fixed()[i]);
        }
        mMore.push_back(LocaleCategory{locale});
        ++mSize;
    }

    alignas(LocaleCategory) unsigned char mFixed[fixedCapacity * sizeof(LocaleCategory)];
    CategoryList mMore;
    int32_t mSize = 0;
    RecentChain* mBorrowed = nullptr;
};

constinit thread_local Translation::Chain::RecentChain Translation::Chain::recentChain;

qor::array_const_ref<char> platformName(Platform platform) noexcept
{
    const int32_t index = int32_t(platform);
    return index >= 0 && index < 4 ? platformNames[index] : qor::array_const_ref<char>();
}

qor::string toTranslationId(qor::array_const_ref<char> key)
{
    qor::string id;
    id.reserve(key.size());
    for (int32_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (isIdentifierByte(c)) {
            id.push_back(c);
        } else if (c >= 'A' && c <= 'Z') {
            if (i > 0 && isIdentifierByte(key[i - 1]))
                id.push_back('_');
            id.push_back(char(c - 'A' + 'a'));
        } else {
            id.push_back('_');
        }
    }
    return id;
}

namespace
{
// Whether all eight bytes are identifier bytes, each byte tested in the word at once.
bool isIdentifierWord(uint64_t word) noexcept
{
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    if (word & highs)
        return false;
    // With the high bits set, subtracting a byte value below 0x80 borrows from no neighbour: a byte keeps
    // its high bit when it is at least the value.
    const uint64_t raised = word | highs;
    const auto atLeast = [raised](uint64_t value) { return raised - ones * value; };
    const auto equal = [word](uint64_t value) { return ~(((word ^ (ones * value)) | highs) - ones); };
    const uint64_t held =
        (atLeast('a') & ~atLeast('z' + 1)) | (atLeast('0') & ~atLeast('9' + 1)) | equal('$') | equal('_');
    return (held & highs) == highs;
}

// Whether all sixteen bytes are identifier bytes.
bool isIdentifierBlock(const unsigned char* bytes) noexcept
{
    const auto block = qor::byte_scan::block::load(bytes);
    return (block.within<'a', 'z'>() | block.within<'0', '9'>() | block.any_of<'$', '_'>()).bits() == 0xFFFF;
}
} // namespace

bool isTranslationId(qor::array_const_ref<char> key) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    const int32_t n = key.size();
    if (n < 8) {
        for (const char c : key) {
            if (!isIdentifierByte(c))
                return false;
        }
        return true;
    }
    if (n < 16) {
        // The first and the last eight bytes, overlapping.
        return isIdentifierWord(qor::byte_order::load_le<uint64_t>(bytes)) &&
               isIdentifierWord(qor::byte_order::load_le<uint64_t>(bytes + n - 8));
    }
    for (int32_t at = 0; at + 16 <= n; at += 16) {
        if (!isIdentifierBlock(bytes + at))
            return false;
    }
    // The last sixteen bytes, overlapping blocks tested already.
    return isIdentifierBlock(bytes + n - 16);
}

Translation::Translation(const qor::json::dict& table, Platform platform,
                         qor::shared_ptr<IPluralProvider> pluralProvider)
    : mPlatform(platform), mPluralProvider(std::move(pluralProvider))
{
    if (table.empty())
        return;
    Logging::log("Parsing baseline translation...");
    merge(table);
    Logging::log("Baseline translation parsing finished");
}

// The entries are shared with the original until a merge changes one.
Translation::Translation(const Translation& other) : mPlatform(other.mPlatform), mPluralProvider(other.mPluralProvider)
{
    // The keys of a copy share larger blocks too.
    qor::block_carver carver;
    mTexts.mEntries.reserve(other.mTexts.size());
    for (const TextMap::entry& text : other.mTexts) {
        qor::string key;
        key.assign_carved(text.key, carver);
        mTexts.mEntries.push_back(TextMap::entry{std::move(key), text.value});
    }
    updateAvailableLanguages();
}

Translation::~Translation()
{
    dropKeyIndex();
}

void Translation::dropKeyIndex() noexcept
{
    delete mKeyIndex.exchange(nullptr, std::memory_order_acq_rel);
}

const qor::shared_ptr<Translation::Text>* Translation::TextMap::find(qor::array_const_ref<char> key) const noexcept
{
    const int32_t at = qor::hidden::sorted_lower_bound<qor::default_comparator>(
        mEntries, key, [](const entry& e) -> const qor::string& { return e.key; });
    return at < mEntries.size() && qor::default_comparator::equal(mEntries[at].key, key) ? &mEntries[at].value
                                                                                         : nullptr;
}

// The first lookup after a change makes the index; lookups may run on several threads at once, and the
// first to make it publishes it.
const Translation::KeyIndex* Translation::publishKeyIndex() const
{
    qor::auto_ptr<KeyIndex> made(new KeyIndex(mTexts));
    const KeyIndex* expected = nullptr;
    if (mKeyIndex.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return made.release();
    return expected;
}

inline const Translation::Text* Translation::findText(qor::array_const_ref<char> key) const
{
    const KeyIndex* index = mKeyIndex.load(std::memory_order_acquire);
    if (!index) [[unlikely]]
        index = publishKeyIndex();
    return index->find(key);
}

void Translation::merge(const qor::json::dict& table)
{
    Logging::log(qor::formatted("Merging in translations dict with %{} ids", table.size()));
    dropKeyIndex();
    LanguageCodes codes(mLanguages);
    // The table's keys are sorted and unique as the entries are: one walk through both makes the new
    // entries, each filled in its place. A failure keeps every entry and the table's keys up to the
    // failing one.
    qor::array<TextMap::entry> places;
    places.resize(mTexts.size() + table.size());
    struct Walk
    {
        qor::array<TextMap::entry>& entries;
        qor::array<TextMap::entry> merged;
        int32_t next = 0;
        // The places of `merged` filled so far; the rest are trimmed at the end.
        int32_t filled = 0;

        void takeNext()
        {
            TextMap::entry& place = merged[filled++];
            place.key = std::move(entries[next].key);
            place.value = std::move(entries[next++].value);
        }
        // The entries before the key, then the key's own entry, new when it has none.
        qor::shared_ptr<Text>& entryOf(qor::array_const_ref<char> key, qor::block_carver& carver)
        {
            while (next < entries.size() && qor::default_comparator::less(entries[next].key, key))
                takeNext();
            if (next < entries.size() && qor::default_comparator::equal(entries[next].key, key)) {
                takeNext();
                return merged[filled - 1].value;
            }
            // Counted once it has both its key and its text, so that an entry never goes without one.
            TextMap::entry& place = merged[filled];
            place.value = qor::make_shared_scoped<Text>();
            place.key.assign_carved(key, carver);
            return merged[filled++].value;
        }
        ~Walk()
        {
            while (next < entries.size())
                takeNext();
            merged.pop_back(merged.size() - filled);
            entries = std::move(merged);
        }
    } walk{mTexts.mEntries, std::move(places)};
    // The keys and texts of one table share larger blocks.
    qor::block_carver carver;
    const qor::carving_scope carving(carver);
    for (const qor::json::dict::entry& member : table) {
        qor::shared_ptr<Text>& entry = walk.entryOf(member.key, carver);
        if (entry.use_count() > 1)
            entry = qor::make_shared_scoped<Text>(*entry);
        try {
            codes.startEntry();
            parseEntry(*entry, member.value, codes);
        } catch (const InvalidFormatException& e) {
            raise(KeyFormatException(e, member.key), QOR_LOCATION);
        }
        codes.collect(*entry);
    }
    mLanguages = codes.list();
    Logging::log("Merging operation finished");
}

void Translation::parseEntry(Text& entry, const qor::json::value& value, LanguageCodes& codes) const
{
    const qor::json::dict* plural = objectWithAnyOf(value, countKeys);
    entry.reserve_scoped(plural ? plural->size() : 1);
    for (int32_t kind = 0; kind < countKinds; ++kind) {
        const qor::json::value* level = nullptr;
        if (plural)
            level = plural->find(countName(Count(kind)));
        else if (Count(kind) == Count::singular)
            level = &value;
        if (level == nullptr)
            continue;
        LocaleMap& map = entry[Count(kind)];
        const qor::json::dict* platforms = objectWithAnyOf(*level, platformKeys);
        if (platforms == nullptr) {
            parseLocaleEntry(map, *level, codes);
            continue;
        }
        if (const qor::json::value* shared = platforms->find(platformName(Platform::shared)))
            parseLocaleEntry(map, *shared, codes);
        if (mPlatform != Platform::shared) {
            if (const qor::json::value* own = platforms->find(platformName(mPlatform)))
                parseLocaleEntry(map, *own, codes);
        }
    }

    if (entry.empty())
        raise(ConditionException("There were no counts for a key!"), QOR_LOCATION);
    if (!entry.contains(Count::other) && !(entry.size() == 1 && entry.contains(Count::singular)))
        raise(ConditionException("The Other count was missing for plural value."), QOR_LOCATION);
    for (const auto& category : entry) {
        if (!hasDefaultLocale(category.value))
            raise(ConditionException("Default locale should be always present."), QOR_LOCATION);
    }
}

void Translation::parseLocaleEntry(LocaleMap& map, const qor::json::value& value, LanguageCodes& codes) const
{
    if (value.kind() == qor::json::value_kind::string) {
        map.reserve_scoped(1);
        map.set(defaultKey(), qor::make_shared_scoped<TranslationContainer>(value.get_string()));
        return;
    }
    if (value.kind() != qor::json::value_kind::dict)
        raise(InvalidFormatException("Failed to parse locale entry. String expected."), QOR_LOCATION);
    const qor::json::dict& object = value.get_dict();
    // Locale objects are small: a scan that compares lengths first finds the override without a search.
    for (const qor::json::dict::entry& member : object) {
        if (qor::default_comparator::equal(member.key, defaultOverrideLocale)) {
            map.clear();
            break;
        }
    }
    if (map.empty())
        map.reserve_scoped(object.size());
    else
        map.reserve(map.size() + object.size());
    for (const qor::json::dict::entry& member : object) {
        if (member.value.kind() != qor::json::value_kind::string)
            raise(InvalidFormatException("Failed to parse locale entry. Dict entry was expected to be a String."),
                  QOR_LOCATION);
        auto text = qor::make_shared_scoped<TranslationContainer>(member.value.get_string());
        map.set(member.key == defaultOverrideLocale ? defaultKey() : codes.keyOf(member.key), std::move(text));
    }
}

bool Translation::equals(const Translation& other) const
{
    if (mPlatform != other.mPlatform || mLanguages.size() != other.mLanguages.size() ||
        mTexts.size() != other.mTexts.size())
        return false;
    for (int32_t i = 0; i < mLanguages.size(); ++i) {
        if (mLanguages[i] != other.mLanguages[i])
            return false;
    }
    // Both are in key order and of one size: their entries pair up in turn.
    auto theirs = other.mTexts.begin();
    for (const auto& text : mTexts) {
        const auto& counterpart = *theirs;
        ++theirs;
        if (text.key != counterpart.key)
            return false;
        if (text.value.get() == counterpart.value.get())
            continue;
        if (counterpart.value->size() != text.value->size())
            return false;
        for (int32_t c = 0; c < text.value->size(); ++c) {
            const auto& mine = text.value->at(c);
            const auto& their = counterpart.value->at(c);
            if (mine.key != their.key || mine.value.size() != their.value.size())
                return false;
            for (int32_t l = 0; l < mine.value.size(); ++l) {
                const auto& a = mine.value.at(l);
                const auto& b = their.value.at(l);
                if (a.key != b.key || !(*a.value == *b.value))
                    return false;
            }
        }
    }
    return true;
}

void Translation::updateAvailableLanguages()
{
    LanguageCodes codes({});
    for (const auto& text : mTexts)
        codes.collect(*text.value);
    mLanguages = codes.list();
}

void Translation::assignCategories(qor::array_ref<LocaleCategory> list, const qor::optional<int32_t>& count) const
{
    for (LocaleCategory& pair : list) {
        if (!count.has_value())
            pair.category = Count::singular;
        else
            pair.category =
                mPluralProvider->pluralCategory(pair.locale == defaultLocale ? englishLocale : pair.locale, *count);
    }
}

qor::array<qor::string> Translation::localeChain(qor::array_const_ref<qor::string> locales)
{
    Chain list(locales, false);
    qor::array<qor::string> chain;
    chain.reserve(list.list().size());
    for (const LocaleCategory& pair : list.list())
        chain.push_back(qor::string(pair.locale));
    return chain;
}

Translation::CategoryList Translation::pluralCategories(qor::array_const_ref<qor::string> chain,
                                                        const qor::optional<int32_t>& count) const
{
    CategoryList categories;
    categories.reserve(chain.size());
    for (const qor::string& locale : chain)
        categories.push_back(LocaleCategory{locale});
    assignCategories(qor::array_ref<LocaleCategory>(categories.data(), categories.size()), count);
    return categories;
}

namespace
{
// Most keys have a few languages: a scan that compares lengths first rejects most of them without reading
// their bytes, where halving compares the bytes at every step.
constexpr int32_t scannedLocales = 8;

[[gnu::noinline]] const TranslationContainer* findLocaleByHalving(const Translation::LocaleMap& map,
                                                                  qor::array_const_ref<char> locale) noexcept
{
    const Translation::LocaleMap::entry* found = map.find_entry(locale);
    return found ? found->value.get() : nullptr;
}

inline const TranslationContainer* findLocale(const Translation::LocaleMap& map,
                                              qor::array_const_ref<char> locale) noexcept
{
    if (map.size() > scannedLocales)
        return findLocaleByHalving(map, locale);
    for (const Translation::LocaleMap::entry& candidate : map) {
        if (sameBytes(candidate.key, locale))
            return candidate.value.get();
    }
    return nullptr;
}

// An entry has at most the seven categories, in ascending order: a scan finds one.
inline const Translation::LocaleMap* categoryMap(const Translation::Text& entry, Count category) noexcept
{
    for (const Translation::Text::entry& candidate : entry) {
        if (candidate.key == category)
            return &candidate.value;
        if (candidate.key > category)
            break;
    }
    return nullptr;
}
} // namespace

const TranslationContainer* Translation::findContainer(const Text& entry,
                                                       qor::array_const_ref<LocaleCategory> categories) noexcept
{
    // Most entries hold one category, mostly the singular texts that requests without a count ask for.
    if (entry.size() == 1) {
        const Text::entry& only = entry.at(0);
        const bool isOther = only.key == Count::other;
        for (const LocaleCategory& pair : categories) {
            if (pair.category == only.key || (isOther && pair.category != Count::singular)) {
                if (const TranslationContainer* found = findLocale(only.value, pair.locale))
                    return found;
            }
        }
        return nullptr;
    }
    // The pairs of a chain mostly share their category: its map is found again only when it changes.
    const LocaleMap* other = nullptr;
    bool otherFound = false;
    const LocaleMap* exact = nullptr;
    Count exactCategory = Count(-1);
    for (const LocaleCategory& pair : categories) {
        if (pair.category != exactCategory) {
            exact = categoryMap(entry, pair.category);
            exactCategory = pair.category;
        }
        if (exact) {
            if (const TranslationContainer* found = findLocale(*exact, pair.locale))
                return found;
        }
        if (pair.category != Count::other && pair.category != Count::singular) {
            if (!otherFound) {
                other = categoryMap(entry, Count::other);
                otherFound = true;
            }
            if (other) {
                if (const TranslationContainer* found = findLocale(*other, pair.locale))
                    return found;
            }
        }
    }
    return nullptr;
}

qor::auto_ptr<qor::string> Translation::translate(const qor::string& key, qor::array_const_ref<qor::string> locales,
                                                  const qor::optional<int32_t>& count) const
{
    const Text* entry = findText(key);
    if (entry == nullptr)
        return {};
    // Without a count every place of the chain asks for the singular text, as it is made.
    Chain categories(locales, count.has_value());
    if (count.has_value())
        assignCategories(categories.list(), count);
    // The dictionary does not change while it translates, so the text needs no reference of its own.
    const TranslationContainer* text = findContainer(*entry, categories.list());
    if (!text)
        return {};
    // A text without placeholders is copied at its size in one step.
    if (text->parts().empty())
        return qor::auto_ptr<qor::string>(new qor::string(text->tail()));
    Request request;
    qor::auto_ptr<qor::string> composed(new qor::string);
    try {
        if (!appendText(*composed, *text, categories.list(), count, 0, request))
            return {};
    } catch (const ResolvingException& e) {
        raise(KeyResolvingException(e, key), QOR_LOCATION);
    }
    return composed;
}

bool Translation::appendFromText(qor::string& out, const Text& entry, qor::array_const_ref<LocaleCategory> categories,
                                 const qor::optional<int32_t>& count, int32_t depth, Request& request) const
{
    const TranslationContainer* text = findContainer(entry, categories);
    if (!text)
        return false;
    if (text->parts().empty()) {
        out.append(text->tail());
        return true;
    }
    return appendText(out, *text, categories, count, depth, request);
}

bool Translation::appendText(qor::string& out, const TranslationContainer& text,
                             qor::array_const_ref<LocaleCategory> categories, const qor::optional<int32_t>& count,
                             int32_t depth, Request& request) const
{
    const int32_t start = out.size();
    // Room for the literal pieces and a short text per placeholder, so that most compositions grow once.
    if (start == 0) {
        int32_t expected = text.tail().size();
        for (const TranslationContainer::Placeholder& part : text.parts())
            expected += part.prefix().size() + placeholderRoom;
        out.reserve(expected < maxComposedLength ? expected : maxComposedLength);
    }
    // As the text composes itself: the placeholders after one without a text are not resolved.
    for (const TranslationContainer::Placeholder& part : text.parts()) {
        out.append(part.prefix());
        if (!appendResolved(out, part, categories, count, depth, request))
            return false;
    }
    out.append(text.tail());
    if (out.size() - start > maxComposedLength)
        failResolving("Exceeded maximum text length while resolving placeholders!", text.parts()[0].key(),
                      qor::formatted("Maximum text length exceeded at placeholder: %{}", text.parts()[0].key()));
    return true;
}

bool Translation::appendResolved(qor::string& out, const TranslationContainer::Placeholder& placeholder,
                                 qor::array_const_ref<LocaleCategory> categories, const qor::optional<int32_t>& count,
                                 int32_t depth, Request& request) const
{
    const qor::string& key = placeholder.key();
    if (depth > maxDepth)
        failResolving("Exceeded maximum depth while resolving placeholders!", key,
                      qor::formatted("Maximum depth exceeded at placeholder: %{}", key));
    if (++request.resolutions > maxResolutions)
        failResolving("Exceeded maximum number of resolutions while resolving placeholders!", key,
                      qor::formatted("Maximum number of resolutions exceeded at placeholder: %{}", key));
    const Text* target = findText(key);
    if (target == nullptr) {
        logResource("Could not resolve placeholder!", key);
        out.append(qor::formatted("@{%{}}", key));
        return true;
    }
    const qor::optional<int32_t> referenced = placeholder.effectiveCount(count);
    if (referenced == count)
        return appendFromText(out, *target, categories, referenced, depth + 1, request);
    Chain recounted(categories);
    assignCategories(recounted.list(), referenced);
    return appendFromText(out, *target, recounted.list(), referenced, depth + 1, request);
}
} // namespace Softphone::Translations
