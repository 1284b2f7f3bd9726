/*
 * Keeps the dictionary that texts are read from and rebuilds it when a baseline or an overlay
 * arrives. The baseline is kept apart from the overlay tables, and rebuild merges both into a new
 * active dictionary, swapped in only when it differs. Each lookup goes through activeProvider,
 * which picks that dictionary or the wrapper that shows marked keys, depending on a mode cached
 * from persistent storage. Overlays may come before the baseline, but take effect only once it is
 * there.
 */
#include "Translations/Translations_Service.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "core/qor_format.h"

#include <utility>

namespace Softphone::Translations
{
namespace
{
constexpr char textMark[] = "\xE2\x9C\x94\xEF\xB8\x8F";
constexpr char missingMark[] = "\xE2\x9D\x97";
constexpr char missingCountMark[] = "\xE2\x80\xBC\xEF\xB8\x8F";

qor::shared_ptr<Translation> emptyTranslation(Platform platform, const qor::shared_ptr<IPluralProvider>& plurals)
{
    return qor::make_shared<Translation>(qor::json::dict(), platform, plurals);
}
} // namespace

qor::array_const_ref<char> overlayKindName(OverlayKind kind) noexcept
{
    switch (kind) {
    case OverlayKind::InitialScreen:
        return "InitialScreen";
    case OverlayKind::Provisioning:
        return "Provisioning";
    case OverlayKind::PrefKey:
        return "PrefKey";
    }
    return "";
}

TranslationsModeTranslation::TranslationsModeTranslation(qor::shared_ptr<Translation> translation)
    : mTranslation(std::move(translation))
{
}

qor::auto_ptr<qor::string> TranslationsModeTranslation::translate(const qor::string& key,
                                                                  qor::array_const_ref<qor::string> locales,
                                                                  const qor::optional<int32_t>& count) const
{
    // The text found is used only to choose the mark, so the mark answers for exactly these
    // locales and this count. A missing text gets a different mark when a count was asked for.
    const qor::array_const_ref<char> mark =
        mTranslation->translate(key, locales, count) ? textMark : (count ? missingCountMark : missingMark);
    qor::auto_ptr<qor::string> marked(new qor::string(mark));
    marked->append(key);
    marked->append(mark);
    return marked;
}

qor::array_const_ref<qor::string> TranslationsModeTranslation::availableLanguages() const
{
    return mTranslation->availableLanguages();
}

// Starting with an empty dictionary lets lookups run before any baseline. The members' declaration
// order matters: mActiveTranslation is made from pluralProvider and the wrapper from
// mActiveTranslation, before pluralProvider is moved into its member.
TranslationService::TranslationService(Platform platform, qor::shared_ptr<IPluralProvider> pluralProvider,
                                       ChangeCallback onTranslationsChanged, ErrorCallback onTranslationError)
    : mActiveTranslation(emptyTranslation(platform, pluralProvider)),
      mModeTranslation(new TranslationsModeTranslation(mActiveTranslation)),
      mPlatform(platform),
      mPluralProvider(std::move(pluralProvider)),
      mOnTranslationsChanged(std::move(onTranslationsChanged)),
      mOnTranslationError(std::move(onTranslationError))
{
}

void TranslationService::acquire_dependencies(const qor::service_provider& provider)
{
    mStorage = provider.get<PersistentStorage::PersistentStorageService>();
    if (!mStorage)
        return;
    collect(mStorage->subscribe(
        [](PersistentStorage::PersistentStorageService& storage) -> PreferenceKeys::BasicKey& {
            return storage.isTranslationsModeEnabled;
        },
        [this](const PreferenceKeys::BasicKey&) {
            // The value read after the write, never a reader's older reading.
            mModeState.store(mStorage->isTranslationsModeEnabled.get() ? ModeState::on : ModeState::off,
                             std::memory_order_relaxed);
            // Reported as a replacement although the dictionary is the same, since every text now
            // reads differently. The mode is stored first, so a callback that translates already
            // gets the new provider.
            changed(true);
        }));
}

void TranslationService::addBaseline(qor::array_const_ref<qor::json::dict> tables)
{
    if (mBaseline)
        return;
    Logging::log("Adding translations baseline");
    // Set before the merging, so after a malformed table the baseline holds what was merged until
    // then and a further call returns early.
    mBaseline = emptyTranslation(mPlatform, mPluralProvider);
    // Without overlays the baseline is the active dictionary itself: it lists the languages its texts have,
    // as a copy of it would, rather than every one its tables named on the way.
    try {
        for (const qor::json::dict& table : tables)
            mBaseline->merge(table);
    } catch (...) {
        mBaseline->updateAvailableLanguages();
        throw;
    }
    mBaseline->updateAvailableLanguages();
    // Overlays added before the baseline are held in mOverlays and merged here for the first time.
    rebuild(nullptr, {});
}

void TranslationService::addOverlay(OverlayKind kind, qor::array_const_ref<qor::json::dict> tables)
{
    Logging::log(qor::formatted("Adding translations overlay %{}", overlayKindName(kind)));
    try {
        // Tried before the tables are stored: if a table is malformed, the kind keeps its former
        // tables and the active dictionary stays. Without a baseline rebuild returns at once and
        // the tables are stored unparsed.
        rebuild(&kind, tables);
    } catch (const KeyFormatException& e) {
        if (!mOnTranslationError)
            raise(e, QOR_LOCATION);
        mOnTranslationError(e);
        return;
    }
    mOverlays.set(kind, qor::array<qor::json::dict>(tables));
}

void TranslationService::rebuild(const OverlayKind* replacedKind, qor::array_const_ref<qor::json::dict> replacement)
{
    if (!mBaseline)
        return;
    qor::shared_ptr<Translation> rebuilt = mBaseline;
    // Later kinds win over earlier ones for the same key, category and locale. When Provisioning
    // is replaced, the order is the baseline, the held InitialScreen tables, the replacement, then
    // the held PrefKey tables.
    for (const OverlayKind kind : {OverlayKind::InitialScreen, OverlayKind::Provisioning, OverlayKind::PrefKey}) {
        qor::array_const_ref<qor::json::dict> tables;
        if (replacedKind && *replacedKind == kind)
            tables = replacement;
        else if (const Overlays::entry* held = mOverlays.find_entry(kind))
            tables = held->value;
        for (const qor::json::dict& table : tables) {
            // The baseline stays as it is: the first table merges into a copy that shares its texts.
            if (rebuilt.get() == mBaseline.get())
                rebuilt = qor::make_shared<Translation>(*mBaseline);
            rebuilt->merge(table);
        }
    }
    // With equal texts the old objects stay, so references from activeProvider remain valid.
    if (rebuilt->equals(*mActiveTranslation)) {
        changed(false);
        return;
    }
    mActiveTranslation = std::move(rebuilt);
    // The wrapper shares the dictionary it was made with, so it has to be replaced too, or its
    // marks would describe the old texts. This ends references to the former wrapper.
    mModeTranslation.reset(new TranslationsModeTranslation(mActiveTranslation));
    changed(true);
}

void TranslationService::changed(bool replaced) const
{
    if (mOnTranslationsChanged)
        mOnTranslationsChanged(replaced);
}

TranslationsProvider& TranslationService::activeProvider() const
{
    const qor::shared_ptr<qor::service_provider>& owner = provider();
    const PersistentStorage::PersistentStorageService* storage =
        owner ? owner->peek<PersistentStorage::PersistentStorageService>() : nullptr;
    if (!storage)
        return *mActiveTranslation;
    // Every write of the key reaches the subscription, so the stored text is read once per change; a storage
    // service other than the one subscribed to is read afresh.
    const bool subscribed = storage == mStorage.get();
    ModeState state = subscribed ? mModeState.load(std::memory_order_relaxed) : ModeState::unknown;
    if (state == ModeState::unknown) {
        state = storage->isTranslationsModeEnabled.get() ? ModeState::on : ModeState::off;
        // Only the first reading is kept: a change that came meanwhile has stored its own.
        ModeState expected = ModeState::unknown;
        // If the exchange fails, this call still goes by its own reading and the next one sees the
        // stored mode. Relaxed order is enough, as the flag publishes no other data.
        if (subscribed)
            mModeState.compare_exchange_strong(expected, state, std::memory_order_relaxed);
    }
    if (state == ModeState::on)
        return *mModeTranslation;
    return *mActiveTranslation;
}

qor::auto_ptr<qor::string> TranslationService::translate(const qor::string& key,
                                                         qor::array_const_ref<qor::string> locales,
                                                         const qor::optional<int32_t>& count) const
{
    // Most callers pass the identifier form: it needs no copy.
    if (isTranslationId(key))
        return activeProvider().translate(key, locales, count);
    // "welcomeText" is looked up as "welcome_text" and "Hello World" as "hello_world".
    return activeProvider().translate(toTranslationId(key), locales, count);
}

qor::array_const_ref<qor::string> TranslationService::availableLanguages() const
{
    return activeProvider().availableLanguages();
}

void TranslationService::updateAvailableLanguages()
{
    // While translations mode is on this reaches the wrapper, whose version does nothing, so the
    // dictionary keeps its list.
    activeProvider().updateAvailableLanguages();
}
} // namespace Softphone::Translations
