// The messaging activation window in QtWebEngine offscreen, in a child, against test pages served by nginx over TLS
// on two ports (the trusted origin and another https origin) and by the python stand-in over http: what the page
// posts on its channel, a direct call of the bridge, the bridge from another origin, a network change, the permission
// rule over the fake camera and microphone (the page's own origin, the other origins, an iframe), the render process
// killed and crashed, and a build without the page script.
#include "core/qor_incident.h"

#include "DesktopApplication/DesktopApplication.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/MessageActivation/MessageActivationMediator.h"
#include "Widgets/MessageActivation/MessageActivationWebView.h"
#include "Widgets/MessageActivation/MessageActivationWidget.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <signal.h>

// Runs the step while the page script's resource is gone, as in a build without it. Resources are named from the
// global namespace.
void withoutPageScript(const std::function<void()>& step)
{
    // Removes the registered resource data, so a view built inside the step finds no script.
    // Registration returns only after the step, so whatever must see the gap has to be built and
    // checked inside it.
    Q_CLEANUP_RESOURCE(softphone_scripts);
    step();
    Q_INIT_RESOURCE(softphone_scripts);
}

namespace
{
using softphone_test::say;
using softphone_test::waitFor;

// The pages every server serves: a plain activation page, a page that asks for the camera and microphone and says
// how that went in its title (and to its parent frame), and a page that holds another origin's media page in a frame.
const char* const activationPage = "<html><head><title>activation</title></head><body>activate</body></html>\n";
// The title stays "asking" until the promise settles, then becomes "granted" with the number of
// tracks (2 for one audio and one video) or "rejected" with the error's name. At the top level
// window.parent is the window itself, so the message is posted only from inside a frame.
const char* const mediaPage =
    "<html><head><title>asking</title></head><body><script>\n"
    "function report(text) { document.title = text; if (window.parent !== window) parent.postMessage(text, '*'); }\n"
    "navigator.mediaDevices.getUserMedia({audio: true, video: true})\n"
    "  .then(function (stream) { report('granted ' + stream.getTracks().length); })\n"
    "  .catch(function (error) { report('rejected ' + error.name); });\n"
    "</script></body></html>\n";
std::string framePage(const std::string& inner)
{
    // The first title, "framing", does not begin with "frame ", so a wait for that prefix ends
    // only once the inner page has reported. The allow attribute delegates camera and microphone
    // to the frame; without it the browser's own policy would refuse another origin there before
    // the view's rule was asked.
    return "<html><head><title>framing</title></head><body><script>\n"
           "window.addEventListener('message', function (event) { document.title = 'frame ' + event.data; });\n"
           "</script><iframe src=\"" +
           inner + "/media.html\" allow=\"camera;microphone\"></iframe></body></html>\n";
}

bool load(QWebEngineView& view, const QString& address)
{
    // Both flags are captured by reference, so the connection is cut before the function returns;
    // a later load of the same page would otherwise write to variables that are gone. If the wait
    // runs out, ok is still false and the load counts as failed.
    bool finished = false;
    bool ok = false;
    const QMetaObject::Connection connection =
        QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool result) {
            finished = true;
            ok = result;
        });
    // The signal is connected before this call so that even a load that ends quickly is seen.
    view.load(QUrl(address));
    waitFor([&] { return finished; });
    QObject::disconnect(connection);
    return ok;
}

// Runs the script in the page and waits for its result as text.
QString run(QWebEngineView& view, const QString& script)
{
    // runJavaScript answers through a callback, so the function spins the event loop until it
    // arrives. After 10 seconds without an answer the result is an empty text, which is also what
    // a script without a value gives.
    QString result;
    bool done = false;
    view.page()->runJavaScript(script, [&](const QVariant& value) {
        result = value.toString();
        done = true;
    });
    waitFor([&] { return done; }, 10000);
    return result;
}

bool bridgeReady(QWebEngineView& view)
{
    // The bridge object appears some time after the page has loaded, so this asks again until it
    // is there. The double negation and String() turn a missing object into the text "false",
    // which keeps the comparison to plain text.
    return waitFor([&] {
        return run(view, QStringLiteral("String(!!(window.Tessaron && window.Tessaron.native))")) ==
               QLatin1String("true");
    });
}

// The title once the media page has answered.
QString mediaAnswer(QWebEngineView& view, const QString& address)
{
    // The load result is not checked, because the title decides. If no answer comes, the title as
    // it stands, such as "asking", is returned and matches no line that the parent expects.
    load(view, address);
    waitFor([&] {
        const QString title = view.title();
        return title.contains(QLatin1String("granted")) || title.contains(QLatin1String("rejected"));
    });
    return view.title();
}

// Answers the next message box through QTest, noting its title and text.
void answerTheBox(std::string& seen)
{
    // The box runs its own event loop and blocks the code that opened it, so the answer has to
    // come from a timer started beforehand. The timer is on the heap because it outlives this
    // call; it deletes itself after the click, and the caller's string must live until then.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Noted before the click, while the box still exists. Title and text are joined by a bar,
        // the form in which the caller builds its expected text.
        seen = (box->windowTitle() + u'|' + box->text()).toStdString();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        poll->deleteLater();
    });
    poll->start(50);
}

// The child side: the application object (its shared profile), the servers' bases in the variable, the cases' results
// printed one a line.
TEST(MessageActivationProbe, Run)
{
    // The variable is set only for the child that the peers test starts. In an ordinary run of all
    // tests it is absent and this test skips itself.
    const char* bases = std::getenv("SOFTPHONE_ACTIVATION_PROBE");
    if (!bases)
        GTEST_SKIP() << "the child of the activation tests";
    // The order is fixed by the parent: the trusted https base, the other https base, then the
    // http base, with one space between them.
    const QStringList parts = QString::fromUtf8(bases).split(u' ');
    ASSERT_EQ(parts.size(), 3);
    const QString trusted = parts[0];
    const QString otherHttps = parts[1];
    const QString plain = parts[2];
    DesktopApplication::prepare();
    // Qt keeps using argc and argv for as long as the application object lives, so the count, the
    // program text and the null-terminated vector are locals declared before it and destroyed
    // after it.
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    qor_test::incident_recorder recorder;

    // The permission rule, case by case.
    {
        MessageActivationWebView view(trusted + QStringLiteral("/activate?token=x"), nullptr);
        using Feature = QWebEnginePage::Feature;
        const std::vector<std::pair<QString, Feature>> asked = {
            {trusted, Feature::MediaAudioCapture},
            {trusted, Feature::MediaVideoCapture},
            {trusted, Feature::MediaAudioVideoCapture},
            {trusted, Feature::DesktopVideoCapture},
            {trusted, Feature::DesktopAudioVideoCapture},
            {trusted, Feature::Notifications},
            {otherHttps, Feature::MediaAudioCapture},
            {QString(trusted).replace(QLatin1String("https:"), QLatin1String("http:")), Feature::MediaVideoCapture},
            {QString(trusted).replace(QLatin1String("127.0.0.1"), QLatin1String("localhost")),
             Feature::MediaAudioCapture},
            {otherHttps, Feature::MediaAudioCapture},
        };
        // The feature is printed as its enum number, so the parent's lines hold numbers: 2 for
        // audio, 3 for video, 4 for both, 6 and 7 for the desktop kinds and 0 for notifications,
        // in the order of the granted rows.
        for (const auto& [origin, feature] : asked)
            say("policy " + origin.toStdString() + " " + std::to_string(int(feature)) + " " +
                (view.permissionFor(QUrl(origin), feature) == QWebEnginePage::PermissionGrantedByUser ? "granted"
                                                                                                      : "denied"));
        // Here the view's own address is http and the asking origin is the same one, so a refusal
        // can only come from the scheme, not from a mismatch of origins.
        MessageActivationWebView plainView(QString(trusted).replace(QLatin1String("https:"), QLatin1String("http:")) +
                                               QStringLiteral("/activate"),
                                           nullptr);
        for (Feature feature : {Feature::MediaAudioCapture, Feature::Notifications})
            say("plain policy " + std::to_string(int(feature)) + " " +
                (plainView.permissionFor(
                     QUrl(QString(trusted).replace(QLatin1String("https:"), QLatin1String("http:"))), feature) ==
                         QWebEnginePage::PermissionGrantedByUser
                     ? "granted"
                     : "denied"));
        // Takes in the refusals of both views, three from the first and two from the http one, in
        // the order in which they were logged. The parent compares the whole list, so order and
        // number count too.
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message.find("permission denied") != std::string::npos)
                say("log " + entry.message + " Origin=" + entry.attribute("Origin") +
                    " Feature=" + entry.attribute("Feature"));
        recorder.clear();
    }

    // The window, its page and the bridge.
    MessageActivationWidget widget(trusted + QStringLiteral("/activate.html?token=x"), nullptr);
    widget.show();
    MessageActivationWebView& view = *widget.webView();
    // Prints the window's title beside the translated text, so the parent can compare the two
    // halves without knowing the language in use.
    say("title " + widget.windowTitle().toStdString() + "|" +
        GuiTranslate::translate("message_activation").toStdString());
    say(std::string("scrollbars ") +
        (view.page()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars) ? "shown" : "hidden"));
    say(std::string("scripts ") + std::to_string(view.page()->scripts().find("MessageActivationScript").size()));
    QSignalSpy activated(&widget, &MessageActivationWidget::messageActivationStateChanged);
    // A new window loads its page on its own, so both the address and a title are awaited before
    // the bridge is tried.
    waitFor([&] { return view.url().path() == QLatin1String("/activate.html") && !view.title().isEmpty(); });
    ASSERT_TRUE(bridgeReady(view)) << "the bridge on the trusted page";
    // The texts are pasted into the script as source, so 'true' with its quotes is a string, 1 a
    // number and the bare words are booleans. Only the last should raise the signal.
    for (const char* posted : {"false", "'true'", "1", "true"}) {
        activated.clear();
        run(view, QStringLiteral("window.Tessaron.messageChannel.port2.postMessage(%1)").arg(QLatin1String(posted)));
        // A fixed wait, because most rows expect no signal and there is nothing to wait for; the
        // spy is cleared at the start of each round, so every count stands alone.
        QTest::qWait(400);
        say(std::string("posted ") + posted + " " + std::to_string(activated.count()));
    }
    activated.clear();
    run(view, QStringLiteral("window.Tessaron.native.onMessageActivationStateChanged('TRUE')"));
    QTest::qWait(400);
    say("direct " + std::to_string(activated.count()));

    // A network change: none reloads nothing, another network reloads once.
    QSignalSpy started(view.page(), &QWebEnginePage::loadStarted);
    // The spy is not cleared between the two changes, so the later count of 1 also confirms that
    // the first change started nothing. The extra half second after the first start gives a second
    // reload time to show up.
    widget.onNetworkChangeDetected(Softphone::Network::Type(0));
    QTest::qWait(500);
    say("network 0 " + std::to_string(started.count()));
    widget.onNetworkChangeDetected(Softphone::Network::Type(3));
    waitFor([&] { return started.count() > 0; }, 5000);
    QTest::qWait(500);
    say("network 3 " + std::to_string(started.count()));

    // Another origin's page reports through the same bridge: ignored and logged once; the trusted page again counts.
    recorder.clear();
    // Two posts are sent but the expected line is "other origin 0 1": no signal, and one log entry
    // for both.
    load(view, otherHttps + QStringLiteral("/activate.html"));
    ASSERT_TRUE(bridgeReady(view)) << "the bridge on the other page";
    activated.clear();
    for (int round = 0; round < 2; ++round)
        run(view, QStringLiteral("window.Tessaron.messageChannel.port2.postMessage(true)"));
    QTest::qWait(400);
    say("other origin " + std::to_string(activated.count()) + " " +
        std::to_string(recorder.count("MessageActivationWebView bridge call ignored")));
    load(view, trusted + QStringLiteral("/activate.html"));
    ASSERT_TRUE(bridgeReady(view));
    run(view, QStringLiteral("window.Tessaron.messageChannel.port2.postMessage(true)"));
    QTest::qWait(400);
    // The spy was last cleared before the other origin's posts, which count nothing, so the 1
    // expected here belongs to the post from the trusted page.
    say("back " + std::to_string(activated.count()));

    // The fake devices: granted to the trusted page only; no prompt appears for the others.
    bool prompted = false;
    // Looks for a modal window every 20 ms through all four media pages. The flag never falls
    // back, so a prompt that opened and closed between two loads is still reported.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { prompted = prompted || QApplication::activeModalWidget(); });
    watch.start(20);
    say("media trusted " + mediaAnswer(view, trusted + QStringLiteral("/media.html")).toStdString());
    say("media other " + mediaAnswer(view, otherHttps + QStringLiteral("/media.html")).toStdString());
    say("media plain " + mediaAnswer(view, plain + QStringLiteral("/media.html")).toStdString());
    // The outer page is trusted but its frame belongs to the other origin, so this shows that the
    // rule judges the origin that asks and not the page around it.
    load(view, trusted + QStringLiteral("/frame.html"));
    waitFor([&] { return view.title().startsWith(QLatin1String("frame ")); });
    say("media frame " + view.title().toStdString());
    watch.stop();
    say(std::string("prompted ") + (prompted ? "yes" : "no"));
    // Goes through the entries since the last clear and prints a line only when the address's
    // token turns up in a message or an origin. The parent expects no such line.
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message.find("token=x") != std::string::npos ||
            entry.attribute("Origin").find("token") != std::string::npos)
            say("leaked " + entry.message);

    // The render process ends: killed, then crashed; each time the box, then the window closes.
    for (const auto& [signal, name] : {std::pair{SIGKILL, "killed"}, std::pair{SIGSEGV, "crashed"}}) {
        // Each signal gets its own window, because the window closes when its render process ends.
        MessageActivationWidget ending(trusted + QStringLiteral("/activate.html"), nullptr);
        ending.show();
        // Loading first ensures that a render process exists. Without one Qt reports the process
        // number 0, and kill with 0 would signal the test's own process group.
        load(*ending.webView(), trusted + QStringLiteral("/activate.html"));
        int exitCode = -1;
        // The code is taken from the view's signal instead of being fixed here, since the box has
        // to show the same number.
        QObject::connect(ending.webView(), &QWebEngineView::renderProcessTerminated,
                         [&](QWebEnginePage::RenderProcessTerminationStatus, int code) { exitCode = code; });
        std::string seen;
        // The poll must be running before the signal is sent, or the modal box would wait for a
        // click that nobody makes.
        answerTheBox(seen);
        const qint64 pid = ending.webView()->page()->renderProcessPid();
        ::kill(pid_t(pid), signal);
        // The text is noted just before the click and the window closes only afterwards, so both
        // conditions are needed to see the whole sequence.
        waitFor([&] { return !seen.empty() && !ending.isVisible(); });
        const std::string expected =
            (GuiTranslate::translate(signal == SIGKILL ? "render_process_killed" : "render_process_crashed") + u'|' +
             GuiTranslate::translate("render_process_exited_with_code_1", {QString::number(exitCode)}))
                .toStdString();
        say(std::string("ended ") + name + " " + (seen == expected ? "the box" : "another box: " + seen) + " " +
            (ending.isVisible() ? "open" : "closed"));
    }

    // A build without the page script: the debug line, and no script.
    withoutPageScript([&] {
        // The view is built and counted while the resource is gone; its line on standard error is
        // what the parent looks for last.
        MessageActivationWebView bare(trusted + QStringLiteral("/activate.html"), nullptr);
        say("bare scripts " + std::to_string(bare.page()->scripts().find("MessageActivationScript").size()));
    });
    // Reached only if no assertion above returned early, so the parent can tell a complete run
    // from a partial one.
    say("done");
}

TEST(MessageActivationPeers, TheBridgeTheNetworkThePermissionsAndTheRenderProcessBehaveAsTheRuleSays)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    // Certificate errors are ignored so that the pages load whatever certificate the local servers
    // present. The fake device gives Chromium a camera and microphone without hardware, while the
    // permission question still goes to the view.
    session.set("QTWEBENGINE_CHROMIUM_FLAGS",
                std::string("--disable-gpu --ignore-certificate-errors --use-fake-device-for-media-stream"));
    // Two servers on the same address differ only in their port, which is enough to make them
    // different origins.
    qor::test::nginx_peer trustedServer({}, {"127.0.0.1"}, true);
    qor::test::nginx_peer otherServer({}, {"127.0.0.1"}, true);
    ASSERT_TRUE(trustedServer.made() && otherServer.made());
    const std::string trusted = "https://127.0.0.1:" + std::to_string(trustedServer.port());
    const std::string other = "https://127.0.0.1:" + std::to_string(otherServer.port());
    const qor::test::temp_folder pages;
    for (qor::test::nginx_peer* server : {&trustedServer, &otherServer}) {
        server->serve("activate.html", activationPage);
        server->serve("media.html", mediaPage);
        server->serve("frame.html", framePage(other));
    }
    // The http server gets no frame page, because only the trusted server's one is opened.
    pages.write("activate.html", activationPage);
    pages.write("media.html", mediaPage);
    qor::test::peer plainServer(
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/download_server.py",
                     "{port}", pages.root().string()},
         .package = "python3"});
    QOR_START_PEER(trustedServer.peer());
    QOR_START_PEER(otherServer.peer());
    QOR_START_PEER(plainServer);
    const std::string plain = "http://127.0.0.1:" + std::to_string(plainServer.port());

    const qor::test::child_result child = softphone_test::runProbe(
        "MessageActivationProbe", "SOFTPHONE_ACTIVATION_PROBE", trusted + " " + other + " " + plain, session.folder());
    ASSERT_EQ(child.exit_code, 0) << child.output << child.errors;
    const std::vector<std::string> lines = softphone_test::lines(child.output);
    // Compares whole lines, so a differing count at the end of a line fails as surely as a missing
    // line.
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Gathers the lines with this beginning in printed order, repeats included, for the checks on
    // number and order.
    const auto starting = [&](const std::string& start) {
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.rfind(start, 0) == 0)
                found.push_back(line);
        return found;
    };
    const std::string all = child.output;
    // Checked before the details, since a child that stopped halfway would otherwise show up as a
    // long row of missing lines.
    ASSERT_TRUE(has("done")) << all << child.errors;

    // The rule: the trusted https origin gets every feature, any other origin nothing; over http nothing at all.
    const std::vector<std::string> policy = {
        "policy " + trusted + " 2 granted",
        "policy " + trusted + " 3 granted",
        "policy " + trusted + " 4 granted",
        "policy " + trusted + " 6 granted",
        "policy " + trusted + " 7 granted",
        "policy " + trusted + " 0 granted",
        "policy " + other + " 2 denied",
        "policy http://127.0.0.1:" + std::to_string(trustedServer.port()) + " 3 denied",
        "policy https://localhost:" + std::to_string(trustedServer.port()) + " 2 denied",
        "policy " + other + " 2 denied",
        "plain policy 2 denied",
        "plain policy 0 denied",
    };
    // Ten rows and two http rows make 12. The other port's row is listed twice and one printed
    // line would satisfy both lookups, so it is this count that demands the second.
    EXPECT_EQ(starting("policy ").size() + starting("plain policy ").size(), policy.size()) << all;
    for (const std::string& line : policy)
        EXPECT_TRUE(has(line)) << line << "\n" << all;
    // Each refused pair once: the second request of the other port is not logged again.
    EXPECT_EQ(starting("log "),
              (std::vector<std::string>{"log MessageActivationWebView permission denied Origin=" + other +
                                            " Feature=MediaAudioCapture",
                                        "log MessageActivationWebView permission denied Origin=http://127.0.0.1:" +
                                            std::to_string(trustedServer.port()) + " Feature=MediaVideoCapture",
                                        "log MessageActivationWebView permission denied Origin=https://localhost:" +
                                            std::to_string(trustedServer.port()) + " Feature=MediaAudioCapture",
                                        "log MessageActivationWebView permission denied Origin=http://127.0.0.1:" +
                                            std::to_string(trustedServer.port()) + " Feature=MediaAudioCapture",
                                        "log MessageActivationWebView permission denied Origin=http://127.0.0.1:" +
                                            std::to_string(trustedServer.port()) + " Feature=Notifications"}))
        << all;

    // Cuts off the six characters of "title " and compares what stands before the bar with what
    // stands after it.
    const std::string title = starting("title ").empty() ? "" : starting("title ")[0].substr(6);
    EXPECT_EQ(title.substr(0, title.find('|')), title.substr(title.find('|') + 1)) << all;
    EXPECT_TRUE(has("scrollbars hidden")) << all;
    EXPECT_TRUE(has("scripts 1")) << all;
    // Only the boolean true counts, and the direct call in any case.
    for (const char* line : {"posted false 0", "posted 'true' 0", "posted 1 0", "posted true 1", "direct 1",
                             "network 0 0", "network 3 1", "other origin 0 1", "back 1"})
        EXPECT_TRUE(has(line)) << line << "\n" << all;

    EXPECT_TRUE(has("media trusted granted 2")) << all;
    EXPECT_TRUE(has("media other rejected NotAllowedError")) << all;
    EXPECT_TRUE(has("media plain rejected NotAllowedError")) << all;
    // The word stands twice on purpose: once from the child's label and once from the title that
    // the framing page sets.
    EXPECT_TRUE(has("media frame frame rejected NotAllowedError")) << all;
    EXPECT_TRUE(has("prompted no")) << all;
    EXPECT_TRUE(starting("leaked ").empty()) << all;

    EXPECT_TRUE(has("ended killed the box closed")) << all;
    EXPECT_TRUE(has("ended crashed the box closed")) << all;
    EXPECT_TRUE(has("bare scripts 0")) << all;
    EXPECT_NE(child.errors.find("Couldn't load Message Activation Java Script File"), std::string::npos)
        << child.errors;
}
} // namespace
