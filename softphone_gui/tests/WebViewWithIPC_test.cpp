// The script bridge with a real page, in QtWebEngine offscreen in a child, against pages that nginx serves on two
// ports (two origins): what the trusted page is answered, the same questions from the other origin and from its frame
// inside the trusted page, a view without an origin and without its tooling script, the load entries, the device
// policy over the fake devices and the screen picker, and a token that arrives after its view is gone.
#include "Interface_TestEngine.h"
#include "Sso_TestAgent.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_time.h"

#include "DesktopApplication/DesktopApplication.h"
#include "EventLoopJoin.h"
#include "ScreenShare/DesktopPicker.h"
#include "ScreenShare/DesktopPickerTabView.h"
#include "ScreenShare/ScreenShare.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/WebUtils.h"
#include "WebViews/IPCMediator.h"
#include "WebViews/WebViewWithIPC.h"
#include "WelcomeWizard/WelcomeWizard.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEngineSettings>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using softphone_test::say;
using softphone_test::waitFor;
using text = qor::array_const_ref<char>;

// The page records what the application sends it, and asks for a device when its query says which.
const char* const bridgePage =
    "<html><head><title>bridge</title><script>\n"
    "window.received = [];\n"
    "if (window.IPC) window.IPC.messageChannel.port2.onmessage = function (e) { window.received.push(e.data); };\n"
    "function post(message) { window.IPC.messageChannel.port2.postMessage(message); }\n"
    "var ask = location.search.substring(1);\n"
    "function report(text) { document.title = text; }\n"
    "if (ask === 'audio' || ask === 'video' || ask === 'both')\n"
    "  navigator.mediaDevices.getUserMedia({audio: ask !== 'video', video: ask !== 'audio'})\n"
    "    .then(function () { report('granted'); }).catch(function (e) { report('rejected ' + e.name); });\n"
    "if (ask === 'desktop')\n"
    "  navigator.mediaDevices.getDisplayMedia({video: true})\n"
    "    .then(function () { report('granted'); }).catch(function (e) { report('rejected ' + e.name); });\n"
    "if (window.parent !== window) {\n"
    "  var tries = 0;\n"
    "  var wait = setInterval(function () {\n"
    "    var has = !!(window.IPC && window.IPC.native);\n"
    "    if (!has && ++tries < 40) return;\n"
    "    clearInterval(wait);\n"
    "    if (has) post({type: 'HELLO', id: 'f1'});\n"
    "    setTimeout(function () { parent.postMessage('bridge ' + has + ' answers ' + window.received.length, '*'); },\n"
    "               1000);\n"
    "  }, 50);\n"
    "}\n"
    "</script></head><body><a id=\"away\" href=\"OTHER/bridge.html\">away</a></body></html>\n";

// The page embeds inner's bridge.html in an iframe and copies what the frame posts to its parent
// into its own title behind the word "frame". A frame that posts "bridge false answers 0" gives
// the title "frame bridge false answers 0", so the probe can read the frame's result from outside
// through the view's title.
std::string framePage(const std::string& inner)
{
    return "<html><head><title>framing</title><script>\n"
           "window.addEventListener('message', function (event) { document.title = 'frame ' + event.data; });\n"
           "</script></head><body><iframe id=\"inner\" src=\"" +
           inner + "/bridge.html\"></iframe></body></html>\n";
}

// Starts a navigation and runs the event loop until the page reports its end or waitFor gives up.
// True means that the load ended, not that it succeeded, since the signal's own flag is dropped.
bool load(QWebEngineView& view, const QString& address)
{
    bool finished = false;
    // Connected before view.load, so that a load that ends quickly is not missed.
    const QMetaObject::Connection connection =
        QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    view.load(QUrl(address));
    waitFor([&] { return finished; });
    // The lambda writes to a local of this call. Without the disconnect, the next navigation of
    // the same page would write to a variable that is gone.
    QObject::disconnect(connection);
    return finished;
}

// runJavaScript answers later through a callback, so the event loop has to run until the callback
// sets done. The value passes through QVariant::toString: a script that yields undefined gives an
// empty string, as does a wait that runs out.
QString run(QWebEngineView& view, const QString& script)
{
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
    // The script turns the test into the text "true" or "false", which survives the conversion in
    // run. It is asked again until the native side of the bridge is set, because a finished load
    // does not say that the channel is connected.
    return waitFor([&] { return run(view, QStringLiteral("String(!!(window.IPC && window.IPC.native))")) == "true"; },
                   10000);
}

// The types and reply ids the page received, as "TYPE>replyTo" joined by blanks.
std::string received(QWebEngineView& view)
{
    // A message that carries a token gets it appended: type TOKEN, reply id t1 and token sso-1
    // become "TOKEN>t1=sso-1", while a HELLO reply stays "HELLO>h1". With no messages the join is
    // an empty string, which the callers use as "nothing came".
    return run(view, QStringLiteral("window.received.map(function (m) { return m.type + '>' + m.replyTo + "
                                    "(m.token ? '=' + m.token : ''); }).join(' ')"))
        .toStdString();
}

// A view as its subclasses make one: the shared profile, the channel of the mode, the trusted origin and the policy.
class ProbeView : public WebViewWithIPC
{
public:
    // The page, the origin and the channel are set up in the body, where both members already hold
    // their values, so an override reached from these calls reads what the test passed in.
    ProbeView(const QString& trusted, bool permissions, const QString& script = {})
        : WebViewWithIPC("ProbeView", nullptr), mPermissions(permissions), mScript(script)
    {
        QWebEngineProfile* profile = WebUtils::sharedWebEngineProfile();
        // The page is a child of the view in both cases and is deleted with it. Without a shared
        // profile it uses Qt's default one.
        setWebPage(profile ? new QWebEnginePage(profile, this) : new QWebEnginePage(this));
        // Qt leaves screen capture off by default, and the page's getDisplayMedia request depends
        // on it.
        page()->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
        if (!trusted.isEmpty())
            setTrustedOrigin(TrustedOrigin(QUrl(trusted)));
        setupWebChannel(IPCMediator::FullMode);
        webPageProcessFeaturesPermission(page());
        resize(400, 300);
    }

protected:
    QString ipcToolingScriptPath() const override
    {
        // An empty path means the script of the base class. A path that names no script gives a
        // page without window.IPC, as the "bare" view below uses it.
        return mScript.isEmpty() ? WebViewWithIPC::ipcToolingScriptPath() : mScript;
    }
    bool webPagePermissionsAllowed() const override { return mPermissions; }

private:
    bool mPermissions;
    QString mScript;
};

// The single sign-on agent of the probe: its token given by the test, with an expiry.
class ProbeAgent : public Softphone::Sso::test::ScriptedAgent
{
public:
    // The expiry is an absolute time: the probe passes now plus 3600 for a token that is still
    // good and 1 for one that ran out long ago.
    void give(const char* token, double expiry) { setToken(text(token), expiry); }
};

// The platform's answers, as the test sets them.
class ProbePermissions : public Softphone::PermissionManager
{
public:
    // One answer for whatever permission type is asked. It is read at the time of the question, so
    // the probe can change it while a page is waiting.
    bool isGranted(Softphone::PermissionType) override { return granted; }
    // Returns no request and leaves the callback uncalled, so asking the platform changes nothing
    // here; what counts as granted is the flag below.
    qor::auto_ptr<Softphone::PermissionRequest> request(Softphone::PermissionType, qor::callback<void(bool)>) override
    {
        return {};
    }
    bool granted = true;
};

WelcomeWizard* shownWizard()
{
    // Visibility is part of the test because a closed wizard can still be among the top-level
    // widgets until it is deleted. The result is null when none is on screen.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* wizard = qobject_cast<WelcomeWizard*>(widget); wizard && wizard->isVisible())
            return wizard;
    return nullptr;
}

// The title the page reports once its device request is answered, or "pending".
std::string mediaAnswer(QWebEngineView& view, const QString& address)
{
    // The served page starts with the title "bridge" and replaces it once its promise settles,
    // with "granted" or, for example, "rejected NotAllowedError". A title that is still "bridge"
    // after the wait therefore means that nobody has answered.
    load(view, address);
    waitFor([&] { return view.title() != QLatin1String("bridge"); }, 5000);
    return view.title() == QLatin1String("bridge") ? "pending" : view.title().toStdString();
}

// Answers the next picker: the first screen, then Share.
void shareFirstScreen()
{
    // Call this before the page asks: the caller is then held in mediaAnswer's wait and cannot
    // click, while the timer keeps firing in the event loop. Until a picker is the active modal
    // widget, a tick does nothing.
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll] {
        auto* picker = qobject_cast<DesktopPicker*>(QApplication::activeModalWidget());
        if (!picker)
            return;
        DesktopPickerTabView& screens = *picker->tabView(0);
        // The row is selected before the click, so that Share has a screen to hand over.
        screens.selectionModel()->setCurrentIndex(screens.model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
        QTest::mouseClick(picker->findChild<QPushButton*>(QStringLiteral("btnShare")), Qt::LeftButton);
        // The timer is inside its own timeout signal here, so its deletion is left to the event
        // loop.
        poll->deleteLater();
    });
    poll->start(50);
}
} // namespace

// The child: the application object and the engine, the two bases in the variable, the results one a line.
TEST(WebViewWithIPCProbe, Run)
{
    // Without the variable the test skips itself, so a plain run of the test program passes over
    // it; the parent test below sets the variable for its child.
    const char* bases = std::getenv("SOFTPHONE_WEBVIEW_PROBE");
    if (!bases)
        GTEST_SKIP() << "the child of the web view tests";
    const QStringList parts = QString::fromUtf8(bases).split(u' ');
    ASSERT_EQ(parts.size(), 2);
    const QString trusted = parts[0];
    const QString other = parts[1];
    DesktopApplication::prepare();
    // QApplication keeps references to argc and argv for its whole life. Both are declared before
    // the application object and so outlive it, and the vector ends with the null pointer that
    // argv needs.
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    Softphone::test::SdkEngine sdk;
    // The agent's listeners run from messages posted to the engine's loop.
    EventLoopJoin join;
    ProbePermissions permissions;
    sdk.engine.context.permissions = &permissions;
    // The context takes ownership two lines down; the raw pointer is kept so that the probe can
    // hand out tokens and read the request count.
    auto* agent = new ProbeAgent;
    agent->automatic = false;
    sdk.engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(agent));
    const double later = qor::time::absolute_time::now() + 3600;
    agent->give("sso-1", later);
    // Collects the log entries from here on. It is cleared between phases, so that a count belongs
    // to the questions just asked.
    qor_test::incident_recorder recorder;

    {
        ProbeView page(trusted, true);
        page.show();
        // The query is there to be missed: the parent expects the logged Url to end at
        // bridge.html.
        load(page, trusted + QStringLiteral("/bridge.html?q=secret"));
        say(std::string("ready ") + (bridgeReady(page) ? "yes" : "no"));
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message.rfind("Web page loading", 0) == 0)
                say("load " + entry.message + " " + entry.origin + " " + entry.attribute("Url"));
        run(page, QStringLiteral("post({type: 'HELLO', id: 'h1'}); post({type: 'TOKEN', id: 't1'});"
                                 "post({type: 'REQUEST CONTACT', id: 'c1', numbers: ['123']});"));
        // The reply to the last question is awaited, after which the earlier ones are expected
        // too. HELLO alone brings three messages, HELLO, CONFIG and BADGE QUERY, so the three
        // questions give five entries.
        waitFor([&] { return received(page).find("REQUEST CONTACT") != std::string::npos; }, 5000);
        say("trusted " + received(page));

        // With the debug log on, the sent line masks the token that the page receives whole.
        PreferenceKeys::BasicKey* debug = PreferenceKeys::findKeyByName(text("webviewDebug"));
        if (debug)
            PreferenceKeys::setKeyOn(*debug, true);
        // Cleared after the key is switched on, so the lines counted below come from the one
        // question that follows.
        recorder.clear();
        run(page, QStringLiteral("window.received = []; post({type: 'TOKEN', id: 'd1'});"));
        waitFor([&] { return !received(page).empty(); }, 5000);
        // The count keeps "masked" from being an empty claim: with no line logged, leaked would
        // stay false as well. The parent expects exactly one line.
        int sentLines = 0;
        bool leaked = false;
        for (const qor_test::logged_entry& entry : recorder.entries()) {
            if (entry.message.find("WebViewWithIPC::sendIPCMessage sending IPC message:") != std::string::npos) {
                ++sentLines;
                leaked = leaked || entry.message.find("sso-1") != std::string::npos;
            }
        }
        say("debug " + received(page) + " lines " + std::to_string(sentLines) + (leaked ? " leaked" : " masked"));
        if (debug)
            PreferenceKeys::setKeyOn(*debug, false);

        // An expired token is asked for and sent as each new one arrives.
        agent->give("sso-2", 1);
        run(page, QStringLiteral("window.received = []; post({type: 'TOKEN', id: 't2'});"));
        // Nothing should arrive, so there is no event to wait for and a fixed pause has to do. The
        // expected "|1" then means no reply and one request to the agent.
        QTest::qWait(300);
        say("expired before " + received(page) + "|" + std::to_string(agent->requests));
        agent->give("sso-3", 1);
        // The open question t2 is answered by sso-3 and again by sso-4, although both are given
        // with a past expiry: it is the arrival of a token that sends it.
        waitFor([&] { return !received(page).empty(); }, 5000);
        agent->give("sso-4", 1);
        waitFor([&] { return received(page).find("sso-4") != std::string::npos; }, 5000);
        say("expired after " + received(page));
        // A good token is put back, so that in the next phase a missing answer cannot be put down
        // to an expired one.
        agent->give("sso-1", later);

        // A link to the other origin: its questions are not answered; back on the trusted origin they are.
        recorder.clear();
        // The page leaves through its own link instead of view.load, so the same view, channel and
        // trusted origin stay in place while the document changes.
        run(page, QStringLiteral("document.getElementById('away').href = '%1/bridge.html?q=secret';"
                                 "document.getElementById('away').click();")
                      .arg(other));
        // The address is awaited first, because the old document would also report "complete" to
        // the next question.
        waitFor([&] { return page.url().toString().startsWith(other); }, 10000);
        waitFor([&] { return run(page, QStringLiteral("document.readyState")) == "complete"; }, 10000);
        // The bridge is expected to exist on the other origin too. The empty answer below is then
        // a refusal and not the lack of a channel.
        say(std::string("other ready ") + (bridgeReady(page) ? "yes" : "no"));
        run(page, QStringLiteral("post({type: 'HELLO', id: 'h2'}); post({type: 'TOKEN', id: 't3'});"
                                 "post({type: 'REQUEST CONTACT', id: 'c2', numbers: ['123']});"));
        QTest::qWait(800);
        say("other [" + received(page) + "] " +
            std::to_string(recorder.count("IPCMediator::onIPCMessage message from an untrusted page ignored")));
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message == "IPCMediator::onIPCMessage message from an untrusted page ignored")
                say("untrusted url " + entry.attribute("Url"));
        // The same view goes back to the trusted origin, which shows that the refusal went with
        // the page shown and did not stick to the view.
        load(page, trusted + QStringLiteral("/bridge.html"));
        bridgeReady(page);
        run(page, QStringLiteral("post({type: 'HELLO', id: 'h3'});"));
        waitFor([&] { return !received(page).empty(); }, 5000);
        say("back " + received(page));

        // The other origin's frame inside the trusted page.
        recorder.clear();
        load(page, trusted + QStringLiteral("/frame.html"));
        // The frame looks for its bridge 40 times at 50 ms, about two seconds, and then leaves one
        // more second for answers before it posts. The title thus changes after about three
        // seconds, well inside this wait.
        waitFor([&] { return page.title().startsWith(QLatin1String("frame bridge")); }, 10000);
        say(page.title().toStdString() + " heard " +
            std::to_string(recorder.count("WebViewWithIPC::onHelloMessage\n")) + " untrusted " +
            std::to_string(recorder.count("IPCMediator::onIPCMessage message from an untrusted page ignored")));
    }

    // A view whose origin is unset answers nothing.
    {
        // The empty address makes the constructor leave out setTrustedOrigin. The page itself
        // comes from the origin that was answered above, so the missing setting is the one
        // difference.
        ProbeView unset({}, true);
        load(unset, trusted + QStringLiteral("/bridge.html"));
        bridgeReady(unset);
        run(unset, QStringLiteral("post({type: 'HELLO', id: 'h4'});"));
        QTest::qWait(500);
        say("unset [" + received(unset) + "]");
    }

    // Without its tooling script the page has no bridge.
    {
        ProbeView bare(trusted, true, QStringLiteral(":/Resources/Scripts/Missing.js"));
        load(bare, trusted + QStringLiteral("/bridge.html"));
        say("bare " + run(bare, QStringLiteral("String(typeof window.IPC)")).toStdString());
    }

    // The device policy.
    {
        ProbeView closed(trusted, false);
        const std::string answer = mediaAnswer(closed, trusted + QStringLiteral("/bridge.html?audio"));
        // The recorder was last cleared before the frame phase, so the expected count of 1 also
        // covers the frame page and the "unset" and "bare" views.
        say("closed " + answer + " " +
            std::to_string(recorder.count("WebViewWithIPC::webPageProcessFeaturesPermission")));
    }
    {
        ProbeView open(trusted, true);
        for (const char* ask : {"audio", "video", "both"})
            say(std::string("open ") + ask + " " +
                mediaAnswer(open, trusted + QStringLiteral("/bridge.html?") + QLatin1String(ask)));
        // The platform has not granted the camera: the wizard asks, and the page waits for what it says.
        permissions.granted = false;
        // With the flag off, the page's promise stays open while the wizard is up, hence "pending"
        // together with a shown wizard.
        const std::string asked = mediaAnswer(open, trusted + QStringLiteral("/bridge.html?video"));
        say("wizard " + asked + " " + (shownWizard() ? "shown" : "none"));
        if (WelcomeWizard* wizard = shownWizard())
            wizard->close();
        QTest::qWait(500);
        say("wizard closed ungranted " + open.title().toStdString());
        say("wizard again " + mediaAnswer(open, trusted + QStringLiteral("/bridge.html?video")));
        // Switched before the wizard is closed, because the waiting request is settled by what the
        // platform says at that point. In the round before, the flag was still off and the title
        // stayed "bridge".
        permissions.granted = true;
        if (WelcomeWizard* wizard = shownWizard())
            wizard->close();
        waitFor([&] { return open.title() != QLatin1String("bridge"); }, 5000);
        say("wizard closed granted " + open.title().toStdString());
        // The other origin is turned down outright, with NotAllowedError, unlike the closed view,
        // whose request is left pending.
        for (const char* ask : {"audio", "both"})
            say(std::string("open other ") + ask + " " +
                mediaAnswer(open, other + QStringLiteral("/bridge.html?") + QLatin1String(ask)));
        recorder.clear();
        say("desktop without hook " + mediaAnswer(open, trusted + QStringLiteral("/bridge.html?desktop")));
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message == "Permission status")
                say("status " + entry.attribute("Permission") + " " + entry.attribute("Status"));
        std::vector<std::string> handed;
        ScreenShare::setCaptureHook(
            [&handed](int type, size_t id) { handed.push_back(std::to_string(type) + "," + std::to_string(id)); });
        recorder.clear();
        // Armed ahead of the load, because the picker comes up while mediaAnswer is still waiting.
        // What is checked afterwards is the logged status and the screen handed to the hook, not
        // the page's title.
        shareFirstScreen();
        mediaAnswer(open, trusted + QStringLiteral("/bridge.html?desktop"));
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message == "Permission status")
                say("status hooked " + entry.attribute("Permission") + " " + entry.attribute("Status"));
        for (const std::string& hand : handed)
            say("handed " + hand);
        // The hook refers to the local vector handed, so it has to be removed before this block
        // ends.
        ScreenShare::setCaptureHook({});
    }

    // A view gone while its token is on the way is not called when it comes.
    {
        // An expired token keeps the question t9 open, so that the view is destroyed between its
        // request and the answer.
        agent->give("sso-5", 1);
        auto gone = std::make_unique<ProbeView>(trusted, true);
        load(*gone, trusted + QStringLiteral("/bridge.html"));
        bridgeReady(*gone);
        run(*gone, QStringLiteral("post({type: 'TOKEN', id: 't9'});"));
        QTest::qWait(300);
        gone.reset();
        agent->give("sso-6", 1);
        QTest::qWait(300);
        // Getting this far is the result: a call into the destroyed view could end the child, and
        // this line and "done" would be missing from its output.
        say("gone survived");
    }
    // The context holds a plain pointer to a local that is destroyed before the engine, so it is
    // taken back first.
    sdk.engine.context.permissions = nullptr;
    say("done");
}

TEST(WebViewWithIPCPeers, OnlyTheTrustedOriginIsAnsweredAndGetsTheDevices)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    // Chromium supplies an artificial camera and microphone, so a grant works on a machine without
    // devices. The flag does not answer permission requests, so the view's policy still decides.
    session.set("QTWEBENGINE_CHROMIUM_FLAGS", std::string("--disable-gpu --use-fake-device-for-media-stream"));
    // An origin is scheme, host and port together, so two ports on one host are enough for two
    // origins.
    qor::test::nginx_peer trustedServer;
    qor::test::nginx_peer otherServer;
    const std::string trusted = "http://127.0.0.1:" + std::to_string(trustedServer.port());
    const std::string other = "http://127.0.0.1:" + std::to_string(otherServer.port());
    for (qor::test::nginx_peer* server : {&trustedServer, &otherServer}) {
        std::string page = bridgePage;
        // The placeholder occurs once in the page, in the link. Both servers get the same files,
        // with the link and the frame pointing to the second server.
        page.replace(page.find("OTHER"), 5, other);
        server->serve("bridge.html", page);
        server->serve("frame.html", framePage(other));
    }
    QOR_START_PEER(trustedServer.peer());
    QOR_START_PEER(otherServer.peer());

    const qor::test::child_result child = softphone_test::runProbe("WebViewWithIPCProbe", "SOFTPHONE_WEBVIEW_PROBE",
                                                                   trusted + " " + other, session.folder());
    const std::vector<std::string> lines = softphone_test::lines(child.output);
    // Whole lines are compared, so an additional reply or a different count makes a line fail
    // instead of matching in part.
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string all = child.output + "\n--- errors ---\n" + child.errors.substr(0, 20000);
    // Checked first and fatal: a child that stopped halfway is reported once with its output, not
    // as a long row of missing lines.
    ASSERT_TRUE(has("done")) << all;
    EXPECT_EQ(child.exit_code, 0) << all;

    EXPECT_TRUE(has("ready yes")) << all;
    EXPECT_TRUE(has("load Web page loading started ProbeView " + trusted + "/bridge.html")) << all;
    EXPECT_TRUE(has("load Web page loading finished ProbeView " + trusted + "/bridge.html")) << all;
    EXPECT_TRUE(has("trusted HELLO>h1 CONFIG>h1 BADGE QUERY>h1 TOKEN>t1=sso-1 REQUEST CONTACT>c1")) << all;
    EXPECT_TRUE(has("debug TOKEN>d1=sso-1 lines 1 masked")) << all;
    EXPECT_TRUE(has("expired before |1")) << all;
    EXPECT_TRUE(has("expired after TOKEN>t2=sso-3 TOKEN>t2=sso-4")) << all;
    // The mended rule: another origin's page gets nothing and each question is logged without its query.
    EXPECT_TRUE(has("other ready yes")) << all;
    EXPECT_TRUE(has("other [] 3")) << all;
    EXPECT_TRUE(has("untrusted url " + other + "/bridge.html")) << all;
    EXPECT_TRUE(has("back HELLO>h3 CONFIG>h3 BADGE QUERY>h3")) << all;
    EXPECT_TRUE(has("unset []")) << all;
    EXPECT_TRUE(has("bare undefined")) << all;
    // This message on the error stream belongs to the "bare" view, whose script path leads
    // nowhere.
    EXPECT_NE(child.errors.find("Couldn't load IPC Tooling script"), std::string::npos);

    EXPECT_TRUE(has("closed pending 1")) << all;
    EXPECT_TRUE(has("open audio granted")) << all;
    EXPECT_TRUE(has("open video granted")) << all;
    EXPECT_TRUE(has("open both granted")) << all;
    EXPECT_TRUE(has("wizard pending shown")) << all;
    EXPECT_TRUE(has("wizard closed ungranted bridge")) << all;
    EXPECT_TRUE(has("wizard again pending")) << all;
    EXPECT_TRUE(has("wizard closed granted granted")) << all;
    EXPECT_TRUE(has("open other audio rejected NotAllowedError")) << all;
    EXPECT_TRUE(has("open other both rejected NotAllowedError")) << all;
    EXPECT_TRUE(has("desktop without hook rejected NotAllowedError")) << all;
    EXPECT_TRUE(has("status DesktopVideoCapture PermissionDeniedByUser")) << all;
    EXPECT_TRUE(has("status hooked DesktopVideoCapture PermissionGrantedByUser")) << all;
    EXPECT_TRUE(has("handed 0,0")) << all;
    EXPECT_TRUE(has("gone survived")) << all;
    // What Qt does with a frame of another origin: its own bridge or none; either way it is recorded here.
    EXPECT_TRUE(has("frame bridge false answers 0 heard 0 untrusted 0")) << all;
}
