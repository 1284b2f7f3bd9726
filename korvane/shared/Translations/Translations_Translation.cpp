#include "Translations/Translations_Translation.h"

#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_LocaleFallbacks.h"
#include "Translations/Translations_Logging.h"
#include "Translations/Translations_Names.h"
#include "core/qor_array_set.h"
#include "core/qor_block_cache.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include <array>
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

// The object when the value is one with at least one member of the names, else null. Objects have few
// members, so each is compared with the names.
const qor::json::dict* objectWithAnyOf(const qor::json::value& value,
                                       qor::array_const_ref<qor::array_const_ref<char>> names)
{
    if (value.kind() != qor::json::value_kind::dict)
        return nullptr;
    const qor::json::dict& object = value.get_dict();
    for (const qor::json::dict::entry& member : object) {
        for (const qor::array_const_ref<char>& name : names) {
            if (qor::default_comparator::equal(member.key, name))
                return &object;
        }
    }
    return nullptr;
}

qor::array_const_ref<qor::array_const_ref<char>> allCountNames() noexcept
{
    static const qor::array_const_ref<char> names[countKinds] = {
        countName(Count::zero), countName(Count::one),   countName(Count::two),     countName(Count::few),
        countName(Count::many), countName(Count::other), countName(Count::singular)};
    return names;
}

void collectLocales(qor::array_set<qor::string>& codes, const Translation::Text& entry)
{
    for (const auto& category : entry) {
        for (const auto& locale : category.value)
            codes.insert(locale.key);
    }
}

qor::array<qor::string> languageList(qor::array_set<qor::string>& codes)
{
    codes.remove(defaultLocale);
    codes.insert(qor::string(englishLocale));
    return qor::array<qor::string>(qor::array_const_ref<qor::string>(codes));
}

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
    explicit Chain(qor::array_const_ref<qor::string> locales)
    {
        for (const qor::string& locale : locales) {
            push(locale);
            FallbackWalk walk(locale);
            while (const qor::optional<qor::array_const_ref<char>> fallback = walk.next())
                push(*fallback);
        }
        push(defaultLocale);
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

    qor::array_ref<LocaleCategory> list() noexcept
    {
        return mSize <= fixedCapacity ? qor::array_ref<LocaleCategory>(fixed(), mSize)
                                      : qor::array_ref<LocaleCategory>(mMore.data(), mMore.size());
    }

private:
    static constexpr int32_t fixedCapacity = 16;
    static_assert(std::is_trivially_destructible_v<LocaleCategory>);

    // The places are made as they are filled: a short chain writes only its own.
    LocaleCategory* fixed() noexcept { return std::launder(reinterpret_cast<LocaleCategory*>(mFixed)); }
    void push(qor::array_const_ref<char> locale)
    {
        if (mSize < fixedCapacity) {
            new (mFixed + size_t(mSize) * sizeof(LocaleCategory)) LocaleCategory{locale};
            ++mSize;
            return;
        }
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
};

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

bool isTranslationId(qor::array_const_ref<char> key) noexcept
{
    for (const char c : key) {
        if (!isIdentifierByte(c))
            return false;
    }
    return true;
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
Translation::Translation(const Translation& other)
    : mTexts(other.mTexts), mPlatform(other.mPlatform), mPluralProvider(other.mPluralProvider)
{
    updateAvailableLanguages();
}

void Translation::merge(const qor::json::dict& table)
{
    Logging::log(qor::formatted("Merging in translations dict with %{} ids", table.size()));
    qor::array_set<qor::string> codes;
    for (const qor::string& language : mLanguages)
        codes.insert(language);
    // The keys and texts of one table share larger blocks.
    qor::block_carver carver;
    const qor::carving_scope carving(carver);
    for (const qor::json::dict::entry& member : table) {
        qor::string key;
        key.assign_carved(member.key, carver);
        qor::shared_ptr<Text>& entry = mTexts.insert(std::move(key), qor::shared_ptr<Text>()).where->value;
        if (!entry)
            entry = qor::make_shared_scoped<Text>();
        else if (entry.use_count() > 1)
            entry = qor::make_shared_scoped<Text>(*entry);
        try {
            parseEntry(*entry, member.value);
        } catch (const InvalidFormatException& e) {
            raise(KeyFormatException(e, member.key), QOR_LOCATION);
        }
        collectLocales(codes, *entry);
    }
    mLanguages = languageList(codes);
    Logging::log("Merging operation finished");
}

void Translation::parseEntry(Text& entry, const qor::json::value& value) const
{
    static const qor::array_const_ref<char> platformKeys[] = {platformNames[0], platformNames[1], platformNames[2],
                                                              platformNames[3]};
    const qor::json::dict* plural = objectWithAnyOf(value, allCountNames());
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
            parseLocaleEntry(map, *level);
            continue;
        }
        if (const qor::json::value* shared = platforms->find(platformName(Platform::shared)))
            parseLocaleEntry(map, *shared);
        if (mPlatform != Platform::shared) {
            if (const qor::json::value* own = platforms->find(platformName(mPlatform)))
                parseLocaleEntry(map, *own);
        }
    }

    if (entry.empty())
        raise(ConditionException("There were no counts for a key!"), QOR_LOCATION);
    if (!entry.contains(Count::other) && !(entry.size() == 1 && entry.contains(Count::singular)))
        raise(ConditionException("The Other count was missing for plural value."), QOR_LOCATION);
    for (const auto& category : entry) {
        if (!category.value.contains(defaultLocale))
            raise(ConditionException("Default locale should be always present."), QOR_LOCATION);
    }
}

void Translation::parseLocaleEntry(LocaleMap& map, const qor::json::value& value) const
{
    if (value.kind() == qor::json::value_kind::string) {
        map.reserve_scoped(1);
        map.set(defaultLocale, qor::make_shared_scoped<TranslationContainer>(value.get_string()));
        return;
    }
    if (value.kind() != qor::json::value_kind::dict)
        raise(InvalidFormatException("Failed to parse locale entry. String expected."), QOR_LOCATION);
    const qor::json::dict& object = value.get_dict();
    if (object.find(defaultOverrideLocale))
        map.clear();
    if (map.empty())
        map.reserve_scoped(object.size());
    else
        map.reserve(map.size() + object.size());
    for (const qor::json::dict::entry& member : object) {
        if (member.value.kind() != qor::json::value_kind::string)
            raise(InvalidFormatException("Failed to parse locale entry. Dict entry was expected to be a String."),
                  QOR_LOCATION);
        auto text = qor::make_shared_scoped<TranslationContainer>(member.value.get_string());
        if (member.key == defaultOverrideLocale)
            map.set(defaultLocale, std::move(text));
        else
            map.set(member.key, std::move(text));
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
    // Both trees are in key order and of one size: their entries pair up in turn.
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
    qor::array_set<qor::string> codes;
    for (const auto& text : mTexts)
        collectLocales(codes, *text.value);
    mLanguages = languageList(codes);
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
    Chain list(locales);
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

const TranslationContainer* Translation::findContainer(const Text& entry,
                                                       qor::array_const_ref<LocaleCategory> categories) noexcept
{
    const Text::entry* other = entry.find_entry(Count::other);
    for (const LocaleCategory& pair : categories) {
        if (const Text::entry* exact = entry.find_entry(pair.category)) {
            if (const LocaleMap::entry* found = exact->value.find_entry(pair.locale))
                return found->value.get();
        }
        if (other && pair.category != Count::other && pair.category != Count::singular) {
            if (const LocaleMap::entry* found = other->value.find_entry(pair.locale))
                return found->value.get();
        }
    }
    return nullptr;
}

qor::auto_ptr<qor::string> Translation::translate(const qor::string& key, qor::array_const_ref<qor::string> locales,
                                                  const qor::optional<int32_t>& count) const
{
    const qor::shared_ptr<Text>* entry = mTexts.find(key);
    if (entry == nullptr)
        return {};
    Chain categories(locales);
    assignCategories(categories.list(), count);
    Request request;
    qor::auto_ptr<qor::string> text(new qor::string);
    try {
        if (!appendFromText(*text, **entry, categories.list(), count, 0, request))
            return {};
    } catch (const ResolvingException& e) {
        raise(KeyResolvingException(e, key), QOR_LOCATION);
    }
    return text;
}

bool Translation::appendFromText(qor::string& out, const Text& entry, qor::array_const_ref<LocaleCategory> categories,
                                 const qor::optional<int32_t>& count, int32_t depth, Request& request) const
{
    // The dictionary does not change while it translates, so the text needs no reference of its own.
    const TranslationContainer* text = findContainer(entry, categories);
    if (!text)
        return false;
    if (text->parts().empty()) {
        out.append(text->tail());
        return true;
    }
    // One pointer keeps the resolver inline in the callback.
    struct Frame
    {
        const Translation* self;
        qor::array_const_ref<LocaleCategory> categories;
        const qor::optional<int32_t>& count;
        int32_t depth;
        Request& request;
    } frame{this, categories, count, depth, request};
    const int32_t start = out.size();
    // Room for the literal pieces and a short text per placeholder, so that most compositions grow once.
    if (start == 0) {
        int32_t expected = text->tail().size();
        for (const TranslationContainer::Placeholder& part : text->parts())
            expected += part.prefix().size() + placeholderRoom;
        out.reserve(expected < maxComposedLength ? expected : maxComposedLength);
    }
    if (!text->appendComposed(
            out, [f = &frame](const TranslationContainer::Placeholder& placeholder, qor::string& into) {
                return f->self->appendResolved(into, placeholder, f->categories, f->count, f->depth, f->request);
            }))
        return false;
    if (out.size() - start > maxComposedLength)
        failResolving("Exceeded maximum text length while resolving placeholders!", text->parts()[0].key(),
                      qor::formatted("Maximum text length exceeded at placeholder: %{}", text->parts()[0].key()));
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
    const qor::shared_ptr<Text>* target = mTexts.find(key);
    if (target == nullptr) {
        logResource("Could not resolve placeholder!", key);
        out.append(qor::formatted("@{%{}}", key));
        return true;
    }
    const qor::optional<int32_t> referenced = placeholder.effectiveCount(count);
    if (referenced == count)
        return appendFromText(out, **target, categories, referenced, depth + 1, request);
    Chain recounted(categories);
    assignCategories(recounted.list(), referenced);
    return appendFromText(out, **target, recounted.list(), referenced, depth + 1, request);
}
} // namespace Softphone::Translations
