// The web views' downloads through the application's profile, in QtWebEngine offscreen, against the python stand-in
// that serves attachments of a chosen type and name.
#include "DesktopApplication/DesktopApplication.h"
#include "OpenedFiles.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/AttachmentUtils.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
// The child side: each download of the stand-in at SOFTPHONE_DOWNLOADS_PROBE, its dialog cancelled; prints what was
// asked, where it went, its last state and what was opened.
TEST(DesktopApplicationDownloadsProbe, Run)
{
    const char* server = std::getenv("SOFTPHONE_DOWNLOADS_PROBE");
    if (!server)
        GTEST_SKIP() << "the child of the download tests";
    DesktopApplication::prepare();
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    OpenedFiles opened;
    QDesktopServices::setUrlHandler("file", &opened, "open");
    int asked = 0;
    AttachmentUtils::setSaveFilePathAsker([&](QWidget*, const QString&, const QString&, const QString&) {
        ++asked;
        return QString();
    });
    QWebEngineProfile* profile = application.webEngineProfile();
    QWebEngineDownloadRequest* last = nullptr;
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, &application,
                     [&](QWebEngineDownloadRequest* download) { last = download; });
    QWebEnginePage page(profile);
    const std::vector<std::pair<std::string, std::string>> downloads = {
        {"a.pdf", "application/pdf"}, {"run.desktop", "application/pdf"}, {"notes.txt", "text/plain"}, {"blob", ""}};
    for (const auto& [name, type] : downloads) {
        last = nullptr;
        asked = 0;
        opened.files.clear();
        page.download(QUrl(QString::fromStdString(std::string(server) + "/" + name + "?type=" + type)));
        QElapsedTimer timer;
        timer.start();
        while ((!last || !last->isFinished()) && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The completion's own handler runs in the same turn as the finished flag.
        QCoreApplication::processEvents();
        std::printf("%s asked=%d state=%d saved=%s opened=%s\n", name.c_str(), asked, last ? int(last->state()) : -1,
                    last ? (last->downloadDirectory() + "/" + last->downloadFileName()).toUtf8().constData() : "",
                    opened.files.join(",").toUtf8().constData());
    }
    QDesktopServices::unsetUrlHandler("file");
    AttachmentUtils::setSaveFilePathAsker({});
}

TEST(DesktopApplicationDownloadsPeers, APdfIsSavedAsAPdfFileAndOpenedAndAnythingElseAsksTheUser)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    qor::test::peer server(
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/download_server.py",
                     "{port}"},
         .package = "python3"});
    QOR_START_PEER(server);
    const qor::test::child_result child =
        softphone_test::runProbe("DesktopApplicationDownloadsProbe", "SOFTPHONE_DOWNLOADS_PROBE",
                                 "http://127.0.0.1:" + std::to_string(server.port()), session.folder());
    EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
    std::map<std::string, std::string> lines;
    for (const std::string& line : softphone_test::lines(child.output))
        if (const size_t space = line.find(" asked="); space != std::string::npos)
            lines[line.substr(0, space)] = line.substr(space + 1);
    const std::string temp = (session.storage() / "Temp").string();
    const int completed = int(QWebEngineDownloadRequest::DownloadCompleted);
    const int cancelled = int(QWebEngineDownloadRequest::DownloadCancelled);
    EXPECT_EQ(lines["a.pdf"],
              "asked=0 state=" + std::to_string(completed) + " saved=" + temp + "/a.pdf opened=" + temp + "/a.pdf")
        << child.output << server.output();
    // The page's name is not what is opened: the file saved and opened is a PDF file.
    EXPECT_EQ(lines["run.desktop"], "asked=0 state=" + std::to_string(completed) + " saved=" + temp +
                                        "/run.desktop.pdf opened=" + temp + "/run.desktop.pdf");
    EXPECT_FALSE(std::filesystem::exists(session.storage() / "Temp" / "run.desktop"));
    // A cancelled dialog cancels the download; a missing type counts as no PDF.
    for (const char* name : {"notes.txt", "blob"})
        EXPECT_EQ(lines[name].rfind("asked=1 state=" + std::to_string(cancelled) + " ", 0), 0u) << lines[name];
}
} // namespace
