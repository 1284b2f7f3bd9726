// The conversation view's attachments and voice messages: files chosen or dropped, checked, copied and shown as a strip
// of tiles in the draft, and the voice message recorded into it.
// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_platform.h"

#include "Conversations/StreamDetailsViewScreen.h"

#include "Conversations/AttachmentThumbnailWidget.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/AudioPlayer.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "ui_StreamDetailsViewScreen.h"

#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QMimeDatabase>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Attachment = EventHistory::Event::Attachment;

Softphone::Instance* sdk()
{
    return Softphone::Implementation::instance();
}

void saveDraft(const StreamEvent::EventPointer& draft)
{
    if (Softphone::Instance* root = sdk(); root && root->events)
        root->events->saveDraft(draft);
}

Softphone::Instance::Recording* recorder()
{
    Softphone::Instance* root = sdk();
    return root ? root->recording.get() : nullptr;
}

// The box that refuses a selection over the size limit, with the limit in megabytes in its shortest form.
void showSizeMessage(QWidget* parent, qsizetype chosen)
{
    const double megabytes = QString::number(AttachmentUtils::maxImageSizeInKilobytes() / 1024, 'f', 2).toDouble();
    const QString figure = QString::number(megabytes, 'g', 10);
    WidgetUtils::showInformation(
        parent,
        chosen == 1
            ? GuiTranslate::translate("Attachment cannot be sent because it exceeds file size limit i.e. %1 MB.",
                                      {figure})
            : GuiTranslate::translate(
                  "Attachments cannot be sent because one or more files exceed file size limit i.e. %1 MB.", {figure}));
}
} // namespace

void StreamDetailsViewScreen::on_addAttachmentsButton_clicked()
{
    const QList<QUrl> chosen = AttachmentUtils::askAttachmentFiles(
        this, GuiTranslate::translate("select_attachment"), QDir::homePath(), AttachmentUtils::attachmentFileFilters());
    if (chosen.isEmpty()) {
        focusTextField();
        return;
    }
    if (AttachmentUtils::checkAttachmentSizes(chosen))
        addAttachments(chosen);
    else
        showSizeMessage(this, chosen.size());
}

void StreamDetailsViewScreen::addAttachmentFromDrag(QList<QUrl> filesUrlList)
{
    if (!Softphone::Gui::isMessagingAvailable()) {
        WidgetUtils::showInformation(this, GuiTranslate::translate("cannot_drop_files_for_attachment_as_your"));
        return;
    }
    if (AttachmentUtils::checkAttachmentSizes(filesUrlList))
        addAttachments(filesUrlList);
    else
        showSizeMessage(this, filesUrlList.size());
}

void StreamDetailsViewScreen::addAttachments(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        if (url.isValid() && AttachmentUtils::isAttachmentAllowed(url))
            addAttachment(url);
}

void StreamDetailsViewScreen::addAttachment(const QUrl& url)
{
    // Only a file that is there can be copied; a link to anything else would leave the message a dead attachment.
    if (!mDraft || !url.isValid() || !url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile())
        return;
    const QMimeType mime = QMimeDatabase().mimeTypeForUrl(url);
    qor::mime::content_type type;
    if (!mime.isValid() || !type.parse(QtText::toUtf8(mime.name())))
        return;
    const EventHistory::Attribute stored = AttachmentUtils::attachmentClass(url) == QLatin1String("image")
                                               ? AttachmentUtils::prepareImageAttachment(url)
                                               : AttachmentUtils::copyAttachment(url);
    // A file that could not be copied is not attached.
    if (stored.value.empty())
        return;
    hideEmojiPicker();
    const QString local = url.toLocalFile();
    Attachment attachment = Attachment::create(type);
    attachment.setAttribute("contentPath", stored);
    AttachmentUtils::makeImagePreview(local, attachment, 1);
    AttachmentUtils::makeImagePreview(local, attachment, 2);
    attachment.setContentLength(QFileInfo(local).size());
    if (const QString name = url.fileName(QUrl::FullyDecoded); !name.isEmpty())
        attachment.setOriginalFilename(QtText::toUtf8(name));
    mDraft->addAttachment(attachment);
    saveDraft(mDraft);
    showDraft();
}

void StreamDetailsViewScreen::onDeleteAttachmentClicked(AttachmentThumbnailWidget* attachmentThumbnailWidget,
                                                        int32_t attachmentId)
{
    if (mDraft) {
        for (int32_t i = 0; i < mDraft->attachments.size(); ++i)
            if (mDraft->attachments[i].id == attachmentId) {
                mDraft->removeAttachmentAt(i);
                break;
            }
        saveDraft(mDraft);
    }
    // The tile's own click is still being delivered: it leaves the strip now and goes once that has returned.
    QLayout* strip = ui->attachmentsScrollWidget->layout();
    strip->removeWidget(attachmentThumbnailWidget);
    attachmentThumbnailWidget->hide();
    attachmentThumbnailWidget->deleteLater();
    if (strip->count() == 0)
        ui->attachmentsWidget->hide();
    focusTextField();
    updateSendButton();
}

void StreamDetailsViewScreen::clearAttachmentThumbnails()
{
    QLayout* strip = ui->attachmentsScrollWidget->layout();
    while (QLayoutItem* item = strip->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    qDeleteAll(ui->attachmentsScrollWidget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    ui->attachmentsWidget->hide();
    // Without a draft the conversation was left: a voice message being recorded for it goes with it.
    if (!mDraft)
        discardRecording();
}

void StreamDetailsViewScreen::on_addVoiceMessageButton_clicked()
{
    if (mDurationTimer.isActive())
        return;
    ui->voiceMessageButtonContainer->hide();
    ui->messageActionButtonsContainerWidget->hide();
    ui->messageToSendTextField->hide();
    ui->sendMessageButton->show();
    ui->voiceMessageActionButtonsContainerWidget->show();
    WidgetUtils::setBoolProperty(ui->StreamEventsComposeBar, "recording", true);

    qor::string name("%data%/att_");
    name.append(Softphone::makeUniqueId(10)).append(".ogg");
    mRecordingPath = Attachment::pathFromValue(
        EventHistory::Attribute{EventHistory::Attribute::attachmentFile | EventHistory::Attribute::placeholders, name});
    Softphone::Instance::Recording* recording = recorder();
    if (!recording || !recording->start(mRecordingPath, qor::string("opus"))) {
        Logging::log("Voice message not recorded: the recorder did not start\n");
        removeRecordingFile();
        resetComposeBar();
        return;
    }
    ui->voiceMessageRecordingDurationLabel->setText(AudioPlayer::formatDurationMs(0));
    mDurationTimer.start();
}

void StreamDetailsViewScreen::updateRecordingDuration()
{
    Softphone::Instance::Recording* recording = recorder();
    const int32_t elapsed = recording ? recording->recordedDuration() : 0;
    ui->voiceMessageRecordingDurationLabel->setText(AudioPlayer::formatDurationMs(uint64_t(std::max(elapsed, 0))));
}

void StreamDetailsViewScreen::on_stopVoiceMessageRecordingButton_clicked()
{
    discardRecording();
}

void StreamDetailsViewScreen::discardRecording()
{
    if (!mDurationTimer.isActive())
        return;
    mDurationTimer.stop();
    if (Softphone::Instance::Recording* recording = recorder())
        recording->stop();
    removeRecordingFile();
    resetComposeBar();
}

void StreamDetailsViewScreen::finishRecording()
{
    Softphone::Instance::Recording* recording = recorder();
    if (!mDurationTimer.isActive())
        return;
    if (!recording || !recording->isRecording()) {
        discardRecording();
        return;
    }
    mDurationTimer.stop();
    recording->stop();
    addAttachment(QUrl::fromLocalFile(QtText::fromPath(mRecordingPath)));
    removeRecordingFile();
    resetComposeBar();
}

void StreamDetailsViewScreen::removeRecordingFile()
{
    // A recorder that never started may have made no file.
    qor::filesystem2::remove_file_result::value ignored{};
    if (!mRecordingPath.empty())
        qor::filesystem2::remove_file(mRecordingPath.to_native(), &ignored);
    mRecordingPath = qor::filesystem2::path();
}
