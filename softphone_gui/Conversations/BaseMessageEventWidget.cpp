// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_format.h"

#include "Conversations/BaseMessageEventWidget.h"

#include "Conversations/ImagePreviewWidget.h"
#include "Conversations/TextMessageLabel.h"
#include "Theme/Resources.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ActionLabel.h"
#include "Widgets/ProgressCircle.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Attachment = EventHistory::Event::Attachment;

// The widest file name the attachment box shows in full.
constexpr int fileNameWidth = 200;
// The rate the voice messages are measured at.
constexpr int32_t voiceMeasureRate = 16000;

// Blocks in a nested event loop until the user closes the box.
void showInfo(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, GuiTranslate::translate("info"), text, QMessageBox::Ok, parent);
    box.exec();
}

// Queued transfers count as running, so a row shows its busy circle before the first byte moves.
bool isTransferring(int32_t status)
{
    return status == Attachment::uploading || status == Attachment::downloading ||
           status == Attachment::queuedForUpload || status == Attachment::queuedForDownload;
}

bool hasFailed(int32_t status)
{
    return status == Attachment::uploadFailed || status == Attachment::downloadFailed;
}

// The name the sender gave the file, else the file-name part of its path.
QString originalName(const Attachment& attachment, const QString& path)
{
    const QString given = QtText::fromUtf8(attachment.getOriginalFilename());
    return given.isEmpty() ? QFileInfo(path).fileName() : given;
}

// A voice message's length in whole seconds; -1 when the file cannot be read or holds no sound.
int voiceSeconds(const QString& path)
{
    // The result is cut to whole seconds: a length of 40000 at the rate of 16000 gives 2, and
    // anything shorter than one second gives 0, which stays distinct from the -1 of an unreadable
    // file.
    if (path.isEmpty())
        return -1;
    const qor::filesystem2::path file = QtText::toPath(path);
    qor::shared_ptr<qor::deserializer> stream = ToneGenerator::WAVFileToneGenerator2::openStream(file);
    if (!stream)
        return -1;
    ToneGenerator::WAVFileToneGenerator2 source(voiceMeasureRate, std::move(stream), false);
    if (!source.hasSource())
        return -1;
    return source.length() / voiceMeasureRate;
}

void openWithDesktop(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
} // namespace

BaseMessageEventWidget::BaseMessageEventWidget(QWidget* parent) : BaseStreamEventWidget(parent) {}

BaseMessageEventWidget::~BaseMessageEventWidget() = default;

// The controls must come from a finished form, since they are kept and used from here on without
// null checks. It belongs in construction and runs once per widget; a second run would connect the
// signals twice. Later rows reach the recycled widget through `setEventData`.
void BaseMessageEventWidget::prepare(const Controls& shown)
{
    controls = shown;
    setAttribute(Qt::WA_StyledBackground);
    controls.contactAvatarWidget->hide();
    controls.attachmentContainerWidget->hide();
    controls.contextButton->hide();
    // The file name is the sender's text, never markup.
    controls.attachmentFilename->setTextFormat(Qt::PlainText);
    // The signal's return value travels back to the label as its size hint; with no slot connected
    // it is an invalid QSize. The lambda reads `row` when it runs, so a recycled widget asks about
    // the row it shows now.
    connect(controls.eventMessageLabel, &TextMessageLabel::fetchMessageLabelSize, this,
            [this] { return emit messageLabelSizeHint(row); });
    // The lambda calls the virtual method, so a derived row's override decides what a click does.
    connect(controls.attachmentThumbnailImage, &ActionLabel::onUserClicked, this, [this] { openAttachment(); });
    // The buttons show only their pictures.
    controls.deleteButton->setAccessibleName(GuiTranslate::translate("delete"));
    controls.saveAttachmentToDisk->setAccessibleName(GuiTranslate::translate("save_attachment"));
    controls.attDownloadBtn->setAccessibleName(GuiTranslate::translate("download_attachment"));
    WidgetUtils::applyButtonImageStyle(controls.deleteButton,
                                       QStringLiteral(":/Images/Resources/Images/EventStream/remove.svg"), QString(),
                                       QString(), QString());
    WidgetUtils::applyButtonImageStyle(
        controls.saveAttachmentToDisk,
        QStringLiteral(":/Images/Resources/Images/StreamEvents/streamEventsDownloadAttachment.svg"), QString(),
        QString(), QString());
}

void BaseMessageEventWidget::setEventData(const StreamEventsRowInfo& shownInfo, const StreamEvent& shownEvent,
                                          int shownRow)
{
    // Storing comes first because all the steps below, and the methods they call, read the members
    // and not the arguments.
    storeEventData(shownInfo, shownEvent, shownRow);
    controls.eventTime->setText(GuiUtils::formatEventTime(streamEvent.dateTime, QDateTime::currentDateTime()));

    QString shownText;
    if (streamEvent.hasUrlProcessedMessage()) {
        shownText = streamEvent.urlProcessedMessage();
    } else {
        const QString body = streamEvent.messageText();
        if (!body.isEmpty()) {
            shownText = GuiUtils::linkify(body);
            // The linkified text is kept in the event, so the next pass takes the branch above and
            // skips the work. An empty body is not recorded and is looked at again each time.
            streamEvent.setUrlProcessedMessage(shownText);
        }
    }
    controls.eventMessageWidget->setVisible(!shownText.isEmpty());
    controls.eventMessageLabel->setText(shownText);

    if (rowInfo.kind == StreamEventsRowKind::MessageAttachment) {
        controls.attachmentContainerWidget->show();
        updateAttachmentView();
        // A message with several attachments has a row for each, and its text belongs under the
        // last one. With three attachments, the first two rows hide the bubble again although the
        // label holds the text.
        controls.eventMessageWidget->setVisible(rowInfo.isLastAttachment &&
                                                !controls.eventMessageLabel->text().isEmpty());
    } else {
        controls.attachmentContainerWidget->hide();
        controls.saveAttachmentToDisk->hide();
    }
}

// The pointer leads into the event that `streamEvent` holds. Callers look it up anew instead of
// keeping it, and have to handle null.
const Attachment* BaseMessageEventWidget::rowAttachment() const
{
    return streamEvent.event ? streamEvent.event->findAttachment(rowInfo.attachmentId) : nullptr;
}

bool BaseMessageEventWidget::attachmentFileExists(const Attachment& attachment)
{
    // A directory at the path does not count as the attachment's file.
    const QString path = AttachmentUtils::contentPath(attachment);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void BaseMessageEventWidget::showBusyCircle()
{
    controls.attachmentThumbnailImage->hide();
    controls.attDownloadBtn->hide();
    // Assigning replaces the circle of an earlier transfer. The circle is also a Qt child of the
    // progress area, but as a member it is destroyed before the QWidget base deletes the children,
    // so it is freed once.
    mProgressCircle = std::make_unique<ProgressCircle>(controls.progressWidget);
    mProgressCircle->setGeometry(controls.progressWidget->rect());
    mProgressCircle->setValue(0);
    // A maximum of 0 with the value hidden stands for a transfer without known progress. The
    // report of 0 transferred bytes in `updateDownloadProgress` switches the circle to percent.
    mProgressCircle->setMaximum(0);
    mProgressCircle->showValue(false);
    mProgressCircle->show();
    controls.progressWidget->show();
}

void BaseMessageEventWidget::updateAttachmentView()
{
    // The key is set before any return, because caching and the matching of progress reports go by
    // it. A stale key would let a recycled row react to another attachment's transfer.
    attachmentKey = {rowInfo.eventId, rowInfo.attachmentId};
    const Attachment* attachment = rowAttachment();
    if (!attachment) {
        // The attachment left the event after its rows were made: the text stays, the box goes.
        Logging::log(qor::formatted("Message row: event %{} no longer holds attachment %{}", rowInfo.eventId,
                                    rowInfo.attachmentId));
        controls.attachmentContainerWidget->hide();
        return;
    }
    const int32_t status = attachment->status;
    if (status == Attachment::fresh) {
        Softphone::Instance* root = Softphone::Implementation::instance();
        const Softphone::Instance::Events::MessageEventPointer message(streamEvent.event);
        // The order of the tests matters: the instance, its events and the message may each be
        // null, and the transfer starts only after `updateTransport` agreed to it.
        if (root && root->events && message && root->events->updateTransport(message, rowInfo.attachmentId, false)) {
            // The transfer goes on without its handle; its progress and result reach the history.
            root->events->startTransportOperation(message, rowInfo.attachmentId, {});
        }
    }
    if (isTransferring(status)) {
        showBusyCircle();
        return;
    }
    // After a failure the button takes the place of both picture and circle, and the name and size
    // labels are left as they are.
    if (hasFailed(status)) {
        controls.attachmentThumbnailImage->hide();
        controls.progressWidget->hide();
        controls.attDownloadBtn->show();
        return;
    }
    controls.progressWidget->hide();
    controls.attDownloadBtn->hide();
    controls.attachmentThumbnailImage->show();
    const StreamEventAttachmentCache& cache = StreamEventAttachmentCache::instance();
    if (!cache.contains(attachmentKey)) {
        cacheAttachmentInfo();
    } else {
        const CachedAttachmentInfo cached = cache.value(attachmentKey);
        // A record with neither thumbnail nor icon has nothing to draw, so it is made again
        // instead of being shown.
        if (cached.thumbnail.isNull() && cached.iconPath.isEmpty())
            cacheAttachmentInfo();
    }
    showAttachmentInfo(cache.value(attachmentKey), controls.attachmentFilename, controls.attachmentSize,
                       controls.attachmentThumbnailImage);
}

// Works without a row widget, for callers that have just the event and the key. After storing, the
// cache is read again, because `cached` is a copy from before.
CachedAttachmentInfo BaseMessageEventWidget::attachmentInfo(const StreamEvent& streamEvent, EventAttachmentId key)
{
    const StreamEventAttachmentCache& cache = StreamEventAttachmentCache::instance();
    const CachedAttachmentInfo cached = cache.value(key);
    if (!cache.contains(key) || (cached.thumbnail.isNull() && cached.iconPath.isEmpty())) {
        storeAttachmentInfo(streamEvent, key);
        return cache.value(key);
    }
    return cached;
}

void BaseMessageEventWidget::showAttachmentInfo(const CachedAttachmentInfo& record, QLabel* name, QLabel* size,
                                                QLabel* thumbnail)
{
    name->setText(record.displayName);
    size->setText(record.sizeText);
    if (!record.thumbnail.isNull()) {
        // The label may still carry an icon style from an earlier record, so the style is cleared
        // before the pixmap is set. The icon branch does the reverse and drops the old pixmap
        // first.
        thumbnail->setStyleSheet(QString());
        thumbnail->setPixmap(record.thumbnail);
    } else if (!record.iconPath.isEmpty()) {
        thumbnail->setPixmap(QPixmap());
        WidgetUtils::applyLabelImageStyle(thumbnail, record.iconPath, QString(), QString());
    }
}

void BaseMessageEventWidget::cacheAttachmentInfo()
{
    storeAttachmentInfo(streamEvent, attachmentKey);
}

void BaseMessageEventWidget::storeAttachmentInfo(const StreamEvent& streamEvent, EventAttachmentId key)
{
    // Without the attachment the method returns before the insert, so the cache keeps whatever it
    // had under the key.
    const Attachment* attachment = streamEvent.event ? streamEvent.event->findAttachment(key.attachmentId) : nullptr;
    if (!attachment)
        return;
    CachedAttachmentInfo record;
    record.iconPath = AttachmentUtils::attachmentIcon(*attachment);
    // A resource path is a file-type icon and stays a path; any other path is a picture file, read
    // here once and kept small. A 1280 by 720 picture is stored as 64 by 36. If it cannot be read,
    // the thumbnail stays null and the path remains in the record.
    if (!Resources::isResourcePath(record.iconPath)) {
        const QPixmap picture(record.iconPath);
        if (!picture.isNull())
            record.thumbnail = picture.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    const QString path = AttachmentUtils::contentPath(*attachment);
    record.displayName = GuiUtils::elideText(originalName(*attachment, path), fileNameWidth);
    const bool incoming = streamEvent.event->direction == EventHistory::Direction::incoming;
    // An incoming file counts as 0kB in every state but downloaded, so its name and icon can show
    // before its content is there. Outgoing files are measured in any state.
    if (incoming && attachment->status != Attachment::downloaded) {
        record.sizeText = QStringLiteral("0kB");
    } else {
        // Kind 4, a sound, shows its duration. Other kinds, and a sound whose duration text comes
        // out empty, show the file size.
        if (AttachmentUtils::attachmentKind(*attachment) == 4)
            record.sizeText = GuiUtils::formatCallDuration(voiceSeconds(path));
        if (record.sizeText.isEmpty())
            record.sizeText = AttachmentUtils::attachmentSizeText(*attachment);
    }
    StreamEventAttachmentCache::instance().insert(key, record);
}

void BaseMessageEventWidget::reloadAttachmentInfo()
{
    if (rowInfo.kind != StreamEventsRowKind::MessageAttachment)
        return;
    cacheAttachmentInfo();
    const StreamEventAttachmentCache& cache = StreamEventAttachmentCache::instance();
    // Caching stores nothing when the event has lost the attachment; with no older entry either,
    // the labels keep what they show.
    if (cache.contains(attachmentKey))
        showAttachmentInfo(cache.value(attachmentKey), controls.attachmentFilename, controls.attachmentSize,
                           controls.attachmentThumbnailImage);
}

// Reports may concern any transfer, so the event id and the attachment id must both match the
// row's key. A matching row goes from the busy circle to percent and, at the end, to the
// thumbnail.
void BaseMessageEventWidget::updateDownloadProgress(const EventHistory::Event::AttachmentProgressInfo& progress)
{
    if (rowInfo.kind != StreamEventsRowKind::MessageAttachment || !progress.event ||
        progress.event->eventId() != attachmentKey.eventId || progress.attachmentId != attachmentKey.attachmentId)
        return;
    // This comes before the test of the total, so a start report leaves the busy look even when
    // the total is not known yet.
    if (progress.transferred == 0) {
        if (mProgressCircle) {
            mProgressCircle->setMaximum(100);
            mProgressCircle->showValue(true);
        }
        controls.attachmentThumbnailImage->hide();
    }
    // Guards the division below, and also keeps a report of 0 out of 0 from counting as finished.
    if (progress.total <= 0)
        return;
    // The percentage is cut to a whole number: 50 of 200 bytes give 25, 1 of 3 gives 33.
    if (mProgressCircle)
        mProgressCircle->setValue(int(float(progress.transferred) / float(progress.total) * 100));
    if (progress.transferred == progress.total) {
        // The record is made again before the thumbnail appears, since the cached one may date
        // from before the file arrived. Once the circle is gone, further reports skip it through
        // the null checks.
        reloadAttachmentInfo();
        controls.attachmentThumbnailImage->show();
        mProgressCircle.reset();
        controls.progressWidget->hide();
    }
}

void BaseMessageEventWidget::openAttachment()
{
    const Attachment* attachment = rowAttachment();
    // Any other state ends silently, so a click on a file that is still moving or failed does
    // nothing.
    if (!attachment || (attachment->status != Attachment::uploaded && attachment->status != Attachment::downloaded))
        return;
    const QString path = AttachmentUtils::contentPath(*attachment);
    if (path.isEmpty())
        return;
    // The prefix covers both "heic" and "heif" and is tested before the content type, which would
    // otherwise send such a file to the preview as an image.
    if (AttachmentUtils::attachmentSuffix(*attachment).startsWith(QStringLiteral("hei"))) {
        openWithDesktop(path);
        return;
    }
    const qor::optional<qor::mime::content_type> type = attachment->getContentType();
    // Without a content type the file's suffix decides: 1 a picture, 2 a video, 4 a sound.
    const int kind = type ? 0 : AttachmentUtils::attachmentKind(*attachment);
    if ((type && type->is_image()) || kind == 1) {
        // The preview has no parent, so delete-on-close is what frees it. `show` returns at once;
        // the modality blocks the other windows meanwhile.
        auto* preview = new ImagePreviewWidget;
        preview->setAttachment(rowInfo, streamEvent);
        preview->setAttribute(Qt::WA_DeleteOnClose);
        preview->setWindowModality(Qt::ApplicationModal);
        preview->show();
    } else if ((type && (type->is_video() || type->is_audio())) || kind == 2 || kind == 4) {
        emit onAttachmentPlayTriggered(*attachment);
    } else {
        openWithDesktop(path);
    }
}

void BaseMessageEventWidget::saveAttachment()
{
    const Attachment* attachment = rowAttachment();
    if (!attachment)
        return;
    const QString path = AttachmentUtils::contentPath(*attachment);
    // The file is checked at the moment of saving, before the user is asked for a target, because
    // it may have been moved or deleted since the row was filled.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        showInfo(this, GuiTranslate::translate("attachment_file_is_missing"));
        return;
    }
    const QString target = AttachmentUtils::askSaveFilePath(
        this, originalName(*attachment, path), GuiTranslate::translate("save_attachment"),
        QtText::fromUtf8(attachment->attributes.text("contentType")));
    // An empty target ends the action without a message; only a failed copy is reported.
    if (!target.isEmpty() && !AttachmentUtils::copyReplacing(path, target))
        showInfo(this, GuiTranslate::translate("cannot_save_the_attachment_at_your_path"));
}
