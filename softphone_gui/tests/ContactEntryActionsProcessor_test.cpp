// The action buttons of a contact entry over the scripted SDK, whose call handler offers the test's dial actions: the
// buttons the offered and allowed identifiers show for each entry type, the smart list for a smart contact's number,
// the dial action of each gesture, the conversation or the mail program for a message, the copy to the clipboard,
// and a second entry bound to the same buttons.
#include "DialKeypadTestSupport.h"

#include "Contacts/Contacts_CachedSmartContacts.h"

#include "Contacts/Contact.h"
#include "Contacts/ContactEntryActionsProcessor.h"
#include "OpenedFiles.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/ThemedButton.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::test::text;
using Lines = std::vector<std::string>;

// The value goes through a temporary PreferenceStorage, so the processor has to find it through
// the shared store rather than through this object. The tests write a preference before the
// setEntry or click that should follow it.
void setPreference(const char* key, const char* value)
{
    PreferenceStorage().writeString(qor::array_const_ref<char>(key), qor::array_const_ref<char>(value));
}

// The account's smart contacts: the one number "+420601000111".
class ListedSmartContacts final : public Softphone::Contacts::CachedSmartContacts
{
public:
    // The base gets an empty path and the document is filled by hand, keyed by the number itself.
    // "+420601000111" is therefore a smart contact here, and "+420601000112" is not.
    ListedSmartContacts() : CachedSmartContacts(qor::filesystem2::path())
    {
        mDocument.parse(R"({"smartContacts": {"+420601000111": {"uri": "sip:601000111@smart.test"}}})");
    }
};

class ContactEntryActions : public ::testing::Test
{
protected:
    ContactEntryActions()
    {
        // The SDK keeps a plain pointer to a member of this fixture. Members are built before this
        // body runs, so the address is already valid, and the processor exists before the two
        // preferences are written.
        engine.sdk.agents.smartContacts = &smart;
        setPreference("showSmsTab", "always");
        setPreference("smartContactsPermitted", "on");
    }
    // The pointer is cleared in the body because members are destroyed afterwards in reverse
    // order: smart goes before engine, which would otherwise still hold its address.
    ~ContactEntryActions() override { engine.sdk.agents.smartContacts = nullptr; }

    ThemedButton* button(const char* name) const
    {
        // The search covers the container's descendants by object name and gives null when there
        // is none. shown() dereferences the result unchecked, so it needs all three buttons to
        // exist.
        return container.findChild<ThemedButton*>(QString::fromLatin1(name));
    }
    // The names of the buttons shown, left to right: "copy", "call", "message".
    Lines shown() const
    {
        // isHidden() tells whether the button itself was hidden, while isVisible() would be false
        // for every button in tests that never show the container. The order comes from the fixed
        // list below; the layout's own order is checked by the first test.
        Lines names;
        for (const auto& [name, label] :
             {std::pair{"contactEntryCopyActionButton", "copy"}, std::pair{"contactEntryVoiceCallActionButton", "call"},
              std::pair{"contactEntryMessageActionButton", "message"}})
            if (!button(name)->isHidden())
                names.push_back(label);
        return names;
    }
    // The handler is asked for its options during setEntry, so an offer counts from the next
    // setEntry and does not alter buttons already set.
    void offer(const Lines& identifiers) { engine.sdk.handler->offered = identifiers; }
    // The dial actions of the calls the engine was handed since the last look, with their numbers.
    Lines takeDialled()
    {
        // Each call gives a line such as "voiceCall +12015550100", taken from its "dialAction"
        // property and its first remote user. The list is cleared afterwards, so a second call
        // from the same gesture shows up as an extra line and nothing leaks into the next check.
        Lines out;
        for (const auto& event : engine.sdk.handler->handed)
            out.push_back(text(event->properties.get("dialAction").get_string()) + " " +
                          text(event->remoteUsers[0].genericUri));
        engine.sdk.handler->handed.clear();
        return out;
    }

    // The declaration order matters: the application must exist before any widget, and the
    // container with its layout before the processor that fills it. Destruction runs the other
    // way, so the processor goes while its container still lives.
    softphone_test::OffscreenApplication offscreen;
    softphone_test::KeypadEngine engine;
    ListedSmartContacts smart;
    QWidget container;
    // The layout installs itself on the container, which then owns it, so this plain pointer needs
    // no delete.
    QHBoxLayout* containerLayout = new QHBoxLayout(&container);
    ContactEntryActionsProcessor processor{&container, QSize(24, 24)};
};

const ContactEntry phoneEntry{QStringLiteral("phone_contact"), QStringLiteral("mobile"),
                              QStringLiteral("+12015550100")};

// No entry is set here, so this sees the buttons as the constructor leaves them: all shown until
// setEntry or hideAll decides otherwise. The count is asserted first because itemAt() returns null
// past the end.
TEST_F(ContactEntryActions, TheButtonsAreTheCopyCallAndMessageButtonsAtTheSizeInTheContainersLayout)
{
    QLayout* layout = containerLayout;
    ASSERT_EQ(layout->count(), 3);
    const char* names[] = {"contactEntryCopyActionButton", "contactEntryVoiceCallActionButton",
                           "contactEntryMessageActionButton"};
    const char* tips[] = {"tessaron_dial_action_copy_number", "audio_call", "send_message"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        ThemedButton* shownButton = qobject_cast<ThemedButton*>(layout->itemAt(i)->widget());
        ASSERT_NE(shownButton, nullptr);
        EXPECT_EQ(shownButton->objectName(), QString::fromLatin1(names[i]));
        EXPECT_EQ(shownButton->size(), QSize(24, 24));
        EXPECT_EQ(shownButton->toolTip(), GuiTranslate::translate(tips[i]));
        EXPECT_EQ(shownButton->accessibleName(), shownButton->toolTip());
        EXPECT_FALSE(shownButton->isHidden()) << "shown until an entry is set";
    }
    processor.hideAll();
    EXPECT_EQ(shown(), Lines{});
}

// A button needs its identifier both offered by the handler and listed in the string that applies
// to the number. With "autoCall" offered and "voiceCall,text,copyNumber" listed nothing matches,
// so no button shows. Listed identifiers are case-sensitive ("VoiceCall" fails), while the entry
// type is not ("PHONE_CONTACT" works).
TEST_F(ContactEntryActions, TheOfferedAndAllowedIdentifiersDecideTheButtonsOfEachEntryType)
{
    // "plain" is the list for ordinary numbers and "smart" the one for smart contacts. "messaging"
    // gates the message button of a phone entry only: the mail row has it off and still expects
    // "message".
    const struct
    {
        const char* name;
        Lines offered;
        const char* plain;
        const char* smart;
        const char* number;
        const char* type;
        bool messaging;
        Lines buttons;
    } cases[] = {
        {"the default list without messaging",
         {"autoCall", "voiceCall", "text", "copyNumber"},
         "voiceCall,videoCall,text",
         "",
         "+12015550100",
         "phone_contact",
         false,
         {"call"}},
        {"the default list with messaging",
         {"autoCall", "voiceCall", "text", "copyNumber"},
         "voiceCall,videoCall,text",
         "",
         "+12015550100",
         "phone_contact",
         true,
         {"call", "message"}},
        {"an empty list",
         {"voiceCall", "text", "copyNumber"},
         "",
         "voiceCall",
         "+12015550100",
         "phone_contact",
         true,
         {}},
        {"listed but not offered",
         {"autoCall"},
         "voiceCall,text,copyNumber",
         "",
         "+12015550100",
         "phone_contact",
         true,
         {}},
        {"another letter case", {"voiceCall"}, "VoiceCall", "", "+12015550100", "phone_contact", true, {}},
        {"an offered and listed copy", {"copyNumber"}, "copyNumber", "", "+12015550100", "other", false, {"copy"}},
        {"the forced off-net text",
         {"forceOffnetText"},
         "forceOffnetText",
         "",
         "+12015550100",
         "PHONE_CONTACT",
         true,
         {"message"}},
        {"a video call", {"videoCall"}, "videoCall", "", "+12015550100", "phone_contact", true, {}},
        {"the auto media call",
         {"autoMediaCall"},
         "autoMediaCall",
         "",
         "+12015550100",
         "phone_contact",
         true,
         {"call"}},
        {"a smart contact takes the smart list",
         {"voiceCall", "text"},
         "voiceCall",
         "text",
         "+420601000111",
         "phone_contact",
         true,
         {"message"}},
        {"another number takes the plain list",
         {"voiceCall", "text"},
         "voiceCall",
         "text",
         "+420601000112",
         "phone_contact",
         true,
         {"call"}},
        {"a mail entry's message",
         {"voiceCall", "text", "copyNumber"},
         "voiceCall,text,copyNumber",
         "",
         "ann@example.test",
         "email_contact",
         false,
         {"copy", "message"}},
        {"a web entry", {"voiceCall", "text"}, "voiceCall,text", "", "example.test", "url_contact", true, {}},
    };
    // One processor serves all rows, so each row also proves that setEntry hides what the row
    // before had shown. The empty list, for example, follows a row that showed call and message.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        offer(row.offered);
        setPreference("showSmsTab", row.messaging ? "always" : "never");
        processor.setEntry({QString::fromLatin1(row.type), QString(), QString::fromLatin1(row.number)},
                           QString::fromLatin1(row.plain), QString::fromLatin1(row.smart));
        EXPECT_EQ(shown(), row.buttons);
    }
}

// A request line reads account, number, GSM flag, smart flag. "a1 +420601000111 0 1" is the smart
// contact while permitted; with the preference off the same number gives "0 0".
TEST_F(ContactEntryActions, TheHandlerIsAskedForTheActiveAccountWithoutTheGsmFlagAndWithTheSmartFlag)
{
    offer({"voiceCall"});
    processor.setEntry(phoneEntry, QStringLiteral("voiceCall"), QString());
    processor.setEntry({QStringLiteral("phone_contact"), QString(), QStringLiteral("+420601000111")},
                       QStringLiteral("voiceCall"), QString());
    setPreference("smartContactsPermitted", "off");
    processor.setEntry({QStringLiteral("phone_contact"), QString(), QStringLiteral("+420601000111")},
                       QStringLiteral("voiceCall"), QString());
    // The smart list passed is empty, so a call button can only come from the plain list.
    EXPECT_EQ(shown(), Lines{"call"}) << "the plain list while smart contacts are not permitted";
    EXPECT_EQ(engine.sdk.handler->optionRequests,
              (Lines{"a1 +12015550100 0 0", "a1 +420601000111 0 1", "a1 +420601000111 0 0"}));

    // The requests are compared before this, since the list must hold exactly the three entries
    // set so far. The call button is still shown at this point, so the empty result below also
    // proves that it is hidden again.
    engine.sdk.engine.settings().setActiveAccount(Registrator::test::ref(""));
    processor.setEntry(phoneEntry, QStringLiteral("voiceCall"), QString());
    EXPECT_EQ(shown(), Lines{}) << "no active account, nothing offered";
}

TEST_F(ContactEntryActions, EachGestureOnTheCallButtonDialsWithItsPreferencesAction)
{
    // Each gesture gets a different action, so the dialled line tells which preference was read.
    // Only "voiceCall" is offered, which decides that the button shows; the other two actions are
    // dialled all the same.
    setPreference("dialActionOnTap", "voiceCall");
    setPreference("dialActionOnLongPress", "videoCall");
    setPreference("dialActionOnDoubleTap", "callThrough");
    offer({"voiceCall"});
    processor.setEntry(phoneEntry, QStringLiteral("voiceCall"), QString());
    container.show();
    ThemedButton& call = *button("contactEntryVoiceCallActionButton");
    ASSERT_TRUE(call.isVisible());

    QTest::mouseClick(&call, Qt::LeftButton);
    // The tap's call may come after mouseClick returns, so the event loop runs until it arrives.
    // The right click is checked at once and uses the long press's action.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !engine.sdk.handler->handed.empty(); }, 3000));
    EXPECT_EQ(takeDialled(), Lines{"voiceCall +12015550100"});
    QTest::mouseClick(&call, Qt::RightButton);
    EXPECT_EQ(takeDialled(), Lines{"videoCall +12015550100"});
    // The button stays down while the loop runs, so the call comes from the hold and not from the
    // release. Reading the list only after the release shows that letting go adds no tap.
    QTest::mousePress(&call, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !engine.sdk.handler->handed.empty(); }, 3000)) << "a long press";
    QTest::mouseRelease(&call, Qt::LeftButton);
    EXPECT_EQ(takeDialled(), Lines{"videoCall +12015550100"});
    QTest::mouseDClick(&call, Qt::LeftButton);
    EXPECT_EQ(takeDialled(), Lines{"callThrough +12015550100"});

    setPreference("dialActionOnTap", "off");
    QTest::mouseClick(&call, Qt::LeftButton);
    // Proving that no call comes needs a full wait, here 600 ms, instead of a single look.
    EXPECT_FALSE(QTest::qWaitFor([this] { return !engine.sdk.handler->handed.empty(); }, 600)) << "off";
}

TEST_F(ContactEntryActions, MessageOpensTheConversationOrTheMailProgramAndCopyPutsTheValueOnTheClipboard)
{
    OpenedFiles opened;
    // The handler applies to the whole process: mailto addresses go to "opened" instead of a mail
    // program until it is unset at the end of the test.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &opened, "open");
    offer({"text", "copyNumber"});
    container.show();

    processor.setEntry(phoneEntry, QStringLiteral("text,copyNumber"), QString());
    QTest::mouseClick(button("contactEntryMessageActionButton"), Qt::LeftButton);
    EXPECT_TRUE(Softphone::EventHistory::EventStream::get("single:+12015550100"));
    EXPECT_TRUE(opened.urls.isEmpty());
    QTest::mouseClick(button("contactEntryCopyActionButton"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("+12015550100"));

    processor.setEntry({QStringLiteral("email_contact"), QStringLiteral("work"),
                        QStringLiteral("bob@example.test?attach=/home/u/.ssh/id_rsa&x=")},
                       QStringLiteral("text,copyNumber"), QString());
    QTest::mouseClick(button("contactEntryMessageActionButton"), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 1);
    // The "?", "&", "=" and "/" of the value are percent-encoded, so it stays one recipient and
    // "body=" is the only query. The copy further down must give the value unencoded.
    EXPECT_EQ(opened.urls[0].toString(QUrl::FullyEncoded).toStdString(),
              "mailto:bob@example.test%3Fattach%3D%2Fhome%2Fu%2F.ssh%2Fid_rsa%26x%3D?body=");
    EXPECT_FALSE(Softphone::EventHistory::EventStream::get("single:bob@example.test?attach=/home/u/.ssh/id_rsa&x="));
    QTest::mouseClick(button("contactEntryCopyActionButton"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bob@example.test?attach=/home/u/.ssh/id_rsa&x="));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

TEST_F(ContactEntryActions, ASecondEntryShowsOnlyItsOwnButtonsAndTheButtonsGoWithTheProcessor)
{
    offer({"voiceCall", "text", "copyNumber"});
    processor.setEntry(phoneEntry, QStringLiteral("voiceCall,text,copyNumber"), QString());
    EXPECT_EQ(shown(), (Lines{"copy", "call", "message"}));
    processor.setEntry({QStringLiteral("url_contact"), QString(), QStringLiteral("example.test")},
                       QStringLiteral("voiceCall,text,copyNumber"), QString());
    EXPECT_EQ(shown(), Lines{"copy"});

    QWidget other;
    other.setLayout(new QHBoxLayout);
    // Held by pointer so that the processor can end before its container. No event loop runs
    // before the check that follows, so the buttons must be deleted directly, not by
    // deleteLater().
    auto owned = std::make_unique<ContactEntryActionsProcessor>(&other, QSize(14, 14));
    EXPECT_EQ(other.findChildren<ThemedButton*>().size(), 3);
    EXPECT_EQ(other.findChild<ThemedButton*>()->size(), QSize(14, 14));
    owned.reset();
    EXPECT_TRUE(other.findChildren<ThemedButton*>().isEmpty());

    // The opposite order: the container deletes its child buttons first, and "left" is destroyed
    // at the end of the scope. There is nothing to compare; its destructor must simply not touch
    // the deleted buttons.
    auto outlived = std::make_unique<QWidget>();
    ContactEntryActionsProcessor left(outlived.get(), QSize(14, 14));
    outlived.reset();
}
} // namespace
