// The stream events delegate over a conversation of a real history in a list view offscreen, its account
// downloading through a scripted agent: the row sizes and their cache per width, widgets only for the visible rows,
// pooled by class and wired once, the conversation marked seen by the rows shown, the downloads it runs (one handle
// per attachment, success, failure, the delegate gone first) and the progress records by direction.
#include "MessageRowsTestSupport.h"

#include "Conversations/CallEventWidgets.h"
#include "Conversations/MessageEventWidgets.h"
#include "Conversations/SeparatorWidget.h"
#include "Conversations/StreamEventsDelegate.h"
#include "Utils/GuiUtils.h"
#include "Widgets/ProgressCircle.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRect>
#include <QScrollBar>
#include <QStyleOptionViewItem>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace message_rows_test;
using Direction = EventHistory::Direction;

const std::string alice = "sip:alice@example.test";

std::string text(const QString& value)
{
    return value.toStdString();
}

class StreamEventsDelegateTest : public ::testing::Test
{
protected:
    // The list over the event's conversation, shown at the size, with its delegate.
    void open(const EventPointer& event, QSize size = QSize(700, 500))
    {
        model = history.modelOf(event);
        view = std::make_unique<QListView>();
        view->setModel(model.get());
        delegate = std::make_unique<StreamEventsDelegate>(view.get());
        view->setItemDelegate(delegate.get());
        view->resize(size);
        view->show();
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    ~StreamEventsDelegateTest() override
    {
        // The delegate and its widgets before the list.
        delegate.reset();
        view.reset();
    }
    QSize sizeOf(int row) const { return delegate->sizeHint(QStyleOptionViewItem(), model->index(row)); }
    template <typename W>
    std::vector<W*> shown(const char* key) const
    {
        std::vector<W*> widgets;
        for (const auto& widget : delegate->activeWidgetsForKey(qor::string(key)))
            widgets.push_back(static_cast<W*>(widget.get()));
        return widgets;
    }
    // The rows of the kind with their row numbers.
    std::vector<int> rowsOfKind(int32_t kind) const
    {
        std::vector<int> rows;
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->rowInfo(row).kind == kind)
                rows.push_back(row);
        return rows;
    }
    EventPointer callWith(double time, const std::string& recording)
    {
        EventPointer made = history.call(alice, Direction::incoming, time);
        if (!recording.empty()) {
            made->attributes.setText("recording", qor::array_const_ref<char>(recording.c_str()));
            made->markModified();
            made->store();
        }
        return made;
    }

    MessageHistory history;
    std::unique_ptr<StreamEventsModel> model;
    std::unique_ptr<QListView> view;
    std::unique_ptr<StreamEventsDelegate> delegate;
};

TEST_F(StreamEventsDelegateTest, RowsAreMeasuredByKindOncePerAvailableWidth)
{
    const double day = 800000000;
    callWith(day + 10, "");
    const std::string words = "a longer message that wraps over more than one line at this width, " +
                              std::string("more words and more words and more words");
    const EventPointer sent = history.message(alice, Direction::outgoing, day + 20, words,
                                              {MessageHistory::attachment("image/png", Attachment::uploaded, ""),
                                               MessageHistory::attachment("image/png", Attachment::uploaded, "")});
    const EventPointer received =
        history.message(alice, Direction::incoming, day + 30, words,
                        {MessageHistory::attachment("image/png", Attachment::downloaded, "")});
    const EventPointer shortOne = history.message(alice, Direction::incoming, day + 40, "hi");
    // Last, out of sight: only the rows in view make widgets, and a recorded call's row would make a player.
    callWith(day + 50, (history.offscreen.session.folder() / "rec.ogg").string());
    history.agent->downloads.wanted = false;
    open(shortOne, QSize(700, 100));
    const int width = view->viewport()->width() - 150;
    const QRect wrapped = GuiUtils::textBoundingRect(QString::fromStdString(words), width);
    const QRect oneLine = GuiUtils::textBoundingRect(QStringLiteral("hi"), width);
    ASSERT_GT(wrapped.height(), oneLine.height());
    // A line of 15 points is more than 20 pixels high: only a text without lines keeps the least height.
    ASSERT_GT(oneLine.height(), 20);

    // Date separator, a call, two rows of the sent message, the unread divider, the received message's row, the
    // short text and the recorded call.
    ASSERT_EQ(model->rowCount(), 8);
    const std::vector<QSize> sizes = {QSize(width, 32),
                                      QSize(width, 90),
                                      QSize(width, 125),
                                      QSize(width, wrapped.height() + 150),
                                      QSize(width, 32),
                                      QSize(width, wrapped.height() + 160),
                                      QSize(oneLine.width() + 20, oneLine.height() + 90),
                                      QSize(width, 110)};
    const std::vector<QSize> labels = {QSize(),
                                       QSize(),
                                       QSize(0, 0),
                                       QSize(wrapped.width() + 20, wrapped.height()),
                                       QSize(),
                                       QSize(wrapped.width() + 20, wrapped.height()),
                                       QSize(oneLine.width() + 20, oneLine.height()),
                                       QSize()};
    for (int row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(sizeOf(row), sizes[size_t(row)]);
        const StreamEventSizeCache::Entry cached = delegate->sizeCache().value(row);
        EXPECT_EQ(cached.width, width);
        EXPECT_EQ(cached.labelSize, labels[size_t(row)]);
    }

    // The same width: the cached answer, though the text changed.
    shortOne->attributes.setText("body", qor::array_const_ref<char>(words.c_str()));
    EXPECT_EQ(sizeOf(6), sizes[6]);
    // One pixel wider: every row measured again.
    view->resize(view->width() + 1, view->height());
    settle();
    for (int row = 0; row < 8; ++row) {
        sizeOf(row);
        EXPECT_EQ(delegate->sizeCache().value(row).width, width + 1) << row;
    }
    EXPECT_EQ(sizeOf(6).height(), GuiUtils::textBoundingRect(QString::fromStdString(words), width + 1).height() + 90);

    // A reset forgets the sizes.
    delegate->reset();
    EXPECT_FALSE(delegate->sizeCache().contains(0));
}

TEST_F(StreamEventsDelegateTest, OnlyVisibleRowsGetWidgetsPooledByClassAndWiredOnce)
{
    EventPointer last;
    for (int i = 0; i < 40; ++i)
        last = history.message(alice, i % 3 ? Direction::incoming : Direction::outgoing, 800000000 + i,
                               "message " + std::to_string(i));
    open(last, QSize(700, 400));
    const auto countOf = [this](const char* key) {
        return size_t(delegate->activeWidgetsForKey(qor::string(key)).size());
    };
    const size_t firstPage = countOf("IncomingMessageEventWidget") + countOf("OutgoingMessageEventWidget");
    EXPECT_GE(firstPage, 3u);
    EXPECT_LE(firstPage, 7u) << "400 pixels hold five rows of 90";
    EXPECT_GE(countOf("SeparatorWidget"), 1u);

    std::set<QWidget*> made;
    std::vector<StreamEvent> deleted;
    QObject::connect(delegate.get(), &StreamEventsDelegate::onDeleteEventTriggered,
                     [&deleted](StreamEvent shownEvent, StreamEventsRowInfo) { deleted.push_back(shownEvent); });
    for (int page = 0; page < 12; ++page) {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 360);
        settle();
        for (const char* key : {"IncomingMessageEventWidget", "OutgoingMessageEventWidget"})
            for (const auto& widget : delegate->activeWidgetsForKey(qor::string(key)))
                made.insert(widget.get());
    }
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    // Every widget of a class lives on the viewport, shown or pooled: far fewer than the rows, at most the pool's ten
    // beside those shown.
    for (const char* key : {"IncomingMessageEventWidget", "OutgoingMessageEventWidget"}) {
        SCOPED_TRACE(key);
        int alive = 0;
        for (QObject* child : view->viewport()->children())
            if (QLatin1String(child->metaObject()->className()) == QLatin1String(key))
                ++alive;
        EXPECT_LE(alive, int(countOf(key)) + 10);
        EXPECT_LT(alive, 27);
    }
    EXPECT_LT(made.size(), 30u);

    // A reused row reports a click once.
    auto* row = shown<IncomingMessageEventWidget>("IncomingMessageEventWidget").back();
    row->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(deleted[0].event);
}

TEST_F(StreamEventsDelegateTest, ShowingARowMarksTheConversationSeenUpToItsEventOnlyWhenNewer)
{
    const EventPointer older = history.message(alice, Direction::incoming, 800000000, "older");
    const EventPointer newer = history.message(alice, Direction::incoming, 800000100, "newer");
    const EventHistory::StreamPointer conversation = history.stream(std::string(newer->streamKey.c_str()));
    conversation->lastSeenTimestamp = 800000050;
    open(newer);
    EXPECT_EQ(conversation->lastSeenTimestamp, 800000100);
    delegate.reset();
    view.reset();

    // Seen beyond every row: unchanged.
    conversation->lastSeenTimestamp = 800000200;
    open(older);
    EXPECT_EQ(conversation->lastSeenTimestamp, 800000200);
}

TEST_F(StreamEventsDelegateTest, ADownloadKeepsOneHandlePerAttachmentAndItsSuccessReloadsTheRows)
{
    const std::filesystem::path picture = history.offscreen.session.folder() / "photo.png";
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    const EventPointer received =
        history.message(alice, Direction::incoming, 800000000, "",
                        {MessageHistory::attachment("image/png", Attachment::downloadFailed, "")});
    ScriptedDownloads& downloads = history.agent->downloads;
    open(received);
    auto rows = shown<IncomingMessageEventWidget>("IncomingMessageEventWidget");
    ASSERT_EQ(rows.size(), 1u);
    auto* button = rows[0]->findChild<QPushButton*>(QStringLiteral("attDownloadBtn"));

    // Asked twice: the second handle only.
    button->click();
    button->click();
    ASSERT_EQ(downloads.started.size(), 2u);
    EXPECT_EQ(downloads.asked.size(), 2u);
    EXPECT_EQ(delegate->runningDownloads(), 1);
    EXPECT_FALSE(downloads.listened(0));
    EXPECT_TRUE(downloads.listened(1));
    EXPECT_FALSE(downloads.finish(0, true));

    // Success: the previews made and the row shows the landed file.
    Attachment& landed = received->attachments[0];
    landed.setAttribute("contentPath", EventHistory::Attribute{0, qor::string(picture.c_str())});
    landed.status = Attachment::downloaded;
    EXPECT_TRUE(downloads.finish(1, true));
    EXPECT_EQ(delegate->runningDownloads(), 0);
    EXPECT_TRUE(landed.attributes.contains("localThumb"));
    EXPECT_EQ(text(rows[0]->findChild<QLabel*>(QStringLiteral("attachmentFilename"))->text()), "photo.png");
    const QPixmap thumbnail = rows[0]->findChild<QLabel*>(QStringLiteral("attachmentThumbnailImage"))->pixmap();
    EXPECT_EQ(thumbnail.size(), QSize(64, 42));

    // A failure: the entry goes, nothing else.
    landed.status = Attachment::downloadFailed;
    landed.removeAttribute("localThumb");
    button->click();
    ASSERT_EQ(downloads.started.size(), 3u);
    EXPECT_TRUE(downloads.finish(2, false));
    EXPECT_EQ(delegate->runningDownloads(), 0);
    EXPECT_FALSE(landed.attributes.contains("localThumb"));

    // Refused, or started without a handle: nothing kept.
    downloads.wanted = false;
    button->click();
    EXPECT_EQ(downloads.started.size(), 3u);
    downloads.wanted = true;
    downloads.givesHandles = false;
    button->click();
    EXPECT_EQ(downloads.started.size(), 4u);
    EXPECT_EQ(delegate->runningDownloads(), 0);

    // The delegate gone with a download running: its completion never comes.
    downloads.givesHandles = true;
    button->click();
    ASSERT_EQ(downloads.started.size(), 5u);
    EXPECT_TRUE(downloads.listened(4));
    delegate.reset();
    EXPECT_FALSE(downloads.finish(4, true));
}

TEST_F(StreamEventsDelegateTest, DownloadProgressReachesReceivedRowsAndUploadProgressSentOnes)
{
    const EventPointer received =
        history.message(alice, Direction::incoming, 800000000, "",
                        {MessageHistory::attachment("image/png", Attachment::downloading, "")});
    const EventPointer sent = history.message(alice, Direction::outgoing, 800000010, "",
                                              {MessageHistory::attachment("image/png", Attachment::uploading, ""),
                                               MessageHistory::attachment("image/png", Attachment::uploadFailed, "")});
    open(sent);
    const auto in = shown<IncomingMessageEventWidget>("IncomingMessageEventWidget");
    const auto out = shown<OutgoingMessageEventWidget>("OutgoingMessageEventWidget");
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(in[0]->progressCircle() && out[0]->progressCircle());
    const uint32_t receivedId = uint32_t(received->attachments[0].id);
    const uint32_t sentId = uint32_t(sent->attachments[0].id);

    delegate->notifyUploadProgress({received, receivedId, 512, 1024});
    delegate->notifyDownloadProgress({sent, sentId, 512, 1024});
    EXPECT_EQ(in[0]->progressCircle()->maximum(), 0);
    EXPECT_EQ(out[0]->progressCircle()->maximum(), 0);

    delegate->notifyDownloadProgress({received, receivedId, 0, 1024});
    delegate->notifyDownloadProgress({received, receivedId, 256, 1024});
    delegate->notifyUploadProgress({sent, sentId, 0, 1024});
    delegate->notifyUploadProgress({sent, sentId, 768, 1024});
    EXPECT_EQ(in[0]->progressCircle()->value(), 25);
    EXPECT_EQ(out[0]->progressCircle()->value(), 75);

    // The sent row's download button starts nothing.
    out[1]->findChild<QPushButton*>(QStringLiteral("attDownloadBtn"))->click();
    EXPECT_TRUE(history.agent->downloads.started.empty());
}
} // namespace
