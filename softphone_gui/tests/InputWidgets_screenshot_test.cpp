// The input widgets as a person sees them: the voicemail button with "VM" and with "12", the password field with its
// eye, a prefix field "+420", the country list with a selected row and the busy panel over them, shown under Xvfb
// with a few style rules and the embedded Roboto, grabbed, and compared by ImageMagick with the committed reference.
// "--update-reference" on the command line writes the reference anew from this run instead, for review by eye.
#include "ScreenshotTestSupport.h"
#include "Widgets/AnimatedProgressWidget.h"
#include "Widgets/CounterButton.h"
#include "Widgets/CountryPicker/CountryPickerDelegate.h"
#include "Widgets/CountryPicker/CountryPickerModel.h"
#include "Widgets/IconLineEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QListView>
#include <QMovie>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
const int width = 360;
const int height = 620;

QString inputStyle(const QString& font)
{
    return QStringLiteral(
               "QWidget { font-family: \"%1\"; font-size: 13px; color: #1F3A5F; }\n"
               "QWidget#window { background-color: #F4F6F8; }\n"
               "CounterButton { qproperty-iconUrl: \"url(:/Images/Resources/Images/Icons/voicemail_icon.svg)\"; "
               "background-color: #FFFFFF; border: 1px solid #D0D5DA; border-radius: 6px; }\n"
               "CounterButton QLabel#counter { background-color: #E03A3A; color: #FFFFFF; }\n"
               "IconLineEdit { qproperty-backgroundColor: \"#FFFFFF\"; qproperty-border: \"1px solid #D0D5DA\"; "
               "qproperty-borderRadius: 5; qproperty-textColor: \"#1F3A5F\"; }\n"
               "IconLineEdit#password { qproperty-editIcon: \"url(:/Images/Resources/Images/Icons/passw_icon.svg)\"; "
               "qproperty-buttonIconNormal: \"url(:/Images/Resources/Images/Icons/show_icon.svg)\"; "
               "qproperty-buttonIconHover: \"url(:/Images/Resources/Images/Icons/show_icon_hover.svg)\"; }\n"
               "IconLineEdit#phone { qproperty-editIcon: \"url(:/Images/Resources/Images/Icons/phone_icon.svg)\"; }\n"
               "CountryPickerItemWidget { background-color: #FFFFFF; }\n"
               "CountryPickerItemWidget[selected=\"true\"] { background-color: #DCE9F8; }\n"
               "QFrame#AnimatedProgressFrame { background-color: rgba(31, 58, 95, 200); border-radius: 8px; }\n"
               "QLabel#progressTitleLabel { color: #FFFFFF; }\n")
        .arg(font);
}

// The child side: a display of Xvfb, and the widgets on it grabbed into the file the variable names.
TEST(InputWidgetsScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the input widgets' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    application.setStyleSheet(inputStyle(probe.fontFamily()));

    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.setAttribute(Qt::WA_StyledBackground, true);
    window.resize(width, height);
    auto* voicemail = new CounterButton(&window);
    voicemail->setGeometry(10, 10, 100, 40);
    voicemail->setCounterSize(QSize(28, 21));
    auto* waiting = new CounterButton(&window);
    waiting->setGeometry(130, 10, 100, 40);
    waiting->setCounterSize(QSize(28, 21));
    waiting->setCounterText(QStringLiteral("12"));
    auto* password = new IconLineEdit(&window);
    password->setObjectName(QStringLiteral("password"));
    password->move(10, 60);
    password->setPasswordMode(true);
    password->setText(QStringLiteral("secret"));
    auto* phone = new IconLineEdit(&window);
    phone->setObjectName(QStringLiteral("phone"));
    phone->move(10, 125);
    phone->setPrefix(QStringLiteral("+420"));
    phone->showPrefix();
    phone->setText(QStringLiteral("601 123 456"));
    CountryPickerModel model;
    model.filterCountries({QStringLiteral("AT"), QStringLiteral("CZ"), QStringLiteral("DE"), QStringLiteral("CH")});
    auto* list = new QListView(&window);
    list->setGeometry(10, 190, 320, 180);
    CountryPickerDelegate delegate;
    list->setModel(&model);
    list->setItemDelegate(&delegate);
    auto* busy = new AnimatedProgressWidget(&window);
    busy->setTitle(QStringLiteral("Closing"));
    busy->move(30, 400);
    auto* spinner = busy->findChild<QLabel*>(QStringLiteral("progressAnimatingView"))->movie();
    spinner->jumpToFrame(3);
    spinner->setPaused(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    list->setCurrentIndex(model.index(1));
    QApplication::processEvents();
    ASSERT_TRUE(window.grab().save(QString::fromStdString((probe.folder() / "InputWidgets.png").string()), "PNG"));
    delegate.clearWidgets();
}

TEST(InputWidgetsScreenshot, TheInputWidgetsLookAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences("InputWidgetsScreenshotProbe", {"InputWidgets.png"});
}
} // namespace
