// The conversation view's small widgets offscreen: the message label's asked-for size, the date separator's text and
// height, the composer's attachment tile with its picture and delete button, and the picture preview's upright,
// fitted picture, rescaled at each show and never on a resize.
#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"

#include "Conversations/AttachmentThumbnailWidget.h"
#include "Conversations/ImagePreviewWidget.h"
#include "Conversations/SeparatorWidget.h"
#include "Conversations/StreamEvent.h"
#include "Conversations/StreamEventsModel.h"
#include "Conversations/TextMessageLabel.h"
#include "SoftphoneGuiTestSupport.h"
#include "qor_test_folder.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <string>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Attachment = EventHistory::Event::Attachment;

std::string conversationData(const std::string& name)
{
    return std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/conversations/" + name;
}

Attachment attachmentWith(const char* type, const std::string& content, const std::string& localThumb = "")
{
    qor::mime::content_type parsed;
    EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(type)));
    Attachment made = Attachment::create(parsed);
    made.id = 7;
    if (!content.empty())
        made.setAttribute("contentPath", EventHistory::Attribute{0, qor::string(content.c_str())});
    if (!localThumb.empty())
        made.setAttribute("localThumb", EventHistory::Attribute{0, qor::string(localThumb.c_str())});
    return made;
}

class ConversationSmallWidgetsTest : public ::testing::Test
{
protected:
    // A message whose one attachment is the picture file (none for an empty path), and its row.
    std::pair<StreamEvent, StreamEventsRowInfo> pictureRow(const std::string& path)
    {
        EventHistory::RemoteUser user;
        user.genericUri = "sip:alice@example.com";
        EventHistory::EventPointer<EventHistory::Event> message =
            EventHistory::Event::create(EventHistory::EventType::message, std::move(user));
        message->addAttachment(attachmentWith("image/jpeg", path));
        StreamEventsRowInfo info;
        info.kind = StreamEventsRowKind::MessageAttachment;
        info.attachmentId = 7;
        return {StreamEvent(message), info};
    }
    static QLabel* previewLabel(ImagePreviewWidget& preview) { return preview.findChild<QLabel*>("imagePreview"); }

    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk{false};
    qor::test::temp_folder folder;
};

TEST_F(ConversationSmallWidgetsTest, TheMessageLabelAsksItsReceiverForItsSize)
{
    TextMessageLabel label(nullptr);
    label.setText(QStringLiteral("a text the label does not measure"));
    EXPECT_EQ(label.sizeHint(), QSize(-1, -1));
    QObject::connect(&label, &TextMessageLabel::fetchMessageLabelSize, [] { return QSize(200, 40); });
    EXPECT_EQ(label.sizeHint(), QSize(200, 40));
}

TEST_F(ConversationSmallWidgetsTest, TheSeparatorShowsItsTextAndNeverGrowsBeyondAHundredPixels)
{
    SeparatorWidget separator;
    separator.setText(QStringLiteral("Today"));
    EXPECT_EQ(separator.findChild<QLabel*>("dateLabel")->text().toStdString(), "Today");
    QString tall;
    for (int line = 0; line < 40; ++line)
        tall += QStringLiteral("line %1\n").arg(line);
    separator.setText(tall);
    separator.resize(518, 1000);
    separator.show();
    EXPECT_LE(separator.height(), 100);
    EXPECT_EQ(separator.maximumHeight(), 100);
    EXPECT_GE(separator.minimumHeight(), 34);
}

TEST_F(ConversationSmallWidgetsTest, ATileShowsThePreviewUndistortedADocumentsPictureOrTheUnknownOne)
{
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(QString::fromStdString(folder.path("preview.png"))));

    AttachmentThumbnailWidget picture(
        attachmentWith("image/png", folder.path("photo.png"), folder.path("preview.png")));
    EXPECT_EQ(picture.size(), QSize(80, 100));
    QLabel* image = picture.findChild<QLabel*>("thumbnailImage");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixmap().size(), QSize(60, 30));
    EXPECT_TRUE(image->styleSheet().isEmpty());

    AttachmentThumbnailWidget document(attachmentWith("application/pdf", "/data/notes.pdf", folder.path("p.png")));
    EXPECT_TRUE(document.findChild<QLabel*>("thumbnailImage")->styleSheet().contains("PDF_Document.svg"));

    AttachmentThumbnailWidget unknown(attachmentWith("application/pdf", "/data/notes.pdf"));
    EXPECT_TRUE(unknown.findChild<QLabel*>("thumbnailImage")->styleSheet().contains("UNKNOWN_Document.png"));

    QSignalSpy deleted(&unknown, &AttachmentThumbnailWidget::onDeleteAttachmentClicked);
    QPushButton* button = unknown.findChild<QPushButton*>("deleteThumbnailButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->styleSheet().contains("deleteAttachment.svg"));
    button->click();
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0][0].value<AttachmentThumbnailWidget*>(), &unknown);
    EXPECT_EQ(deleted[0][1].toInt(), 7);
}

TEST_F(ConversationSmallWidgetsTest, APictureStoredTurnedShowsUprightFittedToTheLabel)
{
    for (const char* orientation : {"1", "3", "6", "8"}) {
        SCOPED_TRACE(orientation);
        const auto [event, info] = pictureRow(conversationData(std::string("orientation-") + orientation + ".jpg"));
        ImagePreviewWidget preview;
        EXPECT_EQ(preview.windowTitle().toStdString(), "Image Preview");
        preview.setAttachment(info, event);
        preview.show();
        const QImage shown = previewLabel(preview)->pixmap().toImage();
        ASSERT_FALSE(shown.isNull());
        // 40 by 20 upright, the red corner at the top left.
        EXPECT_NEAR(double(shown.width()) / shown.height(), 2.0, 0.05);
        const QColor corner = shown.pixelColor(shown.width() / 40, shown.height() / 20);
        const QColor opposite = shown.pixelColor(shown.width() - 1 - shown.width() / 40, shown.height() - 2);
        EXPECT_GT(corner.red(), 200);
        EXPECT_LT(corner.green(), 80);
        EXPECT_GT(opposite.green(), 200);
    }
}

TEST_F(ConversationSmallWidgetsTest, ThePreviewScalesAtEveryShowAndNeverOnAResize)
{
    QImage large(2000, 1000, QImage::Format_RGB32);
    large.fill(Qt::green);
    ASSERT_TRUE(large.save(QString::fromStdString(folder.path("large.png"))));
    for (const std::string& path : {folder.path("large.png"), conversationData("orientation-1.jpg")}) {
        SCOPED_TRACE(path);
        const auto [event, info] = pictureRow(path);
        ImagePreviewWidget preview;
        preview.setAttachment(info, event);
        preview.show();
        QLabel* label = previewLabel(preview);
        const QSize fitted = label->pixmap().size();
        EXPECT_EQ(fitted, QSize(2000, 1000).scaled(label->size(), Qt::KeepAspectRatio));

        preview.resize(900, 800);
        QCoreApplication::processEvents();
        EXPECT_EQ(label->pixmap().size(), fitted);
        preview.hide();
        preview.show();
        EXPECT_EQ(label->pixmap().size(), QSize(2000, 1000).scaled(label->size(), Qt::KeepAspectRatio));
        EXPECT_NE(label->pixmap().size(), fitted);
    }
}

TEST_F(ConversationSmallWidgetsTest, APreviewWithoutAReadablePictureShowsNothing)
{
    folder.write("broken.jpg", "not a picture");
    for (const std::string& path : {std::string(), folder.path("broken.jpg"), folder.path("missing.jpg")}) {
        SCOPED_TRACE(path);
        const auto [event, info] = pictureRow(path);
        ImagePreviewWidget preview;
        preview.setAttachment(info, event);
        preview.show();
        EXPECT_TRUE(previewLabel(preview)->pixmap().isNull());
    }
    // A row whose attachment the event lacks.
    auto [event, info] = pictureRow(folder.path("broken.jpg"));
    info.attachmentId = 99;
    ImagePreviewWidget preview;
    preview.setAttachment(info, event);
    preview.show();
    EXPECT_TRUE(previewLabel(preview)->pixmap().isNull());
}
} // namespace
