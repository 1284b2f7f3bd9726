// Answers the modal message boxes that a test's step opens, through Qt Test clicks on their buttons.
#pragma once

#include "Utils/GuiTranslate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <string>
#include <utility>
#include <vector>

namespace softphone_test
{
// Answers the next message box with the button of the key's text and records "title|text" of each box; made without
// keys it accepts every box. Main thread; polls every 5 ms while it lives.
class BoxAnswers
{
public:
    BoxAnswers() : mAcceptAll(true) { start(); }
    explicit BoxAnswers(std::vector<std::string> buttons) : mButtons(std::move(buttons)) { start(); }
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || (mButtons.empty() && !mAcceptAll))
            return;
        shown.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
        if (mAcceptAll) {
            flags.push_back(box->windowFlags());
            box->accept();
            return;
        }
        const QString wanted = GuiTranslate::translate(mButtons.front().c_str());
        mButtons.erase(mButtons.begin());
        for (QAbstractButton* button : box->buttons())
            if (button->text() == wanted ||
                (wanted == QStringLiteral("ok") && button == box->button(QMessageBox::Ok))) {
                flags.push_back(box->windowFlags());
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << wanted.toStdString() << " in " << shown.back();
        box->reject();
    }
    std::vector<std::string> shown;
    // The window flags of each box answered, as it was shown.
    std::vector<Qt::WindowFlags> flags;

private:
    void start()
    {
        QObject::connect(&mPoll, &QTimer::timeout, [this] { answer(); });
        mPoll.start(5);
    }

    std::vector<std::string> mButtons;
    bool mAcceptAll = false;
    QTimer mPoll;
};
} // namespace softphone_test
