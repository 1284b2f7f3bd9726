// The conversation view's attachments and voice messages over a real history: files chosen in the dialog or dropped,
// checked against the allowed kinds and the size limit, copied with previews into the draft and removed again, and
// voice messages recorded, discarded, sent, or left behind when the conversation changes.
#include "ComposerTestSupport.h"

#include "Context/Softphone_GuiTranslations.h"
#include "qor_test_repository.h"

#include "Conversations/AttachmentThumbnailWidget.h"
#include "Utils/AttachmentUtils.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>

namespace
{
using namespace composer_test;
using Attachment = EventHistory::Event::Attachment;

// Goes through the same pathFromValue that resolves stored attachment paths, so the expectation
// follows whatever folder "%data%" stands for in the running session.
QString dataFolder()
{
    return QtText::fromPath(
        Attachment::pathFromValue(EventHistory::Attribute{EventHistory::Attribute::placeholders, "%data%"}));
}

// The file dialog is replaced by a lambda that notes its arguments in `asked` and answers with
// `chosen`, so a test sets `chosen` first, clicks the attach button, and no real dialog opens.
class Attachments : public ComposerFixture
{
protected:
    Attachments()
    {
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
        AttachmentUtils::setAttachmentFilesAsker([this](QWidget*, const QString& caption, const QString& folder,
                                                        const QStringList& filters) {
            // Caption, start folder and filters become one string, so a single comparison covers
            // the whole request.
            asked.push_back(caption.toStdString() + "|" + folder.toStdString() + "|" + filters.join('|').toStdString());
            return chosen;
        });
    }
    // The installed lambda holds `this`. Left in place, it would reach into a destroyed fixture
    // the next time files are asked for.
    ~Attachments() override { AttachmentUtils::setAttachmentFilesAsker({}); }

    // Also called in the middle of a test: the limit cases change the account between drops on one
    // screen and expect the new value to hold at the next drop.
    void configure(const Registrator::test::Values& values) { history.sdk.engine.storeAccount("a1", values); }
    // Makes a file of an exact size without writing content; resize fills it with zeros. The type
    // a test then expects, such as application/pdf, can therefore come from the name alone.
    QUrl fileOf(const std::string& name, qint64 bytes)
    {
        const QString path = QString::fromStdString((history.offscreen.session.folder() / name).string());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(bytes));
        return QUrl::fromLocalFile(path);
    }
    // A picture that can really be decoded, unlike the zero bytes of fileOf, because previews are
    // made from its pixels. QImage::save takes the format from the name's suffix.
    QUrl pictureOf(const std::string& name, int width, int height)
    {
        const QString path = QString::fromStdString((history.offscreen.session.folder() / name).string());
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path));
        return QUrl::fromLocalFile(path);
    }
    void drop(const QList<QUrl>& urls)
    {
        // Calls the slot by name, without any drag events. On the screen's own thread the default
        // connection runs it directly, so the draft and the tiles can be checked as soon as this
        // returns.
        QMetaObject::invokeMethod(screen.get(), "addAttachmentFromDrag", Q_ARG(QList<QUrl>, urls));
    }
    // The original file names of the draft's attachments, in order.
    std::vector<std::string> attachedNames() const
    {
        std::vector<std::string> names;
        // Without a draft the list stays empty, so "no draft" and "a draft without attachments"
        // look the same to the tests.
        if (const EventPointer found = draft(bobKey))
            for (const Attachment& attachment : found->attachments)
                names.push_back(text(attachment.getOriginalFilename()));
        return names;
    }
    // Counts living child widgets. A tile that was removed but still waits for its deferred
    // deletion is counted too, so tests that remove tiles deliver those deletions first.
    int tiles() const { return int(screen->findChildren<AttachmentThumbnailWidget*>().size()); }
    void pressVoice() { child<QAbstractButton>("addVoiceMessageButton")->click(); }
    void send() { child<QPushButton>("sendMessageButton")->click(); }
    bool recordingMode() const { return widget("StreamEventsComposeBar")->property("recording").toBool(); }

    // An empty list stands for a cancelled dialog.
    QList<QUrl> chosen;
    std::vector<std::string> asked;
};

TEST_F(Attachments, TheDialogOffersTheAllowedKindsAndAddsWhatWasChosen)
{
    // With images as the one allowed kind, the dialog is expected to carry a single filter entry.
    configure({{"allowedAttachments", "image"}});
    chosen = {pictureOf("photo.png", 720, 360)};
    child<QAbstractButton>("addAttachmentsButton")->click();
    EXPECT_EQ(asked, std::vector<std::string>{"Select Attachment|" + QDir::homePath().toStdString() +
                                              "|Image Files (*.jpg *.jpeg *.bmp *.png *.gif *.svg)"});
    EXPECT_EQ(attachedNames(), std::vector<std::string>{"photo.png"});
    EXPECT_EQ(tiles(), 1);
    EXPECT_FALSE(widget("attachmentsWidget")->isHidden());

    // A PDF is no picture: dropped, it is left out without a word.
    BoxAnswers boxes;
    // A drop does not pass the dialog's filters, so the allowed kinds have to be enforced on this
    // path as well.
    drop({fileOf("notes.pdf", 100)});
    EXPECT_EQ(attachedNames(), std::vector<std::string>{"photo.png"});
    EXPECT_TRUE(boxes.shown.empty());

    // Cancelled, the dialog adds nothing.
    chosen = {};
    child<QAbstractButton>("addAttachmentsButton")->click();
    EXPECT_EQ(attachedNames().size(), 1u);
}

TEST_F(Attachments, AnAttachmentIsACopyInTheDataFolderWithItsPreviewsAndItsOriginalName)
{
    // Two dots in the name show which part is replaced: "report" gives way to ten random
    // characters and ".final.pdf" stays, while the full original name is kept separately.
    const QUrl report = fileOf("report.final.pdf", 3333);
    const QUrl picture = pictureOf("wide.png", 720, 360);
    drop({report, picture});
    const EventPointer found = draft(bobKey);
    ASSERT_EQ(found->attachments.size(), 2);
    const Attachment& pdf = found->attachments[0];
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%data%/Attachments/[A-Za-z0-9]{10}\\.final\\.pdf$"))
                    .match(QtText::fromUtf8(pdf.attributes.text("contentPath")))
                    .hasMatch())
        << text(pdf.attributes.text("contentPath"));
    EXPECT_EQ(text(pdf.attributes.text("contentType")), "application/pdf");
    EXPECT_EQ(text(pdf.getOriginalFilename()), "report.final.pdf");
    EXPECT_EQ(text(pdf.attributes.text("contentLength")), "3333");
    // The path is resolved to the copy on disk, which must have all 3333 bytes, not just a
    // matching contentLength attribute.
    EXPECT_EQ(QFile(AttachmentUtils::contentPath(pdf)).size(), 3333);

    const Attachment& image = found->attachments[1];
    EXPECT_EQ(text(image.attributes.text("contentType")), "image/png");
    // Each preview is scaled by its longer side with the proportions kept: 720x360 becomes 36x18
    // for networkThumb and 360x180 for localThumb.
    for (const auto& [key, side] : {std::pair{"networkThumb", 36}, std::pair{"localThumb", 360}}) {
        SCOPED_TRACE(key);
        const QImage preview(QtText::fromPath(Attachment::pathFromValue(image.attributes.get(key))));
        EXPECT_EQ(preview.size(), QSize(side, side / 2));
    }
    EXPECT_EQ(tiles(), 2);
}

TEST_F(Attachments, ASelectionWithAFileOverTheLimitIsRefusedWhole)
{
    const QUrl bigPdf = fileOf("big.pdf", 2 * 1024 * 1024);
    const QUrl smallText = fileOf("small.txt", 200 * 1024);
    const QUrl tinyText = fileOf("tiny.txt", 10);
    // The wording follows the number of files selected, not the number that are too big: tiny.txt,
    // big.pdf and small.txt together get the plural although big.pdf alone is over the limit.
    const char* const plural = "Info|Attachments cannot be sent because one or more files exceed file size limit i.e. ";
    const char* const singular = "Info|Attachment cannot be sent because it exceeds file size limit i.e. ";
    const struct
    {
        // In kilobytes, while the box speaks of megabytes: "1536" is shown as 1.5 MB and "512" as
        // 0.5 MB.
        const char* limit;
        QList<QUrl> urls;
        std::string box;
    } cases[] = {
        {"1024", {bigPdf, smallText}, std::string(plural) + "1 MB."},
        {"1024", {bigPdf}, std::string(singular) + "1 MB."},
        {"1024", {tinyText, bigPdf, smallText}, std::string(plural) + "1 MB."},
        {"1536", {bigPdf}, std::string(singular) + "1.5 MB."},
        {"512", {smallText, bigPdf}, std::string(plural) + "0.5 MB."},
    };
    // Each selection is tried twice, dropped and then chosen in the dialog, since both ways must
    // apply the same check.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.limit);
        configure({{"vorivMaxImageSizeInKilobytes", entry.limit}});
        BoxAnswers boxes;
        drop(entry.urls);
        // `boxes` is new for each case, so one box is expected after the drop and two after the
        // dialog.
        EXPECT_EQ(boxes.shown, std::vector<std::string>{entry.box});
        // The small files of a mixed selection must be missing as well; one oversized file turns
        // down the whole selection.
        EXPECT_TRUE(attachedNames().empty());
        chosen = entry.urls;
        child<QAbstractButton>("addAttachmentsButton")->click();
        EXPECT_EQ(boxes.shown.size(), 2u);
        EXPECT_TRUE(attachedNames().empty());
    }

    // Within the limit; an invalid URL, one that names no file and a kind not allowed are skipped silently.
    configure({{"vorivMaxImageSizeInKilobytes", "1024"}, {"allowedAttachments", "image,document"}});
    BoxAnswers boxes;
    // In turn: an empty URL, a web address, an audio file while images and documents are allowed,
    // and two text files of 200 KB and 10 bytes that fit under 1024 KB.
    drop({QUrl(), QUrl(QStringLiteral("https://example.com/page")), fileOf("voice.ogg", 100), smallText, tinyText});
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(attachedNames(), (std::vector<std::string>{"small.txt", "tiny.txt"}));
}

TEST_F(Attachments, ALargePhotoIsReencodedToFitTheLimit)
{
    configure({{"vorivMaxImageSizeInKilobytes", "1024"}});
    const std::filesystem::path made = history.offscreen.session.folder() / "large.jpg";
    // The path is put in single quotes because the command line goes through the shell.
    const std::string command = std::string(qor::test::repository_root()) +
                                "/softphone_gui/tests/data/conversations/make-large-photo '" + made.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Makes sure the photo is about 4.8 MB or more. If it were already under the 1 MB limit, the
    // re-encoding would not be exercised at all.
    ASSERT_GT(std::filesystem::file_size(made), 5u * 1024 * 1024 - 200 * 1024);
    drop({QUrl::fromLocalFile(QString::fromStdString(made.string()))});
    const EventPointer found = draft(bobKey);
    ASSERT_EQ(found->attachments.size(), 1);
    const Attachment& photo = found->attachments[0];
    EXPECT_TRUE(QtText::fromUtf8(photo.attributes.text("contentPath")).endsWith(QLatin1String(".jpg")));
    const qint64 stored = QFile(AttachmentUtils::contentPath(photo)).size();
    // The lower bound keeps the re-encoding from giving away more quality than it must: the stored
    // copy has to land between roughly 0.8 MB and 1 MB.
    EXPECT_GE(stored, qint64(0.8 * 1024 * 1024));
    EXPECT_LT(stored, 1024 * 1024);
    // contentLength keeps the size of the original photo, so for a re-encoded picture it differs
    // from the size of the stored copy.
    EXPECT_EQ(text(photo.attributes.text("contentLength")), std::to_string(std::filesystem::file_size(made)));
    for (const auto& [key, side] : {std::pair{"networkThumb", 36}, std::pair{"localThumb", 360}}) {
        const QImage preview(QtText::fromPath(Attachment::pathFromValue(photo.attributes.get(key))));
        // Compares the longer side, so the check holds for upright and wide photos alike.
        EXPECT_EQ(std::max(preview.width(), preview.height()), side) << key;
    }
}

TEST_F(Attachments, DroppingWithoutMessagingSaysSoAndAddsNothing)
{
    // Written when the screen already exists, so the drop itself has to look at the setting.
    PreferenceStorage().writeString("showSmsTab", "never");
    BoxAnswers boxes;
    drop({fileOf("notes.txt", 10)});
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Info|Cannot drop files for attachment as your account don't "
                                                    "supports messaging."});
    EXPECT_TRUE(attachedNames().empty());
}

TEST_F(Attachments, RemovingTheLastTileHidesTheStripAndSavesTheDraftWithoutIt)
{
    screen->show();
    drop({fileOf("one.txt", 10), fileOf("two.txt", 10)});
    ASSERT_EQ(tiles(), 2);
    // Looks the tile up anew on every call, as removed tiles are deleted. After the first removal
    // index 0 is the tile of two.txt.
    auto tile = [this](int index) { return screen->findChildren<AttachmentThumbnailWidget*>().at(index); };
    tile(0)->findChild<QPushButton*>()->click();
    // No event loop runs between these steps, so the deferred deletion is delivered by hand;
    // otherwise the removed tile would still be found and counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(attachedNames(), std::vector<std::string>{"two.txt"});
    EXPECT_EQ(tiles(), 1);
    EXPECT_FALSE(widget("attachmentsWidget")->isHidden());
    tile(0)->findChild<QPushButton*>()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(attachedNames().empty());
    EXPECT_EQ(tiles(), 0);
    EXPECT_TRUE(widget("attachmentsWidget")->isHidden());
    // With the last tile gone, the keyboard focus is expected back in the text field.
    EXPECT_EQ(screen->focusWidget(), field());

    // Back after a rebinding: the strip follows the stored draft.
    drop({fileOf("three.txt", 10)});
    // The old screen is destroyed before the new one is built. Assigning directly would construct
    // the second while the first still existed.
    screen.reset();
    screen = std::make_unique<StreamDetailsViewScreen>(EventStreamType::Messages);
    bind(bobKey);
    // The new screen has seen no drop, so this tile can come from the stored draft alone.
    EXPECT_EQ(tiles(), 1);
}

TEST_F(Attachments, AVoiceMessageIsRecordedIntoTheDataFolderAndCountsItsDuration)
{
    screen->show();
    pressVoice();
    EXPECT_TRUE(recordingMode());
    // While recording, the bar swaps its parts: the text field and the voice button go, and the
    // send button and the recording's own buttons take their place.
    EXPECT_TRUE(field()->isHidden());
    EXPECT_TRUE(widget("voiceMessageButtonContainer")->isHidden());
    EXPECT_FALSE(widget("sendMessageButton")->isHidden());
    EXPECT_FALSE(widget("voiceMessageActionButtonsContainerWidget")->isHidden());
    ASSERT_EQ(recorder->started.size(), 1u);
    const QString path = recorder->started[0].path;
    EXPECT_EQ(recorder->started[0].format, "opus");
    // The recording lies directly in the data folder, not in its Attachments subfolder where
    // copies go. Both sides are made absolute so that a different spelling of the path does not
    // matter.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dataFolder()).absoluteFilePath());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^att_[A-Za-z0-9]{10}\\.ogg$")).match(QFileInfo(path).fileName()).hasMatch())
        << path.toStdString();
    pressVoice();
    EXPECT_EQ(recorder->started.size(), 1u) << "a second press while recording does nothing";

    auto* duration = child<QLabel>("voiceMessageRecordingDurationLabel");
    // The recorder counts in milliseconds, so 65000 is shown as 01:05. The label may lag behind
    // the recorder, hence the waiting for up to two seconds.
    for (const auto& [elapsed, shown] : {std::pair{5000, "00:05"}, std::pair{65000, "01:05"}}) {
        recorder->elapsed = elapsed;
        EXPECT_TRUE(softphone_test::waitFor([&] { return duration->text() == QLatin1String(shown); }, 2000))
            << duration->text().toStdString();
    }

    // Stop discards it.
    child<QPushButton>("stopVoiceMessageRecordingButton")->click();
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(recordingMode());
    EXPECT_FALSE(field()->isHidden());
    EXPECT_TRUE(attachedNames().empty());
    // With the field empty and the recording discarded there is nothing to send; a post here would
    // mean the recording had left something behind.
    send();
    EXPECT_TRUE(events->posted.empty());
}

TEST_F(Attachments, SendingWhileRecordingSendsTheVoiceMessageWithTheText)
{
    events->answer = 0;
    events->storeBeforeAnswer = true;
    field()->setPlainText(QStringLiteral("hi"));
    pressVoice();
    // Kept before sending, because the path is needed afterwards to see that the file is gone.
    const QString path = recorder->started.at(0).path;
    send();
    ASSERT_EQ(events->posted.size(), 1u);
    const EventPointer& message = events->posted[0];
    EXPECT_EQ(text(Softphone::Messaging::messageBody(*message)), "hi");
    ASSERT_EQ(message->attachments.size(), 1);
    const Attachment& voice = message->attachments[0];
    // rfind from position 0 is a "starts with" test; the exact audio subtype is left open.
    EXPECT_EQ(text(voice.attributes.text("contentType")).rfind("audio/", 0), 0u)
        << text(voice.attributes.text("contentType"));
    EXPECT_FALSE(QFile::exists(path)) << "the recording is deleted";
    QFile copy(AttachmentUtils::contentPath(voice));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // These are the bytes of the recording, so the message holds a full copy of its own that
    // outlives the deleted file.
    EXPECT_EQ(copy.readAll(), QByteArray("OggS recorded"));
    EXPECT_FALSE(recordingMode());
    EXPECT_TRUE(attachedNames().empty());
}

TEST_F(Attachments, OfflineTheRecordingGoesIntoTheDraftUnsent)
{
    BoxAnswers boxes;
    pressVoice();
    // The connection goes away after the recording has started, so it is the send that meets the
    // offline state.
    history.sdk.engine.context.reachability = 0;
    send();
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{"Info|Message can't be sent.\nYour machine appears to be offline."});
    EXPECT_TRUE(events->posted.empty());
    // The recording is not lost with the refused send: it stays in the draft as an ordinary
    // attachment.
    EXPECT_EQ(attachedNames().size(), 1u);
    EXPECT_FALSE(recordingMode());
}

TEST_F(Attachments, ChangingTheConversationDiscardsARecordingInProgress)
{
    events->answer = 0;
    // A message from another sender creates a second conversation, whose stream key is bound
    // below.
    const EventPointer other = history.message("sip:carol@example.com", EventHistory::Direction::incoming, 2000);
    pressVoice();
    const QString path = recorder->started.at(0).path;
    bind(text(other->streamKey));
    EXPECT_FALSE(recorder->recording);
    // Exactly one stop, so leaving the conversation does not stop the recorder twice.
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(recordingMode());
    send();
    EXPECT_TRUE(events->posted.empty()) << "nothing to send in the new conversation";
    field()->setPlainText(QStringLiteral("to carol"));
    send();
    ASSERT_EQ(events->posted.size(), 1u);
    // Text typed for Carol goes out alone, without the recording begun in Bob's conversation.
    EXPECT_EQ(events->posted[0]->attachments.size(), 0);
    // The voice button works again.
    pressVoice();
    EXPECT_EQ(recorder->started.size(), 2u);
}

TEST_F(Attachments, ARecorderThatDoesNotStartLeavesTheBarTyping)
{
    // The start is still requested and noted in `started`, but the recorder does not begin.
    recorder->refuses = true;
    pressVoice();
    ASSERT_EQ(recorder->started.size(), 1u);
    EXPECT_FALSE(recordingMode());
    EXPECT_FALSE(field()->isHidden());
    EXPECT_FALSE(QFile::exists(recorder->started[0].path));
    EXPECT_EQ(logged("Voice message"),
              std::vector<std::string>{"Voice message not recorded: the recorder did not start"});
    events->answer = 0;
    send();
    EXPECT_TRUE(events->posted.empty());
    recorder->refuses = false;
    pressVoice();
    // A second request shows that the failed start did not leave the bar believing it was still
    // recording.
    EXPECT_EQ(recorder->started.size(), 2u);
    EXPECT_TRUE(recordingMode());
}
} // namespace
