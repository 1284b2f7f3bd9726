// The translation dictionary: merged JSON string tables, and the lookup of one text with plurals and placeholders.
#pragma once

#include "Translations/Translations_PluralProvider.h"
#include "Translations/Translations_TranslationContainer.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <atomic>
#include <cstdint>

namespace Softphone::Translations
{
enum class Platform : int32_t
{
    android = 0,
    ios = 1,
    desktop = 2,
    shared = 3,
};

// The table key of the platform ("android" … "shared").
qor::array_const_ref<char> platformName(Platform platform) noexcept;

// The identifier form of a caller's key: camel case to snake case, other bytes to "_".
qor::string toTranslationId(qor::array_const_ref<char> key);
// Whether the key is in identifier form already, so that toTranslationId would return it unchanged.
bool isTranslationId(qor::array_const_ref<char> key) noexcept;

// Every provider of texts (the dictionary, the service). See each provider for its threads.
class TranslationsProvider
{
public:
    virtual ~TranslationsProvider() = default;
    // The composed text, or empty when there is none; throws KeyResolvingException.
    virtual qor::auto_ptr<qor::string> translate(const qor::string& key, qor::array_const_ref<qor::string> locales,
                                                 const qor::optional<int32_t>& count) const = 0;
    virtual qor::array_const_ref<qor::string> availableLanguages() const = 0;
    virtual void updateAvailableLanguages() = 0;
};

// The translation dictionary: merged JSON string tables, and the lookup of one text with plurals and placeholders. Made
// and merged on one thread; once published, lookups may run on several threads at once. Shared by the translation
// service and whoever took the active one.
class Translation : public TranslationsProvider
{
public:
    // Parsed texts are never changed, so copies of a dictionary share them; a key's entry is shared too
    // until a merge changes it in one of the copies. The locale keys are shared texts too: every "_default"
    // is one permanent text, and each other locale one text for all entries of a merge.
    using LocaleMap = qor::array_map<qor::stable_string, qor::shared_ptr<TranslationContainer>>;
    using Text = qor::array_map<Count, LocaleMap>;
    // The locale is a view of a requested locale, of the fallback table or of "_default". A value of one lookup.
    struct LocaleCategory
    {
        qor::array_const_ref<char> locale;
        Count category = Count::singular;
    };
    using CategoryList = qor::array<LocaleCategory>;
    // The keys' entries in ascending key order in one array, so that a merge walks it once beside the table. Part of
    // its dictionary.
    class TextMap
    {
    public:
        // One key's texts by locale; part of the text map.
        struct entry
        {
            qor::string key;
            qor::shared_ptr<Text> value;
        };

        int32_t size() const noexcept { return mEntries.size(); }
        bool empty() const noexcept { return mEntries.empty(); }
        const entry* begin() const noexcept { return mEntries.begin(); }
        const entry* end() const noexcept { return mEntries.end(); }
        // The key's entry, or null.
        const qor::shared_ptr<Text>* find(qor::array_const_ref<char> key) const noexcept;
        bool contains(qor::array_const_ref<char> key) const noexcept { return find(key) != nullptr; }

    private:
        friend class Translation;
        qor::array<entry> mEntries;
    };

    // Placeholders are followed this deep; a request makes at most so many resolutions, and no text
    // composed from placeholders grows beyond the length.
    static constexpr int32_t maxDepth = 50;
    static constexpr int32_t maxResolutions = 10000;
    static constexpr int32_t maxComposedLength = 64 * 1024;

    // Merges the table when it has members; throws KeyFormatException.
    Translation(const qor::json::dict& table, Platform platform, qor::shared_ptr<IPluralProvider> pluralProvider);
    Translation(const Translation& other);
    Translation& operator=(const Translation&) = delete;
    ~Translation() override;

    // Throws KeyFormatException; the keys merged before the failing one stay.
    void merge(const qor::json::dict& table);
    bool equals(const Translation& other) const;

    Platform platform() const noexcept { return mPlatform; }
    const TextMap& texts() const noexcept { return mTexts; }

    qor::auto_ptr<qor::string> translate(const qor::string& key, qor::array_const_ref<qor::string> locales,
                                         const qor::optional<int32_t>& count) const override;
    qor::array_const_ref<qor::string> availableLanguages() const override { return mLanguages; }
    void updateAvailableLanguages() override;

    // The requested locales, each followed by its fallbacks, then "_default".
    static qor::array<qor::string> localeChain(qor::array_const_ref<qor::string> locales);
    // Views of the chain's locales, which must outlive the list.
    CategoryList pluralCategories(qor::array_const_ref<qor::string> chain, const qor::optional<int32_t>& count) const;
    static const TranslationContainer* findContainer(const Text& entry,
                                                     qor::array_const_ref<LocaleCategory> categories) noexcept;

private:
    struct Request;
    class Chain;
    class KeyIndex;
    class LanguageCodes;

    // The key's entry, through an index of the keys made by the first lookup after a change.
    const Text* findText(qor::array_const_ref<char> key) const;
    const KeyIndex* publishKeyIndex() const;
    void dropKeyIndex() noexcept;

    void assignCategories(qor::array_ref<LocaleCategory> list, const qor::optional<int32_t>& count) const;

    void parseEntry(Text& entry, const qor::json::value& value, LanguageCodes& codes) const;
    void parseLocaleEntry(LocaleMap& map, const qor::json::value& value, LanguageCodes& codes) const;
    // Append the entry's or the placeholder's text to the output; false when there is none.
    bool appendFromText(qor::string& out, const Text& entry, qor::array_const_ref<LocaleCategory> categories,
                        const qor::optional<int32_t>& count, int32_t depth, Request& request) const;
    bool appendText(qor::string& out, const TranslationContainer& text, qor::array_const_ref<LocaleCategory> categories,
                    const qor::optional<int32_t>& count, int32_t depth, Request& request) const;
    bool appendResolved(qor::string& out, const TranslationContainer::Placeholder& placeholder,
                        qor::array_const_ref<LocaleCategory> categories, const qor::optional<int32_t>& count,
                        int32_t depth, Request& request) const;

    TextMap mTexts;
    Platform mPlatform;
    qor::array<qor::string> mLanguages;
    qor::shared_ptr<IPluralProvider> mPluralProvider;
    // Lookups may run on several threads at once: the first to make the index publishes it.
    mutable std::atomic<const KeyIndex*> mKeyIndex{nullptr};
};
} // namespace Softphone::Translations
