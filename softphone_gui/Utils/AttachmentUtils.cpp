#include "Softphone/Softphone_UniqueId.h"

#include "Utils/AttachmentUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <utility>

namespace
{
AttachmentUtils::SaveFilePathAsker& asker()
{
    static AttachmentUtils::SaveFilePathAsker installed;
    return installed;
}
} // namespace

QString AttachmentUtils::askSaveFilePath(QWidget* parent, const QString& proposed, const QString& title,
                                         const QString& contentType)
{
    if (asker())
        return asker()(parent, proposed, title, contentType);
    return QFileDialog::getSaveFileName(parent, title, proposed, contentType);
}

void AttachmentUtils::setSaveFilePathAsker(SaveFilePathAsker replacement)
{
    asker() = std::move(replacement);
}

QString AttachmentUtils::attachmentSummaryText(const Softphone::EventHistory::Event::Attachment& attachment)
{
    const qor::optional<qor::mime::content_type> type = attachment.getContentType();
    if (type && type->is_image())
        return GuiTranslate::translate("image");
    if (type && type->is_audio())
        return GuiTranslate::translate("audio");
    if (type && type->is_video())
        return GuiTranslate::translate("video_attachment");
    return GuiTranslate::translate("file");
}

namespace
{
using Softphone::EventHistory::Attribute;

// Where previews go; paths in it are stored with their "%data%" placeholder.
constexpr char previewsFolder[] = "%data%/Attachments/Previews";
constexpr int32_t storedFileValue = Attribute::attachmentFile | Attribute::placeholders;

// The image scaled to fit a square of the side, saved as a new preview; the stored value of its path, whether or
// not the save succeeded.
Attribute savePreview(const QString& source, int side)
{
    QImageReader reader(source);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    Attribute value{storedFileValue, qor::string(previewsFolder)};
    value.value.append("/att_").append(Softphone::makeUniqueId(10));
    const QString suffix = QFileInfo(source).completeSuffix();
    if (!suffix.isEmpty())
        value.value.append(".").append(QtText::toUtf8(suffix));
    const QString target = QtText::fromPath(Softphone::EventHistory::Event::Attachment::pathFromValue(value));
    if (!image.isNull())
        image.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation).save(target);
    return value;
}
} // namespace

void AttachmentUtils::makeAttachmentPreviews(
    const Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>& event, uint32_t attachmentId)
{
    using Attachment = Softphone::EventHistory::Event::Attachment;
    Attachment* attachment = event ? event->findAttachment(attachmentId) : nullptr;
    if (!attachment || attachment->status != Attachment::downloaded || attachment->attributes.contains("localThumb"))
        return;
    const qor::optional<qor::mime::content_type> type = attachment->getContentType();
    const qor::optional<qor::filesystem2::path> path = attachment->getPath();
    if (!type || !type->is_image() || !path || path->empty())
        return;
    const QString source = QtText::fromPath(*path);
    QDir().mkpath(QtText::fromPath(Attachment::pathFromValue(Attribute{storedFileValue, qor::string(previewsFolder)})));
    attachment->setAttribute("networkThumb", savePreview(source, 36));
    attachment->setAttribute("localThumb", savePreview(source, 360));
    event->store();
}
