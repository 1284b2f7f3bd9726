// The classic sign-in screen as a person sees it, under Xvfb in the sign-in style sheet of the embedded start-screen
// document: idle, downloading, failed with the error text, and with two provider links; compared by ImageMagick with
// the committed references ("--update-reference" writes them anew).
#include "ProvisioningScreenTestSupport.h"
#include "ScreenshotTestSupport.h"

#include "Provisioning/ClassicProvisioningScreen.h"
#include "Theme/Resources.h"
#include "Utils/SystemUtils.h"
#include "Widgets/IconLineEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;

// Draws the classic sign-in screen in four states inside a probe test and has a second test
// compare the pictures with their references. The probe does its work only as the child and skips
// itself otherwise; the second test passes the probe's name and the shot list to the shared
// comparison. Both use the same list, and the probe picks files from it by index, so its order
// must stay idle, downloading, failed, links.
const int width = 416;
const int height = 550;
const std::vector<std::string> shots = {"ClassicProvisioning_idle.png", "ClassicProvisioning_downloading.png",
                                        "ClassicProvisioning_failed.png", "ClassicProvisioning_links.png"};

// Several rounds, so that events posted while earlier ones are handled get their turn too.
void pump()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The child side: the screens on the display of Xvfb, grabbed.
TEST(ProvisioningScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the provisioning screens' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    const PreEngineNetworkEnvironment environment;
    softphone_test::DownloadScript script;
    softphone_test::scriptDownloads(&script);
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> builtIn = SystemUtils::builtInInitialScreen();
    ASSERT_TRUE(builtIn);
    // Styled before a screen is built, so that the first grab already shows the sheet.
    Resources::instance().applyProvisioningStyle(probe.application(), builtIn.get());
    {
        ClassicProvisioningScreen screen(builtIn);
        EXPECT_TRUE(probe.grab(screen, shots[0], {width, height}));
        screen.findChild<IconLineEdit*>(QStringLiteral("classic_cloud_id"))->setText(QStringLiteral("bob"));
        screen.findChild<IconLineEdit*>(QStringLiteral("classic_password"))->setText(QStringLiteral("secret"));
        screen.findChild<QPushButton*>(QStringLiteral("is_classic_signin"))->click();
        pump();
        // The click must have started a download by now; the steps below call through this
        // pointer.
        ASSERT_NE(script.current, nullptr);
        // A fixed share, 37.5 %, keeps the progress in the picture the same on each run.
        script.current->onProgress(0.375f);
        EXPECT_TRUE(probe.grab(screen, shots[1], {width, height}));
        script.current->finish(DownloaderResult::NotFound);
        EXPECT_TRUE(probe.grab(screen, shots[2], {width, height}));
    }
    {
        // The built-in document is shared and const, so the links go into a copy of it.
        qor::xml::tree document = builtIn->document;
        qor::xml::tree links;
        // One link takes its text colour from a named theme colour, the other from a literal
        // value.
        ASSERT_TRUE(links.parse("<cloudLinks><link><title>Create account</title><url>https://example.invalid/new</url>"
                                "<textColor>@desktopth_color_base_primary</textColor></link><link><title>Help</title>"
                                "<url>https://example.invalid/help</url><textColor>#2e2f83</textColor></link>"
                                "</cloudLinks>"));
        document.children.add(std::move(links));
        ClassicProvisioningScreen screen(std::make_shared<const Softphone::Provisioning::InitialScreen>(document));
        EXPECT_TRUE(probe.grab(screen, shots[3], {width, height}));
    }
    // The script is a local registered by its address, so it is withdrawn before it goes out of
    // scope.
    softphone_test::scriptDownloads(nullptr);
}

TEST(ProvisioningScreenshot, TheClassicScreenLooksAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("ProvisioningScreenshotProbe", shots);
}
} // namespace
