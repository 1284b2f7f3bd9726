// What the sign-in prompts' tests share: the offscreen application, the boxes answered as a user would, the toast
// service that keeps what it was shown, and the prompts' English texts in the translation service.
#pragma once

#include "Context/Softphone_SdkServiceHolder.h"
#include "Notification/Notification_Toast.h"
#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SignIn::test
{
// The process's application object on the offscreen platform, made on first use.
inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "product_library_tests";
    static char* argv[] = {name, nullptr};
    // Left to the process's end: Qt's own clean-up at exit would run after the platform went.
    static QApplication* made = nullptr;
    if (!made) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        made = new QApplication(argc, argv);
    }
    return *made;
}

// What a shown box said and what was clicked.
struct Box
{
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    bool shown = false;
};

// Answers the next message box that opens with the button of that role, clicked through QTest; `seen` keeps what
// the box showed.
inline void answerNextBox(QMessageBox::StandardButton button, Box& seen)
{
    QTimer::singleShot(0, [button, &seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            QMessageBox* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            seen.shown = true;
            seen.title = box->windowTitle().toStdString();
            seen.text = box->text().toStdString();
            for (QAbstractButton* each : box->buttons())
                seen.buttons.push_back(each->text().toStdString());
            if (QAbstractButton* chosen = box->button(button))
                QTest::mouseClick(chosen, Qt::LeftButton);
            return;
        }
        answerNextBox(button, seen);
    });
}

// Keeps the toasts shown, one per identity as the desktop does, while it is installed.
struct RecordingToasts final : Notification::ToastService
{
    RecordingToasts() { install(this); }
    ~RecordingToasts() override { install(nullptr); }
    void showToast(const Notification::Toast& toast) override
    {
        ++shows;
        // Assigned: a copy made directly would try the toast as its own result callback.
        std::unique_ptr<Notification::Toast>& kept = shown[toast.identity];
        kept = std::make_unique<Notification::Toast>();
        *kept = toast;
    }
    bool dismissToast(uintptr_t identity) override { return shown.erase(identity) > 0; }

    std::map<uintptr_t, std::unique_ptr<Notification::Toast>> shown;
    int shows = 0;
};

// The prompts' English texts as the translation service's overlay while it lives; made after the engine.
struct EnglishTexts
{
    EnglishTexts() : translations(Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>())
    {
        Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({"en"}));
        if (translations)
            translations->addBaseline(Softphone::Translations::builtInBaseline());
        const qor::json::dict table = Softphone::Translations::test::parsedTable(R"({
            "you_will_be_redirected_to_browser_where": {"_default": "You will be redirected to browser where you need to login and authorize access to %s contacts for %s. Do you want to continue?"},
            "confirmation": {"_default": "Confirmation"},
            "yes": {"_default": "Yes"},
            "no": {"_default": "No"},
            "warning": {"_default": "Warning"},
            "you_don_t_seem_to_have_a_valid_1_please": {"_default": "You don't seem to have a valid %s Subscription. Please make sure that you have valid subscription."},
            "invalid_oauth_token": {"_default": "Invalid OAuth token"},
            "oauth_token_has_been_expired_or_revoked": {"_default": "%s OAuth token has been expired or revoked. Please, go to Settings and log in again."},
            "go_to_settings": {"_default": "Go to Settings"},
            "dismiss": {"_default": "Dismiss"}})");
        if (translations)
            translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning,
                                     qor::array_const_ref<qor::json::dict>(&table, 1));
    }
    ~EnglishTexts()
    {
        if (translations)
            translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning, {});
        Softphone::Platform::setPreferredLocales({});
    }

    qor::shared_ptr<Softphone::Translations::TranslationService> translations;
};
} // namespace SignIn::test
