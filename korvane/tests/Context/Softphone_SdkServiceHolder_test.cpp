#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context_TestParts.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "PreferenceKeys_TestStorage.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"

#include <gtest/gtest.h>

namespace
{
using namespace Softphone::Translations;
using namespace Softphone::Translations::test;
using Softphone::PersistentStorage::PersistentStorageService;

class CountingContext final : public Softphone::Context
{
public:
    explicit CountingContext(Registrator::test::EngineGround& ground)
        : Context(qor::stable_string::intern("test.application"), ground.parts())
    {
    }
    void onTranslationsChanged() override { ++changes; }

    int changes = 0;
};

qor::array_const_ref<qor::json::dict> one(const qor::json::dict& table)
{
    return qor::array_const_ref<qor::json::dict>(&table, 1);
}

struct PlatformFixture
{
    qor::shared_ptr<qor::service_provider> provider = qor::service_provider::create();

    PlatformFixture()
    {
        Softphone::SdkServiceHolder::registerPlatformContextFree(
            provider, qor::auto_ptr<PreferenceKeys::KeyStorage>(new PreferenceKeys::test::TestStorage));
        provider->start();
    }
    ~PlatformFixture() { provider->clear(); }

    TranslationService& translations() const { return *provider->get<TranslationService>(); }
    std::string text(const char* key, const char* locale, qor::optional<int32_t> count = {}) const
    {
        return textOf(translations().translate(qor::string(key), localeList({locale}), count));
    }
};

TEST(SdkServiceHolder, RegistersTheTranslationServiceWithIcuPluralsAndTheStorage)
{
    const PlatformFixture f;
    ASSERT_TRUE(f.provider->get<TranslationService>());
    const qor::shared_ptr<PersistentStorageService> storage = f.provider->get<PersistentStorageService>();
    ASSERT_TRUE(storage);

    f.translations().addBaseline(builtInBaseline());
    const qor::json::dict plurals = parsedTable(R"({"messages": {
        "one": {"_default": "%d message"}, "other": {"_default": "%d messages"},
        "few": {"_default": "-", "pl": "few"},
        "many": {"_default": "-", "pl": "many"}}})");
    f.translations().addOverlay(OverlayKind::Provisioning, one(plurals));
    EXPECT_EQ(f.text("messages", "en", 1), "%d message");
    EXPECT_EQ(f.text("messages", "en", 2), "%d messages");
    EXPECT_EQ(f.text("messages", "pl", 3), "few");
    EXPECT_EQ(f.text("tessaron_call_state_incoming_ringing", "en"), "Incoming Ringing");

    // The service subscribed to the mode key when the provider started.
    storage->isTranslationsModeEnabled.set(true);
    EXPECT_EQ(f.text("tessaron_start_failed", "en").substr(0, 6), "\xE2\x9C\x94\xEF\xB8\x8F");
}

TEST(SdkServiceHolder, TheCallbacksReachTheLivingContext)
{
    const PlatformFixture f;
    const qor::json::dict malformed = parsedTable(R"({"files": {"one": "%d file"}})");
    f.translations().addBaseline(builtInBaseline());
    // Without a context the failure still reaches the caller.
    EXPECT_THROW(f.translations().addOverlay(OverlayKind::Provisioning, one(malformed)), GenericTranslationException);
    {
        Registrator::test::EngineGround ground;
        CountingContext context(ground);
        const qor::json::dict overlay = parsedTable(R"({"busy": {"_default": "Engaged"}})");
        f.translations().addOverlay(OverlayKind::Provisioning, one(overlay));
        EXPECT_EQ(context.changes, 1);
        f.provider->get<PersistentStorageService>()->isTranslationsModeEnabled.set(true);
        EXPECT_EQ(context.changes, 2);
        EXPECT_THROW(f.translations().addOverlay(OverlayKind::PrefKey, one(malformed)), GenericTranslationException);
    }
    EXPECT_EQ(Softphone::Context::current(), nullptr);
}
TEST(SdkServiceHolder, TheContextAddsTheBuiltInBaselineOnce)
{
    const PlatformFixture f;
    Registrator::test::EngineGround ground;
    CountingContext context(ground);
    EXPECT_EQ(f.text("tessaron_call_state_incoming_ringing", "en"), "<none>");
    context.addTranslationBaseline(*f.provider);
    EXPECT_EQ(f.text("tessaron_call_state_incoming_ringing", "de-CH"), "Incoming Ringing");
    EXPECT_EQ(f.text("tessaron_blf_state_ringing", "en"), "Ringing");
    EXPECT_EQ(context.changes, 1);
    // A second baseline, the application's or the context's, changes nothing.
    context.addTranslationBaseline(*f.provider);
    f.translations().addBaseline(builtInBaseline());
    EXPECT_EQ(context.changes, 1);

    // A provider without the service is left as it is.
    const qor::shared_ptr<qor::service_provider> bare = qor::service_provider::create();
    context.addTranslationBaseline(*bare);
    EXPECT_FALSE(bare->get<TranslationService>());
}
} // namespace
