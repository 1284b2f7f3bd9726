#include "CallScreens/CallParticipantWidget.h"

#include "EngineBridge/ApplicationInterface.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/InitialsDisc.h"
#include "ui_CallParticipantWidget.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_time.h"
#include "text/qor_dialable_address.h"
#pragma pop_macro("slots")

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <cmath>

namespace
{
using Call::CallEventPointer;

const char* const energyBarFolder = ":/Images/Resources/Images/CallProgress/EnergyBars/";

Softphone::Instance* sdk()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->calls && root->audio ? root : nullptr;
}

// The protocol call behind the event in the engine's repository: the SDK tells nothing of a peer's transfer offer.
const Call::Base* repositoryCall(const CallEventPointer& call)
{
    Softphone::Context* context = Softphone::Context::current();
    Call::Repository* calls = context ? context->getCallRepository() : nullptr;
    return calls && call ? calls->find(*call) : nullptr;
}

// 0 below 0.000001, else the whole part of log10(level) / 4 + 4; counts outside 1 to 4 show no bar.
int energyBarCount(double level)
{
    if (level < 0.000001)
        return 0;
    const int count = int(std::trunc(std::log10(level) * 0.25 + 4));
    return count >= 1 && count <= 4 ? count : 0;
}

void showEnergyBar(QLabel* bar, const char* direction, double level)
{
    const QString file = QStringLiteral("%1audio_%2_%3_bars.svg")
                             .arg(QLatin1String(energyBarFolder), QLatin1String(direction))
                             .arg(energyBarCount(level));
    bar->show();
    bar->setPixmap(QPixmap(Resources::instance().iconPath(file)));
}

QString preference(const char* key)
{
    PreferenceStorage preferences;
    return QtText::fromUtf8(preferences.readString(QtText::fromStd(key)));
}
} // namespace

CallParticipantWidget::CallParticipantWidget(CallEventPointer call, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::CallParticipantWidget),
      mCallEvent(std::move(call)),
      mEnergyBarRefreshTimer(new QTimer(this)),
      mAvatarSizes(QSize(192, 192), 1, 0.6666666666666666)
{
    ui->setupUi(this);
    // No bar until the call is established.
    ui->incomingAudioEnergyBar->hide();
    ui->outgoingAudioEnergyBar->hide();
    fixPictureSize(screen() ? screen()->geometry().height() : 0);
    updateInitialsStyle();
    Softphone::Instance* root = sdk();
    WidgetUtils::setMuteButtonState(ui->muteButton, root && root->audio->isMuted(Softphone::Microphone::Physical));
    connect(mEnergyBarRefreshTimer, SIGNAL(timeout()), this, SLOT(callEnergyBarRefreshTimerTicked()));
    ui->contactTitleLabel->setElideMode(Qt::ElideRight);
    QSizePolicy audioRoutePolicy = ui->audioRouteButton->sizePolicy();
    audioRoutePolicy.setRetainSizeWhenHidden(true);
    ui->audioRouteButton->setSizePolicy(audioRoutePolicy);

    ui->answerCallActionButton->setActionToolTip(GuiTranslate::translate("accept_call"));
    ui->endCallActionButton->setToolTip(GuiTranslate::translate("end_call"));
    ui->forwardCallActionButton->setToolTip(GuiTranslate::translate("action_forward_call"));
    ui->ignoreCallActionButton->setToolTip(GuiTranslate::translate("ignore"));
    ui->holdCallActionButton->setToolTip(GuiTranslate::translate("toggle_hold"));
    ui->audioRouteButton->setToolTip(GuiTranslate::translate("select_audio_route"));
    connect(ui->answerCallActionButton, &CallActionButton::callActionButtonClicked, this,
            &CallParticipantWidget::onAnswerCallActionButtonClicked);
    connect(ui->endCallActionButton, &CallActionButton::callActionButtonClicked, this,
            &CallParticipantWidget::onEndCallActionButtonClicked);
    connect(ui->forwardCallActionButton, &CallActionButton::callActionButtonClicked, this,
            &CallParticipantWidget::onForwardCallActionButtonClicked);
    connect(ui->ignoreCallActionButton, &CallActionButton::callActionButtonClicked, this,
            &CallParticipantWidget::onIgnoreCallActionButtonClicked);
    connect(ui->holdCallActionButton, &CallActionButton::callActionButtonClicked, this,
            &CallParticipantWidget::onHoldCallActionButtonClicked);
}

CallParticipantWidget::~CallParticipantWidget()
{
    mEnergyBarRefreshTimer->disconnect();
    mEnergyBarRefreshTimer->stop();
    delete ui;
}

void CallParticipantWidget::refresh()
{
    if (!mCallEvent)
        return;
    updateEnergyBars();
    updateContact();
    const Call::Base* call = repositoryCall(mCallEvent);
    if (call && call->hasTransferOffer()) {
        const CallEventPointer target = call->transferOfferEvent();
        const Softphone::EventHistory::RemoteUser* party = target ? target->firstRemoteUser() : nullptr;
        ui->callStateOrDuration->setText(
            GuiTranslate::translate("transfer_to_1", {party ? QtText::fromUtf8(party->displayName) : QString()}));
        return;
    }
    updateActions();
    const QString diversion = CallUtils::diversionText(mCallEvent);
    ui->callDiversionHeader->setText(diversion);
    ui->callDiversionHeader->setVisible(!diversion.isEmpty());
}

void CallParticipantWidget::updateActions()
{
    const Call::State::Type state = CallUtils::callState(mCallEvent);
    ui->callStateOrDuration->setText(CallUtils::callStatusText(mCallEvent));
    ui->answerCallActionButton->hide();
    ui->ignoreCallActionButton->hide();
    ui->forwardCallActionButton->hide();
    ui->audioRouteButton->show();
    ui->endCallActionButton->setToolTip(GuiTranslate::translate("end_call"));
    switch (state) {
    case Call::State::IncomingAnswered:
        ui->holdCallActionButton->show();
        ui->holdCallActionButton->setActionEnabled(false);
        break;
    case Call::State::IncomingTrying:
    case Call::State::IncomingRinging:
    case Call::State::IncomingIgnored:
        ui->endCallActionButton->setToolTip(GuiTranslate::translate("reject_call"));
        ui->audioRouteButton->hide();
        ui->holdCallActionButton->hide();
        ui->answerCallActionButton->show();
        ui->ignoreCallActionButton->setVisible(state != Call::State::IncomingIgnored);
        ui->forwardCallActionButton->setVisible(GuiUtils::isOnText(QtText::toUtf8(preference("adhocForwarding"))));
        break;
    case Call::State::Established: {
        if (!mEnergyBarRefreshTimer->isActive())
            mEnergyBarRefreshTimer->start(250);
        ui->holdCallActionButton->show();
        ui->holdCallActionButton->setSelected(CallUtils::isCallOnHold(mCallEvent));
        const Softphone::EventHistory::RemoteUser* party = mCallEvent->firstRemoteUser();
        const double established = party ? party->timeDelivered : 0;
        bool numeric = false;
        const int timeout = preference("holdBtnTimeout").toInt(&numeric);
        ui->holdCallActionButton->setActionEnabled(qor::time::absolute_time::now() - established >=
                                                   (numeric ? timeout : 0));
        break;
    }
    default:
        ui->holdCallActionButton->hide();
        if (Call::State::isTerminal(state))
            mEnergyBarRefreshTimer->stop();
        break;
    }
}

void CallParticipantWidget::applyScreenHeight(int height)
{
    fixPictureSize(height);
    updateInitialsStyle();
}

void CallParticipantWidget::fixPictureSize(int screenHeight)
{
    const QSize size = mAvatarSizes.forScreenHeight(screenHeight);
    ui->contactInitialsContainerWidget->setFixedSize(size);
    ui->contactAvatar->setFixedSize(size);
    ui->frame->setFixedSize(size);
}

void CallParticipantWidget::onMuteChanged(bool muted, Softphone::Microphone::Type)
{
    WidgetUtils::setMuteButtonState(ui->muteButton, muted);
}

void CallParticipantWidget::on_splitParticipantFromConferenceButton_clicked()
{
    if (mCallEvent)
        emit callParticipantOnSplitCall(mCallEvent);
}

void CallParticipantWidget::callEnergyBarRefreshTimerTicked()
{
    updateEnergyBars();
}

void CallParticipantWidget::onAnswerCallActionButtonClicked()
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (mCallEvent && application)
        application->answerCall(mCallEvent);
}

void CallParticipantWidget::onEndCallActionButtonClicked()
{
    if (mCallEvent)
        emit callParticipantOnEndCall(mCallEvent);
}

void CallParticipantWidget::onForwardCallActionButtonClicked()
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (mCallEvent && application)
        application->forwardCall(mCallEvent);
}

void CallParticipantWidget::onIgnoreCallActionButtonClicked()
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (mCallEvent && application)
        application->ignoreIncomingCall(mCallEvent);
}

void CallParticipantWidget::onHoldCallActionButtonClicked()
{
    if (mCallEvent)
        emit callParticipantOnHoldCall(mCallEvent);
}

void CallParticipantWidget::on_muteButton_clicked()
{
    Softphone::Instance* root = sdk();
    if (!root)
        return;
    const bool muted = !root->audio->isMuted(Softphone::Microphone::Physical);
    root->audio->setMute(Softphone::Microphone::Physical, muted);
    WidgetUtils::setMuteButtonState(ui->muteButton, muted);
}

void CallParticipantWidget::on_audioRouteButton_clicked()
{
    AudioDeviceUtils::showAudioRouteMenu(ui->audioRouteButton, this, SLOT(onAudioRoutePickerMenuItemTapped(QAction*)));
}

void CallParticipantWidget::onAudioRoutePickerMenuItemTapped(QAction* menuAction)
{
    AudioDeviceUtils::onAudioRouteMenuTriggered(menuAction);
}

void CallParticipantWidget::updateEnergyBars()
{
    Softphone::Instance* root = sdk();
    if (!mCallEvent || !root || !root->calls->exists(mCallEvent))
        return;
    if (root->calls->state(mCallEvent) != Call::State::Established) {
        ui->incomingAudioEnergyBar->hide();
        ui->outgoingAudioEnergyBar->hide();
        return;
    }
    showEnergyBar(ui->incomingAudioEnergyBar, "input", root->calls->incomingEnergy(mCallEvent));
    showEnergyBar(ui->outgoingAudioEnergyBar, "output", root->calls->outgoingEnergy(mCallEvent));
}

void CallParticipantWidget::updateContact()
{
    const Softphone::EventHistory::RemoteUser* party = mCallEvent->firstRemoteUser();
    if (!party)
        return;
    const QString name = QtText::fromUtf8(party->displayName);
    ui->contactTitleLabel->setText(name);
    ui->contactNumberLabel->setText(QtText::fromUtf8(qor::dialable_address::parse(party->transportUri).text()));
    mAvatarPath = ContactUtils::remotePartyAvatarPath(*party);
    if (mAvatarPath.isEmpty() && Utils::containsNonDigits(name)) {
        ui->contactAvatar->hide();
        ui->contactInitialsContainerWidget->show();
        ui->contactInitialsLabel->setText(ContactUtils::initials(name));
        const QPair<QString, QString> colors = ContactUtils::initialsColorsOfRemoteUser(*party);
        mInitialsTextColor = colors.first;
        mInitialsBackgroundColor = colors.second;
        ui->contactInitialsLabel->setStyleSheet(InitialsDisc::labelStyle(64, mInitialsTextColor));
        updateInitialsStyle();
        return;
    }
    if (mAvatarPath.isEmpty())
        mAvatarPath = Utils::customAvatarIcon();
    ui->contactAvatar->show();
    ui->contactInitialsContainerWidget->hide();
}

void CallParticipantWidget::updateInitialsStyle()
{
    ui->contactInitialsContainerWidget->setStyleSheet(
        InitialsDisc::discStyle(mInitialsBackgroundColor, ui->contactInitialsContainerWidget->width() / 2));
}

void CallParticipantWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!mAvatarPath.isEmpty())
        WidgetUtils::setScaledPixmap(ui->contactAvatar, mAvatarPath, Qt::KeepAspectRatioByExpanding);
}

void CallParticipantWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::RightButton)
        return;
    const QPoint inLabel = ui->contactNumberLabel->mapFrom(this, event->position().toPoint());
    if (!ui->contactNumberLabel->rect().contains(inLabel))
        return;
    QGuiApplication::clipboard()->setText(ui->contactNumberLabel->text(), QClipboard::Clipboard);
    const QPoint global = event->globalPosition().toPoint();
    const QString text = GuiTranslate::translate("copied_to_clipboard");
    // The timer's context is this widget: a panel replaced within the delay shows nothing.
    QTimer::singleShot(100, this, [this, global, text] { QToolTip::showText(global, text, this, rect(), 2000); });
}
