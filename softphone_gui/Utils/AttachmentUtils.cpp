/*
 * Chooses icons, summary texts and previews for event attachments, and prepares outgoing files by
 * copying them or re-encoding pictures to fit the configured limits. Files and previews get new
 * unique names under the data folder; their stored values keep the "%data%" placeholder, and
 * pathFromValue turns such a value into the native path used for file access. Previews are
 * recorded as thumbnail attributes, which the icon lookup reads back later. The numeric limits
 * come from the active account first and from the preferences otherwise. Process-wide callbacks
 * can stand in for the file dialogs or observe the JPEG quality.
 */
#include "Interface/Softphone_Implementation.h"
#include "Softphone/Softphone_UniqueId.h"

#include "Utils/AttachmentUtils.h"

#include "Logging/Logging_Facility.h"
#include "Services/Services_MimeTypes.h"
#include "Storage/AccountXmlStorage.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "core/qor_format.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace
{
// Empty until one is installed. A function-local static exists from its first use, whatever the
// order of static initialisation; no lock guards it, so install and ask on the same thread.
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
    // An installed asker replaces the whole dialog and receives the proposal as given, without the
    // download folder or the filter worked out below.
    if (asker())
        return asker()(parent, proposed, title, contentType);
    const QString filter = saveFileFilter(contentType);
    QString selected = filter;
    // A bare file name is proposed in the user's download folder.
    const QString start =
        QFileInfo(proposed).isRelative()
            ? QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath(proposed)
            : proposed;
    // Cancelling gives a null string. The filter the user ends up with is written to the local
    // variable and dropped.
    return QFileDialog::getSaveFileName(parent, title, start, filter, &selected);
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
    // Installing an empty function brings the real dialog back.
    asker() = std::move(replacement);
}

QString AttachmentUtils::attachmentSummaryText(const Softphone::EventHistory::Event::Attachment& attachment)
{
    // The stored type alone decides here, not the file, so the text is available before the
    // content has been downloaded.
    const qor::optional<qor::mime::content_type> type = attachment.getContentType();
    if (type && type->is_image())
        return QStringLiteral("\U0001F4F7") + GuiTranslate::translate("image");
    if (type && type->is_audio())
        return QStringLiteral("\U0001F509") + GuiTranslate::translate("audio");
    if (type && type->is_video())
        return QStringLiteral("\U0001F4F9") + GuiTranslate::translate("video_attachment");
    return GuiTranslate::translate("file");
}

QString AttachmentUtils::contentPath(const Attachment& attachment)
{
    return pathAttribute(attachment, "contentPath");
}

QString AttachmentUtils::thumbnailPath(const Attachment& attachment)
{
    // The first attribute present ends the search, even when its file does not exist; the full
    // content is the last resort, for attachments without any preview.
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
    // For a local file the MIME database can look at the content as well as the name, and the
    // suffix is the preferred one of the type found, so it may differ from the extension in the
    // file name.
    return QMimeDatabase().mimeTypeForUrl(QUrl::fromLocalFile(path)).preferredSuffix().toLower();
}

// Gives 0 without a content path, 4 for audio by the stored type, 2 for video or an "mp3" suffix,
// 1 for images and 3 for everything else. The stored type is asked only about audio; the other
// kinds follow from the suffix that the MIME database finds for the file.
int AttachmentUtils::attachmentKind(const Attachment& attachment)
{
    if (contentPath(attachment).isEmpty())
        return 0;
    const qor::optional<qor::mime::content_type> stored = attachment.getContentType();
    if (stored && stored->is_audio())
        return 4;
    const QString suffix = attachmentSuffix(attachment);
    // Suffixes such as "heic" must be caught before the image test below, which could otherwise
    // report them as kind 1.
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
    // The suffix is put in upper case to match the resource names: "pdf" looks for
    // "PDF_Document.svg". An empty suffix or one without a drawing ends at the unknown-document
    // icon.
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
    // This comes before the picture branch, so these files show a document icon and not their own
    // thumbnail.
    if (suffix.startsWith(QStringLiteral("hei")))
        return documentTypeIcon(suffix);
    qor::mime::content_type type;
    const QString thumbnail = thumbnailPath(attachment);
    // Only a picture shows its own thumbnail. As thumbnailPath falls back to the content path,
    // this may be the full picture when no preview has been made.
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
// not the save succeeded. A source whose format cannot be written, such as an icon drawing, is saved as PNG.
Attribute savePreview(const QString& source, int side)
{
    QImageReader reader(source);
    // Applies the orientation stored in the picture's metadata, so that a photo taken sideways
    // gets an upright preview.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    Attribute value{storedFileValue, qor::string(previewsFolder)};
    value.value.append("/att_").append(Softphone::makeUniqueId(10));
    // The new name takes the complete suffix, but only its last part is tested for a writable
    // format: "photo.v2.jpg" keeps "v2.jpg", while "PDF_Document.svg" becomes "png" where SVG
    // cannot be written.
    QString suffix = QFileInfo(source).completeSuffix();
    if (!suffix.isEmpty() &&
        !QImageWriter::supportedImageFormats().contains(QFileInfo(source).suffix().toLower().toUtf8()))
        suffix = QStringLiteral("png");
    if (!suffix.isEmpty())
        value.value.append(".").append(QtText::toUtf8(suffix));
    const QString target = QtText::fromPath(Softphone::EventHistory::Event::Attachment::pathFromValue(value));
    // The longer side becomes the given side: 4000x3000 at 360 gives 360x270. Smaller pictures are
    // enlarged the same way, 20x10 becoming 360x180.
    if (!image.isNull())
        image.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation).save(target);
    return value;
}
} // namespace

// Works in two stages. Before the download a single "networkThumb" is made from whatever is at
// hand, often just the type's icon; once the status is downloaded, a 36-pixel "networkThumb" and a
// 360-pixel "localThumb" are made from the content. The event is stored after the attributes are
// set; an unknown attachment or a null event changes nothing.
void AttachmentUtils::makeAttachmentPreviews(
    const Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>& event, uint32_t attachmentId)
{
    using Attachment = Softphone::EventHistory::Event::Attachment;
    Attachment* attachment = event ? event->findAttachment(attachmentId) : nullptr;
    if (!attachment)
        return;
    const qor::optional<qor::mime::content_type> type = attachment->getContentType();
    const QString path = contentPath(*attachment);
    const QString typeName =
        type ? QtText::fromUtf8(type->type) + QLatin1Char('/') + QtText::fromUtf8(type->subtype) : QString();
    if (attachment->status == Attachment::downloaded) {
        // "localThumb" marks the second stage as done. A "networkThumb" alone may stem from the
        // time before the download, so it does not stop the work here.
        if (attachment->attributes.contains("localThumb"))
            return;
        ensureAttachmentFolders();
        if (type && type->is_image()) {
            if (!path.isEmpty()) {
                Logging::log(qor::formatted("Attachment preview of %{}", QtText::toUtf8(path)));
                makeImagePreview(path, *attachment, 1);
                makeImagePreview(path, *attachment, 2);
            }
        } else if (!path.isEmpty()) {
            // Reached when the stored type is missing or is no image. If the file itself turns out
            // to be a picture, the source is already a 360-pixel preview, from which both
            // thumbnails are then made.
            QString source = previewForUrl(QUrl::fromLocalFile(path));
            if (source.isEmpty() && type)
                source = contentTypeIcon(typeName);
            Logging::log(qor::formatted("Attachment preview of %{}", QtText::toUtf8(source)));
            attachment->setAttribute("networkThumb", savePreview(source, 36));
            attachment->setAttribute("localThumb", savePreview(source, 360));
        }
        event->store();
        return;
    }
    // Before the download either thumbnail is enough, so repeated calls do not write further
    // preview files.
    if (attachment->attributes.contains("networkThumb") || attachment->attributes.contains("localThumb"))
        return;
    QString source;
    if (!path.isEmpty())
        source = previewForUrl(QUrl::fromLocalFile(path));
    if (source.isEmpty() && type)
        source = contentTypeIcon(typeName);
    Logging::log(qor::formatted("Attachment preview of %{}", QtText::toUtf8(source)));
    ensureAttachmentFolders();
    // thumbnailPath takes "networkThumb" when there is no "localThumb", so this larger version is
    // what is shown until the second stage has run.
    attachment->setAttribute("networkThumb", savePreview(source, 360));
    event->store();
}

QString AttachmentUtils::attachmentSizeText(const Softphone::EventHistory::Event::Attachment& attachment)
{
    const QString path = contentPath(attachment);
    if (path.isEmpty())
        return QString();
    const qint64 size = QFileInfo(path).size();
    constexpr qint64 mebibyte = 1024 * 1024;
    // Whole-number division rounds down: 1.9 mebibytes read "1MB", 1536 bytes "1kB" and anything
    // under 1024 bytes "0kB".
    if (size >= mebibyte)
        return QString::number(size / mebibyte) + QStringLiteral("MB");
    return QString::number(size / 1024) + QStringLiteral("kB");
}

bool AttachmentUtils::copyReplacing(const QString& source, const QString& target)
{
    QFile input(source);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so an existing
    // target survives any failure on the way.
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
        // A failed write leaves its error on the output, and commit then discards the temporary
        // file and returns false; the read error above needs cancelWriting because the output does
        // not know of it.
        if (output.write(buffer, read) != read)
            break;
    }
    return output.commit();
}

namespace
{
constexpr char attachmentsFolder[] = "%data%/Attachments";

// The active account's property; empty without a running SDK or an active account.
QString accountProperty(const char* key)
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    // The SDK may not be running, or no account may be active; callers then see the same empty
    // text as for an unset property.
    if (!sdk || !sdk->registration)
        return QString();
    return QtText::fromUtf8(AccountXmlStorage(*sdk->registration).readString(qor::array_const_ref<char>(key)));
}

// The preference as a whole number, 0 when it is none.
qint64 preferenceNumber(const char* key)
{
    return QtText::fromUtf8(PreferenceStorage().readString(qor::array_const_ref<char>(key))).toLongLong();
}

// The account property as a number when it reads as one, else the preference of the same name.
double accountNumber(const char* key, bool whole)
{
    const QString text = accountProperty(key).trimmed();
    bool ok = false;
    // An empty text does not parse and leads to the preference. With `whole` set, "12.5" does not
    // parse either, whereas an explicit "0" does and overrides the preference.
    const double value = whole ? double(text.toLongLong(&ok)) : text.toDouble(&ok);
    return ok ? value : double(preferenceNumber(key));
}

double kilobytesOf(const QString& path)
{
    return double(QFileInfo(path).size()) / 1024.0;
}

// A new unique name in the attachments folder with the suffix, as a stored value.
Attribute newAttachmentValue(const QString& suffix)
{
    Attribute value{storedFileValue, qor::string(attachmentsFolder)};
    value.value.append("/").append(Softphone::makeUniqueId(10));
    if (!suffix.isEmpty())
        value.value.append(".").append(QtText::toUtf8(suffix));
    return value;
}

QString nativePathOf(const Attribute& value)
{
    return QtText::fromPath(Softphone::EventHistory::Event::Attachment::pathFromValue(value));
}

// Called with the quality before each encoding when set, including the -1 of the default quality.
std::function<void(int)>& jpegQualityObserver()
{
    static std::function<void(int)> observer;
    return observer;
}

// The picture as JPEG into the buffer, replacing what it held; -1 keeps the encoder's default quality.
double encodeJpeg(const QImage& image, QByteArray& bytes, int quality)
{
    if (jpegQualityObserver())
        jpegQualityObserver()(quality);
    // The array is reused across encodings; emptying it first makes the size returned below that
    // of this encoding alone.
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return double(bytes.size()) / 1024.0;
}
} // namespace

QString AttachmentUtils::attachmentClass(const QUrl& url)
{
    const QString name = QMimeDatabase().mimeTypeForUrl(url).name();
    const QString top = name.section(QLatin1Char('/'), 0, 0);
    // "application/pdf" and "text/plain" both count as "document"; other types keep their
    // top-level name, such as "image" or "audio".
    if (top == QLatin1String("application") || top == QLatin1String("text"))
        return QStringLiteral("document");
    return top;
}

bool AttachmentUtils::isAttachmentAllowed(const QUrl& url)
{
    const QString allowed = allowedAttachments();
    // An empty setting allows everything. Otherwise the class name is searched for anywhere in the
    // text, so "Image,Video" allows "image" whatever the separator or case.
    return allowed.isEmpty() || allowed.contains(attachmentClass(url), Qt::CaseInsensitive);
}

QStringList AttachmentUtils::attachmentFileFilters()
{
    const QString allowed = allowedAttachments();
    const auto names = [&allowed](const char* kind) {
        return allowed.contains(QLatin1String(kind), Qt::CaseInsensitive);
    };
    // One combined filter serves when nothing is restricted or all four classes are named;
    // otherwise each named class adds its own filters, and a setting that names none of them gives
    // an empty list.
    if (allowed.isEmpty() || (names("document") && names("audio") && names("video") && names("image")))
        return {GuiTranslate::translate("attachment_files")};
    QStringList filters;
    if (names("document"))
        filters << GuiTranslate::translate("office_files_pages_doc_docx_numbers_xls")
                << GuiTranslate::translate("pdf_files_pdf") << GuiTranslate::translate("text_files_txt")
                << GuiTranslate::translate("csv_files_csv") << GuiTranslate::translate("xml_files_xml_html");
    if (names("audio"))
        filters << GuiTranslate::translate("audio_files_wav_mp3_ogg_oga");
    if (names("video"))
        filters << GuiTranslate::translate("video_files_mp4_mpeg_mov_avi_wmv");
    if (names("image"))
        filters << GuiTranslate::translate("image_files_jpg_jpeg_bmp_png_gif_svg");
    return filters;
}

double AttachmentUtils::maxImageSizeInKilobytes()
{
    return accountNumber("vorivMaxImageSizeInKilobytes", false);
}

bool AttachmentUtils::checkAttachmentSizes(const QList<QUrl>& urls)
{
    const double limit = maxImageSizeInKilobytes();
    if (limit == 0)
        return true;
    // Pictures are exempt because prepareImageAttachment can shrink them. A file of exactly the
    // limit still passes, and one file above it fails the whole list.
    for (const QUrl& url : urls)
        if (url.isValid() && attachmentClass(url) != QLatin1String("image") && kilobytesOf(url.toLocalFile()) > limit)
            return false;
    return true;
}

// Called before each write into these folders, as opening or copying a file does not create
// missing parents. Folders that already exist are left as they are.
void AttachmentUtils::ensureAttachmentFolders()
{
    QDir().mkpath(nativePathOf(Attribute{storedFileValue, qor::string(attachmentsFolder)}));
    QDir().mkpath(nativePathOf(Attribute{storedFileValue, qor::string(previewsFolder)}));
}

Attribute AttachmentUtils::copyAttachment(const QUrl& url)
{
    ensureAttachmentFolders();
    const QString source = url.toLocalFile();
    const Attribute value = newAttachmentValue(QFileInfo(source).completeSuffix());
    const QString target = nativePathOf(value);
    // QFile::copy does not overwrite, so it relies on the new unique name. An empty attribute
    // tells the caller that the copy failed.
    if (QFile::copy(source, target))
        return value;
    // No attachment may name a file that is not there: whatever was written goes.
    QFile::remove(target);
    return {};
}

Attribute AttachmentUtils::storeJpeg(const QByteArray& bytes)
{
    ensureAttachmentFolders();
    const Attribute value = newAttachmentValue(QStringLiteral("jpg"));
    QFile file(nativePathOf(value));
    // Writes are buffered, so a full disk may show only on flush or close; the value is returned
    // after all of them have succeeded, and otherwise the partial file is removed.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()) {
        file.close();
        if (file.error() == QFileDevice::NoError)
            return value;
    }
    file.close();
    file.remove();
    return {};
}

Attribute AttachmentUtils::prepareImageAttachment(const QUrl& url)
{
    const QString source = url.toLocalFile();
    const double limit = maxImageSizeInKilobytes();
    const double resolution = accountNumber("vorivImageResolution", true);
    double size = kilobytesOf(source);
    // A file within the limit is copied as it is, even if its sides exceed the resolution: with a
    // limit of 500, a 400-kilobyte picture is not scaled. With no limit but a resolution set, the
    // work goes on below.
    if ((limit == 0 && resolution == 0) || limit >= size)
        return copyAttachment(url);
    QImage image(source);
    QByteArray bytes;
    if (resolution > 0 && !image.isNull()) {
        const int longer = std::max(image.width(), image.height());
        if (longer > resolution) {
            // For 4000x3000 and a resolution of 1000 the factor is 4, giving 1000x750. Both sides
            // are divided by the same factor, which keeps the proportions although the aspect
            // ratio is ignored in the call.
            const double factor = longer / resolution;
            image = image.scaled(int(image.width() / factor), int(image.height() / factor), Qt::IgnoreAspectRatio,
                                 Qt::FastTransformation);
            size = encodeJpeg(image, bytes, -1);
        }
    }
    // The size is that of the scaled encoding if there was one, so a picture that already fits
    // after scaling keeps the default quality.
    if (limit > 0 && size > limit && !image.isNull()) {
        // Halves the quality range for at most six rounds, aiming at 80 to 100 percent of the
        // limit. The first try is (0 + 0.95) / 2, passed as 47. If that is too large, the next are
        // 23, 11, 5, 2 and 1; if too small, 71, 83, 89, 92 and 93. With a limit of 500, any result
        // from 400 up to 500 ends the search; otherwise the last encoding is the one kept.
        double low = 0;
        double high = 0.95;
        for (int round = 1; round <= 6; ++round) {
            const double quality = (low + high) / 2;
            const double encoded = encodeJpeg(image, bytes, int(quality * 100));
            if (0.8 * limit <= encoded && encoded < limit)
                break;
            if (encoded > limit)
                high = quality;
            else if (encoded < 0.8 * limit)
                low = quality;
            else
                break;
        }
    }
    // Nothing was encoded, because the picture could not be read, needed no reduction or gave no
    // output, so the original file is used in its own format.
    if (bytes.isEmpty())
        return copyAttachment(url);
    return storeJpeg(bytes);
}

void AttachmentUtils::makeImagePreview(const QString& imagePath, Attachment& attachment, int kind)
{
    // Kind 1 makes a 36-pixel "networkThumb", kind 2 a 360-pixel "localThumb" and kind 3 a
    // 360-pixel "networkThumb"; other kinds do nothing. The event is not stored here, so the
    // caller must do that.
    if (kind < 1 || kind > 3)
        return;
    ensureAttachmentFolders();
    attachment.setAttribute(kind == 2 ? "localThumb" : "networkThumb", savePreview(imagePath, kind == 1 ? 36 : 360));
}

namespace
{
// Holds the replacement for the file-choosing dialog, under the same conditions as the save-path
// asker.
AttachmentUtils::AttachmentFilesAsker& filesAsker()
{
    static AttachmentUtils::AttachmentFilesAsker installed;
    return installed;
}
} // namespace

QString AttachmentUtils::allowedAttachments()
{
    return accountProperty("allowedAttachments");
}

QList<QUrl> AttachmentUtils::askAttachmentFiles(QWidget* parent, const QString& caption, const QString& folder,
                                                const QStringList& filters)
{
    if (filesAsker())
        return filesAsker()(parent, caption, folder, filters);
    QFileDialog dialog(parent, caption, folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(filters);
    // Cancelling gives an empty list, the same as choosing nothing.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedUrls();
}

void AttachmentUtils::setAttachmentFilesAsker(AttachmentFilesAsker replacement)
{
    filesAsker() = std::move(replacement);
}

QString AttachmentUtils::contentTypeIcon(const QString& mimeType)
{
    // The subtype serves as the suffix: "application/pdf" looks up "pdf". A text without a slash
    // has no subtype and gets the unknown-document icon.
    return documentTypeIcon(mimeType.section(QLatin1Char('/'), 1));
}

QString AttachmentUtils::imagePreviewForUrl(const QUrl& url)
{
    const QString file = url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    QImageReader reader(file);
    reader.setAutoTransform(true);
    // The picture is read once just to test it, since savePreview returns a path even when it
    // wrote nothing. The empty result lets makeAttachmentPreviews fall back to the type's icon.
    if (reader.read().isNull())
        return {};
    ensureAttachmentFolders();
    return QtText::fromPath(Softphone::EventHistory::Event::Attachment::pathFromValue(savePreview(file, 360)));
}

// Videos and documents give the path of an embedded icon and write nothing; for a readable picture
// each call saves another preview file and gives its path.
QString AttachmentUtils::previewForUrl(const QUrl& url)
{
    const QString kind = attachmentClass(url);
    if (kind == QLatin1String("video"))
        return documentTypeIcon(QStringLiteral("video"));
    if (kind == QLatin1String("image"))
        return imagePreviewForUrl(url);
    return documentTypeIcon(QMimeDatabase().mimeTypeForUrl(url).preferredSuffix().toLower());
}

void AttachmentUtils::setJpegQualityObserver(std::function<void(int)> observer)
{
    // An empty function ends the observation.
    jpegQualityObserver() = std::move(observer);
}
