// The message rows offscreen over a real history whose account downloads through a scripted agent: the rows of a
// message with attachments, the text and its links (a sender's markup shown as sent), linkifying once per event, the
// automatic download of a fresh attachment, the size and duration texts, the box by status, the save button, the
// progress records, the elided and plain file name, a click on each kind of attachment, the download buttons and
// saving (missing file, cancelled, refused target, confirmed replacement).
#include "MessageRowsTestSupport.h"
#include "OpenedFiles.h"
#include "RichTextReading.h"
#include "TestPaths.h"

#include "Conversations/ImagePreviewWidget.h"
#include "Conversations/MessageEventWidgets.h"
#include "Conversations/TextMessageLabel.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Widgets/ActionLabel.h"
#include "Widgets/ProgressCircle.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
using namespace message_rows_test;
using Direction = EventHistory::Direction;

const std::string alice = "sip:alice@example.test";

// QString::toStdString() gives UTF-8, so values compare directly with the literals in the tables
// and a failing expectation prints readable text.
std::string text(const QString& value)
{
    return value.toStdString();
}

// Built from the repository root, so the data is found whatever folder the tests run in.
std::string conversationData(const char* name)
{
    return std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/conversations/" + name;
}

// findChild() searches at any depth and matches both the objectName and the class, so W has to be
// the child's class or a base of it.
template <typename W>
W* part(QWidget& row, const char* name)
{
    W* found = row.findChild<W*>(QLatin1String(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// Whether the part would show once the row shows.
bool shows(QWidget& row, const char* name)
{
    // The rows are not shown in these tests, so isVisible() would be false for every part.
    // isVisibleTo() leaves the row's own state out but still counts a hidden container between the
    // row and the part.
    return part<QWidget>(row, name)->isVisibleTo(&row);
}

// Each test gets its own history, session folder and URL handlers. A test makes an event with
// rowWith() or history.message(), drives the row by its child widgets, and reads the effects from
// opened, boxes and the scripted agent.
class MessageEventWidgetsTest : public ::testing::Test
{
protected:
    MessageEventWidgetsTest()
    {
        // Anything opened through QDesktopServices with these schemes now reaches the open slot of
        // opened, so no desktop program starts and the test can see which file was meant.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &opened, "open");
    }
    ~MessageEventWidgetsTest() override
    {
        // The handlers are process-wide and point at a member of this fixture, so they are taken
        // away before opened is destroyed.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        // The asker is process-wide as well. The one set by the saving test captures that test's
        // locals by reference and must not outlive them.
        AttachmentUtils::setSaveFilePathAsker({});
        // A test that stops at a failed assertion can leave a preview open, and the click test
        // would then count it as its own. topLevelWidgets() returns a list of its own, so deleting
        // a window does not disturb the loop.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<ImagePreviewWidget*>(window))
                delete window;
    }

    // A file of the size under the session's folder.
    std::string fileOf(const char* name, qint64 size)
    {
        // Opening for writing empties an existing file, and resize() then extends it with zero
        // bytes. A name can thus be used again within a test, and the content is no valid PDF,
        // sound or video, just a length.
        const std::string path = (history.offscreen.session.folder() / name).string();
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }
    std::string copyOf(const char* fixture, const char* name)
    {
        // The fixture is copied into the session's folder under a name of the test's choice, so a
        // test can change or remove it without touching the repository's data. An earlier copy of
        // that name is replaced.
        const std::filesystem::path target = history.offscreen.session.folder() / name;
        std::filesystem::copy_file(conversationData(fixture), target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }
    // One message of one attachment, shown in a row of its direction.
    std::unique_ptr<BaseMessageEventWidget> rowWith(Direction direction, const Attachment& attachment,
                                                    const std::string& body = {})
    {
        // The event stays in the member so that a test can read its ids or alter its attachment
        // after the row is made. The next call replaces it, so ids needed later have to be read
        // before that call.
        event = history.message(alice, direction, 800000000, body, {attachment});
        std::unique_ptr<BaseMessageEventWidget> row = makeRow(direction);
        row->setEventData(MessageHistory::rowOf(event, 0), StreamEvent(event), 1);
        return row;
    }
    // The direction picks the widget class. rowWith() gives the same direction to the event, so
    // the two agree.
    static std::unique_ptr<BaseMessageEventWidget> makeRow(Direction direction)
    {
        if (direction == Direction::outgoing)
            return std::make_unique<OutgoingMessageEventWidget>();
        return std::make_unique<IncomingMessageEventWidget>();
    }
    // The next modal box's "title|text", answered with its OK button.
    void answerNextBox(int attempts = 200)
    {
        // A modal box runs its own event loop inside the click that opens it, so this has to be
        // called before the click, and the timer then fires within the box's loop. It looks every
        // 10 ms and, with 200 further attempts, gives up after about two seconds.
        QTimer::singleShot(10, [this, attempts] {
            // No modal window and a modal window of another class both give null here, and both
            // lead to another attempt.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (attempts > 0)
                    answerNextBox(attempts - 1);
                return;
            }
            // The texts are read before accept(), which ends the box's loop and lets the code that
            // opened it go on.
            boxes.push_back(text(box->windowTitle()) + "|" + text(box->text()));
            box->accept();
        });
    }

    // Declared first, so it is built before the other members and destroyed after them. Its
    // session folder holds the files the tests make.
    MessageHistory history;
    OpenedFiles opened;
    // The event of the latest rowWith() call. Tests that call history.message() themselves keep
    // their own pointer.
    EventPointer event;
    // The boxes answered so far, in order. A test that expects several clears it between them.
    std::vector<std::string> boxes;
};

TEST_F(MessageEventWidgetsTest, AMessageOfTwoAttachmentsAndATextShowsTheBubbleOnlyOnItsLastRow)
{
    const EventPointer sent =
        history.message(alice, Direction::outgoing, 800000000, "see both",
                        {MessageHistory::attachment("image/png", Attachment::uploaded, ""),
                         MessageHistory::attachment("application/pdf", Attachment::uploaded, "")});
    // The model has three rows here. Rows 1 and 2 carry the two attachments, so the loop below
    // leaves out row 0.
    const auto model = history.modelOf(sent);
    ASSERT_EQ(model->rowCount(), 3);
    StreamEvent shown;
    ASSERT_TRUE(model->findStreamEvent(sent->eventId(), shown));
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        OutgoingMessageEventWidget widget;
        widget.setEventData(model->rowInfo(row), shown, row);
        EXPECT_TRUE(shows(widget, "attachmentContainerWidget"));
        EXPECT_EQ(shows(widget, "eventMessageWidget"), row == 2);
        // The label holds the body on both rows; on row 1 just its container is hidden. The bubble
        // is therefore a matter of visibility, not of a missing text.
        EXPECT_EQ(text(part<QLabel>(widget, "eventMessageLabel")->text()), "see both");
        // An outgoing row has neither the avatar nor the context button on show.
        EXPECT_FALSE(shows(widget, "contactAvatarWidget"));
        EXPECT_FALSE(shows(widget, "contextButton"));
    }

    // A text message: no box, no save button.
    const EventPointer plain = history.message(alice, Direction::incoming, 800000100, "hello");
    IncomingMessageEventWidget widget;
    // This widget is filled again further down with another event, so setEventData() also has to
    // undo what the previous event left visible.
    widget.setEventData(MessageHistory::rowOf(plain), StreamEvent(plain), 4);
    EXPECT_FALSE(shows(widget, "attachmentContainerWidget"));
    EXPECT_FALSE(shows(widget, "saveAttachmentToDisk"));
    EXPECT_TRUE(shows(widget, "eventMessageWidget"));
    EXPECT_FALSE(part<QLabel>(widget, "eventTime")->text().isEmpty());
    // The picture-only buttons have their names.
    EXPECT_EQ(text(part<QPushButton>(widget, "deleteButton")->accessibleName()), "Delete");
    EXPECT_EQ(text(part<QPushButton>(widget, "saveAttachmentToDisk")->accessibleName()), "Save attachment");
    EXPECT_EQ(text(part<QPushButton>(widget, "attDownloadBtn")->accessibleName()), "Download attachment");

    // Without a body the bubble hides.
    const EventPointer empty = history.message(alice, Direction::incoming, 800000200, "");
    // The same widget that showed "hello" has to drop its bubble for the empty body.
    widget.setEventData(MessageHistory::rowOf(empty), StreamEvent(empty), 5);
    EXPECT_FALSE(shows(widget, "eventMessageWidget"));
}

TEST_F(MessageEventWidgetsTest, TheBubbleShowsTheSentTextWithItsWebAndCallLinksAndASendersMarkupAsText)
{
    // shown is the text as a reader sees it, targets are the link addresses in order, and
    // lineBreak tells whether the label's markup has a br tag for the newline.
    struct Case
    {
        const char* body;
        const char* shown;
        std::vector<std::string> targets;
        bool lineBreak;
    };
    const Case cases[] = {
        {"<b>x</b>", "x", {}, false},
        {"see www.example.test/a?b=1&c=2\nbye",
         "see www.example.test/a?b=1&c=2\nbye",
         {"www.example.test/a?b=1&c=2"},
         true},
        {"call sip:bob@example.test", "call sip:bob@example.test", {"sip:bob@example.test"}, false},
        // A sender's markup after a plain first line, and a quote in an address, show as sent.
        {"hi\n<a href='file:///usr/bin/xterm'>x</a>", "hi\n<a href='file:///usr/bin/xterm'>x</a>", {}, true},
        {"hi\n<img src='x.png'>", "hi\n<img src='x.png'>", {}, true},
        // The quote stays inside the link's target, which the document keeps URL-encoded.
        {"www.a.test/'onmouseover='x", "www.a.test/'onmouseover='x", {"www.a.test/%27onmouseover=%27x"}, false},
    };
    // Each case's event is ten later than the one before, so no two share a time. The sum is taken
    // before it is passed, so the first event is at 800000010.
    double time = 800000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const EventPointer received = history.message(alice, Direction::incoming, time += 10, c.body);
        IncomingMessageEventWidget widget;
        widget.setEventData(MessageHistory::rowOf(received), StreamEvent(received), 1);
        auto* label = part<TextMessageLabel>(widget, "eventMessageLabel");
        // The label's markup is parsed and its visible text compared, so the test does not depend
        // on how characters are escaped. An ampersand in an address, for instance, has to come
        // back as a single character.
        softphone_test::ShownRichText read = softphone_test::readRichText(label->text());
        // A br tag becomes U+2028 in a Qt text document, while the table writes a newline.
        read.text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        EXPECT_EQ(text(read.text), c.shown);
        std::vector<std::string> targets;
        // Targets are compared as the document keeps them, so the www address is expected without
        // a scheme in front.
        for (const QString& target : read.targets)
            targets.push_back(text(target));
        EXPECT_EQ(targets, c.targets);
        // This matters for the body with the img tag: had the tag been taken as markup, the
        // document would hold an image.
        EXPECT_FALSE(read.hasImage);
        EXPECT_EQ(label->text().contains(QStringLiteral("<br>")), c.lineBreak);
        // With this property QLabel hands a clicked link to QDesktopServices itself and does not
        // emit linkActivated().
        EXPECT_TRUE(label->openExternalLinks());
        EXPECT_TRUE(label->wordWrap());
    }
}

TEST_F(MessageEventWidgetsTest, AnEventsTextIsLinkifiedOnceAndKeptOnTheEventForItsLaterRows)
{
    const EventPointer received = history.message(alice, Direction::incoming, 800000000, "see www.example.test");
    // The same object goes into several calls below, since the processed text is read back from
    // it.
    const StreamEvent shown(received);
    IncomingMessageEventWidget first;
    first.setEventData(MessageHistory::rowOf(received), shown, 1);
    // The object is const here and still gains the text, so filling a row also fills this cache.
    // Without the text there is nothing to compare below, hence the assertion.
    ASSERT_TRUE(shown.hasUrlProcessedMessage());
    const QString linkified = shown.urlProcessedMessage();
    // Compared with a direct call of linkify(), so this test does not fix the markup that
    // linkify() produces.
    EXPECT_EQ(linkified, GuiUtils::linkify(QStringLiteral("see www.example.test")));

    // A later body change is not linkified again: the row and a second row of the event read the kept text.
    received->attributes.setText("body", "changed");
    // A row that linkified again would now show "changed", so the unchanged label proves that the
    // kept text was read.
    first.setEventData(MessageHistory::rowOf(received), shown, 1);
    IncomingMessageEventWidget second;
    second.setEventData(MessageHistory::rowOf(received), shown, 2);
    EXPECT_EQ(part<QLabel>(first, "eventMessageLabel")->text(), linkified);
    EXPECT_EQ(part<QLabel>(second, "eventMessageLabel")->text(), linkified);
}

TEST_F(MessageEventWidgetsTest, AFreshAttachmentAsksWhetherToFetchItAndReleasesTheHandleOfTheDownloadItStarts)
{
    // The agent's script decides through wanted whether a download is to start, and records both
    // the questions and the starts.
    ScriptedDownloads& downloads = history.agent->downloads;
    for (const bool wanted : {false, true}) {
        SCOPED_TRACE(wanted);
        downloads.wanted = wanted;
        // Both turns use the same agent, so the records are emptied; index 0 then means the
        // download of this turn.
        downloads.asked.clear();
        downloads.started.clear();
        // The file really has 5 MB on disk although the status is fresh. The "0kB" expected below
        // therefore comes from the status, not from a missing file.
        const auto row =
            rowWith(Direction::incoming, MessageHistory::attachment("application/pdf", Attachment::fresh,
                                                                    fileOf("big.pdf", 5 * 1024 * 1024), "big.pdf"));
        const uint32_t id = uint32_t(event->attachments[0].id);
        // Exactly one entry: filling the row asks once, and it asks even when the answer turns out
        // to be no.
        EXPECT_EQ(downloads.asked,
                  (std::vector<std::string>{std::to_string(event->eventId()) + " " + std::to_string(id) + " 0"}));
        // An assertion rather than an expectation, because the next check reads the first started
        // download.
        ASSERT_EQ(downloads.started.size(), wanted ? 1u : 0u);
        if (wanted) {
            EXPECT_FALSE(downloads.listened(0)) << "the handle goes at once";
        }
        // Not yet downloaded: nothing of its size.
        EXPECT_EQ(text(part<QLabel>(*row, "attachmentSize")->text()), "0kB");
        EXPECT_TRUE(shows(*row, "attachmentThumbnailImage"));
    }
}

TEST_F(MessageEventWidgetsTest, TheSizeTextIsInWholeUnitsAndAVoiceMessagesIsItsDuration)
{
    // A WAV header of 3725 seconds of 8 kHz 16-bit mono over a sparse file.
    const std::string longVoice = fileOf("long.wav", 0);
    {
        // 3725 s at 8000 samples of 2 bytes are 59,600,000 bytes. As 3725 is 3600 + 120 + 5, the
        // row has to show 1:02:05.
        const uint32_t data = 3725u * 8000u * 2u;
        std::ofstream out(longVoice, std::ios::binary);
        // Writes a number low byte first, as RIFF wants it: 8000 is 0x1F40, so four bytes of it
        // are 40 1F 00 00.
        auto word = [&out](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.put(char((value >> (8 * i)) & 0xFF));
        };
        out << "RIFF";
        // The RIFF size leaves out its own first 8 bytes: a header of 44 bytes less 8 is 36, plus
        // the samples.
        word(36 + data, 4);
        out << "WAVEfmt ";
        // The length of the format chunk that follows, 16 bytes for PCM.
        word(16, 4);
        // Format 1 is PCM, and the next field is the single channel.
        word(1, 2);
        word(1, 2);
        word(8000, 4);
        // Bytes per second: 8000 samples of 2 bytes. The two fields after it are the bytes per
        // sample frame and the bits per sample.
        word(16000, 4);
        word(2, 2);
        word(16, 2);
        out << "data";
        word(data, 4);
        // Closed first, so the buffered header is in the file before its length changes.
        out.close();
        // Extending the file fills it with zeros, which read as silence, so nearly 60 MB of
        // samples need not be written.
        std::filesystem::resize_file(longVoice, 44 + data);
    }
    struct Case
    {
        const char* type;
        std::string path;
        const char* shown;
    };
    // Sizes are cut, not rounded: 1048575 / 1024 is 1023.99 and shows as 1023kB, and one byte more
    // is the first to show as 1MB. A duration pads its minutes once there are hours, so 65 s is
    // 1:05 but 3725 s is 1:02:05.
    const Case cases[] = {
        {"application/pdf", fileOf("a.pdf", 1048575), "1023kB"},
        {"application/pdf", fileOf("b.pdf", 1048576), "1MB"},
        {"application/pdf", fileOf("c.pdf", 0), "0kB"},
        {"audio/ogg", copyOf("voice-65s.ogg", "voice.ogg"), "1:05"},
        {"audio/wav", longVoice, "1:02:05"},
        // Not a sound: its size.
        {"audio/ogg", fileOf("broken.ogg", 3 * 1024), "3kB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto row = rowWith(Direction::outgoing, MessageHistory::attachment(c.type, Attachment::uploaded, c.path));
        EXPECT_EQ(text(part<QLabel>(*row, "attachmentSize")->text()), c.shown);
        // A received one once downloaded.
        const auto received =
            rowWith(Direction::incoming, MessageHistory::attachment(c.type, Attachment::downloaded, c.path));
        EXPECT_EQ(text(part<QLabel>(*received, "attachmentSize")->text()), c.shown);
    }
}

TEST_F(MessageEventWidgetsTest, TheStatusChoosesTheCircleTheDownloadButtonOrTheThumbnailAndTheSaveButton)
{
    const std::string pdf = fileOf("doc.pdf", 2048);
    struct Case
    {
        // A plain number, so that the table can also hold 42, which is expected to behave like 2,
        // 4 and 9.
        int32_t status;
        bool circle;
        bool download;
        bool thumbnail;
    };
    // In each case exactly one of the three flags is true: the circle, the button and the
    // thumbnail exclude one another.
    const Case cases[] = {{1, true, false, false}, {3, true, false, false}, {5, true, false, false},
                          {8, true, false, false}, {6, false, true, false}, {7, false, true, false},
                          {2, false, false, true}, {4, false, false, true}, {9, false, false, true},
                          {42, false, false, true}};
    // The agent declines every download, so the box follows from the status given and not from a
    // download that the new row started.
    history.agent->downloads.wanted = false;
    for (const Direction direction : {Direction::incoming, Direction::outgoing})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(int(direction)) + " status " + std::to_string(c.status));
            const auto row = rowWith(direction, MessageHistory::attachment("application/pdf", c.status, pdf));
            EXPECT_EQ(shows(*row, "progressWidget"), c.circle);
            // progressCircle() is null whenever no circle is shown, so callers can test the
            // pointer instead of the visibility.
            EXPECT_EQ(row->progressCircle() != nullptr, c.circle);
            if (c.circle) {
                EXPECT_EQ(row->progressCircle()->maximum(), 0) << "busy";
            }
            EXPECT_EQ(shows(*row, "attDownloadBtn"), c.download);
            EXPECT_EQ(shows(*row, "attachmentThumbnailImage"), c.thumbnail);
            // An outgoing row offers saving at any status as long as the file is there, while an
            // incoming one waits for the downloaded status. The PDF exists in all of these cases.
            const bool save = direction == Direction::outgoing || c.status == Attachment::downloaded;
            EXPECT_EQ(shows(*row, "saveAttachmentToDisk"), save);
        }
    // No file: no save button either way.
    for (const Direction direction : {Direction::incoming, Direction::outgoing}) {
        // The status is the one that lets even an incoming row save, so the missing file alone
        // hides the button. The path is that of an existing file with a suffix added, which no
        // file has.
        const auto row = rowWith(direction, MessageHistory::attachment("application/pdf", Attachment::downloaded,
                                                                       fileOf("gone.pdf", 1) + ".missing"));
        EXPECT_FALSE(shows(*row, "saveAttachmentToDisk"));
    }
}

TEST_F(MessageEventWidgetsTest, ProgressRecordsOfTheRowsAttachmentMoveTheCircleAndTheLastShowsTheThumbnail)
{
    const auto row = rowWith(Direction::incoming,
                             MessageHistory::attachment("application/pdf", Attachment::downloading, ""), "words");
    // The attachment's id is cast because the progress record carries it unsigned.
    const uint32_t id = uint32_t(event->attachments[0].id);
    ProgressCircle* circle = row->progressCircle();
    ASSERT_TRUE(circle);
    // Another attachment of the event: nothing.
    row->updateDownloadProgress({event, id + 1, 0, 1024});
    EXPECT_EQ(circle->maximum(), 0);
    // Total unknown: the circle counts, the value stays.
    row->updateDownloadProgress({event, id, 0, 0});
    // A total of 0 cannot be divided by, so the row just leaves the busy state, where the maximum
    // is 0, and waits at value 0 for a record with a total.
    EXPECT_EQ(circle->maximum(), 100);
    EXPECT_EQ(circle->value(), 0);
    EXPECT_FALSE(shows(*row, "attachmentThumbnailImage"));
    row->updateDownloadProgress({event, id, 512, 1024});
    // 512 * 100 / 1024 is exactly 50.
    EXPECT_EQ(circle->value(), 50);
    row->updateDownloadProgress({event, id, 1023, 1024});
    // 1023 * 100 / 1024 is 99.9, so the circle does not reach 100 before the last byte has
    // arrived.
    EXPECT_EQ(circle->value(), 99) << "truncated";
    // The whole file: the info again, the thumbnail, the circle gone.
    std::filesystem::path file = history.offscreen.session.folder() / "landed.pdf";
    std::ofstream(file) << "pdf";
    // The path and the status are set before the last record is passed on, because that record
    // makes the row read the attachment again. In the other order it would still find the empty
    // path.
    event->attachments[0].setAttribute("contentPath", EventHistory::Attribute{0, qor::string(file.c_str())});
    event->attachments[0].status = Attachment::downloaded;
    row->updateDownloadProgress({event, id, 1024, 1024});
    // The circle is gone from here on, so the pointer taken at the start is not used again.
    EXPECT_EQ(row->progressCircle(), nullptr);
    EXPECT_FALSE(shows(*row, "progressWidget"));
    EXPECT_TRUE(shows(*row, "attachmentThumbnailImage"));
    // The attachment was given no name, so the last part of its path is shown.
    EXPECT_EQ(text(part<QLabel>(*row, "attachmentFilename")->text()), "landed.pdf");
    // The three bytes of the file are less than 1 kB, which is cut to 0.
    EXPECT_EQ(text(part<QLabel>(*row, "attachmentSize")->text()), "0kB");

    // A text row ignores every record.
    const EventPointer plain = history.message(alice, Direction::incoming, 800000500, "plain");
    IncomingMessageEventWidget textRow;
    textRow.setEventData(MessageHistory::rowOf(plain), StreamEvent(plain), 3);
    // The event has no attachment at all, so no id can match, and the row must not create a circle
    // for the record.
    textRow.updateDownloadProgress({plain, 0, 0, 10});
    EXPECT_EQ(textRow.progressCircle(), nullptr);
}

TEST_F(MessageEventWidgetsTest, TheFileNameIsElidedInItsMiddleAndShownAsPlainText)
{
    // Where a name is cut depends on the width of its letters. QFontInfo tells which font really
    // stands in for the requested one, and with another font the checks on the start and end of
    // the name might not hold.
    if (QFontInfo(QFont(QStringLiteral("Arial"), 15)).family() != QStringLiteral("Liberation Sans"))
        GTEST_SKIP() << "\"Arial\" is not Liberation Sans here: install fonts-liberation2 (scripts/install-deps)";
    const std::string longName = "quarterly-report-of-the-northern-region-final-version.pdf";
    auto row = rowWith(Direction::outgoing, MessageHistory::attachment("application/pdf", Attachment::uploaded,
                                                                       fileOf("r.pdf", 10), longName));
    const QString shown = part<QLabel>(*row, "attachmentFilename")->text();
    // U+2026 is the ellipsis that Qt puts in place of the removed middle. The start and the suffix
    // stay, so the kind of file can still be seen.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << text(shown);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("quarterly"))) << text(shown);
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".pdf"))) << text(shown);
    // Measured in the font named above at 15 points: the shortened name may take up to 200 pixels.
    EXPECT_LE(QFontMetrics(QFont(QStringLiteral("Arial"), 15)).horizontalAdvance(shown), 200);

    // The shown name and the file's name are independent: the markup is in the name alone, and the
    // file on disk is m.pdf.
    row = rowWith(Direction::outgoing, MessageHistory::attachment("application/pdf", Attachment::uploaded,
                                                                  fileOf("m.pdf", 10), "<b>x</b>.pdf"));
    auto* name = part<QLabel>(*row, "attachmentFilename");
    EXPECT_EQ(text(name->text()), "<b>x</b>.pdf");
    // With QLabel's default automatic format, a name with tags would be taken for rich text and
    // show as a bold x.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
}

TEST_F(MessageEventWidgetsTest, AClickPreviewsAPicturePlaysSoundAndVideoAndOpensTheRestOnTheDesktop)
{
    const std::string picture = copyOf("orientation-1.jpg", "photo.jpg");
    // effect is the single outcome a click should have: "nothing", "preview", "play" or "desktop".
    struct Case
    {
        const char* type;
        int32_t status;
        std::string path;
        const char* effect;
    };
    // The first two pictures stay closed, one for its unfinished download and the other for its
    // empty path. The HEIC file is expected on the desktop although its type says image.
    const Case cases[] = {
        {"image/jpeg", Attachment::downloading, picture, "nothing"},
        {"image/jpeg", Attachment::downloaded, "", "nothing"},
        {"image/heic", Attachment::downloaded, fileOf("shot.heic", 10), "desktop"},
        {"image/jpeg", Attachment::downloaded, picture, "preview"},
        {"audio/ogg", Attachment::uploaded, copyOf("voice-65s.ogg", "v.ogg"), "play"},
        {"video/mp4", Attachment::downloaded, fileOf("clip.mp4", 10), "play"},
        {"application/pdf", Attachment::downloaded, fileOf("doc.pdf", 10), "desktop"},
        // No content type: the suffix decides.
        {"", Attachment::downloaded, copyOf("orientation-1.jpg", "untyped.jpg"), "preview"},
        {"", Attachment::downloaded, fileOf("untyped.pdf", 10), "desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.type + " " + std::to_string(c.status));
        // opened lives as long as the test, so the file of the previous case is dropped first.
        opened.files.clear();
        const auto row = rowWith(Direction::incoming, MessageHistory::attachment(c.type, c.status, c.path));
        std::vector<int32_t> played;
        // The row does not play anything itself; it hands the attachment on by this signal. Ten
        // zero bytes are therefore enough for a video.
        QObject::connect(row.get(), &BaseMessageEventWidget::onAttachmentPlayTriggered,
                         [&played](const Attachment& given) { played.push_back(given.id); });
        // The label's click signal is emitted directly, so the row need not be on the screen.
        emit part<ActionLabel>(*row, "attachmentThumbnailImage")->onUserClicked();
        // The row gives no access to its preview, so it is looked for among the application's
        // windows. Earlier cases have closed theirs, so one found here comes from this click.
        std::vector<ImagePreviewWidget*> previews;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* preview = qobject_cast<ImagePreviewWidget*>(window))
                previews.push_back(preview);
        std::string effect = "nothing";
        if (!previews.empty())
            effect = "preview";
        // Compared with 1 and not just with empty: two signals from one click would leave the
        // effect at "nothing" and fail the case.
        if (played.size() == 1)
            effect = "play";
        if (opened.files.size() == 1) {
            effect = "desktop";
            EXPECT_EQ(text(opened.files[0]), c.path);
        }
        EXPECT_EQ(effect, c.effect);
        if (effect == "play") {
            EXPECT_EQ(played[0], event->attachments[0].id);
        }
        if (effect == "preview") {
            ASSERT_EQ(previews.size(), 1u);
            EXPECT_EQ(previews[0]->windowModality(), Qt::ApplicationModal);
            EXPECT_TRUE(previews[0]->testAttribute(Qt::WA_DeleteOnClose));
            // The pointer turns null when the window is destroyed, which is how the deletion is
            // noticed.
            QPointer<ImagePreviewWidget> closing(previews[0]);
            previews[0]->close();
            // Closing merely posts the deletion, and no event loop runs here to carry it out, so
            // it is delivered by hand. Otherwise the next case would still find this window.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(closing.isNull());
        }
    }
}

TEST_F(MessageEventWidgetsTest, TheIncomingDownloadButtonAsksForTheDownloadAndTheOutgoingOneDoesNothing)
{
    const auto incoming =
        rowWith(Direction::incoming, MessageHistory::attachment("application/pdf", Attachment::downloadFailed, ""));
    // Read now, because making the outgoing row below replaces the event.
    const uint32_t eventId = event->eventId();
    const uint32_t id = uint32_t(event->attachments[0].id);
    std::vector<EventAttachmentId> asked;
    // The row passes its event along with the pair of ids, so the receiver can start the download
    // without asking the row again.
    QObject::connect(incoming.get(), &BaseMessageEventWidget::onDownloadAttachmentTriggered,
                     [&asked](StreamEvent& shown, EventAttachmentId key) {
                         EXPECT_TRUE(shown.event);
                         asked.push_back(key);
                     });
    part<QPushButton>(*incoming, "attDownloadBtn")->click();
    // One click gives one request, and the key is the event's id followed by the attachment's.
    EXPECT_EQ(asked, (std::vector<EventAttachmentId>{{eventId, id}}));
    // Nothing answers the request in this test, so the busy circle comes from the click itself and
    // not from a first progress record.
    ASSERT_TRUE(incoming->progressCircle());
    EXPECT_EQ(incoming->progressCircle()->maximum(), 0);
    EXPECT_FALSE(shows(*incoming, "attDownloadBtn"));
    EXPECT_TRUE(shows(*incoming, "progressWidget"));

    const auto outgoing =
        rowWith(Direction::outgoing, MessageHistory::attachment("application/pdf", Attachment::uploadFailed, ""));
    // Counts requests of the outgoing row. Its click must leave the box as it was, with the button
    // still there to see.
    int none = 0;
    QObject::connect(outgoing.get(), &BaseMessageEventWidget::onDownloadAttachmentTriggered,
                     [&none](StreamEvent&, EventAttachmentId) { ++none; });
    part<QPushButton>(*outgoing, "attDownloadBtn")->click();
    EXPECT_EQ(none, 0);
    EXPECT_EQ(outgoing->progressCircle(), nullptr);
    EXPECT_TRUE(shows(*outgoing, "attDownloadBtn"));
}

TEST_F(MessageEventWidgetsTest, SavingCopiesTheFileWhereTheUserChoosesAndReplacesAConfirmedFile)
{
    const std::string source = fileOf("minutes.pdf", 0);
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the row reads it.
    std::ofstream(source) << "new minutes";
    // The shown name differs from the file's by its capital, so the proposal checked below reveals
    // which of the two is used.
    const auto row = rowWith(Direction::outgoing, MessageHistory::attachment("application/pdf", Attachment::uploaded,
                                                                             source, "Minutes.pdf"));
    // What the user picks in the dialog. It is captured by reference and changed between the
    // clicks; as long as it is empty it stands for a cancelled dialog.
    QString answer;
    std::vector<std::string> asked;
    // Takes the place of the file dialog, which would otherwise wait for a user, and notes what
    // the dialog would have been given.
    AttachmentUtils::setSaveFilePathAsker(
        [&](QWidget*, const QString& proposed, const QString& title, const QString& type) {
            asked.push_back(text(proposed) + "|" + text(title) + "|" + text(type));
            return answer;
        });
    auto* save = part<QPushButton>(*row, "saveAttachmentToDisk");

    // Cancelled: nothing.
    save->click();
    ASSERT_EQ(asked, (std::vector<std::string>{"Minutes.pdf|Save attachment|application/pdf"}));
    EXPECT_TRUE(boxes.empty());

    // A folder the user cannot write to.
    const std::filesystem::path locked = history.offscreen.session.folder() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    // Mode 0500 lets the owner list and enter the folder but not create a file in it, so the copy
    // fails at its target while the source is fine.
    answer = QString::fromStdString((locked / "Minutes.pdf").string());
    answerNextBox();
    save->click();
    ::chmod(locked.c_str(), 0700);
    // Root may write in spite of the mode, so the refusal is checked for other users alone. The
    // mode is set back first, so the folder can be removed with the session.
    if (::geteuid() != 0) {
        EXPECT_EQ(boxes, (std::vector<std::string>{"Info|Cannot save the attachment at your selected path."}));
    }
    boxes.clear();

    // An existing file that the dialog had the user confirm is replaced.
    const std::filesystem::path existing = history.offscreen.session.folder() / "existing.pdf";
    std::ofstream(existing) << "old";
    // The path of an existing file stands for one whose replacement the user has already confirmed
    // in the dialog, so the row has to replace it without a further question.
    answer = QString::fromStdString(existing.string());
    save->click();
    EXPECT_TRUE(boxes.empty());
    std::ifstream in(existing);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole content is compared, so neither the old text nor a mixture of both would pass.
    EXPECT_EQ(kept, "new minutes");

    // The file gone: the box, no dialog.
    std::filesystem::remove(source);
    asked.clear();
    answerNextBox();
    save->click();
    // The check of the source comes before the dialog, so the user is not asked to choose a place
    // for nothing.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(boxes, (std::vector<std::string>{"Info|Attachment file is missing."}));
}

TEST_F(MessageEventWidgetsTest, ARowWhoseEventLostItsAttachmentHidesTheBoxAndIgnoresClicks)
{
    const auto row = rowWith(
        Direction::incoming,
        MessageHistory::attachment("application/pdf", Attachment::downloaded, fileOf("lost.pdf", 10)), "still here");
    // Taken while the attachment still exists, so it names an attachment that the event no longer
    // has when the row is filled again.
    const StreamEventsRowInfo info = MessageHistory::rowOf(event, 0);
    event->attachments.clear();
    row->setEventData(info, StreamEvent(event), 1);
    EXPECT_FALSE(shows(*row, "attachmentContainerWidget"));
    EXPECT_TRUE(shows(*row, "eventMessageWidget"));
    // Both parts are hidden by now, but emitting the signal and calling click() reach their
    // handlers all the same. Those have to cope with the missing attachment by themselves.
    emit part<ActionLabel>(*row, "attachmentThumbnailImage")->onUserClicked();
    part<QPushButton>(*row, "saveAttachmentToDisk")->click();
    EXPECT_TRUE(opened.files.empty());
    EXPECT_TRUE(boxes.empty());
}
} // namespace
