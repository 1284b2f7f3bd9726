#include "Context/Softphone_Context.h"
#include "Context/Softphone_PermissionManager_Linux.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context_TestParts.h"
#include "Devices/Devices_SystemStateService.h"
#include "Download/Downloader_CacheManager.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "PreferenceKeys_TestSettings.h"
#include "PreferenceKeys_TestStorage.h"
#include "Product/Product_StorageService.h"
#include "Softphone/Softphone_Folders.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"
#include "Updater/Updater_ApplicationUpdater.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
    void notifyTranslationsChanged() override { ++changes; }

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

// The platform's global services in their order, the persistent storage only over a back end.
TEST(SdkServiceHolder, TheContextFreeServicesStandInTheirOrder)
{
    const PlatformFixture f;
    const qor::shared_ptr<qor::service_provider> bare = qor::service_provider::create();
    Softphone::SdkServiceHolder::registerPlatformContextFree(bare, {});
    const struct
    {
        const char* type;
        int32_t (*position)(const qor::service_provider&);
        int32_t withBackEnd;
        int32_t without;
    } cases[] = {
        {"translations", [](const qor::service_provider& p) { return p.position<TranslationService>(); }, 0, 0},
        {"permissions", [](const qor::service_provider& p) { return p.position<Softphone::PermissionManager>(); }, 1,
         1},
        {"storage", [](const qor::service_provider& p) { return p.position<Softphone::StorageService>(); }, 2, 2},
        {"persistent storage", [](const qor::service_provider& p) { return p.position<PersistentStorageService>(); }, 3,
         -1},
        {"updater", [](const qor::service_provider& p) { return p.position<Softphone::Updater::ApplicationUpdater>(); },
         4, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.position(*f.provider), c.withBackEnd) << c.type;
        EXPECT_EQ(c.position(*bare), c.without) << c.type;
    }
    bare->clear();

    // The desktop's manager (its answers are the platform context's test): the one the provider holds.
    const qor::shared_ptr<Softphone::PermissionManager> permissions = f.provider->get<Softphone::PermissionManager>();
    ASSERT_TRUE(permissions);
    EXPECT_TRUE(dynamic_cast<Softphone::PermissionManager_Linux*>(permissions.get()));
    EXPECT_EQ(permissions->provider(), f.provider);
}

TEST(SdkServiceHolder, TheApplicationsStorageServiceTakesThePlaceOfTheStandIn)
{
    const qor::shared_ptr<qor::service_provider> provider = qor::service_provider::create();
    const qor::shared_ptr<Softphone::StorageService> given = qor::make_shared<Softphone::StorageService>();
    Softphone::SdkServiceHolder::registerPlatformContextFree(provider, {}, given);
    EXPECT_EQ(provider->get<Softphone::StorageService>(), given);
    EXPECT_EQ(given->provider(), provider);
    provider->clear();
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

// The process's registry made afresh for the test, with a per-user folder of its own, and ended after it.
struct Registry : ::testing::Test
{
    qor::test::temp_folder home;
    // What the probes note; they may go only when the registry ends.
    std::vector<std::string> log;

    Registry()
    {
        Softphone::SdkServiceHolder::destroy();
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
        Softphone::SdkServiceHolder::setApplication(
            {qor::stable_string::intern("test.app"),
             [] { return qor::auto_ptr<PreferenceKeys::KeyStorage>(new PreferenceKeys::test::TestStorage); },
             {}});
    }
    ~Registry() override
    {
        Softphone::SdkServiceHolder::destroy();
        Softphone::SdkServiceHolder::setApplication({});
        Softphone::Folders::overrideUserData({});
    }
};

// A service that notes when it is told its dependencies and when it goes, under its name.
struct Probe : qor::service_base
{
    Probe(std::string probeName, std::vector<std::string>& probeLog) : name(std::move(probeName)), log(probeLog) {}
    ~Probe() override { log.push_back("released " + name); }
    void acquire_dependencies(const qor::service_provider&) override { log.push_back("started " + name); }

    std::string name;
    std::vector<std::string>& log;
};
template <int N>
struct ProbeOf : Probe
{
    using Probe::Probe;
};

std::string nameOf(const qor::shared_ptr<Probe>& probe)
{
    return probe ? probe->name : "<none>";
}

TEST_F(Registry, TheGlobalLayerHoldsTheCacheTranslationsAndStorage)
{
    Softphone::SdkServiceHolder& holder = Softphone::SdkServiceHolder::instance();
    EXPECT_EQ(&Softphone::SdkServiceHolder::instance(), &holder);
    using Softphone::Downloader::CacheManager;
    const qor::shared_ptr<CacheManager> cache = Softphone::SdkServiceHolder::get<CacheManager>();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->folder().to_native(), qor::array_const_ref<char>((home / "test.app.storage" / "Cache").c_str()));
    EXPECT_TRUE(Softphone::SdkServiceHolder::get<TranslationService>());
    EXPECT_TRUE(Softphone::SdkServiceHolder::get<PersistentStorageService>());
    EXPECT_TRUE(holder.globalLayer()->get<CacheManager>());
    EXPECT_FALSE(holder.contextLayer()->get<CacheManager>());
}

// The periodic save and the end of the registry write the cache's index, once it changed; the next registry
// starts empty and deletes the copies the old index named.
TEST_F(Registry, TheCacheIndexIsSavedWhenItChangedAndAtTheEnd)
{
    using Softphone::Downloader::CacheEntry;
    using Softphone::Downloader::CacheManager;
    const std::filesystem::path folder = home / "test.app.storage" / "Cache";
    const std::filesystem::path index = folder / "cacheInfo.xml";
    qor_test::incident_recorder incidents;
    Softphone::SdkServiceHolder::saveCacheIndex();
    EXPECT_FALSE(std::filesystem::exists(index));
    const qor::shared_ptr<CacheManager> cache = Softphone::SdkServiceHolder::get<CacheManager>();
    EXPECT_EQ(CacheManager::process().get(), cache.get());
    CacheEntry entry;
    entry.path = PreferenceKeys::test::pathOf(folder / "f1");
    home.write("test.app.storage/Cache/f1", "one");
    cache->store("https://x/a.png", entry);
    Softphone::SdkServiceHolder::saveCacheIndex();
    EXPECT_NE(qor::test::read_file(index).find("<item url=\"https://x/a.png\""), std::string::npos);
    EXPECT_EQ(incidents.count("Cache saved 1 entries\n"), 1);

    entry.path = PreferenceKeys::test::pathOf(folder / "f2");
    home.write("test.app.storage/Cache/f2", "two");
    cache->store("https://x/b.png", entry);
    Softphone::SdkServiceHolder::destroy();
    EXPECT_NE(qor::test::read_file(index).find("b.png"), std::string::npos);
    Softphone::SdkServiceHolder::instance();
    EXPECT_EQ(Softphone::SdkServiceHolder::get<CacheManager>()->size(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "f1"));
    EXPECT_FALSE(std::filesystem::exists(folder / "f2"));
    EXPECT_FALSE(std::filesystem::exists(index));
}

TEST_F(Registry, LookupsAskTheContextLayerFirst)
{
    Softphone::SdkServiceHolder& holder = Softphone::SdkServiceHolder::instance();
    holder.globalLayer()->set<ProbeOf<1>>("global 1", log);
    holder.globalLayer()->set<ProbeOf<2>>("global 2", log);
    holder.contextLayer()->set<ProbeOf<1>>("context 1", log);
    holder.contextLayer()->set<ProbeOf<3>>("context 3", log);
    Softphone::SdkServiceHolder::registerContextServices();
    EXPECT_EQ(log, (std::vector<std::string>{"started context 1", "started context 3"}));
    const struct
    {
        const char* type;
        std::string (*find)();
        const char* withContext;
        const char* afterContext;
    } cases[] = {
        {"in both", [] { return nameOf(Softphone::SdkServiceHolder::get<ProbeOf<1>>()); }, "context 1", "global 1"},
        {"global only", [] { return nameOf(Softphone::SdkServiceHolder::get<ProbeOf<2>>()); }, "global 2", "global 2"},
        {"context only", [] { return nameOf(Softphone::SdkServiceHolder::get<ProbeOf<3>>()); }, "context 3", "<none>"},
        {"in neither", [] { return nameOf(Softphone::SdkServiceHolder::get<ProbeOf<4>>()); }, "<none>", "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.find(), c.withContext) << c.type;
    log.clear();
    EXPECT_TRUE(Softphone::SdkServiceHolder::unregisterContextServices());
    EXPECT_EQ(log, (std::vector<std::string>{"released context 3", "released context 1"}));
    for (const auto& c : cases)
        EXPECT_EQ(c.find(), c.afterContext) << c.type << ", after the context";
}

// A second service under a tag takes the first one's place in the list and releases it.
TEST_F(Registry, RegisteringATagAgainReplacesInPlace)
{
    const qor::shared_ptr<qor::service_provider>& layer = Softphone::SdkServiceHolder::instance().contextLayer();
    layer->set<ProbeOf<1>>("first", log);
    layer->set<ProbeOf<2>>("second", log);
    layer->set<ProbeOf<1>>("replacement", log);
    EXPECT_EQ(log, std::vector<std::string>{"released first"});
    EXPECT_EQ(nameOf(Softphone::SdkServiceHolder::get<ProbeOf<1>>()), "replacement");
    log.clear();
    layer->start();
    EXPECT_EQ(log, (std::vector<std::string>{"started replacement", "started second"}));
    log.clear();
    Softphone::SdkServiceHolder::unregisterContextServices();
    EXPECT_EQ(log, (std::vector<std::string>{"released second", "released replacement"}));
}

// A service that cannot take its dependencies.
struct Refusing : Probe
{
    using Probe::Probe;
    void acquire_dependencies(const qor::service_provider&) override
    {
        qor::throw_general_exception("refused", QOR_LOCATION);
    }
};

// A registration that throws leaves the context layer empty, and the exception reaches the caller.
TEST_F(Registry, AFailedContextRegistrationLeavesNothing)
{
    const qor::shared_ptr<qor::service_provider>& layer = Softphone::SdkServiceHolder::instance().contextLayer();
    layer->set<ProbeOf<1>>("made", log);
    layer->set<Refusing>("refusing", log);
    EXPECT_THROW(Softphone::SdkServiceHolder::registerContextServices(), qor::exception);
    EXPECT_EQ(log, (std::vector<std::string>{"started made", "released refusing", "released made"}));
    EXPECT_FALSE(Softphone::SdkServiceHolder::get<ProbeOf<1>>());
    Softphone::SdkServiceHolder::destroy();
    EXPECT_FALSE(Softphone::SdkServiceHolder::unregisterContextServices());
}

// Each context's platform services come new into the context layer, replace those of the last context, and go
// with the context; the global layer never holds them.
TEST_F(Registry, TheSystemStateServiceLivesInTheContextLayer)
{
    Softphone::SdkServiceHolder& holder = Softphone::SdkServiceHolder::instance();
    EXPECT_FALSE(Softphone::SdkServiceHolder::get<SystemStateService>());
    Softphone::SdkServiceHolder::registerContextServices();
    qor::weak_ptr<SystemStateService> first;
    {
        const qor::shared_ptr<SystemStateService> made = Softphone::SdkServiceHolder::get<SystemStateService>();
        ASSERT_TRUE(made);
        EXPECT_TRUE(dynamic_cast<SystemStateService_Linux*>(made.get()));
        EXPECT_EQ(made->provider(), holder.contextLayer());
        first = made;
    }
    EXPECT_EQ(holder.contextLayer()->position<SystemStateService>(), 0);
    EXPECT_EQ(holder.globalLayer()->position<SystemStateService>(), -1);

    Softphone::SdkServiceHolder::registerContextServices();
    EXPECT_TRUE(first.expired()) << "the next context's service released the last one's";
    EXPECT_TRUE(Softphone::SdkServiceHolder::get<SystemStateService>());
    EXPECT_EQ(holder.contextLayer()->position<SystemStateService>(), 0);

    EXPECT_TRUE(Softphone::SdkServiceHolder::unregisterContextServices());
    EXPECT_FALSE(Softphone::SdkServiceHolder::get<SystemStateService>());
    EXPECT_TRUE(Softphone::SdkServiceHolder::get<Softphone::Updater::ApplicationUpdater>());
    EXPECT_TRUE(Softphone::SdkServiceHolder::get<Softphone::PermissionManager>());
}
} // namespace
