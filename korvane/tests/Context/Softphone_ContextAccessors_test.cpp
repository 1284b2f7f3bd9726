// The free functions beside the engine context: the SSO accessor, switch texts and translations with plurals.
#include "Registrator_TestEngine.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Registrator::test::text;

TEST(ContextAccessors, SwitchTextsAndTheSsoAgentOfAContextWithoutOne)
{
    EXPECT_EQ(text(Softphone::onOffText(true)), "on");
    EXPECT_EQ(text(Softphone::onOffText(false)), "off");
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    EXPECT_THROW(Softphone::scheduleSettingsCommit(), qor::exception) << "nothing to commit to";
    Registrator::test::Engine engine;
    EXPECT_EQ(Softphone::Context::current()->getSsoAgent(), nullptr);
}

TEST(ContextAccessors, TranslateWithACountTakesThePluralForm)
{
    using Softphone::Translations::OverlayKind;
    const qor::shared_ptr<Softphone::Translations::TranslationService> translations =
        Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    ASSERT_TRUE(translations);
    Registrator::test::Engine engine;
    engine.context.loadTranslationsBaseline();
    const qor::json::dict plurals = Softphone::Translations::test::parsedTable(R"({"calls_missed": {
        "one": {"_default": "%d missed call"}, "other": {"_default": "%d missed calls"}}})");
    translations->addOverlay(OverlayKind::Provisioning, qor::array_const_ref<qor::json::dict>(&plurals, 1));
    EXPECT_EQ(text(Softphone::translate("calls_missed", {int32_t(1)}, 1)), "1 missed call");
    EXPECT_EQ(text(Softphone::translate("calls_missed", {int32_t(5)}, 5)), "5 missed calls");
    EXPECT_EQ(text(Softphone::translate("no_such_key")), "");
    translations->addOverlay(OverlayKind::Provisioning, {});
}
} // namespace
