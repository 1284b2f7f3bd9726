// The text bubble offscreen over the SDK's test engine with account a1: a new bubble's layout, the text width at
// 70 % of the parent's at a layout request, web links opened, telephone links dialled by "dialActionOnTap", the
// double click on a downloaded attachment (a document opened, audio and video played, others ignored) and the
// download button without a download agent.
// Qt's meta-object compiler, which reads this file for its URL handler, cannot read the C++20 headers.
#ifndef Q_MOC_RUN
#include "Interface_TestEngine.h"
#include "MessageRowsTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "qor_test_repository.h"

#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "text/qor_mime_content_type.h"

#include "Conversations/ImagePreviewWidget.h"
#include "Conversations/StreamEventCaches.h"
#include "Conversations/TextBubble.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiUtils.h"
#include "Widgets/ActionLabel.h"
#include "Widgets/MessageLabel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#endif

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Attachment = EventHistory::Event::Attachment;

// Keeps the addresses the desktop services are asked to open.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    // Takes over three schemes, so these addresses reach this object instead of the desktop's own
    // programs. Qt calls the handler by its name, "open", which is why the method is a slot and
    // the class needs the meta-object code included at the end.
    OpenedUrls()
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~OpenedUrls() override
    {
        // The handlers are registered for the whole process and point at this object, so they have
        // to go when it does.
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QStringList opened;

public slots:
    // The encoded form keeps escapes visible, so a space in an address compares as %20. It is pure
    // ASCII, and Latin-1 loses nothing.
    void open(const QUrl& url) { opened << QString::fromLatin1(url.toEncoded()); }
};

class TextBubbleTest : public ::testing::Test
{
protected:
    // Runs after the members are built, so the account is added with the engine and the window
    // already in place.
    TextBubbleTest() { sdk.addAccount("a1"); }

    // A message of a1 with one attachment of the content type and status at the path; the bubble's row names it.
    // Events given an id keep apart in the process's attachment records.
    void giveAttachment(TextBubble& bubble, const char* contentType, int32_t status, const char* path,
                        uint32_t eventId = 0, const char* originalName = "")
    {
        EventHistory::EventPointer<EventHistory::Event> event(
            EventHistory::Event::create(EventHistory::EventType::message));
        event->accountId = "a1";
        // With the default of 0 the event is given no id, and the row below carries 0 as well.
        if (eventId)
            event->setEventId(eventId);
        qor::mime::content_type type;
        // The check also does the work: parse() fills in the type that the attachment is created
        // with.
        EXPECT_TRUE(type.parse(qor::array_const_ref<char>(contentType)));
        Attachment attachment = Attachment::create(type);
        // Must equal the row's attachmentId below, which is how the row finds this attachment in
        // the event.
        attachment.id = 7;
        attachment.status = status;
        attachment.setAttribute("contentPath", EventHistory::Attribute{0, qor::string(path)});
        // An empty default leaves the original file name unset.
        if (*originalName)
            attachment.setOriginalFilename(qor::array_const_ref<char>(originalName));
        event->addAttachment(attachment);
        StreamEventsRowInfo row;
        row.eventId = eventId;
        row.kind = StreamEventsRowKind::MessageAttachment;
        row.attachmentId = 7;
        bubble.setRow(row, StreamEvent(event));
    }
    std::vector<std::string> dialled() const
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the very start, so this keeps the
        // lines that begin with "call" and skips those that contain it further on.
        for (const std::string& line : sdk.handler->journal)
            if (line.rfind("call", 0) == 0)
                out.push_back(line);
        return out;
    }

    // The order matters: widgets need the application object, so it is built first and destroyed
    // last, after the window and the engine.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    MainApplicationScreen window;
};

TEST_F(TextBubbleTest, ANewBubbleShowsOnlyItsTextSixteenPixelsInsideTheFrame)
{
    QWidget parent;
    // The parent owns the bubble and deletes it at the end of the test.
    auto* bubble = new TextBubble(&parent);
    parent.resize(500, 300);
    parent.show();
    // Lets the pending layout requests run, so the positions measured below are final.
    QCoreApplication::processEvents();
    // isHidden asks about the widget's own state and does not depend on whether its ancestors are
    // on screen.
    for (const char* name :
         {"attachmentThumbnailImage", "attachmentFilename", "attachmentSize", "progressWidget", "attDownloadBtn"})
        EXPECT_TRUE(bubble->findChild<QWidget*>(QLatin1String(name))->isHidden()) << name;
    auto* label = bubble->findChild<MessageLabel*>(QStringLiteral("eventDetails"));
    auto* frame = bubble->findChild<QWidget*>(QStringLiteral("frame"));
    ASSERT_TRUE(label && frame);
    EXPECT_FALSE(label->isHidden());
    // Moves the label's rectangle into the frame's coordinates, so that the margins can be read
    // off directly.
    const QRect inFrame(label->mapTo(frame, QPoint(0, 0)), label->size());
    EXPECT_EQ(inFrame.left(), 16);
    EXPECT_EQ(inFrame.top(), 16);
    // QRect's right() is left plus width minus 1, hence the extra 1. In a frame 200 wide, a label
    // at 16 with width 168 has its right edge at 183, and 200 - 183 - 1 = 16.
    EXPECT_EQ(frame->width() - inFrame.right() - 1, 16);
    EXPECT_EQ(frame->height() - inFrame.bottom() - 1, 16);
    // An invalid size tells a layout that the bubble has no preferred size. The 480 characters set
    // below must not change that.
    EXPECT_EQ(bubble->sizeHint(), QSize(-1, -1));
    label->setText(QStringLiteral("words ").repeated(80));
    EXPECT_EQ(bubble->sizeHint(), QSize(-1, -1));
}

TEST_F(TextBubbleTest, ALayoutRequestWrapsTheTextAtSeventyPercentOfTheParentsWidth)
{
    QWidget parent;
    auto* bubble = new TextBubble(&parent);
    auto* label = bubble->findChild<MessageLabel*>(QStringLiteral("eventDetails"));
    // These 1200 characters are far wider than either limit, so the text has to wrap.
    label->setText(QStringLiteral("words ").repeated(200));
    // The second width has a fraction to lose: 70 % of 333 is 233.1, and the text gets 233.
    for (const auto& [width, text] : {std::pair{500, 350}, std::pair{333, 233}}) {
        parent.resize(width, 400);
        QEvent request(QEvent::LayoutRequest);
        // Sent directly, so neither the parent nor the bubble has to be shown. The result is true
        // when the bubble reports the request as handled.
        EXPECT_TRUE(QCoreApplication::sendEvent(bubble, &request)) << width;
        EXPECT_EQ(label->textWidth(), text) << width;
    }
    // Without a parent the request changes nothing.
    TextBubble alone;
    auto* own = alone.findChild<MessageLabel*>(QStringLiteral("eventDetails"));
    own->setText(QStringLiteral("words ").repeated(200));
    const int before = own->textWidth();
    QEvent request(QEvent::LayoutRequest);
    EXPECT_TRUE(QCoreApplication::sendEvent(&alone, &request));
    EXPECT_EQ(own->textWidth(), before);
}

TEST_F(TextBubbleTest, LinksOpenOrDialByTheTapAction)
{
    OpenedUrls urls;
    TextBubble bubble;
    auto* label = bubble.findChild<MessageLabel*>(QStringLiteral("eventDetails"));
    // Emitting the label's own signal tests the bubble's connection to it without having to find
    // the link's position for a mouse click.
    emit label->onRegularLink(QStringLiteral("https://example.com/a b"));
    EXPECT_EQ(urls.opened, QStringList{QStringLiteral("https://example.com/a%20b")});

    // The setting is compared with regard to case. The lower-case "off" leaves no call in the
    // journal, while "Off" in the loop below hands one over.
    PreferenceStorage().writeString("dialActionOnTap", "off");
    emit label->onSipLink(QStringLiteral("sip:bob@example.com"));
    EXPECT_TRUE(dialled().empty());
    for (const char* action : {"Off", "autoCall"}) {
        SCOPED_TRACE(action);
        PreferenceStorage().writeString("dialActionOnTap", action);
        // The list grows through the loop, so one more than before is expected, not a fixed size.
        const size_t before = sdk.handler->handed.size();
        emit label->onSipLink(QStringLiteral("sip:bob@example.com"));
        // Stops the test on failure, since back() on an empty list would be undefined.
        ASSERT_EQ(sdk.handler->handed.size(), before + 1);
        EXPECT_EQ(Softphone::test::text(sdk.handler->handed.back()->properties.get("dialAction").get_string()), action);
    }
}

TEST_F(TextBubbleTest, ADoubleClickOpensOrPlaysADownloadedAttachment)
{
    OpenedUrls urls;
    // An empty address means that nothing is opened, and the video flag counts only in rows that
    // play. The path ends in .pdf throughout, so the content type alone decides between opening
    // and playing.
    const struct
    {
        const char* type;
        int32_t status;
        const char* opened;
        int plays;
        bool video;
    } rows[] = {
        {"application/pdf", Attachment::downloaded, "file:///tmp/files/report.pdf", 0, false},
        {"application/pdf", Attachment::uploaded, "file:///tmp/files/report.pdf", 0, false},
        {"video/webm", Attachment::downloaded, "", 1, true},
        {"audio/ogg", Attachment::downloaded, "", 1, false},
        {"application/pdf", Attachment::downloading, "", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.status));
        // The recorder outlives the rows, unlike the bubble and the spy, so the previous row's
        // address has to be dropped.
        urls.opened.clear();
        TextBubble bubble;
        QSignalSpy plays(&bubble, &TextBubble::onAttachmentPlayTrigger);
        giveAttachment(bubble, row.type, row.status, "/tmp/files/report.pdf");
        emit bubble.findChild<ActionLabel*>(QStringLiteral("attachmentThumbnailImage"))->onUserDoubleClicked();
        EXPECT_EQ(urls.opened, *row.opened ? QStringList{QLatin1String(row.opened)} : QStringList());
        // Stops on a wrong count, because the arguments of the first signal are read next.
        ASSERT_EQ(plays.count(), row.plays);
        if (row.plays) {
            // The signal carries the video flag first and the file's path second.
            EXPECT_EQ(plays.at(0).at(0).toBool(), row.video);
            EXPECT_EQ(plays.at(0).at(1).toString(), QStringLiteral("/tmp/files/report.pdf"));
        }
    }
    // A bubble without a row ignores the double click.
    TextBubble empty;
    // The last row, still downloading, opened nothing and left the list empty, so an address found
    // now could come only from this bubble.
    emit empty.findChild<ActionLabel*>(QStringLiteral("attachmentThumbnailImage"))->onUserDoubleClicked();
    EXPECT_TRUE(urls.opened.isEmpty());
}

TEST_F(TextBubbleTest, TheDownloadButtonHidesEvenWithoutADownloadAgent)
{
    for (const bool withRow : {true, false}) {
        TextBubble bubble;
        if (withRow)
            giveAttachment(bubble, "image/png", Attachment::downloadFailed, "/tmp/files/picture.png");
        auto* button = bubble.findChild<QPushButton*>(QStringLiteral("attDownloadBtn"));
        // Shown by hand because a bubble without a row keeps the button hidden. Being hidden
        // afterwards is then the work of the click.
        button->show();
        button->click();
        EXPECT_TRUE(button->isHidden()) << withRow;
    }
}
TEST_F(TextBubbleTest, TheMessageTextShowsAsSentWithItsLinksAndIsLinkifiedOncePerEvent)
{
    EventHistory::EventPointer<EventHistory::Event> event(
        EventHistory::Event::create(EventHistory::EventType::message));
    event->accountId = "a1";
    // Three traps in one body: a line break, a picture tag that must stay plain text, and an
    // apostrophe inside an address.
    event->attributes.setText("body", "hi\nwww.b.test <img src='x.png'> www.a.test/'x");
    StreamEventsRowInfo row;
    row.kind = StreamEventsRowKind::Message;
    TextBubble first;
    first.setRow(row, StreamEvent(event));
    const auto* label = first.findChild<MessageLabel*>(QStringLiteral("eventDetails"));
    // A break inside a paragraph may come back as the line separator U+2028. Turning it into a
    // newline makes both forms compare equal to the body.
    EXPECT_EQ(label->document()->toPlainText().replace(QChar(u'\x2028'), QLatin1Char('\n')),
              QStringLiteral("hi\nwww.b.test <img src='x.png'> www.a.test/'x"));
    const QString html = label->document()->toHtml();
    // The document writes a literal "<" as an entity in its HTML, so the string "<img" would
    // appear only if the tag had become a real picture.
    EXPECT_EQ(html.count(QLatin1String("<img")), 0) << html.toStdString();
    ASSERT_EQ(label->links().size(), 2);
    EXPECT_EQ(label->links().front().text, QStringLiteral("www.b.test"));
    EXPECT_EQ(label->links().back().text, QStringLiteral("www.a.test/'x"));
    // Read through a new StreamEvent, which shows that the linkified text is kept beyond the
    // wrapper that produced it.
    const QString kept = StreamEvent(event).urlProcessedMessage();
    EXPECT_EQ(kept, GuiUtils::linkify(QStringLiteral("hi\nwww.b.test <img src='x.png'> www.a.test/'x")));

    // A second row of the same event reads the kept text, not the body again.
    event->attributes.setText("body", "changed");
    TextBubble second;
    second.setRow(row, StreamEvent(event));
    EXPECT_EQ(StreamEvent(event).urlProcessedMessage(), kept);
    EXPECT_TRUE(second.findChild<MessageLabel*>(QStringLiteral("eventDetails"))
                    ->document()
                    ->toPlainText()
                    .startsWith(QLatin1String("hi")));
}
TEST_F(TextBubbleTest, AnAttachmentRowShowsTheMessageRowsBoxAndADoubleClickPreviewsAPicture)
{
    // The process id keeps test programs that run side by side from sharing the file.
    const QString document = QStringLiteral("/tmp/files-bubble-%1.pdf").arg(QCoreApplication::applicationPid());
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Gives the file a length without writing to it. 2048 bytes are two units of 1024, shown
        // as "2kB" below.
        file.resize(2048);
    }
    const std::string documentPath = document.toStdString();
    // The bubbles here are not shown, so isVisible would be false for every child. isVisibleTo
    // answers whether the child would appear if the bubble did.
    const auto showing = [](TextBubble& bubble, const char* name) {
        return bubble.findChild<QWidget*>(QLatin1String(name))->isVisibleTo(&bubble);
    };
    {
        TextBubble failed;
        // The attachment id is 7 in every bubble, so distinct event ids, 9001 to 9004, are what
        // separates the cached records.
        giveAttachment(failed, "application/pdf", Attachment::downloadFailed, documentPath.c_str(), 9001);
        EXPECT_TRUE(showing(failed, "attDownloadBtn"));
        EXPECT_FALSE(showing(failed, "attachmentThumbnailImage"));
        EXPECT_FALSE(showing(failed, "progressWidget"));
    }
    {
        TextBubble coming;
        giveAttachment(coming, "application/pdf", Attachment::downloading, documentPath.c_str(), 9002);
        // During a download the row shows none of these parts, the progress widget included.
        for (const char* name : {"attDownloadBtn", "attachmentThumbnailImage", "progressWidget", "attachmentFilename"})
            EXPECT_FALSE(showing(coming, name)) << name;
    }
    {
        TextBubble landed;
        // The original name, "notes.pdf", wins over the name in the path, both on the label and in
        // the cached record.
        giveAttachment(landed, "application/pdf", Attachment::downloaded, documentPath.c_str(), 9003, "notes.pdf");
        EXPECT_TRUE(showing(landed, "attachmentThumbnailImage"));
        EXPECT_FALSE(showing(landed, "attDownloadBtn"));
        EXPECT_EQ(landed.findChild<QLabel*>(QStringLiteral("attachmentFilename"))->text(), QStringLiteral("notes.pdf"));
        EXPECT_EQ(landed.findChild<QLabel*>(QStringLiteral("attachmentSize"))->text(), QStringLiteral("2kB"));
        EXPECT_EQ(StreamEventAttachmentCache::instance().value({9003, 7}).displayName, QStringLiteral("notes.pdf"));
    }
    // The size has been read by now, so the file is no longer needed.
    QFile::remove(document);

    // A picture opens in one application-modal preview, deleted on close.
    const std::string photo =
        std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/conversations/orientation-1.jpg";
    TextBubble picture;
    giveAttachment(picture, "image/jpeg", Attachment::downloaded, photo.c_str(), 9004);
    // The signal returns with the preview still open, so the preview does not run an event loop of
    // its own even though it is modal.
    emit picture.findChild<ActionLabel*>(QStringLiteral("attachmentThumbnailImage"))->onUserDoubleClicked();
    std::vector<ImagePreviewWidget*> previews;
    // The bubble hands out no pointer to the preview, so it is looked for among the application's
    // top-level windows.
    for (QWidget* topLevel : QApplication::topLevelWidgets())
        if (auto* preview = qobject_cast<ImagePreviewWidget*>(topLevel))
            previews.push_back(preview);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0]->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(previews[0]->testAttribute(Qt::WA_DeleteOnClose));
    // Deleted directly, so it is gone before the application object and no event loop is needed.
    delete previews[0];
    // The cache is a singleton that outlives the test, so its records are taken out by hand.
    for (uint32_t eventId : {9001u, 9002u, 9003u, 9004u})
        StreamEventAttachmentCache::instance().remove({eventId, 7});
}

TEST_F(TextBubbleTest, TheDownloadButtonStartsOneTransferAndLetsItsHandleGo)
{
    message_rows_test::DownloadingAgent agent(sdk.engine, sdk.engine.account("a1", {}));
    // Goes in front of the agents already in the list.
    sdk.agents.found.insert(sdk.agents.found.begin(), &agent);
    TextBubble bubble;
    // A failed download makes the row show its button, so no show() is needed here.
    giveAttachment(bubble, "image/png", Attachment::downloadFailed, "/tmp/files/picture.png", 9010);
    auto* button = bubble.findChild<QPushButton*>(QStringLiteral("attDownloadBtn"));
    button->click();
    // Stops on a wrong count, because the first entry is read next.
    ASSERT_EQ(agent.downloads.started.size(), 1u);
    EXPECT_EQ(agent.downloads.started[0].attachmentId, 7u);
    EXPECT_FALSE(agent.downloads.listened(0)) << "the handle goes at once";
    EXPECT_TRUE(button->isHidden());
    // The agent is a local of this test and the engine belongs to the fixture, which outlives it.
    // Leaving the pointer in the list would have it dangle.
    std::erase(sdk.agents.found, &agent);
    StreamEventAttachmentCache::instance().remove({9010, 7});
}
} // namespace

#include "TextBubble_test.moc"
