// The engine's requests that need a user, offscreen: each box's title, text, buttons and parent as the user meets
// them, the user's answer through the box's own buttons and frame, the wizard for missing permissions, and the
// toasts of the web callback and of the location wait through a recording toast service.
#include "Interface_TestEngine.h"

#include "Interface/Softphone_Implementation.h"

#include "EngineBridge/SoftphoneSDKAppInterface.h"

#include "EngineBridge/ApplicationInterface.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Notification/Notification_Toast.h"
#include "SoftphoneGuiTestSupport.h"
#include "WelcomeWizard/WelcomeWizard.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Softphone::PermissionType;
using Softphone::test::SdkEngine;

// What a box showed: its title, text, buttons in order and its parent's object name ("-" for none).
struct Shown
{
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    std::string parent;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown)
{
    out << "'" << shown.title << "' '" << shown.text << "' [";
    for (const std::string& button : shown.buttons)
        out << button << ";";
    return out << "] over " << shown.parent;
}

// Notes each toast shown ("show <category> <title>|<text> <buttons>") and each removal ("dismiss <identity>").
class RecordingToasts final : public Notification::ToastService
{
public:
    RecordingToasts() { install(this); }
    ~RecordingToasts() override { install(nullptr); }

    void showToast(const Notification::Toast& toast) override
    {
        std::string buttons;
        for (const Notification::Action& action : toast.actions)
            buttons += action.identifier.toStdString() + (action.isDefault ? "*" : "") + ",";
        journal.push_back("show " + std::to_string(toast.identity) + " " + toast.category.toStdString() + " " +
                          toast.title.toStdString() + "|" + toast.text.toStdString() + " " + buttons);
    }
    bool dismissToast(uintptr_t identity) override
    {
        journal.push_back("dismiss " + std::to_string(identity));
        return true;
    }

    std::vector<std::string> journal;
};

// The offscreen session, the SDK root of the engine's test kit, the main window with the application interface over
// it, and the interface under test registered with the root, which owns it.
class SoftphoneSDKAppInterfaceTest : public ::testing::Test
{
protected:
    SoftphoneSDKAppInterfaceTest()
    {
        window.setObjectName("main");
        // The window's own start: its welcome wizard and its check of the accounts are not the tests' business.
        delete window.welcomeWizard();
        window.requests.clear();
        EXPECT_TRUE(requests->registerWithSdk(&window));
    }

    // The box that the request opens, answered by `answer` once it is shown; what it showed.
    Shown answered(const std::function<void()>& request, const std::function<void(QMessageBox&)>& answer)
    {
        Shown shown;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            timer.stop();
            shown.title = box->windowTitle().toStdString();
            shown.text = box->text().toStdString();
            for (QAbstractButton* button : box->buttons())
                shown.buttons.push_back(button->text().remove(u'&').toStdString());
            shown.parent = box->parentWidget() ? box->parentWidget()->objectName().toStdString() : "-";
            answer(*box);
        });
        timer.start();
        request();
        return shown;
    }
    static std::function<void(QMessageBox&)> click(const char* label)
    {
        return [label](QMessageBox& box) {
            for (QAbstractButton* button : box.buttons())
                if (button->text().remove(u'&') == QString::fromLatin1(label))
                    QTest::mouseClick(button, Qt::LeftButton);
        };
    }
    static void closeFrame(QMessageBox& box) { box.close(); }

    softphone_test::OffscreenApplication offscreen;
    SdkEngine sdk;
    RecordingToasts toasts;
    MainApplicationScreen window;
    Softphone::ApplicationInterface app{&window};
    SoftphoneSDKAppInterface* requests = new SoftphoneSDKAppInterface;
};

TEST_F(SoftphoneSDKAppInterfaceTest, EachNoticeIsAnInformationOrWarningBoxOverTheMainWindow)
{
    struct Case
    {
        const char* name;
        std::function<void(SoftphoneSDKAppInterface&)> request;
        Shown expected;
    };
    const std::vector<Case> cases = {
        {"one call allowed",
         [](SoftphoneSDKAppInterface& r) { r.showCallLimitReached(1); },
         {"A call is already active", "Only one simultaneous call is allowed.", {"OK"}, "main"}},
        {"three calls allowed",
         [](SoftphoneSDKAppInterface& r) { r.showCallLimitReached(3); },
         {"Too many calls already active", "Only 3 call(s) are allowed.", {"OK"}, "main"}},
        {"no network",
         [](SoftphoneSDKAppInterface& r) { r.showNoNetworkConnection(); },
         {"No network connection", "Please connect to a Wi-Fi or a 3G network.", {"OK"}, "main"}},
        {"no microphone",
         [](SoftphoneSDKAppInterface& r) { r.showMicrophoneNotFound(); },
         {"Microphone not found", "Please connect the microphone and try again.", {"OK"}, "main"}},
        {"not registered",
         [](SoftphoneSDKAppInterface& r) { r.showAccountNotRegistered(); },
         {"Call failed", "The account is currently not registered.", {"OK"}, "main"}},
        {"a message failed without text",
         [](SoftphoneSDKAppInterface& r) { r.onMessageSendResult({}, false, ""); },
         {"SMS Error", "Unable to send the message.", {"OK"}, "main"}},
        {"a message failed with text",
         [](SoftphoneSDKAppInterface& r) { r.onMessageSendResult({}, false, "408"); },
         {"SMS Error", "408", {"OK"}, "main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answered([&] { c.request(*requests); }, click("OK")), c.expected);
    }
}

TEST_F(SoftphoneSDKAppInterfaceTest, AConfirmationActsOnlyOnItsAcceptingButton)
{
    sdk.addAccount("a1");
    sdk.addAccount("a2");
    const Shown deleteBox{
        "Confirmation", "Are you sure you want to delete all accounts?", {"Proceed", "Dismiss"}, "main"};
    EXPECT_EQ(answered([&] { requests->confirmDeleteAllAccounts(); }, closeFrame), deleteBox);
    EXPECT_EQ(answered([&] { requests->confirmDeleteAllAccounts(); }, click("Dismiss")), deleteBox);
    EXPECT_EQ(sdk.root->registration->accountCount(), 2);
    EXPECT_TRUE(window.requests.isEmpty());
    EXPECT_EQ(answered([&] { requests->confirmDeleteAllAccounts(); }, click("Proceed")), deleteBox);
    EXPECT_EQ(sdk.root->registration->accountCount(), 0);
    EXPECT_EQ(window.requests, QStringList{"refreshLoggedUserInfo"});

    window.requests.clear();
    const Shown restartBox{"Requires app restart.", "New languages", {"Restart", "Cancel"}, "-"};
    EXPECT_EQ(answered([&] { requests->showRestartPrompt("New languages"); }, click("Cancel")), restartBox);
    EXPECT_TRUE(window.requests.isEmpty());
    EXPECT_EQ(answered([&] { requests->showRestartPrompt("New languages"); }, click("Restart")), restartBox);
    EXPECT_EQ(window.requests, QStringList{"startTerminationFlow Restart"});

    window.requests.clear();
    const Shown wipeBox{
        "Confirmation",
        "This action will wipe all your settings and history and you can activate the app again. Do you "
        "want to reset the app?",
        {"Yes", "No"},
        "-"};
    EXPECT_EQ(answered([&] { requests->confirmWipeSettings(); }, closeFrame), wipeBox);
    EXPECT_TRUE(window.requests.isEmpty());
    EXPECT_EQ(answered([&] { requests->confirmWipeSettings(); }, click("Yes")), wipeBox);
    EXPECT_EQ(window.requests, QStringList{"startTerminationFlow Reset"});
}

TEST_F(SoftphoneSDKAppInterfaceTest, ThePermissionQueryIsTheDesktopsAnswer)
{
    // The devices are the user's on this desktop, so the engine may place calls; screen sharing is not offered.
    for (const PermissionType granted : {PermissionType::microphone, PermissionType::camera, PermissionType::location})
        EXPECT_TRUE(requests->isPermissionGranted(granted)) << int(granted);
    EXPECT_FALSE(requests->isPermissionGranted(PermissionType::screenSharing));
    EXPECT_FALSE(requests->isPermissionGranted(PermissionType::unknown));
}

TEST_F(SoftphoneSDKAppInterfaceTest, APermissionRequestIsAnsweredOnceWhetherOrNotAPageNeedsShowing)
{
    // Nothing to ask: the waiting engine hears at once.
    int completions = 0;
    const Softphone::AppInterface::Completion count = [&completions] { return ++completions > 0; };
    EXPECT_EQ(requests->showPermissionWizard({PermissionType::bluetooth, PermissionType::unknown}, count), nullptr);
    EXPECT_EQ(completions, 1);
    requests->showPermissionsMissing({PermissionType::defaultCallApp}, count);
    EXPECT_EQ(completions, 2);

    // A page to show: the answer comes when the wizard closes.
    WelcomeWizard* wizard =
        requests->showPermissionWizard({PermissionType::microphone, PermissionType::location}, count);
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->pages(),
              (QList<WelcomeWizard::Page>{WelcomeWizard::MicrophonePage, WelcomeWizard::LocationPage}));
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(WelcomeWizard::isShowing());
    // With the wizard on screen the missing location is no new wizard.
    EXPECT_TRUE(requests->showLocationDataMissing());
    int wizards = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        wizards += qobject_cast<WelcomeWizard*>(widget) && widget->isVisible();
    EXPECT_EQ(wizards, 1);
    wizard->close();
    EXPECT_EQ(completions, 3);
    QApplication::processEvents();
    EXPECT_FALSE(WelcomeWizard::isShowing());
    EXPECT_FALSE(requests->showLocationDataMissing());
    EXPECT_TRUE(WelcomeWizard::isShowing());
}

TEST_F(SoftphoneSDKAppInterfaceTest, TheWebCallbackLeavesOneToastAndTheLocationWaitOffersItsDefaultAction)
{
    requests->showWebCallbackStarted();
    requests->showWebCallbackResult("a1", true, "");
    requests->showWebCallbackResult("a1", false, "");
    EXPECT_TRUE(requests->hideWebCallbackNotification());
    requests->showFetchingLocation();
    const std::string callback = std::to_string(SoftphoneSDKAppInterface::callbackIdentity);
    EXPECT_EQ(toasts.journal,
              (std::vector<std::string>{
                  "show " + callback + " GENERAL_OPEN_DISMISS Callback initialising| DISMISS,",
                  "dismiss " + callback,
                  "show " + callback + " GENERAL_OPEN_DISMISS Callback placed successfully| DISMISS,",
                  "dismiss " + callback,
                  "show " + callback + " GENERAL_OPEN_DISMISS Callback placed unsuccessfully| DISMISS,",
                  "dismiss " + callback,
                  "show " + std::to_string(SoftphoneSDKAppInterface::locationIdentity) +
                      " ADD_EXCEPTION_DISMISS Location access|We are trying to fetch your location. DEFAULT*,DISMISS,",
              }));
}

TEST(SoftphoneSDKAppInterface, WithoutARunningSdkNothingIsRegistered)
{
    ASSERT_EQ(Softphone::Implementation::instance(), nullptr);
    // The process's one, made by the first dial or here, stays the same.
    SoftphoneSDKAppInterface& requests = SoftphoneSDKAppInterface::instance();
    EXPECT_EQ(&SoftphoneSDKAppInterface::instance(), &requests);
    EXPECT_FALSE(requests.registerWithSdk(nullptr));
}
} // namespace
