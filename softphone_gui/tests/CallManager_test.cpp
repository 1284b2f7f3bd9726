// The call manager: the visible call group logged and told to every listener in owner order, an owner's callback
// replaced or removed (the headset manager removes itself when it goes at the quit, before the manager), and whether
// web conferencing is offered by the preferences and the accounts.
#include "Interface_TestEngine.h"

#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"

#include "DesktopApplication/DesktopApplication.h"
#include "Headsets/HeadsetManager.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/CallManager/CallManager.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(CallManager, EverySettingIsLoggedAndToldToEachListenerInOwnerOrderEvenWhenTheIdStays)
{
    qor_test::incident_recorder incidents;
    CallManager manager;
    EXPECT_EQ(manager.parent(), nullptr);
    EXPECT_TRUE(manager.visibleCallGroupId().empty());
    // Owners registered out of address order are called in it; a second registration replaces the first callback.
    char owners[3] = {};
    std::vector<std::string> heard;
    for (int index : {2, 0, 1})
        manager.addVisibleCallGroupListener(&owners[index], [&heard, index](const qor::string& id) {
            heard.push_back("old" + std::to_string(index) + " " + text(id));
        });
    manager.addVisibleCallGroupListener(&owners[1],
                                        [&heard](const qor::string& id) { heard.push_back("owner1 " + text(id)); });
    manager.setVisibleCallGroupId("g1");
    manager.setVisibleCallGroupId("g1");
    EXPECT_EQ(text(manager.visibleCallGroupId()), "g1");
    EXPECT_EQ(heard, (std::vector<std::string>{"old0 g1", "owner1 g1", "old2 g1", "old0 g1", "owner1 g1", "old2 g1"}));

    std::vector<std::pair<std::string, std::string>> logged;
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.message == "CallManager::setVisibleCallGroupId") {
            EXPECT_EQ(entry.level, qor::incident::level::info);
            logged.emplace_back(entry.attribute("Old visible ID"), entry.attribute("New visible ID"));
        }
    EXPECT_EQ(logged, (std::vector<std::pair<std::string, std::string>>{{"", "g1"}, {"g1", "g1"}}));
}

// A listener that removes itself when it goes, as every owner does.
struct Owner
{
    explicit Owner(CallManager& calls) : manager(calls)
    {
        manager.addVisibleCallGroupListener(this, [this](const qor::string& id) { seen = text(id); });
    }
    ~Owner() { manager.removeVisibleCallGroupListener(this); }
    CallManager& manager;
    std::string seen;
};

TEST(CallManager, ARemovedOwnerIsNotCalledAgainAlsoWhenAnotherListenerRemovesItDuringTheWalk)
{
    CallManager manager;
    auto gone = std::make_unique<Owner>(manager);
    gone->manager.setVisibleCallGroupId("g1");
    EXPECT_EQ(gone->seen, "g1");
    // Under the address sanitizer a call of the freed owner's callback would end the test.
    gone.reset();
    manager.setVisibleCallGroupId("g2");
    // Removing an owner that registered nothing changes nothing.
    manager.removeVisibleCallGroupListener(&manager);

    // Whichever of the two comes first removes the other, which then is not called.
    auto first = std::make_unique<Owner>(manager);
    auto second = std::make_unique<Owner>(manager);
    Owner* earlier = std::less<const void*>()(first.get(), second.get()) ? first.get() : second.get();
    std::unique_ptr<Owner>& later = earlier == first.get() ? second : first;
    manager.addVisibleCallGroupListener(earlier, [&later](const qor::string&) { later.reset(); });
    manager.setVisibleCallGroupId("g3");
    EXPECT_EQ(later, nullptr);
}

// The child side: the application object's call manager with the headset manager of the engine's start as its
// listener, the quit, and a setting after it.
TEST(CallManagerHeadsetProbe, Run)
{
    if (!std::getenv("SOFTPHONE_CALL_MANAGER_PROBE"))
        GTEST_SKIP() << "the child of the headset manager's test";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Registrator::test::Engine engine;
    engine.setPreferences({{"welcomeWizardVersion", "x"}});
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    CallManager* manager = application.callManager();
    EXPECT_EQ(application.callManager(), manager);
    EXPECT_EQ(manager->parent(), nullptr);
    emit application.softphoneStarted();
    // The welcome wizard is due; its closing makes the headset manager.
    application.setWelcomeWizardVisible(false);
    Softphone::Headset::Manager* headsets = Softphone::Headset::Manager::instance();
    ASSERT_TRUE(headsets);
    manager->setVisibleCallGroupId("g1");
    std::printf("headsets saw %s\n", text(headsets->visibleCallGroupId()).c_str());
    application.onApplicationAboutToQuit();
    std::printf("headsets %s\n", Softphone::Headset::Manager::instance() ? "live" : "gone");
    // The call screens torn down after the loop set the group once more.
    manager->setVisibleCallGroupId("");
    std::printf("set after the quit\n");
}

TEST(CallManagerProcess, TheHeadsetManagerFollowsTheVisibleGroupAndLeavesTheListenersWhenItEndsAtTheQuit)
{
    softphone_test::Session session;
    session.provision();
    const qor::test::temp_folder folder;
    const qor::test::child_result result =
        softphone_test::runProbe("CallManagerHeadsetProbe", "SOFTPHONE_CALL_MANAGER_PROBE", "1", folder);
    EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find("headsets saw g1\nheadsets gone\nset after the quit\n"), std::string::npos)
        << result.output;
}

// The SDK over the test engine with the global keys written through the preferences.
class ConferencingTest : public ::testing::Test
{
protected:
    void setPreference(const char* key, const char* value) { PreferenceStorage().writeString(key, value); }

    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
};

TEST_F(ConferencingTest, ConferencingNeedsTheSwitchEveryEnabledAccountsConsentAnActiveAccountAndAKnownType)
{
    struct Case
    {
        const char* name;
        const char* enabled;
        const char* type;
        bool secondAccountRefuses;
        bool activeAccount;
        bool available;
    };
    const Case cases[] = {
        {"Jitsi", "1", "Jitsi", false, true, true},
        {"CHIME", "1", "CHIME", false, true, true},
        {"an empty type", "1", "", false, true, false},
        {"another type", "1", "zoom", false, true, false},
        {"the switch off", "0", "jitsi", false, true, false},
        {"an account refuses", "1", "jitsi", true, true, false},
        {"no active account", "1", "jitsi", false, false, false},
    };
    sdk.addAccount("a1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreferenceStorage().writeBool("conferencingEnabled", std::string(c.enabled) == "1");
        setPreference("conferencingType", c.type);
        if (c.secondAccountRefuses && sdk.agentList.size() == 1)
            sdk.addAccount("a2", {{"conferencingEnabled", "0"}});
        sdk.root->registration->setActiveAccountId(c.activeAccount ? qor::optional<qor::string>(qor::string("a1"))
                                                                   : qor::optional<qor::string>());
        EXPECT_EQ(CallManager::isConferencingAvailable(), c.available);
    }
}
} // namespace
