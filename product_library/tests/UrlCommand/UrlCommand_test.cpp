// The command links: the four commands over the product's context with scripted agents, and the parser of their
// texts.
#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"
#include "Registrator_TestAgents.h"

#include "UrlCommand/UrlCommand_ParsedCommand.h"
#include "UrlCommand/UrlCommand_Processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;

qor::array_const_ref<char> view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

// Notes every tab it is asked to show.
class RecordingTabs final : public UrlCommand::ProcessorAppInterfacePlatform
{
public:
    explicit RecordingTabs(std::vector<std::string>& shown) : mShown(shown) {}
    void showTab(qor::array_const_ref<char> tab) override { mShown.push_back(text(tab)); }

private:
    std::vector<std::string>& mShown;
};

// The product's context with scripted agents, a recording tab interface and a reprovisioning that only keeps its
// completion.
class CommandContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;

    void createAgents() override
    {
        agents = new Registrator::test::CollectionUnderTest(*this);
        agents->scripted = true;
        mAgents = qor::auto_ptr<Registrator::Agents>(agents);
    }
    void createUrlCommandAppInterface() override
    {
        if (!mUrlCommandAppInterface)
            mUrlCommandAppInterface = qor::auto_ptr<UrlCommand::ProcessorAppInterfacePlatform>(new RecordingTabs(tabs));
    }
    bool updateProvisioningNow(UpdateCallback callback) override
    {
        ++provisioningUpdates;
        provisioningDone = std::move(callback);
        return true;
    }

    // An enabled account of the id, active, with its scripted agent; with a source, external provisioning from it.
    Registrator::AgentWithExternalProvisioning& activeAccount(const std::string& id, const std::string& extProvUrl)
    {
        Registrator::test::Values values;
        if (!extProvUrl.empty())
            values.emplace_back("extProvUrl", extProvUrl);
        Registrator::test::storeAccountIn(*getSettings(), id, values, {});
        EXPECT_TRUE(getSettings()->setActiveAccount(view(id)));
        agents->updateAgent(qor::string(view(id)));
        Registrator::AgentBase* agent = agents->findAgent(view(id));
        EXPECT_NE(agent, nullptr);
        return *agent->getAgentWithExternalProvisioning();
    }
    int balanceRefreshes() const
    {
        return int(std::count_if(agents->journal.begin(), agents->journal.end(),
                                 [](const std::string& line) { return line.find(" balance") != std::string::npos; }));
    }

    Registrator::test::CollectionUnderTest* agents = nullptr;
    std::vector<std::string> tabs;
    int provisioningUpdates = 0;
    UpdateCallback provisioningDone;
};

TEST(UrlCommand, TheFourCommandsActOnTheActiveAccountAndTheScreens)
{
    enum class Account
    {
        none,
        plain,
        withExternalProvisioning,
    };
    struct Case
    {
        const char* command;
        Account account;
        bool handled;
        int balanceRefreshes;
        bool externalProvisioning;
        int provisioningUpdates;
        std::vector<std::string> tabs;
    };
    const Case cases[] = {
        {"balance-update", Account::plain, true, 1, false, 0, {}},
        {"balance-update", Account::none, true, 0, false, 0, {}},
        {"Balance-update", Account::plain, false, 0, false, 0, {}},
        {"balance-update ", Account::plain, false, 0, false, 0, {}},
        {"extprov-update", Account::withExternalProvisioning, true, 0, true, 0, {}},
        {"extprov-update", Account::plain, true, 0, false, 0, {}},
        {"extprov-update", Account::none, true, 0, false, 0, {}},
        {"provisioning-update", Account::withExternalProvisioning, true, 0, false, 1, {}},
        {"provisioning-update", Account::none, true, 0, false, 1, {}},
        {"show-tab", Account::none, true, 0, false, 0, {}},
        {"show-tab?tab=", Account::none, true, 0, false, 0, {}},
        {"show-tab?tab=contacts", Account::none, true, 0, false, 0, {"contacts"}},
        {"show-tab?tab=a+b", Account::none, true, 0, false, 0, {"a b"}},
        {"show-tab?tab=a%252Bb", Account::none, true, 0, false, 0, {"a+b"}},
        {"show-tab?tab=a%2B%2Bb", Account::none, true, 0, false, 0, {"a++b"}},
        {"show-tabs?tab=x", Account::none, true, 0, false, 0, {"x"}},
        {"show-tab?other=x#tab=y", Account::none, true, 0, false, 0, {}},
        {"show", Account::none, false, 0, false, 0, {}},
        {"", Account::none, false, 0, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.command + "\"");
        Product::test::Ground ground;
        CommandContext context(ground);
        ASSERT_TRUE(context.init());
        Registrator::AgentWithExternalProvisioning* provisioning = nullptr;
        if (c.account != Account::none)
            provisioning = &context.activeAccount(
                "a1", c.account == Account::withExternalProvisioning ? "https://prov.example/a1" : "");
        UrlCommand::Processor* processor = context.getUrlCommandProcessor();
        ASSERT_NE(processor, nullptr);

        EXPECT_EQ(processor->handle(c.command), c.handled);
        EXPECT_EQ(context.balanceRefreshes(), c.balanceRefreshes);
        EXPECT_EQ(provisioning && provisioning->hasPendingRequest(), c.externalProvisioning);
        EXPECT_EQ(context.provisioningUpdates, c.provisioningUpdates);
        EXPECT_EQ(context.tabs, c.tabs);
    }
}

TEST(UrlCommand, AReprovisioningRunsTheExternalProvisioningWhenItCompletesWhateverItsResult)
{
    for (const bool succeeded : {true, false}) {
        SCOPED_TRACE(succeeded ? "succeeded" : "failed");
        Product::test::Ground ground;
        CommandContext context(ground);
        ASSERT_TRUE(context.init());
        Registrator::AgentWithExternalProvisioning& provisioning =
            context.activeAccount("a1", "https://prov.example/a1");
        ASSERT_TRUE(context.getUrlCommandProcessor()->handle("provisioning-update"));
        ASSERT_TRUE(context.provisioningDone);
        EXPECT_FALSE(provisioning.hasPendingRequest()) << "not before the reprovisioning ends";
        const Softphone::Context::UpdateCallback done = std::move(context.provisioningDone);
        done(succeeded);
        EXPECT_TRUE(provisioning.hasPendingRequest());
        EXPECT_EQ(context.balanceRefreshes(), 0);
    }
}

TEST(UrlCommand, AProcessorWithoutAnInterfaceStillTakesTheShowTabCommand)
{
    Product::test::Ground ground;
    Product::test::TestContext context(ground);
    ASSERT_TRUE(context.init());
    UrlCommand::Processor bare(context, nullptr);
    EXPECT_TRUE(bare.handle("show-tab?tab=x"));
    UrlCommand::ProcessorAppInterfacePlatform platform;
    UrlCommand::Processor overPlatform(context, &platform);
    EXPECT_TRUE(overPlatform.handle("show-tab?tab=x")) << "the platform's interface shows nothing";
}

TEST(UrlCommand, ParsingGivesTheDecodedPairsTheFragmentAndThePath)
{
    struct Case
    {
        const char* text;
        std::map<std::string, std::string> parameters;
        const char* fragment;
        const char* path;
    };
    const Case cases[] = {
        {"p?a=1&a=2", {{"a", "2"}}, "", "p"},
        {"p?x#frag%20", {{"x", ""}}, "frag%20", "p"},
        {"p?=v&b=1", {{"b", "1"}}, "", "p"},
        {"p?&&b", {{"b", ""}}, "", "p"},
        {"p?b", {{"b", ""}}, "", "p"},
        {"p?a=%zz", {{"a", "%zz"}}, "", "p"},
        {"p?a=%4", {{"a", "%4"}}, "", "p"},
        {"p?k%3D1=v%26w+x&z=1", {{"k=1", "v&w x"}, {"z", "1"}}, "", "p"},
        {"p?b=2&a=1", {{"a", "1"}, {"b", "2"}}, "", "p"},
        {"p?a=1#f?b=2&c", {{"a", "1"}}, "f?b=2&c", "p"},
        {"p?#f", {}, "f", "p"},
        {"p?a=1&", {{"a", "1"}, {"", ""}}, "", "p"},
        {"p?=v", {{"", "v"}}, "", "p"},
        {"p%20q#f", {}, "", "p%20q#f"},
        {"", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UrlCommand::ParsedCommand parsed = UrlCommand::parseCommand(c.text);
        EXPECT_TRUE(parsed.success);
        std::map<std::string, std::string> parameters;
        std::vector<std::string> order;
        for (const auto& entry : parsed.parameters) {
            parameters[text(entry.key)] = text(entry.value);
            order.push_back(text(entry.key));
        }
        EXPECT_EQ(parameters, c.parameters);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(text(parsed.fragment), c.fragment);
        EXPECT_EQ(text(parsed.path), c.path);
        EXPECT_EQ(text(parsed.parameter("absent")), "");
    }
}
} // namespace
