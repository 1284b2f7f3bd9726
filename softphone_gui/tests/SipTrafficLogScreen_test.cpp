// The SIP traffic log page over the engine's in-memory log with lines the test writes, in its configuration view:
// the top bar's buttons, an empty log, saving (cancelled, written, twice, refused), the page gone while the file is
// written, and clearing.
#include "Interface_TestEngine.h"

#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"

#include "SoftphoneGuiTestSupport.h"

#include "CallScreensTestSupport.h"
#include "MessageBoxAnswers.h"
#include "Settings/ApplicationConfigurationView.h"
#include "Settings/ApplicationConfigurationsWidget.h"
#include "Settings/Logs/SipTrafficLogScreen.h"
#include "Widgets/AnimatedProgressWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace
{
using Button = ApplicationConfigurationView::ActionButton;
using softphone_test::waitFor;

// The parentheses matter: they ask for 60 hyphens, whereas braces would make a string of two
// characters.
const std::string ruler(60, '-');

// What an exported file holds after its system-details block, whose memory figures change from one reading to the
// next; "<no block>" when it does not begin with one.
std::string afterDetails(const std::string& saved)
{
    const std::string head = ruler + "\n\nSystem Details\n\n";
    // The search starts behind the heading, so the ruler that opens the block is not taken for the
    // one that closes it.
    const size_t end = saved.find("\n\n" + ruler + "\n\n", head.size());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix.
    if (saved.rfind(head, 0) != 0 || end == std::string::npos)
        return "<no block>";
    // The closing separator is two line feeds, the 60 hyphens and two more line feeds, so 64
    // characters are skipped: the ruler's size plus 4.
    return saved.substr(end + ruler.size() + 4);
}

// A file that does not exist yet reads as empty text, which lets the waits below poll for it. On a
// FIFO the open blocks until a writer is there and the read goes on until the writer closes, so
// one call both releases a waiting export and returns all it wrote.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Answers the next save dialog with the path, or cancels it for an empty one; polls every 5 ms while it lives.
class SaveDialogAnswer
{
public:
    explicit SaveDialogAnswer(std::string path) : mPath(std::move(path))
    {
        // The save dialog runs its own event loop inside the call that opens it, and this timer
        // fires within that loop; that is how a test blocked in a click still gets its dialog
        // answered. The timer is a member, so the connection and its captured pointer end with the
        // object.
        QObject::connect(&mPoll, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // No dialog yet, another kind of modal window, or one still being shown: the next tick
            // looks again.
            if (!dialog || !dialog->isVisible())
                return;
            ++answered;
            title = dialog->windowTitle().toStdString();
            // The proposed name is read before the answer is given, because selecting the test's
            // path replaces it.
            proposed = dialog->selectedFiles().isEmpty() ? "" : dialog->selectedFiles().constFirst().toStdString();
            if (mPath.empty())
                return dialog->reject();
            dialog->selectFile(QString::fromStdString(mPath));
            // The dialog is ended through its base class, where this call is public. That skips
            // the checks the file dialog makes when accepted by its button, so a FIFO or a path
            // below a regular file gets through to the exporter.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        // Polling begins at once, so the object must be made before the action that opens the
        // dialog.
        mPoll.start(5);
    }
    int answered = 0;
    std::string title;
    std::string proposed;

private:
    std::string mPath;
    QTimer mPoll;
};

// The log handler and the enabled flag belong to the whole process, so the fixture notes both at
// the start and puts them back at the end, whatever a test did to them.
class SipTrafficLog : public ::testing::Test
{
protected:
    // Members are initialised in the order of their declaration, so the engine is already up when
    // these two values are read.
    SipTrafficLog() : previous(Logging::findHandler("in_memory")), wasEnabled(Logging::isEnabled()) {}
    ~SipTrafficLog() override
    {
        // The view goes first, so no page is alive while the handler is exchanged under it.
        view.reset();
        Logging::setHandler("in_memory", previous);
        if (previous)
            Logging::inMemoryHandler()->clear();
        Logging::setEnabled(wasEnabled);
    }
    // The engine logs, keeping its traffic in memory with these lines in it.
    void capture(const std::string& lines)
    {
        Logging::setEnabled(true);
        // Emptying the log first keeps lines of the engine's start or of an earlier test out of
        // the checks.
        Logging::inMemoryHandler()->clear();
        sdk.root->log->write(qor::string(qor::array_const_ref<char>(lines.c_str())));
    }
    SipTrafficLogScreen& open()
    {
        view = std::make_unique<ApplicationConfigurationView>(nullptr, nullptr);
        view->resize(816, 706);
        // The troubleshooting page under it, to which the back button returns.
        view->pushPage(new ApplicationConfigurationsWidget(nullptr, view.get()));
        auto* page = new SipTrafficLogScreen(nullptr, view.get());
        // With this attribute the page is deleted when it is closed, which the test of the page
        // gone during an export depends on.
        page->setAttribute(Qt::WA_DeleteOnClose);
        view->pushPage(page);
        view->show();
        QApplication::processEvents();
        // The guarded pointer turns null once the page is deleted, so tests can wait for that
        // without touching freed memory.
        screen = page;
        return *page;
    }
    // This reads the engine's own log and not the page's copy, so clearing can be checked on both
    // sides.
    QString engineLog() const { return QString::fromUtf8(sdk.root->log->logText().c_str()); }
    QString shown() const { return screen->findChild<QPlainTextEdit*>("sipLogPlainTextView")->toPlainText(); }
    int indicators() const { return int(screen->findChildren<AnimatedProgressWidget*>().size()); }

    // The application is declared first and so destroyed last, after the view and its widgets,
    // which cannot exist without it.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    qor::shared_ptr<Logging::LogHandler> previous;
    bool wasEnabled;
    qor::test::temp_folder folder;
    std::unique_ptr<ApplicationConfigurationView> view;
    QPointer<SipTrafficLogScreen> screen;
};

TEST_F(SipTrafficLog, TheTopBarsButtonsAreThePages)
{
    capture("REGISTER sip:example.com SIP/2.0");
    open();
    EXPECT_EQ(screen->title().toStdString(), "Logs");
    EXPECT_TRUE(screen->hasActionButtons());
    EXPECT_EQ(view->findChild<QLabel*>("titlePage")->text().toStdString(), "Logs");
    QPushButton* one = view->actionButton(Button::One);
    QPushButton* two = view->actionButton(Button::Two);
    EXPECT_TRUE(one->isVisible());
    EXPECT_TRUE(one->property("secondary").toBool());
    EXPECT_EQ(one->text().toStdString(), "Save");
    EXPECT_TRUE(two->isVisible());
    EXPECT_TRUE(two->property("tertiary").toBool());
    EXPECT_EQ(two->text().toStdString(), "Clear");
    EXPECT_FALSE(view->actionButton(Button::Three)->isVisible());
    EXPECT_TRUE(shown().contains(QStringLiteral("REGISTER sip:example.com SIP/2.0"))) << shown().toStdString();
    EXPECT_EQ(screen->width(), view->width());

    // Button Three does nothing: no dialog, no box.
    softphone_test::BoxAnswers boxes;
    // The answerer is here as a guard: an unexpected dialog would be cancelled and counted instead
    // of blocking the test.
    SaveDialogAnswer dialog("");
    // The third button is hidden and cannot be clicked, so its signal is sent by hand.
    emit view->actionButtonClicked(Button::Three);
    QApplication::processEvents();
    EXPECT_EQ(dialog.answered, 0);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SipTrafficLog, SavingWritesTheDetailsBlockAndTheLog)
{
    capture("INVITE sip:bob@example.com SIP/2.0\nSIP/2.0 200 OK");
    open();
    {
        // The inner scope ends this answerer before the next one is made; otherwise it would still
        // be polling and could cancel the second dialog.
        SaveDialogAnswer cancel("");
        // The click returns only after the dialog has closed, so the answerer's fields are final
        // on the next line.
        QTest::mouseClick(view->actionButton(Button::One), Qt::LeftButton);
        EXPECT_EQ(cancel.answered, 1);
        EXPECT_EQ(cancel.title, "Pick save location");
        EXPECT_NE(cancel.proposed.find("siplog.txt"), std::string::npos) << cancel.proposed;
        EXPECT_EQ(indicators(), 0) << "cancelled: no indicator";
    }
    const std::filesystem::path target = folder.root() / "saved.txt";
    SaveDialogAnswer answer(target.string());
    QTest::mouseClick(view->actionButton(Button::One), Qt::LeftButton);
    ASSERT_EQ(answer.answered, 1);
    // The export goes on after the click has returned. The file can hold text before the result
    // has reached the page, so the wait asks for both: no indicator left and a file with content.
    EXPECT_TRUE(waitFor([&] { return indicators() == 0 && !readFile(target).empty(); }));
    const std::string saved = readFile(target);
    EXPECT_NE(afterDetails(saved).find("INVITE sip:bob@example.com SIP/2.0\nSIP/2.0 200 OK"), std::string::npos)
        << saved;
}

TEST_F(SipTrafficLog, WithoutAnInMemoryLogTheViewIsEmptyAndTheFileHoldsTheDetails)
{
    // The fixture took hold of the handler when it was made, so removing it here lasts for this
    // test alone.
    Logging::setHandler("in_memory", {});
    open();
    EXPECT_TRUE(shown().isEmpty());
    const std::filesystem::path target = folder.root() / "empty.txt";
    SaveDialogAnswer answer(target.string());
    screen->onActionButtonClicked(Button::One);
    EXPECT_TRUE(waitFor([&] { return indicators() == 0 && !readFile(target).empty(); }));
    // The helper gives "<no block>" for a file without the details, so an empty result shows both
    // that the block is there and that nothing at all follows it.
    EXPECT_EQ(afterDetails(readFile(target)), "") << readFile(target);
    EXPECT_NE(readFile(target).find("Operating System: "), std::string::npos);
}

TEST_F(SipTrafficLog, TheProgressIndicatorIsOneAndReplacedBySecondSave)
{
    capture("OPTIONS sip:example.com SIP/2.0");
    open();
    // The file is a FIFO nobody reads yet: the first export stays under way.
    const std::filesystem::path fifo = folder.root() / "slow.txt";
    // Opening a FIFO for writing blocks until someone opens it for reading, which holds the export
    // at a known point without relying on time.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        SaveDialogAnswer answer(fifo.string());
        screen->onActionButtonClicked(Button::One);
    }
    ASSERT_EQ(indicators(), 1);
    // A guarded pointer is used because the indicator is expected to be deleted while the test
    // still refers to it.
    QPointer<AnimatedProgressWidget> first(screen->progressIndicator());
    EXPECT_TRUE(first->isVisible());
    const QList<QLabel*> labels = first->findChildren<QLabel*>();
    bool titled = false;
    for (const QLabel* label : labels)
        titled = titled || label->text() == QStringLiteral("Preparing data…");
    EXPECT_TRUE(titled);
    const std::filesystem::path second = folder.root() / "second.txt";
    {
        SaveDialogAnswer answer(second.string());
        screen->onActionButtonClicked(Button::One);
    }
    // This is checked without a wait: the old indicator must be gone by the time the second save
    // call returns.
    EXPECT_TRUE(first.isNull()) << "the first indicator replaced";
    // The second export may already have ended here, so both none and one are right; two would
    // mean that the first was left behind.
    EXPECT_LE(indicators(), 1);
    // The second file fills while the first export is still held at the FIFO, so one export does
    // not wait for another.
    EXPECT_TRUE(waitFor([&] { return !readFile(second).empty(); }));
    // The first export ends once the FIFO is read.
    EXPECT_NE(readFile(fifo).find("OPTIONS sip:example.com"), std::string::npos);
    // With both exports ended, neither result may leave an indicator on the page.
    EXPECT_TRUE(waitFor([&] { return indicators() == 0; }));
}

TEST_F(SipTrafficLog, AFileThatCannotBeWrittenIsReported)
{
    capture("BYE sip:bob@example.com SIP/2.0");
    open();
    // Its parent is a regular file: no one can create it, root included.
    const std::filesystem::path blocker = folder.root() / "plain";
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before the export tries a path below it.
    std::ofstream(blocker) << "x";
    // The box answers are set up before the save, because the error box appears later, while the
    // wait below runs the event loop.
    softphone_test::BoxAnswers boxes(std::vector<std::string>{"ok"});
    SaveDialogAnswer answer((blocker / "siplog.txt").string());
    screen->onActionButtonClicked(Button::One);
    EXPECT_TRUE(waitFor([&] { return !boxes.shown.empty(); }));
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"Error|Unable to save log file!"}));
    // The indicator must be gone after a failure too, not just after a successful save.
    EXPECT_EQ(indicators(), 0);
}

TEST_F(SipTrafficLog, ThePageGoneDuringTheExportIsLeftAlone)
{
    capture("SUBSCRIBE sip:bob@example.com SIP/2.0");
    open();
    const std::filesystem::path fifo = folder.root() / "gone.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        SaveDialogAnswer answer(fifo.string());
        screen->onActionButtonClicked(Button::One);
    }
    ASSERT_EQ(indicators(), 1);
    // The view's back button: the page, marked delete-on-close, goes while the file is being written.
    QAbstractButton* back = view->findChild<QAbstractButton*>("backButton");
    ASSERT_TRUE(back->isVisible());
    back->click();
    // The page need not be deleted within the click itself, so the test lets events run until the
    // guarded pointer is null.
    EXPECT_TRUE(waitFor([&] { return screen.isNull(); }));
    // The one page left is the troubleshooting page that was pushed under the log.
    EXPECT_EQ(view->pages()->count(), 1);
    EXPECT_FALSE(view->actionButton(Button::One)->isVisible()) << "the buttons went with the page";
    // This is made before the FIFO is read, so a box raised by the late result would be recorded.
    softphone_test::BoxAnswers boxes;
    // Under the address sanitizer a result that touched the freed page's indicator would end the test.
    EXPECT_NE(readFile(fifo).find("SUBSCRIBE sip:bob@example.com"), std::string::npos);
    // The export's result comes back through the event loop, so events run for a while to give it
    // the chance to arrive after the page has gone.
    QTest::qWait(200);
    EXPECT_TRUE(boxes.shown.empty()) << "written: no box";
}

TEST_F(SipTrafficLog, ClearingAsksFirst)
{
    capture("NOTIFY sip:alice@example.com SIP/2.0");
    open();
    {
        // The scope ends the "no" answers before the "yes" ones below are set up, so each click
        // meets one set.
        softphone_test::BoxAnswers boxes(std::vector<std::string>{"no"});
        QTest::mouseClick(view->actionButton(Button::Two), Qt::LeftButton);
        EXPECT_EQ(boxes.shown, (std::vector<std::string>{"Confirmation|Do you want to clear the log?"}));
    }
    // After "no" both the page and the engine must still hold the line; checking one alone would
    // miss a clear that reached just the other.
    EXPECT_TRUE(shown().contains(QStringLiteral("NOTIFY sip:alice")));
    EXPECT_TRUE(engineLog().contains(QStringLiteral("NOTIFY sip:alice")));
    {
        softphone_test::BoxAnswers boxes(std::vector<std::string>{"yes"});
        QTest::mouseClick(view->actionButton(Button::Two), Qt::LeftButton);
        EXPECT_EQ(boxes.shown.size(), 1u);
    }
    EXPECT_TRUE(shown().isEmpty());
    // The engine's log is searched for the line and not required to be empty, since the engine may
    // log something new after the clear.
    EXPECT_FALSE(engineLog().contains(QStringLiteral("NOTIFY sip:alice")));
}
} // namespace
