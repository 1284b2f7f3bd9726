/*
 * These tests pin down how a provider creates, finds, replaces, starts and clears services keyed
 * by their type. Small service types write to a string vector owned by each test, so destruction
 * and dependency lookup show up as log entries that can be compared. A registered service and its
 * provider refer to each other, which is why the tests end by calling clear() on the providers
 * they filled. The log is declared ahead of the providers in each test, since destructors may
 * still write to it.
 */
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::service_provider;
using qor::shared_ptr;

struct storage_service : qor::service_base
{
    storage_service(std::vector<std::string>& sink, std::string label) : log(&sink), name(std::move(label)) {}
    ~storage_service() override { log->push_back("~" + name); }

    // Not owned: the vector must outlive the service, because the destructor appends to it.
    std::vector<std::string>* log;
    std::string name;
};

struct translation_service : qor::service_base
{
    // The reference taken here keeps the storage service alive even after the provider has
    // replaced it.
    void acquire_dependencies(const service_provider& provider) override { storage = provider.get<storage_service>(); }

    shared_ptr<storage_service> storage;
};

// Stays unregistered until the end of the first test, so lookups before that must come back empty.
struct never_registered : qor::service_base
{};

TEST(ServiceProvider, FindsServicesByTypeAndReplacesPerType)
{
    std::vector<std::string> log;
    shared_ptr<service_provider> provider = service_provider::create();
    EXPECT_FALSE(provider->get<never_registered>());
    EXPECT_EQ(provider->peek<never_registered>(), nullptr);

    shared_ptr<storage_service> storage = provider->set<storage_service>(log, "one");
    EXPECT_EQ(provider->get<storage_service>(), storage);
    // A peek gives the same service and takes no reference.
    EXPECT_EQ(provider->peek<storage_service>(), storage.get());
    // One reference is the provider's and one is the local; the temporaries returned by get()
    // above are already gone.
    EXPECT_EQ(storage.use_count(), 2);
    EXPECT_EQ(storage->provider(), provider);
    EXPECT_FALSE(provider->get<translation_service>());
    EXPECT_FALSE(provider->get<never_registered>());

    provider->set<translation_service>();
    shared_ptr<translation_service> translations = provider->get<translation_service>();
    ASSERT_TRUE(translations);
    // Called by hand because this test never calls start(), so the storage member would otherwise
    // stay empty.
    translations->acquire_dependencies(*provider);
    EXPECT_EQ(translations->storage, storage);

    // A second set of a type replaces the first; the old one lives while references to it remain.
    provider->set<storage_service>(log, "two");
    EXPECT_EQ(provider->get<storage_service>()->name, "two");
    EXPECT_EQ(provider->peek<storage_service>()->name, "two");
    EXPECT_TRUE(log.empty());
    // Service "one" now has two holders, this local and the translation service's member, so
    // "~one" is logged only after both resets.
    storage.reset();
    translations->storage.reset();
    EXPECT_EQ(log, std::vector<std::string>({"~one"}));

    // Services hold their provider; clearing breaks that cycle, last registered first.
    translations.reset();
    const qor::weak_ptr<service_provider> watch(provider);
    provider->set<never_registered>();
    provider->clear();
    EXPECT_EQ(log, std::vector<std::string>({"~one", "~two"}));
    EXPECT_FALSE(provider->get<storage_service>());
    provider.reset();
    // With the services gone, the local was the last reference, so the weak pointer expires only
    // if clear() really broke the cycle.
    EXPECT_TRUE(watch.expired());
}

TEST(ServiceProvider, PairLookupSearchesTheSecondProviderFirst)
{
    std::vector<std::string> log;
    shared_ptr<service_provider> first = service_provider::create();
    shared_ptr<service_provider> second = service_provider::create();
    first->set<storage_service>(log, "first");
    first->set<translation_service>();
    second->set<storage_service>(log, "second");

    EXPECT_EQ((qor::get_service_from_pair<storage_service>(first, second)->name), "second");
    // The second provider has no translation service, so the lookup falls back to the first.
    EXPECT_EQ(qor::get_service_from_pair<translation_service>(first, second), first->get<translation_service>());
    EXPECT_FALSE(qor::get_service_from_pair<never_registered>(first, second));
    EXPECT_EQ((qor::get_service_from_pair<storage_service>(first, nullptr)->name), "first");
    EXPECT_EQ((qor::get_service_from_pair<storage_service>(nullptr, second)->name), "second");
    EXPECT_FALSE(qor::get_service_from_pair<storage_service>(nullptr, nullptr));

    first->clear();
    second->clear();
}

// Here the service holds the last reference to its provider, and clearing destroys the service.
TEST(ServiceProvider, ClearSurvivesDroppingTheLastProviderReference)
{
    std::vector<std::string> log;
    shared_ptr<service_provider> provider = service_provider::create();
    provider->set<storage_service>(log, "only");
    // The raw pointer stays valid after the reset because the service still refers to the
    // provider; it must not be used once clear() returns.
    service_provider* raw = provider.get();
    provider.reset();
    raw->clear();
    EXPECT_EQ(log, std::vector<std::string>({"~only"}));
}
} // namespace

namespace
{
struct recording_service : qor::service_base
{
    recording_service(std::vector<std::string>& sink, std::string label) : log(&sink), name(std::move(label)) {}
    void acquire_dependencies(const service_provider& provider) override
    {
        // A service registered after this one is already there.
        log->push_back(name + (provider.get<storage_service>() ? "+storage" : ""));
    }

    std::vector<std::string>* log;
    std::string name;
};

// A distinct type gives this service its own registration, where a second recording_service would
// replace the first.
struct second_recording_service : recording_service
{
    using recording_service::recording_service;
};
} // namespace

TEST(ServiceProvider, StartAcquiresEachServiceOnceInRegistrationOrder)
{
    std::vector<std::string> log;
    shared_ptr<service_provider> provider = service_provider::create();
    provider->set<second_recording_service>(log, "second");
    provider->set<recording_service>(log, "first");
    provider->set<storage_service>(log, "storage");
    provider->start();
    // The labels run against the registration order, so sorting by name would fail here. The
    // storage service adds no entry, as it does not override acquire_dependencies.
    EXPECT_EQ(log, std::vector<std::string>({"second+storage", "first+storage"}));
    provider->clear();
}
