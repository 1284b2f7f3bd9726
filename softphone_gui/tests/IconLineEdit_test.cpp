// The framed input field of the sign-in screens: the frame's and texts' style from the properties, the edit icon and
// end button pictures, the hidden prefix, the status icon hidden on every change, and the text operations.
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/IconLineEdit.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalSpy>
#include <QTest>

namespace
{
// Each test builds its own fixture, so it starts with a widget to which no property has been
// written. Members are constructed in declaration order, and that order matters: a widget needs
// the application object before it, and the pointers can only be looked up once the widget has
// built its children. The pointers are not owned here. findChild gives null when no child has that
// type and object name, so the names are part of what the tests rely on.
struct EditFixture
{
    softphone_test::OffscreenApplication offscreen;
    IconLineEdit edit;
    QFrame* frame = edit.findChild<QFrame*>(QStringLiteral("frame"));
    QLabel* icon = edit.findChild<QLabel*>(QStringLiteral("editIcon"));
    QLineEdit* prefix = edit.findChild<QLineEdit*>(QStringLiteral("prefix"));
    QLineEdit* line = edit.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    QPushButton* button = edit.findChild<QPushButton*>(QStringLiteral("editButton"));
    QLabel* status = edit.findChild<QLabel*>(QStringLiteral("statusIcon"));
};

TEST(IconLineEdit, TheFrameTakesItsStyleFromTheFirstWrittenPropertyOnWithEmptyOnesLeftBlank)
{
    EditFixture f;
    // The only null check of the children in this suite. It is fatal because the lines below
    // dereference them, and the other tests use the pointers unchecked.
    ASSERT_TRUE(f.frame && f.icon && f.prefix && f.line && f.button && f.status);
    EXPECT_EQ(f.edit.size(), QSize(320, 60));
    EXPECT_TRUE(f.edit.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(f.frame->styleSheet().isEmpty()) << "no property written yet";

    // One property is enough for the whole sheet to be written: the border is still empty, and the
    // radius leaves its unit "px" without a number.
    f.edit.setBackgroundColor(QStringLiteral("#FFFFFF"));
    EXPECT_EQ(f.frame->styleSheet(), QStringLiteral("background-color: #FFFFFF; border: ; border-radius: px;"));
    EXPECT_EQ(f.line->styleSheet(), QStringLiteral("color: ;"));

    // The qproperty- rules write the widget's properties through the style. The background comes
    // from the setter call above and must survive, so the frame's sheet now joins both sources,
    // with the radius 5 written as "5px".
    f.edit.setStyleSheet(QStringLiteral("IconLineEdit { qproperty-border: \"1px solid #D0D5DA\"; "
                                        "qproperty-borderRadius: 5; qproperty-textColor: \"#1F3A5F\"; }"));
    // Qt applies qproperty- values when a widget is polished, which normally happens on showing.
    // This widget is never shown, so polishing is forced before the sheets are read.
    f.edit.ensurePolished();
    EXPECT_EQ(f.frame->styleSheet(),
              QStringLiteral("background-color: #FFFFFF; border: 1px solid #D0D5DA; border-radius: 5px;"));
    EXPECT_EQ(f.prefix->styleSheet(), QStringLiteral("color: #1F3A5F;"));
    EXPECT_EQ(f.line->styleSheet(), QStringLiteral("color: #1F3A5F;"));
}

TEST(IconLineEdit, TheIconsApplyOnlyWhenSetAndTheStatusIconIsHiddenAfterEveryChange)
{
    EditFixture f;
    // A child counts as visible only while its parents are. Without this the checks that the
    // status icon is hidden would pass whatever the setters do.
    f.edit.show();
    EXPECT_EQ(f.icon->minimumSize(), QSize(30, 30));

    // Shown by hand before the setters, so that its hidden state afterwards comes from them.
    f.status->show();
    f.edit.setButtonIconNormal(QStringLiteral("url(:/show.svg)"));
    EXPECT_TRUE(f.button->styleSheet().isEmpty()) << "the hover picture is missing";
    EXPECT_FALSE(f.status->isVisible());
    EXPECT_TRUE(f.icon->styleSheet().isEmpty());

    f.status->show();
    // The second picture completes the pair, and only now is the button's sheet written, with both
    // states in one string.
    f.edit.setButtonIconHover(QStringLiteral("url(:/show_hover.svg)"));
    EXPECT_EQ(f.button->styleSheet(),
              QStringLiteral("QPushButton {image: url(:/show.svg);}QPushButton:hover {image: url(:/show_hover.svg);}"));
    EXPECT_FALSE(f.status->isVisible());

    f.edit.setEditIcon(QStringLiteral("url(:/Images/Resources/Images/Icons/user_icon.svg)"));
    EXPECT_EQ(f.icon->styleSheet(),
              QStringLiteral("QLabel {image: url(:/Images/Resources/Images/Icons/user_icon.svg);}"));
    // Equal minimum and maximum fix the size: the icon goes from at least 30 by 30 to exactly 20
    // by 20 once it has a picture.
    EXPECT_EQ(f.icon->minimumSize(), QSize(20, 20));
    EXPECT_EQ(f.icon->maximumSize(), QSize(20, 20));

    // The status pictures are stored only.
    QSignalSpy changed(&f.edit, &IconLineEdit::styleSheetChanged);
    f.status->show();
    f.edit.setStatusErrorIcon(QStringLiteral("url(:/error.svg)"));
    // Writing the same value again is no change, so two calls give one signal.
    f.edit.setStatusErrorIcon(QStringLiteral("url(:/error.svg)"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(f.status->styleSheet().isEmpty());
    EXPECT_FALSE(f.status->isVisible());
}

TEST(IconLineEdit, ThePrefixShowsOnlyWhenAskedHoldsFourCharactersAndCannotBeEdited)
{
    EditFixture f;
    f.edit.show();
    f.edit.setPrefix(QStringLiteral("+420"));
    EXPECT_FALSE(f.prefix->isVisible());
    f.edit.showPrefix();
    EXPECT_TRUE(f.prefix->isVisible());
    EXPECT_EQ(f.prefix->text(), QStringLiteral("+420"));
    // Six characters are given and the field holds the first four.
    f.edit.setPrefix(QStringLiteral("+42012"));
    EXPECT_EQ(f.prefix->text(), QStringLiteral("+420"));
    EXPECT_TRUE(f.prefix->isReadOnly());
    // The keys go straight to the prefix field. A read-only QLineEdit neither deletes nor inserts,
    // so the text stays.
    QTest::keyClick(f.prefix, Qt::Key_Backspace);
    QTest::keyClicks(f.prefix, QStringLiteral("9"));
    EXPECT_EQ(f.prefix->text(), QStringLiteral("+420"));
}

TEST(IconLineEdit, TheTextOperationsGoToTheLineAndItsChangesAndTheButtonAreSignalled)
{
    EditFixture f;
    // The spies are connected before the first text is set, because a text set from code is
    // signalled as well as a typed one.
    QSignalSpy edited(&f.edit, &IconLineEdit::editChanged);
    QSignalSpy pressed(&f.edit, &IconLineEdit::buttonPressed);
    EXPECT_TRUE(f.edit.isEmpty());
    f.edit.setText(QStringLiteral("alice"));
    EXPECT_EQ(f.edit.text(), QStringLiteral("alice"));
    EXPECT_FALSE(f.edit.isEmpty());
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.constFirst().at(0).toString(), QStringLiteral("alice"));

    f.edit.setPasswordMode(true);
    EXPECT_EQ(f.line->echoMode(), QLineEdit::Password);
    f.edit.setPasswordMode(false);
    EXPECT_EQ(f.line->echoMode(), QLineEdit::Normal);
    f.edit.setPlaceholderText(QStringLiteral("PIN"));
    EXPECT_EQ(f.line->placeholderText(), QStringLiteral("PIN"));

    // The validator lives on the test's stack, so the widget must not take ownership of it.
    QRegularExpressionValidator digits(QRegularExpression(QStringLiteral("[0-9]*")));
    f.edit.setValidator(&digits);
    // "alice" is removed first, so that the result holds typed characters only. The validator then
    // judges each key: 1 and 2 enter, a and b are refused, 3 enters, giving "123".
    f.edit.setText(QString());
    QTest::keyClicks(f.line, QStringLiteral("12ab3"));
    EXPECT_EQ(f.edit.text(), QStringLiteral("123"));

    QTest::mouseClick(f.button, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 1);
    // Without a focus policy of its own, the button does not take the keyboard focus from the text
    // line when clicked.
    EXPECT_EQ(f.button->focusPolicy(), Qt::NoFocus);
}
} // namespace
