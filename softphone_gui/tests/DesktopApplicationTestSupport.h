// The application object in this process over the SDK root of the engine's test kit: the toasts it shows, the bars
// and screens the main window is asked for, the tones, the engine's log lines, and translations whose texts show
// their arguments.
#pragma once

#include "Interface_TestEngine.h"
#include "qor_test_incidents.h"

#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_Badges.h"

#include "DesktopApplication/DesktopApplication.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Notification/Notification_Toast.h"
#include "Ringtone/DesktopToneManager.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace softphone_test
{
// Notes each toast shown ("show <category> '<title>' '<text>' <buttons>", a default button with "*"
// and " silent" for a quiet toast) with each removal ("dismiss <identity>"). Installed while it lives.
class RecordingToasts final : public Notification::ToastService
{
public:
    RecordingToasts() { install(this); }
    ~RecordingToasts() override { install(nullptr); }

    void showToast(const Notification::Toast& toast) override
    {
        std::string buttons;
        for (const Notification::Action& action : toast.actions)
            buttons += (buttons.empty() ? "" : ",") + action.identifier.toStdString() + (action.isDefault ? "*" : "");
        journal.push_back("show " + toast.category.toStdString() + " '" + toast.title.toStdString() + "' '" +
                          toast.text.toStdString() + "' " + buttons + (toast.silent ? " silent" : ""));
        identities.push_back(toast.identity);
        actions = toast.actions;
    }
    bool dismissToast(uintptr_t identity) override
    {
        journal.push_back("dismiss " + std::to_string(identity));
        return true;
    }
    // Runs the callback of the last toast's button of that identifier.
    bool press(const QString& identifier)
    {
        for (const Notification::Action& action : actions)
            if (action.identifier == identifier && action.callback) {
                action.callback();
                return true;
            }
        return false;
    }

    std::vector<std::string> journal;
    // The identity of each toast shown, and the buttons of the last.
    std::vector<uintptr_t> identities;
    QList<Notification::Action> actions;
};

// Collects the engine's log lines.
class CollectingSink final : public Logging::Sink
{
public:
    void log(qor::array_const_ref<char> text) override { texts.emplace_back(text.data(), size_t(text.size())); }
    // Whether a line holds the text.
    bool has(const std::string& part) const
    {
        for (const std::string& line : texts)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> texts;
};

// The session, the toasts, the SDK over the test engine, the application object with the given command line after
// the program's name, and the main window with the process's application interface. The texts of the keys with
// arguments show them ("Missed call from %s"); the switch and dial-action preferences exist.
class DesktopApplicationFixture
{
public:
    explicit DesktopApplicationFixture(const QStringList& arguments = {})
    {
        Logging::setEnabled(true);
        sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        for (const char* name : {"immediateDnd", "audioDebug", "dialActionOnTap"})
            if (!PreferenceKeys::findKeyByName(name))
                keys.push_back(
                    std::make_unique<PreferenceKeys::Key<qor::string>>(sdk.engine.settings(), name, qor::string()));
        m_arguments.push_back("softphone");
        for (const QString& argument : arguments)
            m_arguments.push_back(argument.toStdString());
        for (std::string& argument : m_arguments)
            m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        m_argc = int(m_arguments.size());
        application = std::make_unique<DesktopApplication>(m_argc, m_argv.data());
        // The removal of an earlier run's toasts.
        toasts.journal.clear();
        window = std::make_unique<MainApplicationScreen>();
        // What the window's own start asked for (its check of the accounts) is not the tests' business, nor are its
        // tab badges, which read the incoming transport's state too: the tests count the application's own checks.
        window->requests.clear();
        if (Softphone::BadgeManager* badges = Softphone::Context::current()->getBadgeManager())
            badges->removeObserver(window.get());
        qor::json::dict texts;
        EXPECT_TRUE(texts.parse(qor::array_const_ref<char>(R"({
            "missed_call_from_1": {"_default": "Missed call from %s"},
            "call_from_1_was_answered_from_another": {"_default": "Call from %s answered elsewhere"},
            "you_have_n_new_voice_message_s": {"_default": "%s new voice messages"},
            "the_certificate_for_domain_1_is_not_or": {"_default": "Certificate of %s not trusted"},
            "you_have_1_unread_messages_from_2_contacts": {"_default": "%s unread from %s contacts"},
            "incoming_message_from_1": {"_default": "Message from %s"},
            "n_files": {"one": {"_default": "%s file"}, "other": {"_default": "%s files"}},
            "you_have_1_unread_messages_from_2": {"_default": "%s unread from %s"}})")));
        application->addInitialScreenTranslations(texts, {});
        application->toneManager()->start();
    }
    DesktopApplicationFixture(const DesktopApplicationFixture&) = delete;
    DesktopApplicationFixture& operator=(const DesktopApplicationFixture&) = delete;
    ~DesktopApplicationFixture()
    {
        window.reset();
        application.reset();
        Logging::setCustomSink({});
    }

    void setPreference(const char* key, const char* value) { PreferenceStorage().writeString(key, value); }
    // The tones asked to play so far, by kind.
    QList<int> tones() const
    {
        QList<int> kinds;
        for (const qor_test::logged_entry& entry : plays.entries())
            if (entry.message == "ToneProxy::play")
                kinds.append(std::stoi(entry.attribute("Type")));
        return kinds;
    }

    Session session;
    RecordingToasts toasts;
    std::vector<std::unique_ptr<PreferenceKeys::Key<qor::string>>> keys;
    Softphone::test::SdkEngine sdk;
    CollectingSink* sink = new CollectingSink;
    qor_test::incident_recorder plays;

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    int m_argc = 0;

public:
    std::unique_ptr<DesktopApplication> application;
    std::unique_ptr<MainApplicationScreen> window;
};
} // namespace softphone_test
