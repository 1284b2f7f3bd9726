// The engine as the program assembles it, for the call screens' tests against real peers: `Softphone::init` with an
// empty provisioning document in a user folder of the test's own, the application active, and the application's
// shutdown at the end.
#pragma once

#include "qor_test_folder.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "MainWindow/SoftphoneInit.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

namespace softphone_test
{
// Started by `start` on the main thread under a live message loop; the destructor ends the engine (its agents
// unregister, then its root goes) and forgets the user folder.
struct AssembledEngine
{
    AssembledEngine() = default;
    AssembledEngine(const AssembledEngine&) = delete;
    AssembledEngine& operator=(const AssembledEngine&) = delete;
    ~AssembledEngine()
    {
        if (root) {
            context->beginTermination(5);
            qor::message_loop::run_until([&] { return context->canQuit(); }, 10000);
            delete root;
            qor::message_loop::run_for(100);
        }
        Softphone::Folders::overrideUserData({});
    }

    // Whether the engine started; a test failure when not.
    ::testing::AssertionResult start()
    {
        qor::xml::tree document;
        if (!document.parse("<doc/>"))
            return ::testing::AssertionFailure() << "the document";
        qor::filesystem2::path userData;
        userData.parse_utf8(home.root().string().c_str());
        Softphone::Folders::overrideUserData(userData);
        if (!Softphone::init(document, {}))
            return ::testing::AssertionFailure() << "Softphone::init";
        root = Softphone::Implementation::instance();
        context = Softphone::Context::current();
        if (!context)
            return ::testing::AssertionFailure() << "no engine context";
        context->applicationDidBecomeActive();
        return ::testing::AssertionSuccess();
    }

    qor::test::temp_folder home;
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
};
} // namespace softphone_test
