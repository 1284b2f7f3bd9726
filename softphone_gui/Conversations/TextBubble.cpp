// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "text/qor_mime_content_type.h"

#include "Conversations/TextBubble.h"

#include "Conversations/BaseMessageEventWidget.h"
#include "Conversations/ImagePreviewWidget.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "ui_TextBubble.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QLayout>
#include <QSpacerItem>
#include <QTextDocumentFragment>
#include <QUrl>

namespace EventHistory = Softphone::EventHistory;

namespace
{
// The text wraps at this share of the parent's width.
const double textWidthShare = 0.7;
} // namespace

TextBubble::TextBubble(QWidget* parent) : QWidget(parent), ui(new Ui::TextBubble)
{
    ui->setupUi(this);
    // Without the attachment row the text sits 16 pixels inside the frame on every side.
    showAttachmentRow();
    connect(ui->attachmentThumbnailImage, &ActionLabel::onUserDoubleClicked, this,
            &TextBubble::onThumbnailDoubleClicked);
    connect(ui->eventDetails, &MessageLabel::onRegularLink, this, &TextBubble::onRegularLink);
    connect(ui->eventDetails, &MessageLabel::onSipLink, this, &TextBubble::onSipLink);
    connect(ui->attDownloadBtn, &QPushButton::clicked, this, &TextBubble::onDownloadClicked);
    setAttribute(Qt::WA_StyledBackground);
}

TextBubble::~TextBubble() = default;

void TextBubble::setRow(const StreamEventsRowInfo& row, const StreamEvent& event)
{
    mRowInfo = row;
    mStreamEvent = event;
    // The linkified text is kept on the event, so each event's text is processed once. The label lays out plain text
    // and finds its own links: it gets the characters that markup shows, never the markup itself.
    if (!mStreamEvent.hasUrlProcessedMessage())
        mStreamEvent.setUrlProcessedMessage(GuiUtils::linkify(mStreamEvent.messageText()));
    // A "<br>" reads back as a line separator, which the label's link search does not split words at.
    ui->eventDetails->setText(QTextDocumentFragment::fromHtml(mStreamEvent.urlProcessedMessage())
                                  .toPlainText()
                                  .replace(QChar(u'\x2028'), QLatin1Char('\n')));
    showAttachmentRow();
}

void TextBubble::showAttachmentRow()
{
    for (QWidget* part : std::initializer_list<QWidget*>{ui->attachmentThumbnailImage, ui->attachmentFilename,
                                                         ui->attachmentSize, ui->progressWidget, ui->attDownloadBtn})
        part->hide();
    const EventHistory::Event::Attachment* attachment =
        mStreamEvent.event && mRowInfo.kind == StreamEventsRowKind::MessageAttachment
            ? mStreamEvent.event->findAttachment(mRowInfo.attachmentId)
            : nullptr;
    const bool shown = attachment != nullptr;
    ui->attachmentTextSpacer->changeSize(0, shown ? 16 : 0, QSizePolicy::Minimum,
                                         shown ? QSizePolicy::Fixed : QSizePolicy::Minimum);
    if (layout())
        layout()->invalidate();
    if (!attachment)
        return;
    // The message rows' rules: a failed transfer offers the download, one on its way shows nothing here (the bubble
    // has no circle), any other status the cached name, size and picture.
    const int32_t status = attachment->status;
    if (status == EventHistory::Event::Attachment::uploadFailed ||
        status == EventHistory::Event::Attachment::downloadFailed) {
        ui->attDownloadBtn->show();
        return;
    }
    if (status == EventHistory::Event::Attachment::uploading ||
        status == EventHistory::Event::Attachment::downloading ||
        status == EventHistory::Event::Attachment::queuedForUpload ||
        status == EventHistory::Event::Attachment::queuedForDownload)
        return;
    const CachedAttachmentInfo record =
        BaseMessageEventWidget::attachmentInfo(mStreamEvent, {mRowInfo.eventId, mRowInfo.attachmentId});
    BaseMessageEventWidget::showAttachmentInfo(record, ui->attachmentFilename, ui->attachmentSize,
                                               ui->attachmentThumbnailImage);
    for (QWidget* part :
         std::initializer_list<QWidget*>{ui->attachmentThumbnailImage, ui->attachmentFilename, ui->attachmentSize})
        part->show();
}

QSize TextBubble::sizeHint() const
{
    return QSize(-1, -1);
}

bool TextBubble::event(QEvent* event)
{
    if (event->type() != QEvent::LayoutRequest)
        return QWidget::event(event);
    // A bubble without a parent has no width to follow.
    if (const QWidget* parent = parentWidget())
        ui->eventDetails->setAvailableWidth(int(parent->width() * textWidthShare));
    return true;
}

void TextBubble::onRegularLink(const QString& link)
{
    QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}

void TextBubble::onSipLink(const QString& link)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(qor::array_const_ref<char>("dialActionOnTap"));
    const qor::string action(key ? qor::string(PreferenceKeys::keyValue(*key)) : qor::string("autoCall"));
    if (action == qor::array_const_ref<char>("off"))
        return;
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->dialWithDefaultAccount(link, action, this);
}

void TextBubble::onDownloadClicked()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    const Softphone::Instance::Events::MessageEventPointer message(mStreamEvent.event);
    if (root && root->events && message && message->findAttachment(mRowInfo.attachmentId)) {
        // The transfer goes on without its handle; its progress and result reach the history.
        root->events->startTransportOperation(message, mRowInfo.attachmentId, {this, &TextBubble::onAttachmentStatus});
    }
    ui->attDownloadBtn->hide();
}

void TextBubble::onAttachmentStatus(const EventHistory::Event::AttachmentStatusInfo&) {}

void TextBubble::onThumbnailDoubleClicked()
{
    const EventHistory::Event::Attachment* attachment =
        mStreamEvent.event ? mStreamEvent.event->findAttachment(mRowInfo.attachmentId) : nullptr;
    if (!attachment || (attachment->status != EventHistory::Event::Attachment::downloaded &&
                        attachment->status != EventHistory::Event::Attachment::uploaded))
        return;
    const qor::optional<qor::filesystem2::path> path = attachment->getPath();
    if (!path)
        return;
    const QString pathText = QDir::toNativeSeparators(QtText::fromUtf8(path->to_native()));
    qDebug() << "Attachment Location: " + pathText;
    const qor::optional<qor::mime::content_type> type = attachment->getContentType();
    // Without a content type the file's suffix decides: 1 a picture, 2 a video, 4 a sound.
    const int kind = type ? 0 : AttachmentUtils::attachmentKind(*attachment);
    if ((type && type->is_image()) || kind == 1) {
        auto* preview = new ImagePreviewWidget;
        preview->setAttachment(mRowInfo, mStreamEvent);
        preview->setAttribute(Qt::WA_DeleteOnClose);
        preview->setWindowModality(Qt::ApplicationModal);
        preview->show();
        return;
    }
    if ((type && (type->is_video() || type->is_audio())) || kind == 2 || kind == 4) {
        emit onAttachmentPlayTrigger(type ? type->is_video() : kind == 2, pathText);
        return;
    }
    const QString url = QStringLiteral("file://") + pathText;
    qDebug() << "Attachment File Location: " + url;
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}
