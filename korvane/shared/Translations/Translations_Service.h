// The translation service: the baseline, overlays by kind, the active dictionary and translations mode.
#pragma once

#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_PluralProvider.h"
#include "Translations/Translations_Request.h"
#include "Translations/Translations_Translation.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"
#include "text/qor_json.h"

#include <atomic>
#include <cstdint>

namespace Softphone::PersistentStorage
{
class PersistentStorageService;
}

namespace Softphone::Translations
{
// The source of an overlay; overlays merge in ascending order of their kind.
enum class OverlayKind : int32_t
{
    InitialScreen = 0,
    Provisioning = 1,
    PrefKey = 2,
};

// The kind's name in the log ("InitialScreen", "Provisioning", "PrefKey").
qor::array_const_ref<char> overlayKindName(OverlayKind kind) noexcept;

// Shows each key framed by a mark that tells whether the wrapped dictionary has a text for it. Read like its
// dictionary, which it shares; the service owns it while translations mode is on.
class TranslationsModeTranslation final : public TranslationsProvider
{
public:
    explicit TranslationsModeTranslation(qor::shared_ptr<Translation> translation);

    // Never empty; throws what the dictionary throws.
    qor::auto_ptr<qor::string> translate(const qor::string& key, qor::array_const_ref<qor::string> locales,
                                         const qor::optional<int32_t>& count) const override;
    qor::array_const_ref<qor::string> availableLanguages() const override;
    void updateAvailableLanguages() override {}

private:
    qor::shared_ptr<Translation> mTranslation;
};

// The service through which the engine and the application get every text: the baseline, the overlays and the active
// dictionary. Runs on the main thread; the process's service provider owns it.
class TranslationService final : public qor::service_base,
                                 public TranslationsProvider,
                                 public qor::enable_handle2_disposer
{
public:
    // True when the active dictionary was replaced, false when a rebuild gave the same texts.
    using ChangeCallback = qor::callback<void(bool)>;
    using ErrorCallback = qor::callback<void(const GenericTranslationException&)>;

    TranslationService(Platform platform, qor::shared_ptr<IPluralProvider> pluralProvider,
                       ChangeCallback onTranslationsChanged, ErrorCallback onTranslationError);

    // Takes the persistent storage service and subscribes to its translations-mode key.
    void acquire_dependencies(const qor::service_provider& provider) override;

    // Only the first call counts; throws KeyFormatException of a malformed table.
    void addBaseline(qor::array_const_ref<qor::json::dict> tables);
    // Replaces the kind's tables; a malformed table goes to the error callback, or is thrown without one.
    void addOverlay(OverlayKind kind, qor::array_const_ref<qor::json::dict> tables);

    qor::auto_ptr<qor::string> translate(const qor::string& key, qor::array_const_ref<qor::string> locales,
                                         const qor::optional<int32_t>& count) const override;
    qor::array_const_ref<qor::string> availableLanguages() const override;
    void updateAvailableLanguages() override;

    // The mode wrapper while translations mode is on, else the active dictionary; the mode is read again after
    // each change of its key.
    TranslationsProvider& activeProvider() const;

    // A keyed request looks its key up unchanged and is null without a text; a raw one is never null. Both are
    // filled with their arguments; what the lookup throws passes through.
    qor::auto_ptr<qor::string> translateRequest(const TranslationRequest& request,
                                                qor::array_const_ref<qor::string> locales) const;

private:
    using Overlays = qor::array_map<OverlayKind, qor::array<qor::json::dict>>;
    enum class ModeState : int8_t
    {
        unknown,
        off,
        on,
    };

    // The active dictionary from the baseline and the overlays in ascending kind; when a kind is given, the
    // tables stand in for those the service holds for it, so that a trial needs no copy of the overlays.
    void rebuild(const OverlayKind* replacedKind, qor::array_const_ref<qor::json::dict> replacement);
    void changed(bool replaced) const;

    qor::shared_ptr<Translation> mActiveTranslation;
    qor::auto_ptr<TranslationsModeTranslation> mModeTranslation;
    // Its texts never change once added: without overlays it is the active dictionary itself.
    qor::shared_ptr<Translation> mBaseline;
    Platform mPlatform;
    qor::shared_ptr<IPluralProvider> mPluralProvider;
    ChangeCallback mOnTranslationsChanged;
    ErrorCallback mOnTranslationError;
    Overlays mOverlays;
    qor::shared_ptr<PersistentStorage::PersistentStorageService> mStorage;
    // The mode as last read from mStorage; unknown until read and after each change of its key.
    mutable std::atomic<ModeState> mModeState{ModeState::unknown};
};
} // namespace Softphone::Translations
