// The contact list row over the scripted SDK: the watched number, picture, initials or default avatar, the entry
// buttons' place, the busy-lamp states with the pick-up button and its one notification, and hover and selection.
#include "ContactPictureTestSupport.h"
#include "Interface_TestEngine.h"
#include "Registrator_TestDialogInfo.h"

#include "Notification/Notification_Toast.h"

#include "Contacts/ContactItemWidget.h"
#include "Contacts/ContactsViewScreen.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/ElidedLabel.h"
#include "Widgets/PortraitLabel.h"
#include "Widgets/ThemedButton.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QSignalSpy>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using view = qor::array_const_ref<char>;
namespace State = Call::State;

// What a shown toast held.
struct ShownToast
{
    QString category;
    QString imagePath;
    QString title;
    QString text;
    QString detail;
    bool silent = false;
    uintptr_t identity = 0;
    // Copied with their callbacks, so a test can run an action after showToast() has returned.
    QList<Notification::Action> actions;
};

// Keeps what every toast shown while it is installed held.
class RecordingToasts : public Notification::ToastService
{
public:
    // Installed for the object's lifetime. The destructor installs null, not an earlier service,
    // so two of these must not overlap.
    RecordingToasts() { install(this); }
    ~RecordingToasts() override { install(nullptr); }
    void showToast(const Notification::Toast& toast) override
    {
        shown.push_back({toast.category, toast.imagePath, toast.title, toast.text, toast.detail, toast.silent,
                         toast.identity, toast.actions});
    }
    // Dismissing removes nothing from the record: its size counts the toasts shown so far, not
    // those still open.
    bool dismissToast(uintptr_t) override { return true; }
    std::vector<ShownToast> shown;
};

// Only the JSON data is filled; a test that needs the avatar's path sets it itself. Bad JSON is
// noted with EXPECT, as ASSERT can't be used in a function that returns a value, and the contact
// is returned all the same.
Contact contactOf(const char* json)
{
    Contact contact;
    EXPECT_TRUE(contact.data.parse(json)) << json;
    return contact;
}

// A busy-lamp test runs in fixed steps: watch() puts a scripted agent under the engine,
// enableBlf() turns the feature on, notify() feeds the agent a document, and emitting the screen's
// blfStatusChanged makes the row read the new state. What the row then raises lands in toasts.
// Neither notify() nor the signal is enough alone, so the tests use them in pairs.
class ContactItemWidgetTest : public ::testing::Test
{
protected:
    ContactItemWidgetTest()
    {
        sdk.addAccount("a1");
        PreferenceStorage().writeString("incomingCallDisplayMode", "all");
    }
    ~ContactItemWidgetTest() override
    {
        // The engine's list holds a plain pointer to the lamp, which is destroyed before sdk, so
        // the entry is taken out first. A test that never called watch() has no entry to remove.
        if (lamp)
            sdk.agents.found.erase(sdk.agents.found.begin());
    }

    // The first account watches extension 123 through its busy-lamp list, with the pick-up prefix given.
    void watch(const char* pickupPrefix)
    {
        // Before a second call the old lamp's entry must be erased, since this assignment destroys
        // that lamp.
        lamp = std::make_unique<Registrator::test::DialogInfoTestAgent>(
            sdk.engine,
            sdk.engine.account(
                "a1", {{"blfMonitoredListUri", "sip:blf-list@example.com"}, {"callPickupPrefix", pickupPrefix}},
                {Registrator::test::blfList({"123"})}));
        // Put in front because every removal erases the first entry.
        sdk.agents.found.insert(sdk.agents.found.begin(), lamp.get());
        sdk.engine.connect();
    }
    // The extension's dialogs as the next document tells them ("id state direction" each).
    void notify(const std::vector<std::string>& dialogs)
    {
        qor::auto_ptr<qor::xml::tree> type(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
        type->attributes["type"] = qor::stable_string::intern("application/dialog-info+xml");
        // Each document is a full one with a higher version than the last, as dialog-info
        // receivers may ignore a version that does not rise. An empty list therefore means off
        // call, and a dialog left out is over. The count runs on across a second watch(): after
        // three documents the new lamp's first one has version 4.
        const std::string document = Registrator::test::dialogInfo("sip:123@example.com", ++version, "full", dialogs);
        lamp->onDialogNotify(std::move(type), qor::string(view(document.data(), int32_t(document.size()))));
    }
    void enableBlf()
    {
        // Until a test calls this, a ringing number changes nothing on the row, which the pick-up
        // test checks first.
        blfKey = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
        PreferenceStorage().writeBool("enableBlf", true);
    }
    // The row is bound to the fixture's screen, whose signal drives it, but belongs to the test,
    // so it goes before the screen does.
    std::unique_ptr<ContactItemWidget> row(const Contact& contact)
    {
        auto made = std::make_unique<ContactItemWidget>(&screen);
        made->setContact(contact);
        return made;
    }
    template <typename T = QWidget>
    static T* child(QWidget* widget, const char* name)
    {
        // Both the type and the object name must match, so a wrong T gives null just as a wrong
        // name does.
        T* found = widget->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Looks at the visibility flags from the child up to the row, so it works for rows that are
    // never shown on a screen.
    static bool shown(QWidget* widget, const char* name) { return child(widget, name)->isVisibleTo(widget); }
    static std::string tr(const char* key) { return GuiTranslate::translate(key).toStdString(); }

    softphone_test::OffscreenApplication offscreen;
    // Made later over the settings and the contact store, which point at them until they go.
    std::unique_ptr<PreferenceKeys::Key<bool>> blfKey;
    std::optional<softphone_test::ContactWithPicture> pictured;
    Softphone::test::SdkEngine sdk;
    // Built over sdk's engine, so it is declared after sdk and destroyed before it.
    std::unique_ptr<Registrator::test::DialogInfoTestAgent> lamp;
    int version = 0;
    MainApplicationScreen mainWindow;
    ContactsViewScreen screen;
    // Declared last: it is installed once all else stands, and uninstalled before the widgets and
    // the engine go.
    RecordingToasts toasts;
};
} // namespace

TEST_F(ContactItemWidgetTest, TheRowWatchesTheContactsUriElseItsFirstNumber)
{
    // The contact's own address wins over its entries. Without one, the e-mail entry is passed
    // over and the first telephone entry, 111 and not 222, is taken. An empty address with only an
    // e-mail leaves nothing to watch.
    const struct
    {
        const char* json;
        const char* watched;
    } cases[] = {
        {R"({"displayName": "Ann", "uri": "sip:ann@example.com",
             "contactEntries": [{"type": "tel", "uri": "111"}]})",
         "sip:ann@example.com"},
        {R"({"displayName": "Ann", "contactEntries": [{"type": "email", "uri": "ann@example.com"},
             {"type": "tel", "uri": "111"}, {"type": "tel", "uri": "222"}]})",
         "111"},
        {R"({"displayName": "Ann", "uri": "", "contactEntries": [{"type": "email", "uri": "a@b"}]})", ""},
    };
    // One widget goes through all the cases, so the last also shows that rebinding clears the 111
    // of the case before.
    auto widget = std::make_unique<ContactItemWidget>(&screen);
    for (const auto& c : cases) {
        widget->setContact(contactOf(c.json));
        EXPECT_EQ(widget->blfNumber(), qor::string(c.watched)) << c.json;
    }
    // The full text is compared because an elided label may display a shortened one.
    EXPECT_EQ(child<ElidedLabel>(widget.get(), "contactName")->fullText(), QStringLiteral("Ann"));
    EXPECT_EQ(child<QAbstractButton>(widget.get(), "callPickupButton")->accessibleName().toStdString(), tr("answer"));
    EXPECT_EQ(widget->objectName(), QStringLiteral("ContactItemWidget"));
    EXPECT_EQ(widget->maximumHeight(), 64);
}

TEST_F(ContactItemWidgetTest, APictureElseInitialsOfANameElseTheDefaultAvatar)
{
    pictured.emplace(sdk, "Pat Doe", softphone_test::contactPicture());
    Contact withPicture = contactOf(R"({"src": "a", "contactId": "c1", "displayName": "Pat Doe",
                                        "avatar": "c1picture"})");
    // The path comes from the contact store, so the picture must have been put there by the line
    // that fills pictured.
    withPicture.avatar = sdk.root->contacts->avatarPath("a", "c1picture");
    auto widget = row(withPicture);
    EXPECT_TRUE(shown(widget.get(), "contactAvatar"));
    EXPECT_FALSE(shown(widget.get(), "contactInitialsContainerWidget"));
    const QImage picture = child<PortraitLabel>(widget.get(), "contactAvatar")->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    // The reference image is taken from the same widget, bound to a name of digits only, which has
    // no initials. That it differs from the first image also shows that the old picture was
    // dropped.
    const QImage defaultAvatar = [&] {
        widget->setContact(contactOf(R"({"src": "a", "contactId": "c9", "displayName": "12345"})"));
        return child<PortraitLabel>(widget.get(), "contactAvatar")->pixmap().toImage();
    }();
    EXPECT_NE(picture, defaultAvatar);

    for (const char* json : {R"({"src": "a", "contactId": "c9", "displayName": "12345"})",
                             R"({"src": "a", "contactId": "c9", "displayName": ""})"}) {
        widget->setContact(contactOf(json));
        EXPECT_TRUE(shown(widget.get(), "contactAvatar")) << json;
        EXPECT_FALSE(shown(widget.get(), "contactInitialsContainerWidget")) << json;
        EXPECT_EQ(child<PortraitLabel>(widget.get(), "contactAvatar")->pixmap().toImage(), defaultAvatar) << json;
    }

    widget->setContact(contactOf(R"({"src": "a", "contactId": "c9", "displayName": "Ann Lee"})"));
    EXPECT_FALSE(shown(widget.get(), "contactAvatar"));
    EXPECT_TRUE(shown(widget.get(), "contactInitialsContainerWidget"));
    EXPECT_EQ(child<QLabel>(widget.get(), "contactInitialsLabel")->text(), QStringLiteral("AL"));
    // The expected colours come from the same helper, so this checks where they go and not which
    // they are: the first colours the letters, the second the disc behind them.
    const QPair<QString, QString> colours = ContactUtils::initialsColors({"c9", "a"}, QStringLiteral("Ann Lee"));
    EXPECT_TRUE(child<QLabel>(widget.get(), "contactInitialsLabel")
                    ->styleSheet()
                    .contains(QStringLiteral("color: %1;").arg(colours.first)));
    EXPECT_EQ(child(widget.get(), "contactInitialsContainerWidget")->styleSheet(),
              QStringLiteral("background-color: %1; color: %1; border-radius: 20px;").arg(colours.second));
}

TEST_F(ContactItemWidgetTest, EntryButtonsHaveARowOnlyForAContactOfOneEntryWhenActionsAreListed)
{
    const char* one = R"({"displayName": "Ann", "contactEntries": [{"type": "tel", "uri": "111"}]})";
    const char* two =
        R"({"displayName": "Ann", "contactEntries": [{"type": "tel", "uri": "111"}, {"type": "tel", "uri": "2"}]})";
    // Two conditions must both hold: at least one of the two action lists is filled, and the
    // contact has exactly one entry. With "voiceCall" listed, two entries or none still hide the
    // buttons.
    const struct
    {
        const char* actions;
        const char* smart;
        const char* contact;
        bool shows;
    } cases[] = {
        {"", "", one, false},
        {"voiceCall", "", one, true},
        {"", "chat", one, true},
        {"voiceCall", "", two, false},
        {"voiceCall", "", R"({"displayName": "Ann"})", false},
    };
    auto widget = std::make_unique<ContactItemWidget>(&screen);
    for (const auto& c : cases) {
        // Both settings are written before setContact(), so that the binding meets the new values.
        // Reading one back keeps a failed write from passing for the row's own choice.
        PreferenceStorage().writeString("contactListDialActions", c.actions);
        PreferenceStorage().writeString("contactListDialActionsSmart", c.smart);
        ASSERT_EQ(PreferenceStorage().readString("contactListDialActions"), qor::string(c.actions));
        widget->setContact(contactOf(c.contact));
        EXPECT_EQ(shown(widget.get(), "buttonContainerWidget"), c.shows) << c.actions << "|" << c.smart << c.contact;
    }
    // The row's one processor puts its three 14-pixel buttons into the container, once however often it rebinds.
    QWidget* container = child(widget.get(), "buttonContainerWidget");
    // The last case hid the container, yet its buttons are still found: hiding does not remove
    // them.
    const QList<ThemedButton*> buttons = container->findChildren<ThemedButton*>();
    ASSERT_EQ(buttons.size(), 3);
    for (const ThemedButton* button : buttons)
        EXPECT_EQ(button->maximumSize(), QSize(14, 14)) << button->objectName().toStdString();
}

TEST_F(ContactItemWidgetTest, ARingingNumberOffersThePickUpAndOneNotification)
{
    watch("**");
    const Contact ann = contactOf(R"({"displayName": "Ann Lee", "uri": "123"})");
    auto widget = row(ann);
    QWidget* indicator = child(widget.get(), "blfStatusIndicator");
    QLabel* status = child<QLabel>(widget.get(), "blfStatusLabel");

    // Off: nothing asked, nothing shown.
    notify({"d1 early recipient"});
    emit screen.blfStatusChanged();
    EXPECT_FALSE(shown(widget.get(), "callPickupContainerWidget"));
    EXPECT_FALSE(indicator->property("ringing").toBool());
    EXPECT_TRUE(toasts.shown.empty());

    enableBlf();
    // Back to off call once the feature is on, so that the ringing below is a fresh change from
    // idle.
    notify({});
    emit screen.blfStatusChanged();
    EXPECT_TRUE(indicator->property("idle").toBool());
    EXPECT_TRUE(shown(widget.get(), "blfStatusIndicator"));
    // Off call shows the indicator alone; the container with the state's text appears only with
    // the ringing.
    EXPECT_FALSE(shown(widget.get(), "blfStatusContainer"));
    EXPECT_FALSE(shown(widget.get(), "callPickupContainerWidget"));

    notify({"d1 early recipient"});
    emit screen.blfStatusChanged();
    EXPECT_TRUE(indicator->property("ringing").toBool());
    EXPECT_TRUE(shown(widget.get(), "blfStatusContainer"));
    EXPECT_EQ(status->text().toStdString(), tr("tessaron_blf_state_ringing"));
    EXPECT_TRUE(shown(widget.get(), "callPickupContainerWidget"));
    ASSERT_EQ(toasts.shown.size(), 1u);
    // This reference holds only until another toast is recorded, as growing the vector may move
    // its elements. The callback below therefore indexes the record again.
    const ShownToast& toast = toasts.shown[0];
    EXPECT_EQ(toast.category, QStringLiteral("GENERAL_OPEN_DISMISS"));
    EXPECT_TRUE(toast.imagePath.isEmpty());
    EXPECT_EQ(toast.title, QStringLiteral("Ringing"));
    EXPECT_EQ(toast.text, QStringLiteral("Ann Lee is ringing"));
    EXPECT_TRUE(toast.detail.isEmpty());
    EXPECT_FALSE(toast.silent);
    EXPECT_EQ(toast.identity, uintptr_t(0x007075206B636970));
    ASSERT_EQ(toast.actions.size(), 2);
    EXPECT_EQ(toast.actions[0].identifier, QStringLiteral("ANSWER"));
    EXPECT_EQ(toast.actions[0].title, QStringLiteral("Pick up"));
    EXPECT_TRUE(toast.actions[0].isDefault);
    EXPECT_EQ(toast.actions[1].identifier, QStringLiteral("DISMISS"));

    // No new document came, so the row reads the same state twice; only a change into ringing may
    // notify.
    emit screen.blfStatusChanged();
    EXPECT_EQ(toasts.shown.size(), 1u) << "still ringing: no second notification";

    // The row's button and the notification's action each dial the pick-up address once.
    child<QAbstractButton>(widget.get(), "callPickupButton")->click();
    ASSERT_EQ(sdk.handler->handed.size(), 1u);
    // The address dialled is the pick-up prefix followed by the watched number: "**" and "123"
    // give "**123".
    EXPECT_EQ(Softphone::test::text(sdk.handler->handed[0]->firstRemoteUser()->genericUri), "**123");
    toasts.shown[0].actions[0].callback();
    EXPECT_EQ(sdk.handler->handed.size(), 2u);

    notify({"d1 confirmed recipient"});
    emit screen.blfStatusChanged();
    EXPECT_TRUE(indicator->property("established").toBool());
    EXPECT_EQ(status->text().toStdString(), tr("tessaron_blf_state_on_call"));
    EXPECT_FALSE(shown(widget.get(), "callPickupContainerWidget"));
    // The number goes from on call straight to ringing with no idle document between, and that is
    // enough for a second notification.
    notify({"d2 early recipient"});
    emit screen.blfStatusChanged();
    EXPECT_EQ(toasts.shown.size(), 2u) << "ringing again after a call";

    // Without an active account the state is 0.
    ASSERT_TRUE(sdk.engine.settings().setActiveAccount(Registrator::test::ref("")));
    emit screen.blfStatusChanged();
    EXPECT_FALSE(shown(widget.get(), "callPickupContainerWidget"));
    EXPECT_FALSE(shown(widget.get(), "blfStatusIndicator"));
}

TEST_F(ContactItemWidgetTest, NoNotificationWhileACallIsActiveNorWithoutAPickUpNorWhenTheModeIsNone)
{
    enableBlf();
    const Contact ann = contactOf(R"({"displayName": "Ann Lee", "uri": "123"})");

    {
        // Another call is active when the number starts ringing: no notification then, nor while it rings on.
        watch("**");
        auto widget = row(ann);
        Call::CallEventPointer event = Softphone::test::callEvent("sip:bob@example.com", "g1");
        // The test keeps the pointer so that it can end the call later by setting its state,
        // without any signalling.
        auto* call = sdk.hold(new Call::test::ScriptedCall(event, "a1", State::Established));
        notify({"d1 early recipient"});
        emit screen.blfStatusChanged();
        // An active call holds back only the notification; the row still offers the button.
        EXPECT_TRUE(shown(widget.get(), "callPickupContainerWidget"));
        EXPECT_TRUE(toasts.shown.empty());
        call->current = State::Terminated;
        emit screen.blfStatusChanged();
        EXPECT_TRUE(toasts.shown.empty()) << "still ringing, seen before";
    }
    {
        // The mode "none": the button, no notification.
        PreferenceStorage().writeString("incomingCallDisplayMode", "none");
        // The number was left ringing by the block above. Without this step the missing toast
        // could be due to ringing already seen instead of the mode.
        notify({});
        auto widget = row(ann);
        notify({"d2 early recipient"});
        emit screen.blfStatusChanged();
        EXPECT_TRUE(shown(widget.get(), "callPickupContainerWidget"));
        EXPECT_TRUE(toasts.shown.empty());
        // Set back so that the silence in the last block can come only from the missing pick-up
        // target.
        PreferenceStorage().writeString("incomingCallDisplayMode", "all");
    }
    // The entry goes before the lamp it points to, and both before watch() makes another with an
    // empty prefix.
    sdk.agents.found.erase(sdk.agents.found.begin());
    lamp.reset();
    {
        // No pick-up prefix: ringing without a target offers neither.
        watch("");
        notify({});
        auto widget = row(ann);
        notify({"d3 early recipient"});
        emit screen.blfStatusChanged();
        // The state is still shown as ringing; only what needs an address to dial is left out.
        EXPECT_TRUE(child(widget.get(), "blfStatusIndicator")->property("ringing").toBool());
        EXPECT_FALSE(shown(widget.get(), "callPickupContainerWidget"));
        EXPECT_TRUE(toasts.shown.empty());
    }
}

TEST_F(ContactItemWidgetTest, HoverAndSelectionReachTheIndicatorAndRestyleTheChildren)
{
    auto widget = row(contactOf(R"({"displayName": "Ann Lee", "uri": "123"})"));
    // The second rule depends on a property of the row but colours its child. Qt does not apply
    // such a rule again when the property changes, so the name turns red only if the row has its
    // children restyled.
    widget->setStyleSheet(
        QStringLiteral("QLabel#contactName { color: #000000; } "
                       "ContactItemWidget[selected=\"true\"] QLabel#contactName { color: #ff0000; }"));
    // Showing the row polishes its children, which puts the sheet's colours into the palettes read
    // below.
    widget->show();
    QLabel* name = child<QLabel>(widget.get(), "contactName");
    QWidget* indicator = child(widget.get(), "blfStatusIndicator");
    QSignalSpy hovered(widget.get(), &ContactItemWidget::hoverDetected);
    QSignalSpy selected(widget.get(), &ContactItemWidget::isSelected);

    QEvent enter(QEvent::HoverEnter);
    // sendEvent() delivers at once, so the signals can be counted without turning the event loop
    // or moving a pointer.
    QCoreApplication::sendEvent(widget.get(), &enter);
    QEvent leave(QEvent::HoverLeave);
    QCoreApplication::sendEvent(widget.get(), &leave);
    ASSERT_EQ(hovered.count(), 2);
    EXPECT_TRUE(hovered[0][0].toBool());
    EXPECT_FALSE(hovered[1][0].toBool());
    EXPECT_FALSE(indicator->property("hover").toBool());

    EXPECT_EQ(name->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    widget->setProperty("selected", true);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_TRUE(selected[0][0].toBool());
    EXPECT_TRUE(indicator->property("selected").toBool());
    EXPECT_EQ(name->palette().color(QPalette::WindowText), QColor(255, 0, 0)) << "the children restyled";

    QCoreApplication::sendEvent(widget.get(), &enter);
    QCoreApplication::sendEvent(widget.get(), &leave);
    EXPECT_TRUE(hovered.last()[0].toBool()) << "leaving a selected row keeps the hover look";
    EXPECT_TRUE(indicator->property("hover").toBool());

    widget->setProperty("other", 1);
    // A listener must go by the signal's argument, which is still true here, and not take each
    // signal for a change. The count of two also shows that the hover events in between sent none.
    ASSERT_EQ(selected.count(), 2) << "any property change of the row tells the selection";
    EXPECT_TRUE(selected.last()[0].toBool());
}
