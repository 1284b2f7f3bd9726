#include "MainWindow/SoftphoneInit.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(SoftphoneInit, WithoutAMessageLoopTheEngineDoesNotStart)
{
    EXPECT_FALSE(Softphone::init({}, {}));
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    EXPECT_EQ(Softphone::Implementation::instance(), nullptr);
}

TEST(SoftphoneInit, TheEngineStartsOnceWithTheBuildsIdentity)
{
    qor::message_loop loop;
    qor::test::temp_folder home;
    qor::filesystem2::path userData;
    userData.parse_utf8(home.root().string().c_str());
    Softphone::Folders::overrideUserData(userData);
    int preferenceCalls = 0;
    ASSERT_TRUE(Softphone::init({}, [&](Softphone::Preferences&) { ++preferenceCalls; }));
    Softphone::Context* context = Softphone::Context::current();
    ASSERT_NE(context, nullptr);
    Softphone::Implementation* root = Softphone::Implementation::instance();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(preferenceCalls, 1);
    EXPECT_EQ(context->maxAccounts(), 1) << "the product's context";
    EXPECT_EQ(text(Softphone::replaceUrlParametersPlain("%build%", qor::xml::tree(), nullptr)), "2025704");

    // The application's clean-up deletes the root, and the last hold the context.
    delete root;
    EXPECT_EQ(Softphone::Implementation::instance(), nullptr);
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    Softphone::Folders::overrideUserData({});
}
} // namespace
