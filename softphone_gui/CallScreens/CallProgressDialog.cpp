// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Widgets/InitialsDisc.h"
#include "text/qor_dialable_address.h"

#include "EngineBridge/ApplicationInterface.h"

#include "CallScreens/CallProgressDialog.h"

#include "MainWindow/MainApplicationScreen.h"
#include "Theme/Resources.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_CallProgressDialog.h"

#include <QCloseEvent>
#include <QDebug>

namespace
{
// Shared by the query and both setters, so the button and the engine always refer to the same
// microphone type.
const Softphone::Microphone::Type kMicrophone = Softphone::Microphone::Type(2);
const char* const kWarningStyle =
    "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 #F1D58D, stop:1 #F8EE8F); "
    "border-top-left-radius: 8px; border-top-right-radius: 8px; border-bottom-right-radius: 8px; "
    "border-bottom-left-radius: 8px;";

// Requires the audio part as well as the calls, so one null test covers everything this window
// uses.
Softphone::Instance* sdk()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->calls && root->calls->conferences && root->audio ? root : nullptr;
}

Softphone::QuickDial::Storage* quickDial()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getQuickDialStorage() : nullptr;
}

// Without an engine the microphone counts as not muted.
bool isMuted()
{
    Softphone::Instance* root = sdk();
    return root && root->audio->isMuted(kMicrophone);
}
} // namespace

CallProgressDialog::CallProgressDialog(MainApplicationScreen* mainScreen, QTimer* refreshTimer, QWidget* parent)
    : CallProgressBase(refreshTimer, parent), ui(new Ui::CallProgressDialog), mMainScreen(mainScreen)
{
    ui->setupUi(this);
    ui->contactTitleLabel->setElideMode(Qt::ElideRight);
    // The callback captures this window, so the destructor has to remove it. It looks the party up
    // afresh on each change, because the group shown may differ from the one at registration.
    if (Softphone::QuickDial::Storage* storage = quickDial())
        mQuickDialObserver = storage->addObserver(qor::callback<void()>([this] {
            const qor::array<CallEventPointer> calls = CallUtils::callsInGroup(callGroupId());
            if (!calls.empty() && !calls[0]->remoteUsers.empty())
                updateAvatar(calls[0]->remoteUsers[0]);
        }));
    ui->audioDeviceWarningContainerWidget->hide();
    ui->audioDeviceWarningWidget->setStyleSheet(QString::fromLatin1(kWarningStyle));
    ui->selectAudioRouteButton->setToolTip(GuiTranslate::translate("select_audio_route"));
    ui->endCallActionButton->setToolTip(GuiTranslate::translate("end_call"));
    // Connected by hand, because neither the button's object name nor its signal fits the slot's
    // name, so Qt's connection by name would not find it.
    connect(ui->endCallActionButton, &CallActionButton::callActionButtonClicked, this,
            &CallProgressDialog::on_endCallButton_clicked);
    WidgetUtils::setMuteButtonState(ui->muteButton, isMuted());
}

CallProgressDialog::~CallProgressDialog()
{
    // Removed before the widgets' struct is deleted, since the callback draws into those widgets.
    // An id of 0 means that no observer was registered.
    if (Softphone::QuickDial::Storage* storage = quickDial(); storage && mQuickDialObserver)
        storage->removeObserver(mQuickDialObserver);
    delete ui;
}

void CallProgressDialog::configureForCallGroup(const qor::string& callGroupId)
{
    // The party is filled in before the base runs, because the base ends with a refresh that
    // writes the state label. Clearing that label here keeps the previous group's duration from
    // lingering.
    const qor::array<CallEventPointer> calls = CallUtils::callsInGroup(callGroupId);
    if (!calls.empty() && !calls[0]->remoteUsers.empty()) {
        const Softphone::EventHistory::RemoteUser& party = calls[0]->remoteUsers[0];
        const QString name = QtText::fromUtf8(party.displayName);
        setWindowTitle(name);
        ui->contactTitleLabel->setText(name);
        ui->contactNumberLabel->setText(QtText::fromUtf8(qor::dialable_address::parse(party.genericUri).text()));
        ui->callStateOrDuration->setText(QString());
        updateAvatar(party);
    }
    CallProgressBase::configureForCallGroup(callGroupId);
    // Read again from the engine, since the microphone may have been muted elsewhere since the
    // window was built.
    WidgetUtils::setMuteButtonState(ui->muteButton, isMuted());
}

void CallProgressDialog::updateAvatar(const Softphone::EventHistory::RemoteUser& party)
{
    // The returned path is kept so that showEvent can draw the picture again; it is empty while
    // initials are shown.
    mAvatarPath = InitialsDisc::showParty(party, *ui->contactAvatar, *ui->contactInitialsContainerWidget,
                                          *ui->contactInitialsLabel, 64, 96);
}

void CallProgressDialog::showEvent(QShowEvent* event)
{
    CallProgressBase::showEvent(event);
    // Scales the picture again for the avatar widget as it is when the window appears.
    if (!mAvatarPath.isEmpty())
        WidgetUtils::setScaledPixmap(ui->contactAvatar, mAvatarPath, Qt::KeepAspectRatio);
}

void CallProgressDialog::refreshTimerTicked()
{
    // When the group has no call left, the last text stays until the window closes.
    if (const CallEventPointer first = CallUtils::firstCallOfGroup(callGroupId()))
        ui->callStateOrDuration->setText(CallUtils::callStatusText(first));
}

void CallProgressDialog::updateAudioDeviceWarning()
{
    if (AudioDeviceUtils::hasMicrophone()) {
        ui->audioDeviceWarningContainerWidget->hide();
        return;
    }
    ui->audioDeviceWarningLabel->setText(GuiTranslate::translate("outgoing_audio_will_not_work_as_we_are_a"));
    ui->audioDeviceWarningContainerWidget->show();
}

void CallProgressDialog::on_muteButton_clicked()
{
    // Worked out once, so the engine and the button get the same value: unmuted now gives
    // setMute(true) and a muted button.
    const bool muted = !isMuted();
    if (Softphone::Instance* root = sdk())
        root->audio->setMute(kMicrophone, muted);
    WidgetUtils::setMuteButtonState(ui->muteButton, muted);
}

void CallProgressDialog::setMuted(bool muted)
{
    WidgetUtils::setMuteButtonState(ui->muteButton, muted);
    if (Softphone::Instance* root = sdk())
        root->audio->setMute(kMicrophone, muted);
}

// Replaces the base's notification bar, and paints changes made outside this window as well.
void CallProgressDialog::onMuteChanged(bool muted, Softphone::Microphone::Type)
{
    WidgetUtils::setMuteButtonState(ui->muteButton, muted);
}

void CallProgressDialog::on_selectAudioRouteButton_clicked()
{
    // The slot is named by a string that Qt resolves at run time, so renaming it or changing its
    // parameter still compiles but breaks the menu.
    AudioDeviceUtils::showAudioRouteMenu(ui->selectAudioRouteButton, this,
                                         SLOT(onAudioRoutePickerMenuItemTapped(QAction*)));
}

void CallProgressDialog::onAudioRoutePickerMenuItemTapped(QAction* menuAction)
{
    AudioDeviceUtils::onAudioRouteMenuTriggered(menuAction);
}

void CallProgressDialog::on_endCallButton_clicked()
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    Softphone::Instance* root = sdk();
    // Members the engine no longer holds are skipped. The window closes below even if there was
    // nothing to hang up or no engine to ask.
    if (application && root)
        for (const CallEventPointer& call : CallUtils::callsInGroup(callGroupId()))
            if (root->calls->exists(call))
                application->hangUpCall(call, qor::string("CallProgressDialog hangup button pressed"));
    close();
}

// A missing engine counts as a group that is gone. The false result tells the caller that close()
// has already been called.
bool CallProgressDialog::closeUnlessListed()
{
    Softphone::Instance* root = sdk();
    if (root && root->calls->conferences->groups().contains(callGroupId()))
        return true;
    qDebug() << "Call Group Doesn't Doesn't Exists In Repository Anymore";
    close();
    return false;
}

void CallProgressDialog::onCallRepositoryChanged()
{
    closeUnlessListed();
}

void CallProgressDialog::stateChangedForCall(Call::State::Type state, const CallEventPointer& call)
{
    CallProgressBase::stateChangedForCall(state, call);
    // The list check comes first, so a window it has just closed is not closed a second time. One
    // ended call of the group is enough to close, even if the group has others.
    if (closeUnlessListed() && CallUtils::callGroupIdOf(call) == callGroupId() && Call::State::isTerminal(state))
        close();
}

void CallProgressDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The guarded pointer turns null if the main window is destroyed first, in which case there is
    // nobody to tell.
    if (mMainScreen)
        mMainScreen->removeCallProgressDialog(this);
}
