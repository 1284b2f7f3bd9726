// The contact source button on its real widget: the four looks of entering and leaving it, selected or not, in the
// theme's primary colour, and the left press that reports it.
#include "Contacts/ContactSourceButton.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <string>

TEST(ContactSourceButton, EnteringAndLeavingGiveTheFourLooksAndALeftPressReportsTheButton)
{
    softphone_test::OffscreenApplication offscreen;
    // The theme has to be read before the colour is looked up, since the expected looks below are
    // built from it.
    Resources::instance().reload();
    const QString colour = Resources::instance().colorValue(QStringLiteral("desktopth_color_base_primary"));
    // A fully transparent value would mean that no usable primary colour was found, and the
    // expected styles would be built on it unnoticed.
    ASSERT_NE(colour, QStringLiteral("#00000000"));
    // Styles are compared as whole strings, so every space counts. All three looks keep a 1px
    // border, transparent if need be, so the content does not shift between them. The 20px radius
    // is half the button's height of 40, which makes the ends round.
    const QString filled = QStringLiteral("QWidget#ContactSourceButton{ background: ") + colour +
                           QStringLiteral("; border: 1px solid ") + colour + QStringLiteral("; border-radius: 20px;}");
    const QString outlined =
        QStringLiteral("QWidget#ContactSourceButton{ background: transparent; border: 1px solid ") + colour +
        QStringLiteral("; border-radius: 20px;}");
    const QString plain = QStringLiteral(
        "QWidget#ContactSourceButton{ background: transparent; border: 1px solid transparent; border-radius: 20px;}");

    ContactSourceButton button;
    button.setTitle(QStringLiteral("Google"));
    button.show();
    EXPECT_EQ(button.objectName().toStdString(), "ContactSourceButton");
    EXPECT_EQ(button.height(), 40);
    EXPECT_EQ(button.findChild<QLabel*>(QStringLiteral("contactSourceTitle"))->text().toStdString(), "Google");
    const struct
    {
        bool selected;
        QEvent::Type event;
        const QString& look;
    } rows[] = {
        {false, QEvent::Enter, outlined},
        {false, QEvent::Leave, plain},
        {true, QEvent::Enter, filled},
        {true, QEvent::Leave, filled},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.selected ? "selected " : "unselected ") +
                     (row.event == QEvent::Enter ? "enter" : "leave"));
        // The selection is set through the Qt property, and isSelected() has to follow it. It is
        // set before the event, as the look is compared after entering or leaving.
        button.setProperty("selected", row.selected);
        EXPECT_EQ(button.isSelected(), row.selected);
        QEvent event(row.event);
        // sendEvent() delivers at once, so the stylesheet can be read on the next line without
        // running the event loop or moving a pointer.
        QCoreApplication::sendEvent(&button, &event);
        EXPECT_EQ(button.styleSheet(), row.look);
    }

    // Only presses are sent, no releases, so the report must come on the press itself. The right
    // button goes first to show that the count stays at zero.
    QSignalSpy chosen(&button, &ContactSourceButton::onContactSourceSelected);
    QTest::mousePress(&button, Qt::RightButton);
    EXPECT_EQ(chosen.count(), 0);
    QTest::mousePress(&button, Qt::LeftButton);
    // An assertion rather than an expectation, because the next line indexes the first report.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<ContactSourceButton*>(), &button);
    Resources::instance().clear();
}
