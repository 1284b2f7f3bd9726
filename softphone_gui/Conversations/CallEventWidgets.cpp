// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"

#include "Conversations/CallEventWidgets.h"

#include "Utils/AttachmentUtils.h"
#include "Utils/AudioPlayer.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_IncomingCallEventWidget.h"
#include "ui_OutgoingCallEventWidget.h"

#include <QAction>
#include <QAudioOutput>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>

namespace
{
namespace EventHistory = Softphone::EventHistory;

const char* const eventStreamImages = ":/Images/Resources/Images/EventStream/";

// The folder constant ends with a slash, so the name is appended as it is.
QString eventStreamImage(const char* name)
{
    return QLatin1String(eventStreamImages) + QLatin1String(name);
}

void showInfo(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, GuiTranslate::translate("info"), text, QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

CallEventBase::CallEventBase(QWidget* parent) : BaseStreamEventWidget(parent) {}

CallEventBase::~CallEventBase() = default;

// The concrete rows call this from their constructors after building the form, since the pointers
// in `shown` exist only from then on.
void CallEventBase::prepare(const Controls& shown)
{
    controls = shown;
    setAttribute(Qt::WA_StyledBackground);
    // The widget filters its own events, which is how `eventFilter` learns that its "selected"
    // property changed.
    installEventFilter(this);
    controls.recordingWidget->hide();
    controls.contactAvatarWidget->hide();
    controls.menuButton->hide();
    WidgetUtils::applyButtonImageStyle(controls.deleteButton, eventStreamImage("remove.svg"), QString(), QString(),
                                       QString());
}

void CallEventBase::setEventData(const StreamEventsRowInfo& shownInfo, const StreamEvent& shownEvent, int shownRow)
{
    storeEventData(shownInfo, shownEvent, shownRow);
    controls.eventTime->setText(GuiUtils::formatEventTime(streamEvent.dateTime, QDateTime::currentDateTime()));
    const EventHistory::Event* call = streamEvent.event.get();
    // The time is set for any event, but everything below needs a call, so a missing event or one
    // of another type stops here.
    if (!call || call->eventType() != EventHistory::EventType::call)
        return;
    showDirection(*call);
    controls.eventDetails->setText(callDescription());
    // An empty path means the call was not recorded; the save button and the recording box follow
    // that one test.
    recordingPath = QtText::fromPath(EventHistory::Event::Attachment::pathFromValue(call->attributes.get("recording")));
    const bool recorded = !recordingPath.isEmpty();
    controls.saveRecordingToDisk->setVisible(recorded);
    controls.recordingWidget->setVisible(recorded);
    if (!recorded)
        return;
    // Assigning destroys the player of an earlier recording, and its connection with it, so an old
    // file's length cannot overwrite the label.
    player = std::make_unique<AudioPlayer>(this);
    AudioPlayer* shownPlayer = player.get();
    // The stream needs somewhere to go before the player reads its length; the row never plays it.
    shownPlayer->setAudioOutput(new QAudioOutput(shownPlayer));
    // The length becomes known after loading, so the signal is connected before the file is set.
    // The captured pointer is the sender itself and therefore alive whenever the lambda runs.
    connect(shownPlayer, &QMediaPlayer::durationChanged, this,
            [this, shownPlayer] { controls.durationLabel->setText(shownPlayer->durationText()); });
    player->setLocalFile(recordingPath);
}

// Does nothing by default; the incoming row overrides it to choose its indicator picture.
void CallEventBase::showDirection(const EventHistory::Event&) {}

// The first text that fits wins: the transfer text for result 2048, then the duration, then the
// result's text, then the bare direction. An incoming call of 95 seconds gets "incoming_call_1"
// with the formatted 95; with duration 0 and no result text it gets "incoming_call".
QString CallEventBase::callDescription() const
{
    const EventHistory::Event* call = streamEvent.event.get();
    if (!call)
        return QString();
    if (call->getCallResult() == 2048) {
        const QString transferred = CallUtils::transferredCallText(Call::CallEventPointer(streamEvent.event));
        if (!transferred.isEmpty())
            return transferred;
    }
    const bool incoming = call->direction == EventHistory::Direction::incoming;
    const auto directed = [incoming](const QString& detail) {
        return incoming ? GuiTranslate::translate("incoming_call_1", {detail})
                        : GuiTranslate::translate("outgoing_call_1", {detail});
    };
    const int duration = int(call->getCallDuration());
    if (duration != 0)
        return directed(GuiUtils::formatDuration(duration));
    const QString result = CallUtils::callResultText(call->getCallResult(), call->getCallErrorCode());
    if (!result.isEmpty())
        return directed(result);
    return incoming ? GuiTranslate::translate("incoming_call") : GuiTranslate::translate("outgoing_call");
}

bool CallEventBase::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "selected") {
        // Qt does not evaluate property selectors in a style sheet again when a dynamic property
        // changes. Taking each child's style off and putting it on again makes the new "selected"
        // value visible.
        for (QWidget* child : findChildren<QWidget*>()) {
            child->style()->unpolish(child);
            child->style()->polish(child);
        }
    }
    // The event is passed on in every case, so the filter watches without swallowing anything.
    return BaseStreamEventWidget::eventFilter(watched, event);
}

void CallEventBase::saveRecordingToDisk()
{
    const QFileInfo recording(recordingPath);
    // The file may have gone since the row was filled, so it is checked before the user is asked
    // for a target.
    if (recordingPath.isEmpty() || !recording.exists()) {
        showInfo(this, GuiTranslate::translate("recording_file_is_missing"));
        return;
    }
    // The proposal is the recording's own file name in the user's download folder.
    const QString proposed =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath(recording.fileName());
    const QString target = AttachmentUtils::askSaveFilePath(this, proposed, GuiTranslate::translate("save_recording"),
                                                            QStringLiteral("audio/basic"));
    if (target.isEmpty())
        return;
    if (!AttachmentUtils::copyReplacing(recordingPath, target))
        showInfo(this, GuiTranslate::translate("cannot_save_the_recording_at_your_path"));
}

void CallEventBase::on_record_play_button_clicked()
{
    qDebug() << "Playing the call recording" << recordingPath;
    // The row does not play the recording itself; it hands the path to whoever is connected.
    emit onPlayCallRecordingTriggered(recordingPath);
}

void CallEventBase::on_menu_button_clicked()
{
    menu = std::make_unique<QMenu>(this);
    QAction* deleteAction = menu->addAction(GuiTranslate::translate("delete"));
    // Without a recording there is no share entry and the pointer is null. That cannot match
    // below, because a null `chosen`, from a dismissed menu, has already returned.
    QAction* shareAction = recordingPath.isEmpty() ? nullptr : menu->addAction(GuiTranslate::translate("share"));
    QAction* chosen = menu->exec(menuPoint());
    if (!chosen)
        return;
    if (chosen == deleteAction)
        confirmDeletion();
    else if (chosen == shareAction)
        emit onShareRecCall(recordingPath);
}

void CallEventBase::on_deleteButton_clicked()
{
    // This way asks through the signal and shows no box here, while the menu's delete entry
    // confirms first and calls the engine directly.
    requestDelete();
}

void CallEventBase::on_saveRecordingToDisk_clicked()
{
    saveRecordingToDisk();
}

void CallEventBase::confirmDeletion()
{
    QMessageBox box(this);
    box.setWindowTitle(GuiTranslate::translate("delete_call_info"));
    box.setText(GuiTranslate::translate("do_you_want_to_delete_this_call_info"));
    QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("no"), QMessageBox::RejectRole);
    box.exec();
    // Closing the box in any way other than the yes button counts as no.
    if (box.clickedButton() != yes || !streamEvent.event)
        return;
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    if (!sdk || !sdk->events)
        return;
    // The engine takes a set of ids; this one holds the single id of the row's event.
    qor::array_set<uint32_t> ids;
    ids.insert(streamEvent.event->eventId());
    sdk->events->deleteEvents(ids);
}

IncomingCallEventWidget::IncomingCallEventWidget(QWidget* parent)
    : CallEventBase(parent), ui(std::make_unique<Ui::IncomingCallEventWidget>())
{
    ui->setupUi(this);
    // The list fills the structure by position, so its order has to stay that of the fields.
    prepare({ui->eventTime, ui->eventStatusIndicator, ui->eventDetails, ui->recordingWidget, ui->duration_label,
             ui->saveRecordingToDisk, ui->deleteButton, ui->menu_button, ui->contactAvatarWidget});
}

IncomingCallEventWidget::~IncomingCallEventWidget() = default;

void IncomingCallEventWidget::showDirection(const EventHistory::Event& call)
{
    // Call result 2 gets the missed picture, every other result the plain incoming one.
    ui->eventStatusIndicator->setPixmap(
        QPixmap(eventStreamImage(call.getCallResult() == 2 ? "callIndicatorMissed.png" : "callIndicatorIncoming.png")));
}

// The menu opens at the button's right edge, half the row's height below the button's top.
QPoint IncomingCallEventWidget::menuPoint() const
{
    return ui->menu_button->mapToGlobal(QPoint(0, 0)) + QPoint(ui->menu_button->width(), height() / 2);
}

OutgoingCallEventWidget::OutgoingCallEventWidget(QWidget* parent)
    : CallEventBase(parent), ui(std::make_unique<Ui::OutgoingCallEventWidget>())
{
    ui->setupUi(this);
    prepare({ui->eventTime, ui->eventStatusIndicator, ui->eventDetails, ui->recordingWidget, ui->duration_label,
             ui->saveRecordingToDisk, ui->deleteButton, ui->menu_button, ui->contactAvatarWidget});
    // Stands in the label until the player reports a recording's real length.
    ui->duration_label->setText(QStringLiteral("00:00"));
}

OutgoingCallEventWidget::~OutgoingCallEventWidget() = default;

QPoint OutgoingCallEventWidget::menuPoint() const
{
    // The x position counts back from the parent's width, or the row's own when it has no parent.
    // With a parent 600 wide, a button 30 wide at y 10 and a row 60 high, the point is 540, 40 in
    // the row's coordinates.
    const int parentWidth = parentWidget() ? parentWidget()->width() : width();
    return mapToGlobal(QPoint(parentWidth - 2 * ui->menu_button->width(), ui->menu_button->y() + height() / 2));
}
