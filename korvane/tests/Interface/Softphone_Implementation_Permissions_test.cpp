// The permissions sub-interface over the engine's desktop permission service: the observer answers the engine's
// requests, a request without observer or dropped by it is answered as refused, and the handler goes with the
// sub-interface.
#include "Interface_TestEngine.h"

#include "Context/Softphone_PermissionManager_Linux.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::PermissionType;
using Softphone::test::Journal;
using Softphone::test::RecordingObserver;
using Softphone::test::SdkEngine;

// Keeps the completion it is handed, to answer later or drop.
class KeepingObserver final : public RecordingObserver
{
public:
    using RecordingObserver::RecordingObserver;
    void requestPermission(PermissionType, qor::callback<void(bool)> done) override { kept = std::move(done); }

    qor::callback<void(bool)> kept;
};

void runPosted()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// The root's permissions sub-interface made anew over the desktop service, which the engine then asks.
class SoftphoneImplementationPermissions : public ::testing::Test
{
protected:
    SoftphoneImplementationPermissions()
    {
        sdk.engine.context.permissions = &service;
        sdk.root->permissions =
            qor::auto_ptr<Softphone::Instance::Permissions>(new Softphone::Implementation::Permissions(*sdk.root));
    }
    ~SoftphoneImplementationPermissions() override
    {
        sdk.root->permissions = {};
        sdk.engine.context.permissions = nullptr;
    }

    // What the engine part that asks hears, in order.
    std::vector<bool> ask(PermissionType type)
    {
        EXPECT_FALSE(service.request(type, [this](bool granted) { answers.push_back(granted); }));
        return answers;
    }

    qor::message_loop loop;
    SdkEngine sdk;
    Softphone::PermissionManager_Linux service;
    std::vector<bool> answers;
};

TEST_F(SoftphoneImplementationPermissions, TheObserverAnswersTheEngineOnce)
{
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        answers.clear();
        sdk.journal.clear();
        sdk.observer->permissionAnswer = granted;
        EXPECT_EQ(ask(PermissionType::microphone), std::vector<bool>{granted});
        EXPECT_EQ(sdk.journal, Journal{"observer requestPermission 1"});
        runPosted();
        EXPECT_EQ(answers, std::vector<bool>{granted}) << "no second answer";
    }
}

TEST_F(SoftphoneImplementationPermissions, ARequestWithoutObserverOrDroppedByItIsRefusedOnce)
{
    sdk.root->setObserver(nullptr);
    EXPECT_EQ(ask(PermissionType::location), std::vector<bool>{}) << "the answer is posted";
    runPosted();
    EXPECT_EQ(answers, std::vector<bool>{false});

    answers.clear();
    KeepingObserver* keeping = new KeepingObserver(sdk.journal);
    sdk.root->setObserver(keeping);
    ask(PermissionType::location);
    ASSERT_TRUE(keeping->kept);
    keeping->kept = {};
    runPosted();
    EXPECT_EQ(answers, std::vector<bool>{false}) << "dropped by the observer";

    // An observer that answers later keeps its answer, once however often it calls.
    answers.clear();
    ask(PermissionType::microphone);
    const qor::callback<void(bool)> copy = keeping->kept;
    keeping->kept(true);
    copy(false);
    keeping->kept = {};
    runPosted();
    EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(SoftphoneImplementationPermissions, TheHandlerGoesWithTheSubInterface)
{
    sdk.root->permissions = {};
    sdk.journal.clear();
    ask(PermissionType::microphone);
    runPosted();
    EXPECT_TRUE(answers.empty()) << "the desktop service alone answers nothing";
    EXPECT_TRUE(sdk.journal.empty());
}
} // namespace

namespace
{
// A second sub-interface over the same service (a newer SDK root) takes the requests; the older one's end leaves them
// with it, and only its own end unregisters.
TEST_F(SoftphoneImplementationPermissions, AnOlderSubInterfaceEndingLeavesTheNewerOnesHandler)
{
    auto newer = qor::auto_ptr<Softphone::Instance::Permissions>(new Softphone::Implementation::Permissions(*sdk.root));
    sdk.root->permissions = {};
    sdk.observer->permissionAnswer = true;
    sdk.journal.clear();
    EXPECT_EQ(ask(PermissionType::camera), std::vector<bool>{true});
    EXPECT_EQ(sdk.journal, Journal{"observer requestPermission 2"});

    newer = {};
    answers.clear();
    sdk.journal.clear();
    ask(PermissionType::camera);
    runPosted();
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(sdk.journal.empty());
}
} // namespace
