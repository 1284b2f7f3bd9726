// The side panel and the theme update window as a person sees them: six tabs with one selected, one hovered and a
// badge, the do-not-disturb button in each of its four looks, and the theme window downloading at 40 % and in its
// retry state with an error text; each shown under Xvfb in the application's sheets, grabbed, and compared by
// ImageMagick with its committed reference ("--update-reference" writes them anew).
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "MainWindow/ThemeUpdateProgressScreen.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"
#include "ThemeUpdateTestSupport.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/TabButton.h"
#include "Widgets/ToolTipButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;

const std::vector<std::string> shots = {"SidePanel.png", "ThemeUpdateDownloading.png", "ThemeUpdateRetry.png"};

void grabInto(QWidget& window, const std::filesystem::path& folder, const std::string& name)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    ASSERT_TRUE(window.grab().save(QString::fromStdString((folder / name).string()), "PNG"));
}

// The side panel's column: the six tabs and the four looks of the do-not-disturb button.
void grabSidePanel(const std::filesystem::path& folder)
{
    QWidget panel;
    panel.setObjectName(QStringLiteral("sidePanel"));
    panel.setStyleSheet(QStringLiteral("QWidget#sidePanel {background-color:") +
                        Resources::instance().colorValue(QStringLiteral("desktopth_color_bg_side_panel")) + ";}");
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(4, 8, 4, 8);
    std::vector<TabButton*> tabs;
    for (const auto& [kind, title] : std::vector<std::pair<int, const char*>>{
             {8, "Keypad"}, {9, "History"}, {10, "Messages"}, {7, "Contacts"}, {6, "Meetings"}})
        tabs.push_back(new TabButton(kind, tabKindName(kind), QLatin1String(title), &panel));
    tabs.push_back(new TabButton(0, QStringLiteral("browser0"), QStringLiteral("Portal"),
                                 QStringLiteral("https://portal.example/"), &panel));
    for (TabButton* tab : tabs)
        column->addWidget(tab, 0, Qt::AlignHCenter);
    tabs[0]->setSelected(true);
    tabs[2]->setNotificationText(QStringLiteral("3"));
    auto* buttons = new QHBoxLayout;
    column->addLayout(buttons);
    std::vector<ToolTipButton*> looks;
    for (int look = 0; look < 4; ++look) {
        auto* button = new ToolTipButton(&panel);
        button->setObjectName(QStringLiteral("doNotDisturbButton"));
        button->setFixedSize(40, 40);
        button->setFlat(true);
        buttons->addWidget(button);
        looks.push_back(button);
    }
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Hovered: the second tab, and the second and fourth do-not-disturb looks (the fourth also selected).
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(tabs[1], &enter);
    for (int look : {1, 3})
        looks[size_t(look)]->setAttribute(Qt::WA_UnderMouse);
    for (int look : {2, 3})
        WidgetUtils::setSelected(looks[size_t(look)], true);
    for (ToolTipButton* button : looks) {
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    }
    grabInto(panel, folder, shots[0]);
}

// The child side: a display of Xvfb, and the shots grabbed into the folder the variable names.
TEST(SidePanelScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the side panel's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    const std::filesystem::path folder = probe.folder();
    Resources& resources = Resources::instance();
    resources.reload();
    grabSidePanel(folder);

    resources.applyProvisioningStyle(application, nullptr);
    PreEngineNetworkEnvironment environment;
    softphone_test::Script script;
    ThemeUpdateProgressScreen screen(nullptr, nullptr, script.factory());
    ASSERT_NE(script.live, nullptr) << "the session's provisioning document";
    script.live->state(DownloaderState::Downloading);
    script.live->progress(0.4f);
    grabInto(screen, folder, shots[1]);
    script.live->finish(DownloaderResult::NetworkError);
    grabInto(screen, folder, shots[2]);
}

TEST(SidePanelScreenshot, TheSidePanelAndTheThemeWindowLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("SidePanelScreenshotProbe", shots, [](softphone_test::Session& session) {
        std::filesystem::create_directories(session.data());
        qor::test::write_file(session.data() / "provisioning.xml", "<settings id='ACME'/>\n");
    });
}
} // namespace
