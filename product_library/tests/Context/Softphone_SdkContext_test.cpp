#include "Interface_TestObserver.h"
#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"

#include "Contacts/Contacts_Storage.h"
#include "Context/Call_DefaultCallHandler.h"
#include "Context/Softphone_SdkContext.h"
#include "Index/Index_ContactIndex.h"
#include "Interface/Softphone_DefaultCallHandlerAppInterface.h"
#include "Interface/Softphone_Implementation.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_exception.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Journal = std::vector<std::string>;
using Product::test::Ground;
using Product::test::TestContext;

TEST(SdkContext, InitMakesTheChainsPartsOnceWithTheMostDerivedKeySet)
{
    Ground ground;
    TestContext context(ground);
    ASSERT_TRUE(context.init());

    PreferenceKeys::Keys* keys = context.getPreferenceKeys();
    EXPECT_NE(dynamic_cast<Softphone::SoftphoneGui::PlatformPrefKeys*>(keys), nullptr) << "the last GUI layer's set";
    CallHandler* handler = context.getCallHandler();
    CallHandlerAppInterface* handlerInterface = context.getCallHandlerAppInterface();
    EXPECT_NE(dynamic_cast<DefaultCallHandlerPlatform*>(handler), nullptr);
    EXPECT_NE(dynamic_cast<Softphone::DefaultCallHandlerAppInterface*>(handlerInterface), nullptr);
    UrlCommand::Processor* processor = context.getUrlCommandProcessor();
    ASSERT_NE(processor, nullptr);
    ASSERT_NE(context.getUrlCommandAppInterface(), nullptr);
    EXPECT_EQ(processor->appInterface(), context.getUrlCommandAppInterface()) << "bound to the interface made with it";
    ASSERT_NE(context.getProvisioning(), nullptr);
    EXPECT_FALSE(context.getProvisioning()->start({}, [](bool) { ADD_FAILURE() << "no download completes"; }));

    qor::network::communicator2* communicator = &context.getAgentContext();
    context.createCallHandler();
    context.createUrlCommandProcessor();
    context.createPreferenceKeys();
    context.createCommunicator();
    EXPECT_EQ(context.getCallHandler(), handler);
    EXPECT_EQ(context.getCallHandlerAppInterface(), handlerInterface);
    EXPECT_EQ(context.getUrlCommandProcessor(), processor);
    EXPECT_EQ(context.getPreferenceKeys(), keys);
    EXPECT_EQ(&context.getAgentContext(), communicator) << "the parts' communicator stays the only one";

    keys->maxAccounts.setDefault("5");
    ASSERT_EQ(keys->maxAccounts.get(), 5u);
    EXPECT_EQ(context.maxAccounts(), 1) << "one account whatever the key says";
}

// The context whose URL commands and provisioning note their end.
class ProbedContext final : public TestContext
{
public:
    template <typename Base>
    struct Probed final : Base
    {
        template <typename... Arguments>
        Probed(Journal& log, const char* name, Arguments&&... arguments)
            : Base(std::forward<Arguments>(arguments)...), journal(log), what(name)
        {
        }
        ~Probed() override { journal.push_back(what); }
        Journal& journal;
        const char* what;
    };

    ProbedContext(Ground& on, Journal& log) : TestContext(on), journal(log) {}
    void createUrlCommandAppInterface() override
    {
        mUrlCommandAppInterface = qor::auto_ptr<UrlCommand::ProcessorAppInterfacePlatform>(
            new Probed<UrlCommand::ProcessorAppInterfacePlatform>(journal, "interface"));
        TestContext::createUrlCommandAppInterface();
    }
    void createUrlCommandProcessor() override
    {
        mUrlCommandProcessor = qor::auto_ptr<UrlCommand::Processor>(new Probed<UrlCommand::Processor>(
            journal, "processor", static_cast<Softphone::Context&>(*this), mUrlCommandAppInterface.get()));
        TestContext::createUrlCommandProcessor();
    }
    void createProvisioning() override
    {
        mProvisioning = qor::auto_ptr<Softphone::Provisioning::BasicProvisioning>(
            new Probed<Softphone::Provisioning::BasicProvisioning>(journal, "provisioning"));
        TestContext::createProvisioning();
    }

    Journal& journal;
};

TEST(SdkContext, DestructionEndsTheInterfaceBeforeTheProcessorBeforeTheProvisioning)
{
    Ground ground;
    Journal journal;
    {
        ProbedContext context(ground, journal);
        ASSERT_TRUE(context.init());
        EXPECT_TRUE(journal.empty()) << "a layer that made its part first keeps it";
    }
    EXPECT_EQ(journal, (Journal{"interface", "processor", "provisioning"}));
}

TEST(SdkContext, AFailedAllocationRaisesOutOfMemoryAndEndsTheInitialisation)
{
    struct Hook
    {
        ~Hook() { Softphone::Gui::Allocation::allocationFails = {}; }
    } hook;
    Softphone::Gui::Allocation::allocationFails = [](const char* part) {
        return std::string(part) == "urlCommandAppInterface";
    };
    Ground ground;
    TestContext context(ground);
    EXPECT_THROW(context.init(), qor::out_of_memory_exception);
    EXPECT_NE(context.getProvisioning(), nullptr) << "made before";
    EXPECT_EQ(context.getUrlCommandAppInterface(), nullptr);
    EXPECT_EQ(context.getUrlCommandProcessor(), nullptr) << "not reached";
}

TEST(SdkContext, TheEngineStartMakesOneContextAndTheLastHoldEndsIt)
{
    Ground ground;
    TestContext::ground = &ground;
    int preferenceCalls = 0;
    qor::auto_ptr<Softphone::Implementation> first =
        Softphone::Implementation::create<TestContext>({}, [&](Softphone::Preferences&) { ++preferenceCalls; });
    Softphone::Context* context = Softphone::Context::current();
    ASSERT_NE(dynamic_cast<TestContext*>(context), nullptr);
    EXPECT_EQ(preferenceCalls, 1);
    EXPECT_NE(static_cast<TestContext*>(context)->getUrlCommandProcessor(), nullptr) << "initialised";
    EXPECT_EQ(context->refCount(), 1);

    qor::auto_ptr<Softphone::Implementation> second =
        Softphone::Implementation::create<TestContext>({}, [&](Softphone::Preferences&) { ++preferenceCalls; });
    EXPECT_EQ(Softphone::Context::current(), context) << "nothing made";
    EXPECT_EQ(preferenceCalls, 1);
    EXPECT_EQ(context->refCount(), 2);

    second = {};
    EXPECT_EQ(context->refCount(), 1);
    first = {};
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    TestContext::ground = nullptr;
}

TEST(SdkContext, TheContactIndexFollowsTheContactStore)
{
    // A context whose start made no contact store.
    class WithoutStore final : public TestContext
    {
    public:
        using TestContext::TestContext;
        void createContactsStorage() override {}
    };
    {
        Ground ground;
        WithoutStore context(ground);
        ASSERT_TRUE(context.init());
        ASSERT_EQ(context.getContactsStorage(), nullptr);
        context.createContactIndex();
        EXPECT_EQ(context.getContactIndex(), nullptr);
    }

    Ground ground;
    TestContext context(ground);
    ASSERT_TRUE(context.init());
    ASSERT_NE(context.getContactsStorage(), nullptr) << "the store of the data folder's \"contacts\"";
    const std::filesystem::path folder = std::filesystem::path(PreferenceKeys::test::text(
                                             Softphone::Folders::data(context.getApplicationId()).to_native())) /
                                         "contactIndex";
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call == 0 ? "made by the start" : "made again");
        if (call == 1)
            context.createContactIndex();
        EXPECT_NE(dynamic_cast<Softphone::Index::ContactIndex*>(context.getContactIndex()), nullptr);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        qor::message_loop::run_for(50);
    }
}

TEST(SdkContext, ProvisioningMayApplyAsTheApplicationsObserverSays)
{
    Ground ground;
    TestContext::ground = &ground;
    qor::auto_ptr<Softphone::Implementation> root = Softphone::Implementation::create<TestContext>({}, {});
    auto& context = static_cast<TestContext&>(*Softphone::Context::current());
    EXPECT_TRUE(context.mayApplyProvisioning()) << "no observer";

    Journal journal;
    auto* observer = new Softphone::test::RecordingObserver(journal);
    observer->provisionedChangesAnswer = false;
    root->setObserver(observer);
    EXPECT_FALSE(context.mayApplyProvisioning());
    EXPECT_EQ(journal, Journal{"observer canApplyProvisionedChanges"});

    // A second hold keeps the context while the root goes.
    const Softphone::Context::Instance hold(context);
    root = {};
    EXPECT_EQ(Softphone::Implementation::instance(), nullptr);
    EXPECT_TRUE(context.mayApplyProvisioning()) << "no SDK root";
    TestContext::ground = nullptr;
}
} // namespace
