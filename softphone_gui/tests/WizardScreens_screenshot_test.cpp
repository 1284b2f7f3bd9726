// The phone-number wizard as a person sees it, under Xvfb in the sign-in style sheet of the embedded start-screen
// document: the number step with the Czech flag and prefix, the PIN step counting down and the PIN step with an error;
// compared by ImageMagick with the committed references ("--update-reference" writes them anew).
#include "ProvisioningScreenTestSupport.h"
#include "ScreenshotTestSupport.h"

#include "Provisioning/WizardPhoneNumberScreen.h"
#include "Provisioning/WizardPinScreen.h"
#include "Theme/Resources.h"
#include "Utils/SystemUtils.h"
#include "Widgets/IconLineEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;

const std::vector<std::string> shots = {"WizardPhoneNumber_czech.png", "WizardPin_countdown.png",
                                        "WizardPin_failed.png"};

void pump()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The child side: the screens on the display of Xvfb, grabbed.
TEST(WizardScreensScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the wizard screens' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QLocale::setDefault(QLocale(QStringLiteral("cs_CZ")));
    const PreEngineNetworkEnvironment environment;
    softphone_test::DownloadScript script;
    softphone_test::scriptDownloads(&script);
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> builtIn = SystemUtils::builtInInitialScreen();
    ASSERT_TRUE(builtIn);
    Resources::instance().applyProvisioningStyle(probe.application(), builtIn.get());
    {
        WizardPhoneNumberScreen numbers(builtIn);
        numbers.findChild<IconLineEdit*>(QStringLiteral("phone_input"))->setText(QStringLiteral("123456789"));
        EXPECT_TRUE(probe.grab(numbers, shots[0], {416, 472}));
        numbers.hide();
        WizardPinScreen pin(builtIn, &numbers);
        pin.setWizardValues("+420123456789", false, {});
        EXPECT_TRUE(probe.grab(pin, shots[1], {416, 420}));
        pin.findChild<IconLineEdit*>(QStringLiteral("pin_input"))->setText(QStringLiteral("9876"));
        pin.findChild<QPushButton*>(QStringLiteral("is_wizard_verify"))->click();
        pump();
        ASSERT_NE(script.current, nullptr);
        script.current->finish(DownloaderResult::NotFound);
        EXPECT_TRUE(probe.grab(pin, shots[2], {416, 420}));
    }
    softphone_test::scriptDownloads(nullptr);
}

TEST(WizardScreensScreenshot, TheWizardScreensLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("WizardScreensScreenshotProbe", shots);
}
} // namespace
