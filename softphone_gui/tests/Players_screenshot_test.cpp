// The display widgets as a person sees them: the progress circle at 0, 40 and 100 % and spinning at one frame, three
// progression dots with the second selected, and a message with a web and a SIP link, the web link hovered, shown
// under Xvfb with the embedded Roboto, grabbed, and compared by ImageMagick with the committed reference.
// "--update-reference" on the command line writes the reference anew from this run instead, for review by eye.
#include "ScreenshotTestSupport.h"
#include "Widgets/MessageLabel.h"
#include "Widgets/ProgressCircle.h"
#include "Widgets/ProgressionWidget.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
const int width = 400;
const int height = 200;

// A circle of the test's colours at the value, its animations stopped; maximum 0 spins, frozen at the phase.
ProgressCircle* circle(QWidget* parent, int x, int maximum, int value, double phase)
{
    auto* shown = new ProgressCircle(parent);
    shown->setGeometry(x, 10, 80, 80);
    shown->setColor(QColor(31, 122, 224));
    shown->setBgcolor(QColor(244, 246, 248));
    shown->setMaximum(maximum);
    shown->setValue(value);
    shown->findChild<QPropertyAnimation*>(QStringLiteral("valueAnimation"))->stop();
    shown->findChild<QPropertyAnimation*>(QStringLiteral("infiniteAnimation"))->stop();
    shown->setProperty("visibleValue", value);
    shown->setProperty("infiniteAnimationValue", phase);
    shown->showValue(false);
    return shown;
}

TEST(PlayersScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the display widgets' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    application.setStyleSheet(
        QStringLiteral("QWidget { font-family: \"%1\"; font-size: 13px; color: #1F3A5F; }\n"
                       "QWidget#window { background-color: #F4F6F8; }\n"
                       "ProgressionWidget { "
                       "qproperty-normalImagePath: \"url(:/Images/Resources/Images/Wizard/progression_dot.svg)\"; "
                       "qproperty-selectedImagePath: "
                       "\"url(:/Images/Resources/Images/Wizard/progression_dot_selected.svg)\"; }\n"
                       "MessageLabel { qproperty-linkColor: \"#1F7AE0\"; }\n")
            .arg(probe.fontFamily()));

    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.setAttribute(Qt::WA_StyledBackground, true);
    window.resize(width, height);
    circle(&window, 10, 100, 0, 0);
    circle(&window, 105, 100, 40, 0);
    circle(&window, 200, 100, 100, 0);
    circle(&window, 295, 0, 0, 0.25);
    auto* dots = new ProgressionWidget(&window);
    dots->setDotCount(3);
    dots->setGeometry(160, 100, 80, 20);
    auto* message = new MessageLabel(&window);
    message->move(10, 130);
    message->setAvailableWidth(380);
    message->setText(QStringLiteral("See https://example.test/a or call sip:alice@example.test"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    dots->setCurrentIndex(1);
    QApplication::processEvents();
    // The pointer over the web link's first letters.
    const QTextBlock block = message->document()->begin();
    message->document()->size();
    const QTextLine line = block.layout()->lineAt(0);
    const QPointF over(line.cursorToX(6), line.y() + line.height() / 2);
    QMouseEvent move(QEvent::MouseMove, over, message->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(message, &move);
    QApplication::processEvents();
    ASSERT_TRUE(window.grab().save(QString::fromStdString((probe.folder() / "DisplayWidgets.png").string()), "PNG"));
}

TEST(PlayersScreenshot, TheDisplayWidgetsLookAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences("PlayersScreenshotProbe", {"DisplayWidgets.png"});
}
} // namespace
