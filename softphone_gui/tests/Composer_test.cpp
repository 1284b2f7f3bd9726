// The conversation view's composer over a real history: the draft that follows the text field across conversations
// and restarts, the field's height, the send or voice button, the emoji picker, and sending with its refusals, its
// results and the message kept in the composer when the engine refused it unstored.
#include "ComposerTestSupport.h"

#include "Context/Softphone_GuiTranslations.h"
#include "EventHistory/EventHistory_StreamParty.h"

#include "Conversations/AttachmentThumbnailWidget.h"
#include "Conversations/EmojiWidget.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiTranslate.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

namespace
{
using namespace composer_test;

// Account a1's agent as one that sends messages with attachments: a messaging transport configured and made, and an
// upload agent.
class SendingAgent final : public Call::test::CallingAgent
{
public:
    // Builds on the calling agent for a1 and adds the two things this test needs for sending: the
    // messaging flag and an upload agent.
    SendingAgent(Registrator::test::Engine& engine, Registrator::test::Journal& journal)
        : CallingAgent(engine, engine.account("a1"))
    {
        messaging = true;
        // The agent owns the upload agent, which is given the journal's address, so the journal
        // must be declared before the agent and outlive it.
        mMediaUploadAgent = qor::auto_ptr<Softphone::Messaging::MediaUpload::Agent>(
            new Registrator::test::FakeUploadAgent(&journal, "upload"));
    }
};

class Composer : public ComposerFixture
{
protected:
    Composer()
    {
        // The tests compare box texts word for word, so the translation tables are loaded before a
        // test body runs. The base fixture has made and bound the screen by then.
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    }
    // Sends a key press and release per character, so "abc" is three separate changes of the text;
    // `setPlainText` would replace it in one go.
    void type(const QString& typed) { QTest::keyClicks(field(), typed); }
    // Goes through the button's own click, which works without the screen being shown but does
    // nothing on a disabled button.
    void send() { child<QPushButton>("sendMessageButton")->click(); }
    // A file of the name with some bytes, as a local URL.
    QUrl fileOf(const std::string& name)
    {
        const std::filesystem::path path = history.offscreen.session.folder() / name;
        QFile file(QString::fromStdString(path.string()));
        // A non-fatal check, since the fatal kind cannot be used in a function that returns a
        // value. The file is closed on return, before a caller uses the URL.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("some bytes");
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
};

TEST_F(Composer, BindingAConversationMakesItsDraftAndTypingKeepsEveryChangeInIt)
{
    const EventPointer made = draft(bobKey);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->eventType(), EventHistory::EventType::message);
    EXPECT_EQ(made->direction, EventHistory::Direction::outgoing);
    EXPECT_EQ(text(made->streamKey), bobKey);
    ASSERT_EQ(made->remoteUsers.size(), 1);
    EXPECT_EQ(text(made->remoteUsers[0].genericUri), text(history.stream(bobKey)->parties[0].genericUri));
    // The fixture's bind alone has saved, once, with an empty body.
    EXPECT_EQ(events->savedBodies, std::vector<std::string>{""});

    screen->show();
    field()->setFocus();
    type(QStringLiteral("abc"));
    // Three keys add exactly three saves, each with the text so far; there is neither a delayed
    // save nor a doubled one.
    EXPECT_EQ(events->savedBodies, (std::vector<std::string>{"", "a", "ab", "abc"}));
    // A change that leaves the same text saves nothing.
    field()->setPlainText(QStringLiteral("abc"));
    EXPECT_EQ(events->savedBodies.size(), 4u);
    EXPECT_EQ(draftBody(bobKey), "abc");
}

TEST_F(Composer, AConversationPartyMarkedAsMeIsNoRecipientOfTheDraft)
{
    const EventPointer other = history.message("sip:carol@example.com", EventHistory::Direction::incoming, 2000);
    const std::string key = text(other->streamKey);
    {
        // The inner block lets go of the stream pointer before the bind below fetches the
        // conversation by its key again.
        EventHistory::StreamPointer stream = history.stream(key);
        EventHistory::StreamParty me;
        me.genericUri = "sip:me@example.com";
        // This attribute, not the address, is what marks the party as the user.
        me.attributes.setText("isMe", "1");
        stream->parties.push_back(me);
        stream->markModified();
    }
    bind(key);
    const EventPointer made = draft(key);
    ASSERT_TRUE(made);
    // The stream now has two parties and the draft a single recipient, which the next check shows
    // to be carol.
    ASSERT_EQ(made->remoteUsers.size(), 1);
    EXPECT_NE(text(made->remoteUsers[0].genericUri).find("carol"), std::string::npos);
}

TEST_F(Composer, TheDraftSurvivesSwitchingConversationsAndARestart)
{
    const EventPointer other = history.message("sip:carol@example.com", EventHistory::Direction::incoming, 2000);
    const std::string carolKey = text(other->streamKey);
    // Set without focus or keys: the draft follows changes of the text, wherever they come from.
    field()->setPlainText(QStringLiteral("for bob"));
    bind(carolKey);
    // The field must show carol's own empty draft; bob's text must neither stay in it nor be saved
    // under her key.
    EXPECT_EQ(field()->toPlainText().toStdString(), "");
    field()->setPlainText(QStringLiteral("for carol"));
    bind(bobKey);
    EXPECT_EQ(field()->toPlainText().toStdString(), "for bob");

    // The engine's root made again over the same history, and a new screen.
    screen.reset();
    history.sdk.remakeRoot();
    // The new root comes with its own parts, and the fixture's pointers still mean the old ones,
    // so this has to run before the new screen is made and bound.
    installScripts();
    screen = std::make_unique<StreamDetailsViewScreen>(EventStreamType::Messages);
    bind(carolKey);
    EXPECT_EQ(field()->toPlainText().toStdString(), "for carol");
    bind(bobKey);
    EXPECT_EQ(field()->toPlainText().toStdString(), "for bob");
}

TEST_F(Composer, TheFieldGrowsWithItsTextUpToTwoHundredPixelsAndIgnoresASmallShrink)
{
    screen->show();
    TextEditWithSend* edit = field();
    const auto lines = [](int count) { return QString(QStringLiteral("x\n")).repeated(count - 1) + QLatin1Char('x'); };
    // The text's wrapped height in the field plus 45, as the field measures it.
    const auto measure = [edit, &lines](int count) {
        // The rectangle sets a width and no height, so text wraps at the field's width and the
        // result is the height it needs.
        return QFontMetrics(edit->font())
                   .boundingRect(QRect(0, 0, edit->width(), 0), Qt::TextWordWrap, lines(count))
                   .height() +
               45;
    };
    // The most lines whose measure stays at or below the height.
    const auto linesWithin = [&measure](int height) {
        // Starts at one line and does not check that it fits, so the result is never below 1. If
        // measure(n) were 45 + 17n, a height of 150 would give 6, as 6 lines measure 147 and 7
        // measure 164.
        int count = 1;
        while (measure(count + 1) <= height)
            ++count;
        return count;
    };
    const int line = measure(2) - measure(1);
    // Must hold before `linesWithin` is used, whose loop ends because more lines measure higher.
    ASSERT_GT(line, 0);
    // Keeps a single line under the 72 pixels that the one-line cases expect as the least height.
    ASSERT_LE(measure(1), 71);

    // Each row starts from a current height. With 45 + 17n again, 6 lines grow a field of 72 to
    // 147; 40 lines would need 725 and get 200. Back at 6 lines, a field of 157 stays, being 10
    // too high, while one of 158 drops to 147.
    const struct
    {
        const char* name;
        int current;
        int count;
        int expected;
    } cases[] = {
        {"one line", 72, 1, 72},
        {"growing", 72, linesWithin(150), measure(linesWithin(150))},
        {"growing past the cap", 72, 40, 200},
        {"shrinking a little", measure(linesWithin(150)) + std::min(line, 10), linesWithin(150),
         measure(linesWithin(150)) + std::min(line, 10)},
        {"shrinking more", measure(linesWithin(150)) + 11, linesWithin(150), measure(linesWithin(150))},
        {"shrinking to one line", 200, 1, 72},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        edit->setMinimumHeight(0);
        edit->setMaximumHeight(QWIDGETSIZE_MAX);
        edit->setFixedHeight(entry.current);
        // The rule compares with the current height, so a start that did not take effect would
        // make the row meaningless.
        ASSERT_EQ(edit->height(), entry.current);
        // The two six-line shrinking rows follow one another with equal text, so the field has to
        // be measured again even when its content is the same.
        edit->setPlainText(lines(entry.count));
        EXPECT_EQ(edit->maximumHeight(), entry.expected);
    }
}
TEST_F(Composer, WithoutAnAccountOrANetworkNothingIsSentAndTheDraftStays)
{
    BoxAnswers boxes;
    ASSERT_TRUE(history.sdk.engine.settings().setActiveAccount(Registrator::test::ref("")));
    // Sent with an empty field on purpose: the missing account is reported whether or not there is
    // text.
    send();
    field()->setPlainText(QStringLiteral("hello"));
    send();
    ASSERT_TRUE(history.sdk.engine.settings().setActiveAccount(Registrator::test::ref("a1")));
    // With the account back, this leaves the network as the one obstacle, so the third box has to
    // be the offline one.
    history.sdk.engine.context.reachability = 0;
    send();
    const std::string noAccount = "Info|Message can't be sent.\nYou don't seem to have any account configured.";
    EXPECT_EQ(boxes.shown,
              (std::vector<std::string>{noAccount, noAccount,
                                        "Info|Message can't be sent.\nYour machine appears to be offline."}));
    EXPECT_TRUE(events->posted.empty());
    // A refusal before the post must leave both the stored draft and the visible text alone, so
    // the user can simply try again.
    EXPECT_EQ(draftBody(bobKey), "hello");
    EXPECT_EQ(field()->toPlainText().toStdString(), "hello");
}

TEST_F(Composer, ReturnSendsShiftReturnBreaksTheLineAndALongTextTakesNoMoreKeys)
{
    screen->show();
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(events->posted.empty()) << "an empty composer sends nothing";
    type(QStringLiteral("a"));
    // The key is Return here as well; the modifier alone turns a send into a line break.
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("b"));
    EXPECT_EQ(field()->toPlainText().toStdString(), "a\nb");
    // Setting text is not limited, typing is. At 1001 characters the typed "y" is dropped and the
    // size stays 1001.
    field()->setPlainText(QString(1001, QLatin1Char('x')));
    field()->moveCursor(QTextCursor::End);
    type(QStringLiteral("y"));
    EXPECT_EQ(field()->toPlainText().size(), 1001);
    // A scripted success, so the last Return is counted without the engine's real post.
    events->answer = 0;
    field()->setPlainText(QStringLiteral("go"));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_EQ(events->posted.size(), 1u);
    EXPECT_EQ(text(Softphone::Messaging::messageBody(*events->posted[0])), "go");
}

TEST_F(Composer, ASentMessageIsACopyOfTheDraftPostedAfterTheComposerWasCleared)
{
    events->answer = 0;
    events->storeBeforeAnswer = true;
    std::string bodyDuringPost;
    std::string fieldDuringPost;
    // Runs inside the post and captures locals by reference. It runs for the second send too, and
    // those locals are still in scope then.
    events->probe = [&] {
        bodyDuringPost = draftBody(bobKey);
        fieldDuringPost = field()->toPlainText().toStdString();
    };
    // Lower bound for the message's timestamp and for the conversation's last seen time, since
    // both must be set during the send.
    const double before = qor::time::absolute_time::now();
    field()->setPlainText(QStringLiteral("  a  \n\n\n\n\n\n\n   b   "));
    send();
    ASSERT_EQ(events->posted.size(), 1u);
    const EventPointer& message = events->posted[0];
    // Blanks at both ends and those behind "a" are gone, the seven line breaks are cut to five,
    // and the blanks that indent "b" stay.
    EXPECT_EQ(text(Softphone::Messaging::messageBody(*message)), "a\n\n\n\n\n   b");
    EXPECT_EQ(text(message->accountId), "a1");
    EXPECT_EQ(text(message->streamKey), bobKey);
    EXPECT_EQ(message->direction, EventHistory::Direction::outgoing);
    EXPECT_GE(message->timestamp, before);
    // Were the order reversed, code running during the post would still find the sent text as the
    // draft.
    EXPECT_EQ(bodyDuringPost, "") << "the new empty draft is in place before the post";
    EXPECT_EQ(fieldDuringPost, "");
    EXPECT_EQ(field()->toPlainText().toStdString(), "");
    EXPECT_GE(history.stream(bobKey)->lastSeenTimestamp, before);
    EXPECT_EQ(logged("Message Event"),
              std::vector<std::string>{"Message Event Posted Successfully: Post Event Result 0-Success"});

    // Blanks alone are sent as they are.
    field()->setPlainText(QStringLiteral("   \n  "));
    send();
    // Trimming this text would leave nothing, so here the body keeps its blanks and its line
    // break.
    ASSERT_EQ(events->posted.size(), 2u);
    EXPECT_EQ(text(Softphone::Messaging::messageBody(*events->posted[1])), "   \n  ");

    // The sent draft stays gone over a restart.
    screen.reset();
    // A remade root reads from the stored history, so a draft that had merely been cleared in
    // memory would show up again.
    history.sdk.remakeRoot();
    installScripts();
    screen = std::make_unique<StreamDetailsViewScreen>(EventStreamType::Messages);
    bind(bobKey);
    EXPECT_EQ(field()->toPlainText().toStdString(), "");
}

TEST_F(Composer, AMessageTheEngineRefusedUnstoredComesBackIntoTheComposer)
{
    // Each row pairs a result with the name the log gives it and the sentence the user reads.
    const struct
    {
        int32_t result;
        const char* name;
        const char* box;
    } cases[] = {
        {1, "NoNetwork", "No Network connection available at the moment."},
        {1005, "UnsupportedByAccount", "Your account doesn't supports sending of messages."},
        {1100, "ProcessingFailed", "Failed to process the message."},
        {2004, "InvalidRecipient", "Message could not be sent."},
    };
    AttachmentUtils::setAttachmentFilesAsker({});
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.result);
        // A new recorder of boxes for each row, and the log emptied below, because the comparisons
        // expect one entry and would otherwise see those of earlier rows.
        BoxAnswers boxes;
        sink->texts.clear();
        events->answer = entry.result;
        field()->setPlainText(QStringLiteral("hello"));
        // Called by name through Qt's meta-object; a name that did not match would do nothing but
        // return false, which the attachment count below catches.
        QMetaObject::invokeMethod(screen.get(), "addAttachmentFromDrag", Q_ARG(QList<QUrl>, {fileOf("notes.txt")}));
        ASSERT_EQ(draft(bobKey)->attachments.size(), 1);
        send();
        EXPECT_EQ(boxes.shown, std::vector<std::string>{std::string("Info|") + entry.box});
        EXPECT_EQ(logged("Message Event"), std::vector<std::string>{"Message Event Post Failed: Post Event Result " +
                                                                    std::to_string(entry.result) + "-" + entry.name});
        EXPECT_EQ(field()->toPlainText().toStdString(), "hello");
        const EventPointer kept = draft(bobKey);
        // Exactly one: the attachment has to come back with the message, and must not be doubled
        // by the draft that replaced it.
        ASSERT_EQ(kept->attachments.size(), 1);
        EXPECT_EQ(text(kept->attachments[0].getOriginalFilename()), "notes.txt");
        // The stored file must outlive the failed send, or the returned attachment would point at
        // nothing.
        EXPECT_TRUE(QFile::exists(AttachmentUtils::contentPath(kept->attachments[0])));
        // The screen is not shown in this test, so visibility would be false in any case;
        // `isHidden` tells whether the widget itself was hidden.
        EXPECT_FALSE(widget("attachmentsWidget")->isHidden());
        // Cleared for the next row.
        screen->findChild<AttachmentThumbnailWidget*>()->findChild<QPushButton*>()->click();
        // Widgets given to `deleteLater` go when this event is delivered. Doing it here keeps the
        // next row from finding the removed thumbnail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A failure after the engine stored the message leaves the composer empty.
    BoxAnswers boxes;
    // The same result as the last row, which did return the message; the one difference is that
    // the event is now stored first.
    events->answer = 2004;
    events->storeBeforeAnswer = true;
    field()->setPlainText(QStringLiteral("stored"));
    send();
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Info|Message could not be sent."});
    EXPECT_EQ(field()->toPlainText().toStdString(), "");
    // Putting the text back here would leave it twice, in the history and as a draft.
    EXPECT_EQ(draftBody(bobKey), "");
}

TEST_F(Composer, AnEmojiIsAppendedAtTheEndAndThePickerFollowsItsButton)
{
    screen->show();
    field()->setPlainText(QStringLiteral("hello world"));
    QTextCursor cursor = field()->textCursor();
    // Puts the cursor inside "hello", so inserting at the cursor and appending at the end give
    // different texts.
    cursor.setPosition(3);
    field()->setTextCursor(cursor);
    auto* picker = screen->findChild<EmojiWidget*>();
    ASSERT_TRUE(picker);
    // Emits the picker's signal directly, in place of a click on one of its entries.
    emit picker->onEmojiSelected(QStringLiteral("😀"));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("hello world😀"));
    // Positions count UTF-16 units: 11 for "hello world" and 2 for the emoji make 13.
    EXPECT_EQ(field()->textCursor().position(), field()->toPlainText().size());
    EXPECT_EQ(draftBody(bobKey), "hello world😀");

    auto* emoticon = child<QAbstractButton>("addEmoticonButton");
    emoticon->click();
    EXPECT_TRUE(emoticon->isChecked());
    EXPECT_TRUE(widget("emojiContainer")->isVisible());
    EXPECT_EQ(picker->width(), widget("emojiContainer")->width());
    emoticon->click();
    EXPECT_FALSE(widget("emojiContainer")->isVisible());
    // A platform that activates no window has no focus widget at all, so that case is accepted.
    EXPECT_TRUE(field()->hasFocus() || QApplication::focusWidget() == nullptr);
}

TEST_F(Composer, TheVoiceButtonNeverShowsWhenTheAccountCannotSendOrAudioIsNotAllowed)
{
    // No sending agent is set up in this test, so even a list that names audio must leave the send
    // button in place.
    for (const char* allowed : {"", "image,document", "audio"}) {
        SCOPED_TRACE(allowed);
        history.sdk.engine.storeAccount("a1", {{"allowedAttachments", allowed}});
        for (const char* typed : {"", "   ", "hi"}) {
            field()->setPlainText(QString::fromLatin1(typed));
            EXPECT_TRUE(widget("voiceMessageButtonContainer")->isHidden()) << typed;
            EXPECT_FALSE(widget("sendMessageButton")->isHidden()) << typed;
        }
    }
}
TEST_F(Composer, TheVoiceButtonStandsInForSendWhileNothingIsTypedOrAttachedAndAudioMaySend)
{
    // Declared before the agent, which keeps its address, and so destroyed after it.
    Registrator::test::Journal journal;
    history.sdk.engine.context.messaging->outgoing = Registrator::test::FakeMessagingFactory::sip;
    SendingAgent agent(history.sdk.engine, journal);
    // Holds the address of a local object, which is why the list is emptied before the test ends.
    history.sdk.agents.found = {&agent};
    // The voice button needs three things at once: text that is empty or blank, no attachment, and
    // a list that is empty or names audio. An empty list thus sets no limit, and "   \n " counts
    // as nothing typed.
    const struct
    {
        const char* allowed;
        const char* typed;
        bool attached;
        bool voice;
    } cases[] = {
        {"", "", false, true},      {"", "   \n ", false, true},
        {"audio", "", false, true}, {"image,document", "", false, false},
        {"", "hi", false, false},   {"", "", true, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.allowed) + "|" + entry.typed + "|" + std::to_string(entry.attached));
        history.sdk.engine.storeAccount("a1", {{"allowedAttachments", entry.allowed}});
        if (entry.attached)
            QMetaObject::invokeMethod(screen.get(), "addAttachmentFromDrag", Q_ARG(QList<QUrl>, {fileOf("a.txt")}));
        // Set after the account's list and the attachment, so the checks below see the row's three
        // conditions together.
        field()->setPlainText(QString::fromLatin1(entry.typed));
        EXPECT_EQ(!widget("voiceMessageButtonContainer")->isHidden(), entry.voice);
        EXPECT_EQ(widget("sendMessageButton")->isHidden(), entry.voice);
        // Removing the last attachment brings the voice button back with an empty text.
        if (entry.attached) {
            // With the text cleared, the attachment is the last thing holding the voice button
            // back, so its removal alone must bring the button up.
            field()->clear();
            screen->findChild<AttachmentThumbnailWidget*>()->findChild<QPushButton*>()->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(widget("voiceMessageButtonContainer")->isHidden());
        }
    }
    // The fixture outlives this body, so the agent's address must be out of the list before the
    // agent is destroyed.
    history.sdk.agents.found.clear();
}
} // namespace
