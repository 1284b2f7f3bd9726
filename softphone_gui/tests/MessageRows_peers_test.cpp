// The message rows against nginx on 127.0.0.1: a received message whose JPEG attachment the service holds, its
// delivery throttled so that progress shows. Showing the row starts the download through the engine's HTTP agent,
// the refreshed row's circle passes through percentages, the thumbnail appears once the file is in, a click opens
// the picture upright, and the access log shows one request for the file.
#include "Call_TestHandler.h"
#include "ConversationsTestSupport.h"

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_MediaDownload_GenericHttpAgent.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "text/qor_mime_content_type.h"

#include "Conversations/ImagePreviewWidget.h"
#include "Conversations/MessageEventWidgets.h"
#include "Conversations/StreamEventsDelegate.h"
#include "Conversations/StreamEventsModel.h"
#include "Widgets/ActionLabel.h"
#include "Widgets/ProgressCircle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Attachment = EventHistory::Event::Attachment;
using EventPointer = EventHistory::EventPointer<EventHistory::Event>;

// The agent of account a1 whose downloads go through the engine's HTTP agent.
class HttpDownloadingAgent final : public Call::test::CallingAgent
{
public:
    HttpDownloadingAgent(Registrator::test::Engine& engine, const Registrator::Account& account)
        : CallingAgent(engine, account), downloads(account)
    {
    }
    Softphone::Messaging::MediaDownload::Agent* getMediaDownloadAgent() override { return &downloads; }

    Softphone::Messaging::MediaDownload::Agents::GenericHttpAgent downloads;
};

// A 480 by 240 JPEG of noise (so that it is large) stored turned a quarter to the right, with the EXIF orientation 6
// that shows it upright again.
std::string turnedJpeg()
{
    QImage image(480, 240, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, noise.generate());
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.transformed(QTransform().rotate(-90)).save(&buffer, "JPEG", 95);
    // "Exif", the little-endian TIFF header and one entry: orientation (0x0112), SHORT, count 1, value 6.
    const char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    std::string app1("Exif\0\0", 6);
    app1.append(tiff, sizeof tiff);
    const size_t length = app1.size() + 2;
    std::string out(encoded.constData(), 2);
    out += "\xff\xe1";
    out += char(length >> 8);
    out += char(length & 0xFF);
    out += app1;
    out.append(encoded.constData() + 2, size_t(encoded.size() - 2));
    return out;
}

TEST(MessageRowsPeers, ShowingAReceivedPictureFetchesItFromNginxWithProgressAndAClickShowsItUpright)
{
    conversations_test::History history;
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx("    access_log " + log + " files;\n    location /files/ { limit_rate 48k; }\n",
                                {"127.0.0.1"}, false, "  log_format files '$request_method $request_uri $status';\n");
    const std::string picture = turnedJpeg();
    ASSERT_GT(picture.size(), 100000u);
    nginx.serve("files/photo.jpg", picture);
    QOR_START_PEER(nginx.peer());

    auto agent = std::make_unique<HttpDownloadingAgent>(history.sdk.engine, history.sdk.engine.account("a1", {}));
    history.sdk.agents.found.insert(history.sdk.agents.found.begin(), agent.get());

    EventPointer received = history.message("sip:alice@example.test", EventHistory::Direction::incoming, 800000000);
    qor::mime::content_type jpeg;
    ASSERT_TRUE(jpeg.parse(qor::array_const_ref<char>("image/jpeg")));
    Attachment attachment = Attachment::create(jpeg);
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/files/photo.jpg";
    attachment.setContentUrl(qor::array_const_ref<char>(url.c_str()));
    attachment.setOriginalFilename("photo.jpg");
    received->addAttachment(attachment);
    received->store();
    const uint32_t id = uint32_t(received->attachments[0].id);

    auto model = std::make_unique<StreamEventsModel>(0, EventsType::AllEvents);
    model->setStream(EventStream(history.stream(std::string(received->streamKey.c_str())), EventStreamType::All),
                     EventsType::AllEvents);
    auto view = std::make_unique<QListView>();
    view->setModel(model.get());
    auto delegate = std::make_unique<StreamEventsDelegate>(view.get());
    view->setItemDelegate(delegate.get());
    std::set<int> percentages;
    agent->downloads.onProgress = [&](const EventHistory::Event::AttachmentProgressInfo& progress) {
        delegate->notifyDownloadProgress(progress);
    };
    const auto runUntil = [&](const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            qor::message_loop::dispatch_one(5);
            history.run();
        }
        return done();
    };
    const auto row = [&]() -> IncomingMessageEventWidget* {
        const auto shown = delegate->activeWidgetsForKey(qor::string("IncomingMessageEventWidget"));
        return shown.empty() ? nullptr : static_cast<IncomingMessageEventWidget*>(shown.back().get());
    };

    // Showing the row starts the download.
    view->resize(700, 500);
    view->show();
    ASSERT_TRUE(runUntil([&] { return row() && received->attachments[0].status == Attachment::downloading; }))
        << nginx.peer().output();

    // The conversation view refreshes the changed row: the circle, which the progress records move.
    model->refreshRow(model->indexesForEvent(received->eventId()).value(0));
    delegate->reset();
    view->viewport()->update();
    ASSERT_TRUE(runUntil([&] { return row() && row()->progressCircle(); }));
    QObject::connect(row()->progressCircle(), &ProgressCircle::valueChanged,
                     [&percentages](int value) { percentages.insert(value); });
    ASSERT_TRUE(runUntil([&] { return received->attachments[0].status == Attachment::downloaded; }))
        << nginx.peer().output();
    ASSERT_TRUE(runUntil([&] { return row() && !row()->progressCircle(); }));
    percentages.erase(0);
    EXPECT_GE(percentages.size(), 2u);
    auto* thumbnail = row()->findChild<ActionLabel*>(QStringLiteral("attachmentThumbnailImage"));
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(thumbnail->isVisibleTo(row()));

    // A click: the picture upright in the preview.
    emit thumbnail->onUserClicked();
    ImagePreviewWidget* preview = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<ImagePreviewWidget*>(window))
            preview = found;
    ASSERT_TRUE(preview);
    QApplication::processEvents();
    const QPixmap shown = preview->findChild<QLabel*>(QStringLiteral("imagePreview"))->pixmap();
    ASSERT_FALSE(shown.isNull());
    EXPECT_GT(shown.width(), shown.height()) << "the landscape picture, upright";
    delete preview;

    const std::vector<std::string> requests = qor::test::access_log_lines(log, 1);
    EXPECT_EQ(requests, (std::vector<std::string>{"GET /files/photo.jpg 200"}));
    EXPECT_EQ(id, uint32_t(received->attachments[0].id));

    delegate.reset();
    view.reset();
    std::erase(history.sdk.agents.found, agent.get());
}
} // namespace
