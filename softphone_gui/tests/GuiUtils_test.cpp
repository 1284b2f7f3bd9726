// The rows' time and duration texts, the screens' locale, and the attachment helpers that pick an attachment's
// suffix, kind, preview and document-type picture.
#include "Context/Softphone_GuiTranslations.h"
#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_Platform.h"

#include "Interface_TestEngine.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiUtils.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <initializer_list>
#include <string>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Attachment = EventHistory::Event::Attachment;

// The order given is the order of preference, and an empty list removes the preference. The
// setting is static platform state, shared by everything in the process, so whoever changes it has
// to put it back.
void preferLocales(std::initializer_list<const char*> names)
{
    qor::array<qor::string> locales;
    for (const char* name : names)
        locales.push_back(qor::string(name));
    Softphone::Platform::setPreferredLocales(std::move(locales));
}

// The members are built before the constructor's body runs, so the application and the engine
// already exist when the locale and the texts are set. The destructor's body drops the locales
// before either is destroyed, and thereby also undoes what a single test has set.
class GuiUtilsTest : public ::testing::Test
{
protected:
    GuiUtilsTest()
    {
        // The expected texts below depend on this choice: British English writes the day before
        // the month and uses the 24-hour clock.
        preferLocales({"en-GB"});
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    }
    ~GuiUtilsTest() override { Softphone::Platform::setPreferredLocales({}); }

    // Declared before the engine, so it is created first and destroyed last.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk{false};
};

TEST_F(GuiUtilsTest, DurationsReadAsMinutesAndSecondsBelowAnHourAndWithHoursFromIt)
{
    // Zero gives dashes and not "00:00". Minutes and seconds always have two digits, the hours are
    // not padded and appear from 3600 on: 75 is 60 + 15 and reads "01:15", while 3725 is 3600 + 2
    // * 60 + 5 and reads "1:02:05". The explicit pair in the first row fixes the element type,
    // which lets the other rows be bare braces.
    for (const auto& [seconds, expected] : {std::pair{0, "---"},
                                            {1, "00:01"},
                                            {59, "00:59"},
                                            {75, "01:15"},
                                            {3599, "59:59"},
                                            {3600, "1:00:00"},
                                            {3725, "1:02:05"},
                                            {36000, "10:00:00"}}) {
        EXPECT_EQ(GuiUtils::formatDuration(seconds).toStdString(), expected) << seconds;
    }
}

TEST_F(GuiUtilsTest, AnEventTimeIsTheTimeTodayYesterdayWithTheTimeAndElseTheDateAndTime)
{
    // The current time is handed in, so the results do not depend on the day the test runs.
    const QDateTime now(QDate(2027, 1, 4), QTime(9, 41));
    // The calendar day decides, not the hours elapsed: 23:59 seen at 00:01 is two minutes old and
    // still reads "Yesterday", whereas 00:00 seen at 09:41 belongs to today. Two days back gives
    // the full date, and "02/01/2027" for 2 January shows that the day comes first.
    const struct
    {
        QDateTime event;
        QDateTime now;
        const char* expected;
    } cases[] = {
        {QDateTime(QDate(2027, 1, 4), QTime(8, 5)), now, "08:05"},
        {QDateTime(QDate(2027, 1, 4), QTime(0, 0)), now, "00:00"},
        {QDateTime(QDate(2027, 1, 3), QTime(9, 41)), now, "Yesterday at 09:41"},
        {QDateTime(QDate(2027, 1, 2), QTime(9, 41)), now, "02/01/2027 09:41"},
        {QDateTime(QDate(2026, 12, 24), QTime(18, 0)), now, "24/12/2026 18:00"},
        {QDateTime(QDate(2027, 1, 3), QTime(23, 59)), QDateTime(QDate(2027, 1, 4), QTime(0, 1)), "Yesterday at 23:59"},
        // An event dated after now, as a peer's clock may say, shows its time.
        {QDateTime(QDate(2027, 1, 5), QTime(7, 0)), now, "07:00"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(GuiUtils::formatEventTime(entry.event, entry.now).toStdString(), entry.expected)
            << entry.event.toString().toStdString();
}

TEST_F(GuiUtilsTest, TheApplicationLocaleIsTheFirstPreferredLocaleThatNamesALanguageElseEnglish)
{
    // The first name wins although the texts were set up under en-GB. Different answers within one
    // test also show that the locale follows the current preference and is not kept from the first
    // call.
    preferLocales({"de-DE", "en-GB"});
    EXPECT_EQ(GuiUtils::applicationLocale().name().toStdString(), "de_DE");
    // "C" names no language, so it is passed over and the next entry is taken.
    preferLocales({"C", "fr-BE"});
    EXPECT_EQ(GuiUtils::applicationLocale().name().toStdString(), "fr_BE");
    preferLocales({});
    EXPECT_EQ(GuiUtils::applicationLocale().language(), QLocale::English);
}

// An attachment of the content type with the path attributes given (empty: absent).
Attachment attachmentOf(const char* type, const char* content, const char* localThumb = "",
                        const char* networkThumb = "")
{
    // A type that does not parse fails the calling test but does not stop it; the attachment is
    // still made.
    qor::mime::content_type parsed;
    EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(type)));
    Attachment made = Attachment::create(parsed);
    for (const auto& [key, value] :
         {std::pair{"contentPath", content}, {"localThumb", localThumb}, {"networkThumb", networkThumb}})
        if (*value)
            made.setAttribute(qor::array_const_ref<char>(key), EventHistory::Attribute{0, qor::string(value)});
    return made;
}

// The ":/" prefix addresses Qt's embedded resources, and the name is in upper case as in the file
// names: "PDF" gives a path ending in "PDF_Document.svg".
std::string documentIcon(const char* name)
{
    return std::string(":/Images/Resources/Images/Attachments/DocumentTypes/") + name + "_Document.svg";
}

TEST_F(GuiUtilsTest, AnAttachmentsKindSuffixAndPictureFollowItsTypeAndFileName)
{
    // Without a file the kind is 0, whatever the type says. With one, a telling type goes before
    // the suffix: song.mp3 is 4 as audio/mpeg, but 2 as application/octet-stream, where only the
    // suffix is left to go by. An image of kind 1 serves as its own picture, while a HEIC image is
    // treated as a document of kind 3 with the UNKNOWN picture.
    const struct
    {
        const char* type;
        const char* content;
        int kind;
        std::string icon;
    } cases[] = {
        {"image/jpeg", "", 0, documentIcon("UNKNOWN")},
        {"audio/mpeg", "/data/song.mp3", 4, documentIcon("VIDEO")},
        {"application/octet-stream", "/data/song.mp3", 2, documentIcon("VIDEO")},
        {"video/mp4", "/data/clip.mp4", 2, documentIcon("VIDEO")},
        {"image/jpeg", "/data/photo.jpg", 1, "/data/photo.jpg"},
        {"image/heic", "/data/photo.heic", 3, documentIcon("UNKNOWN")},
        {"application/pdf", "/data/notes.pdf", 3, documentIcon("PDF")},
        {"application/zip", "/data/bundle.zip", 3, documentIcon("ZIP")},
        {"application/octet-stream", "/data/blob.qqq", 3, documentIcon("UNKNOWN")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.content);
        const Attachment attachment = attachmentOf(entry.type, entry.content);
        EXPECT_EQ(AttachmentUtils::attachmentKind(attachment), entry.kind);
        EXPECT_EQ(AttachmentUtils::attachmentIcon(attachment).toStdString(), entry.icon);
        EXPECT_EQ(AttachmentUtils::contentPath(attachment).toStdString(), entry.content);
    }
    // The suffix comes from the file name, is lowered and has "jpeg" shortened to "jpg". The type
    // alone yields none, as the next line shows with an empty path.
    EXPECT_EQ(AttachmentUtils::attachmentSuffix(attachmentOf("image/jpeg", "/data/photo.JPEG")).toStdString(), "jpg");
    EXPECT_EQ(AttachmentUtils::attachmentSuffix(attachmentOf("image/jpeg", "")).toStdString(), "");
    // Each named document type has its picture embedded.
    for (const char* name : {"DOCX", "KEY", "MP3", "NUMBERS", "OGG", "PAGES", "PDF", "PPTX", "RAR", "TXT", "UNKNOWN",
                             "VIDEO", "WAV", "XLSX", "ZIP"})
        EXPECT_TRUE(QFile::exists(QString::fromStdString(documentIcon(name)))) << name;
    // The lookup ignores the case of the suffix, and a null string gets the same picture as an
    // unknown type.
    EXPECT_EQ(AttachmentUtils::documentTypeIcon(QStringLiteral("pdf")).toStdString(), documentIcon("PDF"));
    EXPECT_EQ(AttachmentUtils::documentTypeIcon(QString()).toStdString(), documentIcon("UNKNOWN"));
}

TEST_F(GuiUtilsTest, TheSaveDialogsFilterFollowsTheTopLevelType)
{
    // Only the part before the slash counts, so "audio/basic" gets the audio filter although its
    // subtype is not among the listed suffixes. An empty text, one that is no type at all and a
    // top-level type without a filter of its own all end at "All files".
    for (const auto& [type, expected] : {std::pair{"audio/basic", "Audio files (*.ogg *.oga *.wav *.mp3)"},
                                         {"video/mp4", "Video files (*.mp4 *.3gp)"},
                                         {"text/plain", "Text files (*.txt)"},
                                         {"image/png", "Images files (*.png *.jpeg *.jpg)"},
                                         {"application/pdf", "All files (*.*)"},
                                         {"", "All files (*.*)"},
                                         {"not a type", "All files (*.*)"}}) {
        EXPECT_EQ(AttachmentUtils::saveFileFilter(QString::fromLatin1(type)).toStdString(), expected) << type;
    }
}

TEST_F(GuiUtilsTest, TheThumbnailIsTheLargePreviewElseTheSmallOneElseTheFile)
{
    // The checks drop one source at a time: localThumb goes before networkThumb, and that before
    // the file itself. With all three absent the path is empty.
    EXPECT_EQ(
        AttachmentUtils::thumbnailPath(attachmentOf("image/png", "/a/p.png", "/a/l.png", "/a/n.png")).toStdString(),
        "/a/l.png");
    EXPECT_EQ(AttachmentUtils::thumbnailPath(attachmentOf("image/png", "/a/p.png", "", "/a/n.png")).toStdString(),
              "/a/n.png");
    EXPECT_EQ(AttachmentUtils::thumbnailPath(attachmentOf("image/png", "/a/p.png")).toStdString(), "/a/p.png");
    EXPECT_EQ(AttachmentUtils::thumbnailPath(attachmentOf("image/png", "")).toStdString(), "");
    // A picture with a preview shows the preview.
    EXPECT_EQ(AttachmentUtils::attachmentIcon(attachmentOf("image/png", "/a/p.png", "/a/l.png")).toStdString(),
              "/a/l.png");
}
} // namespace
