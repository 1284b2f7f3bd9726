// The product's engine context in the tests: the engine test kit's parts in a user folder of its own, with the
// device-less voice unit, so that no sound server is reached.
#pragma once

#include "Context_TestParts.h"
#include "Registrator_TestEngine.h"
#include "VoiceUnit_TestUnit.h"

#include "Context/Softphone_SdkContext.h"
#include "core/qor_message_loop.h"
#include "core/qor_stable_string.h"
#include "qor_test_folder.h"

namespace Product::test
{
// What a test's product context stands on; it outlives the context.
struct Ground
{
    Ground() { VoiceUnitBase::systemConfig().AbstractMode = true; }

    qor::message_loop loop;
    qor::test::temp_folder home;
    Registrator::test::EngineUserData userData{home};
    Registrator::test::EngineGround engine;
    VoiceUnit::test::SystemConfigScope config;
};

// The product's context over a ground's parts, its members open to the tests. Made by a test, or by the SDK root's
// start over the ground set in `ground`.
class TestContext : public Softphone::SdkContext
{
public:
    // The application id the context sets for the process when it is made.
    static constexpr const char* applicationId = "product.test";
    static inline Ground* ground = nullptr;

    TestContext() : TestContext(*ground) {}
    explicit TestContext(Ground& on) : SdkContext(qor::stable_string::intern(applicationId), on.engine.parts()) {}
};
} // namespace Product::test
