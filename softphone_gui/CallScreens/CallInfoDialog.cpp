#include "CallScreens/CallInfoDialog.h"

#include "Theme/Resources.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/InitialsDisc.h"
#include "ui_CallInfoDialog.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "text/qor_dialable_address.h"
#pragma pop_macro("slots")

#include <QDebug>
#include <QEvent>
#include <QTimer>

#include <cstdint>

namespace
{
const char* const noValue = "---";

// One stream's codec names: one name when both directions use the same codec, else both joined by "/"; empty while
// the stream is idle.
QString codecText(const Call::CodecInfo::Half& stream)
{
    if (!stream.sending && !stream.receiving)
        return {};
    const QString first = QtText::fromUtf8(stream.displayNames[0]);
    if (stream.codecs[0] == stream.codecs[1])
        return first;
    return first + QLatin1Char('/') + QtText::fromUtf8(stream.displayNames[1]);
}

// Five stars for a clean line, one fewer per 66 ms of jitter (below a second) and per 5 % of loss, at least one.
QString signalStars(int64_t jitterMs, int32_t packetLoss)
{
    const int64_t score = (jitterMs < 1000 ? jitterMs : 0) / 66 + packetLoss / 5;
    if (score < 2)
        return QStringLiteral("*****");
    if (score < 4)
        return QStringLiteral("****");
    if (score == 4)
        return QStringLiteral("***");
    if (score == 5)
        return QStringLiteral("**");
    return QStringLiteral("*");
}
} // namespace

CallInfoDialog::CallInfoDialog(QTimer* refreshTimer, QWidget* parent) : QWidget(parent), ui(new Ui::CallInfoDialog)
{
    ui->setupUi(this);
    ui->signalStrengthLabel->setText(GuiTranslate::translate("signal_strength"));
    ui->callStateLabel->setText(GuiTranslate::translate("call_state"));
    ui->networkLabel->setText(GuiTranslate::translate("network"));
    ui->codecsLabel->setText(GuiTranslate::translate("codecs"));
    ui->accountLabel->setText(GuiTranslate::translate("account"));
    ui->jitterLabel->setText(GuiTranslate::translate("jitter"));
    ui->packetLossLabel->setText(GuiTranslate::translate("packet_loss"));
    ui->roundTripTimeLossLabel->setText(GuiTranslate::translate("round_trip_time"));
    if (refreshTimer)
        connect(refreshTimer, &QTimer::timeout, this, &CallInfoDialog::refreshTimerTicked);
}

CallInfoDialog::~CallInfoDialog()
{
    delete ui;
}

void CallInfoDialog::configureForCallGroup(const qor::string& callGroupId)
{
    mCallGroupId = callGroupId;
    const qor::array<Call::CallEventPointer> calls = CallUtils::callsInGroup(callGroupId);
    if (calls.empty())
        return;
    const Softphone::EventHistory::RemoteUser* party = calls[0]->firstRemoteUser();
    if (!party)
        return;
    const QString name = QtText::fromUtf8(party->displayName);
    setWindowTitle(name);
    ui->contactTitleLabel->setText(name);
    ui->contactNumberLabel->setText(QtText::fromUtf8(qor::dialable_address::parse(party->transportUri).text()));
    ui->callStateOrDuration->setText({});
    updateContactAvatar(*party);
    refresh();
}

void CallInfoDialog::refreshTimerTicked()
{
    refresh();
}

void CallInfoDialog::refresh()
{
    const Call::CallEventPointer call = CallUtils::firstCallOfGroup(mCallGroupId);
    Softphone::Instance* root = Softphone::Implementation::instance();
    if (!call || !root || !root->calls) {
        ui->packetLossIndicator->setText(QLatin1String(noValue));
        ui->jitterIndicator->setText(QLatin1String(noValue));
        ui->roundTripTimeIndicator->setText(QLatin1String(noValue));
        return;
    }
    ui->callStateOrDuration->setText(CallUtils::callStatusText(call));
    ui->callStateIndicator->setText(CallUtils::callStateText(root->calls->state(call)));

    const Call::NetworkInfo network = root->calls->callInfo(call);
    ui->networkIndicator->setText(
        QtText::fromUtf8(network.interfaceLabel.empty() ? network.interfaceName : network.interfaceLabel));

    const Call::CodecInfo codecs = root->calls->mediaStatus(call);
    QString codecsText = QLatin1String(noValue);
    const QString audio = codecText(codecs.audio);
    if (!audio.isEmpty())
        codecsText = audio;
    codecsText += codecText(codecs.video);
    ui->codecsIndicator->setText(codecsText);

    // The product holds one account, so the first is the call's.
    Softphone::Instance::Registration* registration = root->registration.get();
    if (registration && registration->accountCount() > 0)
        ui->accountIndicator->setText(QtText::fromUtf8(registration->accountAt(0).children.get("title").text));
    else
        ui->accountIndicator->setText(QLatin1String(noValue));

    const Call::Statistics statistics = root->calls->qualityStatistics(call);
    const auto jitterMs = int64_t(double(statistics.networkJitter) / 1000.0);
    ui->signalStrengthIndicator->setText(signalStars(jitterMs, statistics.packetLoss));
    ui->jitterIndicator->setText(jitterMs < 1000 ? QStringLiteral("%1 ms").arg(jitterMs) : QStringLiteral("N/A"));
    ui->packetLossIndicator->setText(QStringLiteral("%1 %").arg(statistics.packetLoss));
    ui->roundTripTimeIndicator->setText(
        statistics.lastRoundTrip >= 0 ? QStringLiteral("%1 ms").arg(statistics.lastRoundTrip) : QStringLiteral("N/A"));
}

void CallInfoDialog::updateContactAvatar(const Softphone::EventHistory::RemoteUser& party)
{
    mAvatarPath = InitialsDisc::showParty(party, *ui->contactAvatar, *ui->contactInitialsContainerWidget,
                                          *ui->contactInitialsLabel, 50, 40);
}

bool CallInfoDialog::event(QEvent* event)
{
    if (event->type() == QEvent::Hide)
        emit visibilityChanged(false);
    else if (event->type() == QEvent::Show)
        emit visibilityChanged(true);
    return QWidget::event(event);
}

void CallInfoDialog::stateChangedForCall(Call::State::Type state, const CallEventPointer& call)
{
    if (mCallGroupId.empty())
        return;
    Softphone::Instance* root = Softphone::Implementation::instance();
    if (!root || !root->calls || !root->calls->conferences)
        return;
    if (!root->calls->conferences->groups().contains(mCallGroupId)) {
        const char* const message = "Call Group Doesn't Doesn't Exists In Repository Anymore";
        qDebug() << message;
        Logging::log(QtText::fromStd(message));
        close();
        return;
    }
    if (root->calls->conferences->groupOf(call) == mCallGroupId && Call::State::isTerminal(state))
        close();
}
