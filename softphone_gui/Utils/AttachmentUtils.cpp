#include "Softphone/Softphone_UniqueId.h"

#include "Utils/AttachmentUtils.h"

#include "Services/Services_MimeTypes.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QUrl>

#include <utility>

namespace
{
AttachmentUtils::SaveFilePathAsker& asker()
{
    static AttachmentUtils::SaveFilePathAsker installed;
    return installed;
}

using Attachment = Softphone::EventHistory::Event::Attachment;

const char* const documentTypesFolder = ":/Images/Resources/Images/Attachments/DocumentTypes/";

// The native path that the attribute's stored value names; empty when the attachment lacks it.
QString pathAttribute(const Attachment& attachment, const char* key)
{
    const auto* found = attachment.attributes.find_entry(qor::array_const_ref<char>(key));
    if (!found)
        return QString();
    return QtText::fromPath(Attachment::pathFromValue(found->value));
}
} // namespace

QString AttachmentUtils::askSaveFilePath(QWidget* parent, const QString& proposed, const QString& title,
                                         const QString& contentType)
{
    if (asker())
        return asker()(parent, proposed, title, contentType);
    const QString filter = saveFileFilter(contentType);
    QString selected = filter;
    return QFileDialog::getSaveFileName(parent, title, proposed, filter, &selected);
}

QString AttachmentUtils::saveFileFilter(const QString& contentType)
{
    qor::mime::content_type type;
    if (contentType.isEmpty() || !type.parse(QtText::toUtf8(contentType)))
        return GuiTranslate::translate("all_file_types");
    if (type.is_audio())
        return GuiTranslate::translate("audio_file_types");
    if (type.is_video())
        return GuiTranslate::translate("video_file_types");
    if (type.is_text())
        return GuiTranslate::translate("text_file_types");
    if (type.is_image())
        return GuiTranslate::translate("image_file_types");
    return GuiTranslate::translate("all_file_types");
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

QString AttachmentUtils::contentPath(const Attachment& attachment)
{
    return pathAttribute(attachment, "contentPath");
}

QString AttachmentUtils::thumbnailPath(const Attachment& attachment)
{
    for (const char* key : {"localThumb", "networkThumb", "contentPath"})
        if (attachment.attributes.find_entry(qor::array_const_ref<char>(key)))
            return pathAttribute(attachment, key);
    return QString();
}

QString AttachmentUtils::attachmentSuffix(const Attachment& attachment)
{
    const QString path = contentPath(attachment);
    if (path.isEmpty())
        return QString();
    return QMimeDatabase().mimeTypeForUrl(QUrl::fromLocalFile(path)).preferredSuffix().toLower();
}

int AttachmentUtils::attachmentKind(const Attachment& attachment)
{
    if (contentPath(attachment).isEmpty())
        return 0;
    const qor::optional<qor::mime::content_type> stored = attachment.getContentType();
    if (stored && stored->is_audio())
        return 4;
    const QString suffix = attachmentSuffix(attachment);
    if (suffix.startsWith(QStringLiteral("hei")))
        return 3;
    qor::mime::content_type type;
    if (!Softphone::contentTypeForExtension(QtText::toUtf8(suffix), type))
        return 3;
    if (type.is_video() || suffix == QStringLiteral("mp3"))
        return 2;
    return type.is_image() ? 1 : 3;
}

QString AttachmentUtils::documentTypeIcon(const QString& suffix)
{
    const QString icon = QLatin1String(documentTypesFolder) + suffix.toUpper() + QStringLiteral("_Document.svg");
    if (!suffix.isEmpty() && QFile::exists(icon))
        return icon;
    return QLatin1String(documentTypesFolder) + QStringLiteral("UNKNOWN_Document.svg");
}

QString AttachmentUtils::attachmentIcon(const Attachment& attachment)
{
    const QString video = documentTypeIcon(QStringLiteral("video"));
    const int kind = attachmentKind(attachment);
    if (kind == 2 || kind == 4)
        return video;
    const QString suffix = attachmentSuffix(attachment);
    if (suffix == QStringLiteral("mp4"))
        return video;
    if (suffix == QStringLiteral("mp3") || suffix == QStringLiteral("oga") || suffix == QStringLiteral("ogg"))
        return documentTypeIcon(suffix == QStringLiteral("mp3") ? suffix : QStringLiteral("ogg"));
    if (suffix.startsWith(QStringLiteral("hei")))
        return documentTypeIcon(suffix);
    qor::mime::content_type type;
    const QString thumbnail = thumbnailPath(attachment);
    if (Softphone::contentTypeForExtension(QtText::toUtf8(suffix), type) && type.is_image() && !thumbnail.isEmpty())
        return thumbnail;
    return documentTypeIcon(suffix);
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

QString AttachmentUtils::attachmentSizeText(const Softphone::EventHistory::Event::Attachment& attachment)
{
    const QString path = contentPath(attachment);
    if (path.isEmpty())
        return QString();
    const qint64 size = QFileInfo(path).size();
    constexpr qint64 mebibyte = 1024 * 1024;
    if (size >= mebibyte)
        return QString::number(size / mebibyte) + QStringLiteral("MB");
    return QString::number(size / 1024) + QStringLiteral("kB");
}

bool AttachmentUtils::copyReplacing(const QString& source, const QString& target)
{
    QFile input(source);
    QSaveFile output(target);
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 read = input.read(buffer, sizeof buffer);
        if (read < 0) {
            output.cancelWriting();
            break;
        }
        if (read == 0)
            break;
        if (output.write(buffer, read) != read)
            break;
    }
    return output.commit();
}
