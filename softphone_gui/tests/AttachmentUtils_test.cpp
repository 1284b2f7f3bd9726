// The attachment rules of the active account: which files may be attached and which dialog filters offer them, the
// size limit of a selection, the copies in the data folder, pictures re-encoded to fit, and their previews.
#include "Context/Softphone_GuiTranslations.h"
#include "EventHistory/EventHistory_Event.h"
#include "qor_test_repository.h"

#include "ConversationsTestSupport.h"
#include "Interface_TestEngine.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Attachment = EventHistory::Event::Attachment;

// Fixture for one active account, a1, whose stored properties drive the attachment rules. A test
// sets them with configure, makes its source files in the session folder, calls AttachmentUtils
// and follows the returned attribute back to a file with pathOf.
class AttachmentUtilsTest : public ::testing::Test
{
protected:
    AttachmentUtilsTest()
    {
        // Filter labels are compared as literal text, so the translation tables are loaded before
        // any test body runs.
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
        sdk.addAccount("a1");
    }

    // The active account's document with these properties.
    void configure(const Registrator::test::Values& values) { sdk.engine.storeAccount("a1", values); }
    // A file of the name holding that many bytes, as a local URL.
    QUrl fileOf(const std::string& name, qint64 bytes)
    {
        const QString path = QString::fromStdString((offscreen.session.folder() / name).string());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing extends the file with zero bytes, so a file made here has the wanted size but
        // no real content of its kind. Tests that classify such a file therefore depend on its
        // name.
        EXPECT_TRUE(file.resize(bytes));
        return QUrl::fromLocalFile(path);
    }
    QUrl pictureOf(const std::string& name, int width, int height)
    {
        const QString path = QString::fromStdString((offscreen.session.folder() / name).string());
        QImage image(width, height, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels. Filling it with one colour makes the picture
        // repeatable and keeps its file small, which the size limit tests rely on.
        image.fill(Qt::darkGreen);
        EXPECT_TRUE(image.save(path));
        return QUrl::fromLocalFile(path);
    }
    // The photo-like JPEG of about 5 MB that the committed script makes.
    QUrl largePhoto()
    {
        const std::filesystem::path made = offscreen.session.folder() / "large.jpg";
        const std::string command = std::string(qor::test::repository_root()) +
                                    "/softphone_gui/tests/data/conversations/make-large-photo '" + made.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return QUrl::fromLocalFile(QString::fromStdString(made.string()));
    }
    // Stored values name the data folder by a placeholder, so they must be resolved before Qt can
    // open the file.
    static QString pathOf(const EventHistory::Attribute& value)
    {
        return QtText::fromPath(Attachment::pathFromValue(value));
    }

    // Declared before the engine, so the application exists first and is destroyed last.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk{false};
};

const char* const documentFilters[] = {"Office Files (*.pages *.doc *.docx *.numbers *.xls *xlsx *.key *.ppt *.pptx)",
                                       "PDF Files (*.pdf)", "Text Files (*.txt)", "CSV Files (*.csv)",
                                       "XML Files (*.xml, *.html)"};

// Each row stores one setting and then checks both results of it, the dialog's filters and the
// verdict on five files, so that the two cannot drift apart.
TEST_F(AttachmentUtilsTest, TheAllowedKindsDecideWhatMayBeAttachedAndWhichFiltersTheDialogOffers)
{
    const QUrl pdf = fileOf("notes.pdf", 10);
    const QUrl text = fileOf("notes.txt", 10);
    const QUrl photo = pictureOf("photo.jpg", 8, 8);
    const QUrl voice = fileOf("voice.ogg", 10);
    const QUrl clip = fileOf("clip.mp4", 10);
    EXPECT_EQ(AttachmentUtils::attachmentClass(pdf).toStdString(), "document");
    EXPECT_EQ(AttachmentUtils::attachmentClass(text).toStdString(), "document");
    EXPECT_EQ(AttachmentUtils::attachmentClass(photo).toStdString(), "image");
    EXPECT_EQ(AttachmentUtils::attachmentClass(voice).toStdString(), "audio");
    EXPECT_EQ(AttachmentUtils::attachmentClass(clip).toStdString(), "video");

    // The document filters come before the image filter even though the setting of that row names
    // image first: the order of the filters does not follow the order of the setting.
    std::vector<std::string> imageAndDocuments(std::begin(documentFilters), std::end(documentFilters));
    imageAndDocuments.push_back("Image Files (*.jpg *.jpeg *.bmp *.png *.gif *.svg)");
    const struct
    {
        // An empty setting and one naming all four kinds both give the single catch-all filter.
        // Letter case is ignored, a comma or a space separates the kinds, and an unknown word by
        // itself allows nothing.
        const char* allowed;
        std::vector<std::string> filters;
        // Allowed: pdf, txt, jpg, ogg, mp4.
        std::string verdicts;
    } cases[] = {
        {"", {"Attachment Files (*.*)"}, "11111"},
        {"image,document,audio,video", {"Attachment Files (*.*)"}, "11111"},
        {"image", {"Image Files (*.jpg *.jpeg *.bmp *.png *.gif *.svg)"}, "00100"},
        {"Image", {"Image Files (*.jpg *.jpeg *.bmp *.png *.gif *.svg)"}, "00100"},
        {"image,document", imageAndDocuments, "11100"},
        {"audio video",
         {"Audio Files (*.wav *.mp3 *.ogg *.oga)", "Video Files (*.mp4 *.mpeg *.mov *.avi *.wmv)"},
         "00011"},
        {"nothing", {}, "00000"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.allowed);
        configure({{"allowedAttachments", entry.allowed}});
        std::vector<std::string> filters;
        for (const QString& filter : AttachmentUtils::attachmentFileFilters())
            filters.push_back(filter.toStdString());
        EXPECT_EQ(filters, entry.filters);
        // One character per file, in the order of the list below: "11100" accepts the pdf, txt and
        // jpg and refuses the ogg and mp4. Comparing the whole string shows in one failure which
        // files differ.
        std::string verdicts;
        for (const QUrl& url : {pdf, text, photo, voice, clip})
            verdicts += AttachmentUtils::isAttachmentAllowed(url) ? '1' : '0';
        EXPECT_EQ(verdicts, entry.verdicts);
    }
}

// Pictures are let through at any size here because prepareImageAttachment can shrink them later;
// other files are sent as they are, so for them the limit is final.
TEST_F(AttachmentUtilsTest, ASelectionFailsTheLimitOnlyForAFileThatIsNoPicture)
{
    const QUrl bigPdf = fileOf("big.pdf", 2 * 1024 * 1024);
    const QUrl smallText = fileOf("small.txt", 200 * 1024);
    // Exactly 1024 KB, the boundary: it passes a limit of 1024, because a file may equal the
    // limit, and fails 1023.5, which is 1,048,064 bytes against its 1,048,576.
    const QUrl exact = fileOf("exact.pdf", 1024 * 1024);
    const QUrl bigPhoto = largePhoto();
    const struct
    {
        const char* limit;
        // The number expected from the text. Zero, an empty text and a word that is no number all
        // read as 0, and 0 means no limit, so the 2 MB file passes in those rows.
        double kilobytes;
        // An empty URL in the selection does not fail it; the other files still decide.
        QList<QUrl> urls;
        bool passes;
    } cases[] = {
        {"1024", 1024, {bigPdf, smallText}, false},
        {"1024", 1024, {smallText, exact}, true},
        {"1024", 1024, {bigPhoto, smallText}, true},
        {"1024", 1024, {QUrl(), smallText}, true},
        {"1023.5", 1023.5, {exact}, false},
        {"1536", 1536, {bigPdf}, false},
        {"0", 0, {bigPdf}, true},
        {"", 0, {bigPdf}, true},
        {"many", 0, {bigPdf}, true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.limit);
        // The setting's name speaks of images, yet it is also the limit applied to the documents
        // of these selections.
        configure({{"vorivMaxImageSizeInKilobytes", entry.limit}});
        EXPECT_EQ(AttachmentUtils::maxImageSizeInKilobytes(), entry.kilobytes);
        EXPECT_EQ(AttachmentUtils::checkAttachmentSizes(entry.urls), entry.passes);
    }
}

// The complete suffix is everything after the first dot, so report.final.pdf keeps .final.pdf and
// only "report" is replaced, by ten random letters or digits.
TEST_F(AttachmentUtilsTest, AFileIsCopiedUnderAUniqueNameKeepingItsCompleteSuffix)
{
    const QUrl report = fileOf("report.final.pdf", 4321);
    const EventHistory::Attribute stored = AttachmentUtils::copyAttachment(report);
    const QString value = QtText::fromUtf8(stored.value);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%data%/Attachments/[A-Za-z0-9]{10}\\.final\\.pdf$"))
                    .match(value)
                    .hasMatch())
        << value.toStdString();
    // The placeholders flag accompanies the %data% in the value, which is stored unresolved.
    EXPECT_EQ(stored.type, EventHistory::Attribute::attachmentFile | EventHistory::Attribute::placeholders);
    EXPECT_EQ(QFile(pathOf(stored)).size(), 4321);
    EXPECT_NE(QtText::fromUtf8(AttachmentUtils::copyAttachment(report).value), value) << "a new name each time";

    // These bytes are no decodable picture, so reading them back unchanged shows that storeJpeg
    // writes what it is given without decoding or encoding it again.
    const EventHistory::Attribute jpeg = AttachmentUtils::storeJpeg(QByteArray("\xff\xd8 bytes"));
    EXPECT_TRUE(QtText::fromUtf8(jpeg.value).endsWith(QLatin1String(".jpg")));
    QFile written(pathOf(jpeg));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("\xff\xd8 bytes"));
}

// Callers recognise a failure by the empty value. The test covers an unreadable source first and
// an unusable destination second, the latter for all three functions that store a file.
TEST_F(AttachmentUtilsTest, ACopyOrAJpegThatCannotBeWrittenGivesNoValueAndLeavesNoFile)
{
    const QString folder = pathOf({EventHistory::Attribute::attachmentFile | EventHistory::Attribute::placeholders,
                                   qor::string("%data%/Attachments")});
    // A source that cannot be read: not there, or a folder.
    const QUrl missing =
        QUrl::fromLocalFile(QString::fromStdString((offscreen.session.folder() / "gone.pdf").string()));
    const QUrl aFolder = QUrl::fromLocalFile(QString::fromStdString(offscreen.session.folder().root().string()));
    for (const QUrl& source : {missing, aFolder}) {
        SCOPED_TRACE(source.toString().toStdString());
        const EventHistory::Attribute stored = AttachmentUtils::copyAttachment(source);
        EXPECT_TRUE(stored.value.empty());
        EXPECT_EQ(stored.type, 0);
        // A failed copy must not leave a partial file behind. The count is also zero if the folder
        // was never made.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 0);
    }
    // The attachments folder cannot take files: a file stands in its place.
    QDir(folder).removeRecursively();
    // A plain file at the folder's path makes every write below it fail, even for a user whom
    // folder permissions would not stop.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(AttachmentUtils::copyAttachment(fileOf("report.pdf", 100)).value.empty());
    EXPECT_TRUE(AttachmentUtils::storeJpeg(QByteArray("\xff\xd8 bytes")).value.empty());
    // The resolution of 100 forces the 2000 pixel wide picture through scaling and JPEG encoding,
    // so the failure is met there and not in the plain copy.
    configure({{"vorivImageResolution", "100"}});
    EXPECT_TRUE(AttachmentUtils::prepareImageAttachment(pictureOf("wide.png", 2000, 500)).value.empty());
    // The file in the way must be neither replaced by a folder nor written to.
    EXPECT_TRUE(QFileInfo(folder).isFile());
    EXPECT_EQ(QFile(folder).size(), 0);
}

TEST_F(AttachmentUtilsTest, APictureOverTheLimitOrTheResolutionIsReencodedAsJpegElseCopied)
{
    const QUrl photo = largePhoto();
    configure({{"vorivMaxImageSizeInKilobytes", "1024"}});
    const EventHistory::Attribute fitted = AttachmentUtils::prepareImageAttachment(photo);
    EXPECT_TRUE(QtText::fromUtf8(fitted.value).endsWith(QLatin1String(".jpg")));
    const qint64 size = QFile(pathOf(fitted)).size();
    // The accepted range runs from four fifths of the limit up to just below it, here 838,860 to
    // 1,048,575 bytes, so the picture is not shrunk more than needed.
    EXPECT_GE(size, qint64(0.8 * 1024 * 1024));
    EXPECT_LT(size, 1024 * 1024);
    // The reader examines the content, so this would catch a file that merely carries the .jpg
    // suffix.
    EXPECT_EQ(QImageReader(pathOf(fitted)).format(), "jpeg");

    const QUrl wide = pictureOf("wide.png", 2000, 500);
    // Each configure call replaces the account's properties, so the 1024 KB limit from above no
    // longer applies and the resolution alone decides.
    configure({{"vorivImageResolution", "1000"}});
    const EventHistory::Attribute scaled = AttachmentUtils::prepareImageAttachment(wide);
    EXPECT_TRUE(QtText::fromUtf8(scaled.value).endsWith(QLatin1String(".jpg")));
    // The width goes from 2000 to 1000 and the height follows in proportion, from 500 to 250.
    EXPECT_EQ(QImage(pathOf(scaled)).size(), QSize(1000, 250));

    // Within the resolution, or within the limit whatever the resolution, or with neither: a copy.
    const QUrl small = pictureOf("small.png", 800, 600);
    EXPECT_TRUE(QtText::fromUtf8(AttachmentUtils::prepareImageAttachment(small).value).endsWith(QLatin1String(".png")));
    // The resolution of 100 would shrink this 800 by 600 picture, but its single colour keeps the
    // file far below 500 KB. A size limit that is met takes precedence, so the picture stays as it
    // is.
    configure({{"vorivImageResolution", "100"}, {"vorivMaxImageSizeInKilobytes", "500"}});
    EXPECT_EQ(QImage(pathOf(AttachmentUtils::prepareImageAttachment(small))).size(), QSize(800, 600));
    configure({});
    const EventHistory::Attribute copied = AttachmentUtils::prepareImageAttachment(photo);
    EXPECT_TRUE(QtText::fromUtf8(copied.value).endsWith(QLatin1String(".jpg")));
    EXPECT_EQ(QFile(pathOf(copied)).size(), QFile(photo.toLocalFile()).size());
}

// The kind selects both the attribute and the square: 1 is a 36 pixel networkThumb, 2 a 360 pixel
// localThumb and 3 a 360 pixel networkThumb. The 200 by 800 picture fits 36 as 200 * 36 / 800 = 9
// wide and 36 high.
TEST_F(AttachmentUtilsTest, APreviewOfEachKindIsScaledToItsSquareAndNamedOnTheAttachment)
{
    const QUrl picture = pictureOf("tall.png", 200, 800);
    const struct
    {
        int kind;
        const char* attribute;
        QSize size;
    } cases[] = {{1, "networkThumb", {9, 36}}, {2, "localThumb", {90, 360}}, {3, "networkThumb", {90, 360}}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.kind);
        Attachment attachment;
        AttachmentUtils::makeImagePreview(picture.toLocalFile(), attachment, entry.kind);
        const EventHistory::Attribute& value = attachment.attributes.get(entry.attribute);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%data%/Attachments/Previews/att_[A-Za-z0-9]{10}\\.png$"))
                        .match(QtText::fromUtf8(value.value))
                        .hasMatch());
        EXPECT_EQ(QImage(pathOf(value)).size(), entry.size);
        // A kind writes its own attribute and no other.
        EXPECT_EQ(attachment.attributes.size(), 1);
    }
    Attachment untouched;
    // Kind 0 asks for no preview, so the attachment gets no attribute.
    AttachmentUtils::makeImagePreview(picture.toLocalFile(), untouched, 0);
    EXPECT_EQ(untouched.attributes.size(), 0);
}
} // namespace

namespace
{
// An attachment of the type, at the file when one is given, with the status.
Attachment attachmentOf(const char* type, const std::string& path, int32_t status)
{
    qor::mime::content_type parsed;
    EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(type)));
    // Without a path the contentPath attribute is left out altogether, which is how the row for a
    // file not yet received is made.
    Attachment made = Attachment::create(parsed);
    if (!path.empty())
        made.setAttribute("contentPath", {0, qor::string(path.c_str())});
    made.status = status;
    return made;
}

// A missing attribute gives an invalid QSize of -1 by -1, while an attribute whose file cannot be
// loaded gives 0 by 0, so an expected {} matches only a preview that was never made.
QSize previewSize(const Attachment& attachment, const char* key)
{
    if (!attachment.attributes.contains(key))
        return {};
    return QImage(QtText::fromPath(Attachment::pathFromValue(attachment.attributes.get(key)))).size();
}

// A received picture is scaled from its own content and a received PDF from its document icon. A
// file not yet received gets only a networkThumb, but at the large size.
TEST(AttachmentPreviews, AReceivedFileGetsBothPreviewsFromItsPictureOrIconAndOneNotReceivedOneLargePreview)
{
    conversations_test::History history;
    const std::filesystem::path folder = history.offscreen.session.folder().root();
    // Twice as wide as high, so it fits the squares of 360 and 36 as 360 by 180 and 36 by 18.
    QImage photo(720, 360, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    ASSERT_TRUE(photo.save(QString::fromStdString((folder / "photo.png").string())));
    QFile pdf(QString::fromStdString((folder / "notes.pdf").string()));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n%%EOF\n");
    pdf.close();
    const int32_t received = Attachment::downloaded;
    // The document pictures are 4 wide for 5 high.
    const struct
    {
        const char* name;
        Attachment attachment;
        QSize large;
        // An icon 4 wide for 5 high is 288 by 360 in the large square; in the small one the width
        // of 28.8 is cut to 28.
        QSize network;
    } rows[] = {
        {"received picture",
         attachmentOf("image/png", (folder / "photo.png").string(), received),
         {360, 180},
         {36, 18}},
        {"received PDF",
         attachmentOf("application/pdf", (folder / "notes.pdf").string(), received),
         {288, 360},
         {28, 36}},
        {"not received", attachmentOf("application/pdf", "", Attachment::fresh), {}, {288, 360}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        conversations_test::EventPointer event = history.add(EventHistory::EventType::message, "sip:ann@example.com",
                                                             EventHistory::Direction::incoming, 100);
        event->addAttachment(row.attachment);
        // The id is read from the event's own attachment after it was added, since the previews
        // are requested by that id.
        const uint32_t id = uint32_t(event->attachments[0].id);
        AttachmentUtils::makeAttachmentPreviews(event, id);
        const Attachment& made = event->attachments[0];
        EXPECT_EQ(previewSize(made, "localThumb"), row.large);
        EXPECT_EQ(previewSize(made, "networkThumb"), row.network);
        EXPECT_FALSE(event->hasUnsavedChanges()) << "the event was stored";
        // Once made, nothing is made again.
        const qor::string network = made.attributes.text("networkThumb");
        AttachmentUtils::makeAttachmentPreviews(event, id);
        // Preview names contain random characters, so an unchanged name shows that the second call
        // made no new file.
        EXPECT_EQ(event->attachments[0].attributes.text("networkThumb"), network);
    }
    EXPECT_EQ(AttachmentUtils::contentTypeIcon(QStringLiteral("application/pdf")).toStdString(),
              ":/Images/Resources/Images/Attachments/DocumentTypes/PDF_Document.svg");
    // An image type without an icon of its own falls back to the unknown document icon.
    EXPECT_EQ(AttachmentUtils::contentTypeIcon(QStringLiteral("image/heic")).toStdString(),
              ":/Images/Resources/Images/Attachments/DocumentTypes/UNKNOWN_Document.svg");
    // A file that is no picture gives an empty path here.
    EXPECT_EQ(AttachmentUtils::imagePreviewForUrl(QUrl::fromLocalFile(pdf.fileName())).toStdString(), "");
    EXPECT_EQ(QImage(AttachmentUtils::previewForUrl(
                         QUrl::fromLocalFile(QString::fromStdString((folder / "photo.png").string()))))
                  .size(),
              QSize(360, 180));
}

// The search halves an interval of qualities. 47 and 23 are too large, 11 is too small, so the
// next try lies midway between 11 and 23, at 17. It stops at the first result of at least four
// fifths of the limit and below it, or after six tries.
TEST_F(AttachmentUtilsTest, TheQualitySearchStartsAt47AndKeepsTheFirstEncodingThatFitsOrTheSixth)
{
    // Noise compresses little: 47 and 23 are over the limit, 11 under four fifths of it, and 17 fits.
    const QString path = QString::fromStdString((offscreen.session.folder() / "noise.png").string());
    QImage noise(1500, 1000, QImage::Format_RGB32);
    // The fixed start value gives the same pixels on every run, which the exact list of qualities
    // depends on. The unsigned arithmetic wraps around by definition.
    uint32_t state = 12345;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            // The shift keeps the upper 24 bits, one byte for each colour; the lowest bits of such
            // a generator repeat after short periods and would compress better.
            noise.setPixel(x, y, state >> 8);
        }
    ASSERT_TRUE(noise.save(path));
    // A limit that nothing reaches: the sixth encoding is sent.
    const QUrl smooth = pictureOf("smooth.png", 3000, 2000);
    std::vector<int> qualities;
    // The observer holds a reference to a local variable, so it must be removed before the test
    // returns.
    AttachmentUtils::setJpegQualityObserver([&qualities](int quality) { qualities.push_back(quality); });
    configure({{"vorivMaxImageSizeInKilobytes", "300"}});
    const EventHistory::Attribute sent = AttachmentUtils::prepareImageAttachment(QUrl::fromLocalFile(path));
    EXPECT_EQ(qualities, (std::vector<int>{47, 23, 11, 17}));
    QByteArray expected;
    QBuffer buffer(&expected);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    // Encoding the same pixels directly at 17 gives the size to expect of the sent file. PNG is
    // lossless, so the source read back from disk equals the picture in memory.
    ASSERT_TRUE(noise.save(&buffer, "JPEG", 17));
    EXPECT_EQ(QFile(pathOf(sent)).size(), expected.size());
    EXPECT_GE(expected.size(), 240 * 1024);
    EXPECT_LT(expected.size(), 300 * 1024);

    qualities.clear();
    // Half a kilobyte is 512 bytes, which a 3000 by 2000 JPEG exceeds at any quality. Each try
    // therefore goes lower, down to 1, and the sixth result is used although it is over the limit.
    configure({{"vorivMaxImageSizeInKilobytes", "0.5"}});
    const EventHistory::Attribute fitted = AttachmentUtils::prepareImageAttachment(smooth);
    EXPECT_EQ(qualities, (std::vector<int>{47, 23, 11, 5, 2, 1}));
    EXPECT_TRUE(QtText::fromUtf8(fitted.value).endsWith(QLatin1String(".jpg")));
    AttachmentUtils::setJpegQualityObserver({});
}

// The pixels are stored 400 by 200 with a note to turn them, so the upright picture is 200 by 400
// and fits the 360 square as 180 by 360. Ignoring the note would give 360 by 180.
TEST_F(AttachmentUtilsTest, APreviewOfARotatedPhotoStandsUpright)
{
    const QString path = QString::fromStdString((offscreen.session.folder() / "turned.jpg").string());
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    // QImage::save has no way to record an orientation, so the file is written through a
    // QImageWriter.
    QImageWriter writer(path);
    // Orientation 6: shown turned by a quarter clockwise.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    Attachment attachment;
    AttachmentUtils::makeImagePreview(path, attachment, 2);
    EXPECT_EQ(previewSize(attachment, "localThumb"), QSize(180, 360));
}

TEST(AttachmentPreviews, TheSummaryNamesTheKindAfterItsSymbol)
{
    softphone_test::OffscreenApplication offscreen;
    Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    // The text depends on the content type alone: /a/b need not exist. A type that is neither
    // image, audio nor video is called File and has no symbol. The first row names std::pair, and
    // the others take their type from it.
    for (const auto& [type, summary] : {std::pair{"image/png", "\U0001F4F7image"},
                                        {"audio/ogg", "\U0001F509audio"},
                                        {"video/mp4", "\U0001F4F9Video"},
                                        {"application/pdf", "File"}})
        EXPECT_EQ(AttachmentUtils::attachmentSummaryText(attachmentOf(type, "/a/b", 0)).toStdString(), summary) << type;
}
} // namespace
