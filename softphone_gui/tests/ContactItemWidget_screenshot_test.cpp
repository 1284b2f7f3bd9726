// The contact rows as a person sees them, under Xvfb with the application's style sheet over the embedded theme: a
// contact with a picture and one with initials, both off call; a ringing one with its pick-up button; one on a call;
// a selected row, and a number without a name or picture. Grabbed and compared by ImageMagick with the committed
// reference (at most 0.5 % of the pixels may differ by more than 5 %); "--update-reference" writes it anew.
#include "ContactPictureTestSupport.h"
#include "Interface_TestEngine.h"
#include "Registrator_TestDialogInfo.h"

#include "Contacts/ContactItemWidget.h"
#include "Contacts/ContactsViewScreen.h"
#include "ScreenshotTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using view = qor::array_const_ref<char>;

const char* const shot = "ContactItemWidget_rows.png";

TEST(ContactItemWidgetScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the contact rows' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    {
        // Both outlive the engine, whose settings and contact store point at them until they go.
        std::unique_ptr<PreferenceKeys::Key<bool>> blf;
        std::optional<softphone_test::ContactWithPicture> pictured;
        Softphone::test::SdkEngine sdk;
        sdk.addAccount("a1");
        pictured.emplace(sdk, "Pat Doe", softphone_test::contactPicture());
        // The first account watches 121 to 126; 123 rings, 124 is on a call, the others are off call.
        Registrator::test::DialogInfoTestAgent lamp(
            sdk.engine,
            sdk.engine.account("a1", {{"blfMonitoredListUri", "sip:blf-list@example.com"}, {"callPickupPrefix", "**"}},
                               {Registrator::test::blfList({"121", "122", "123", "124", "125", "126"})}));
        sdk.agents.found.insert(sdk.agents.found.begin(), &lamp);
        sdk.engine.connect();
        const std::vector<std::pair<std::string, std::vector<std::string>>> states = {
            {"121", {}}, {"122", {}}, {"123", {"d1 early recipient"}}, {"124", {"d2 confirmed initiator"}},
            {"125", {}}, {"126", {}}};
        for (const auto& [number, dialogs] : states) {
            qor::auto_ptr<qor::xml::tree> type(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
            type->attributes["type"] = qor::stable_string::intern("application/dialog-info+xml");
            const std::string document =
                Registrator::test::dialogInfo("sip:" + number + "@example.com", 1, "full", dialogs);
            lamp.onDialogNotify(std::move(type), qor::string(view(document.data(), int32_t(document.size()))));
        }
        blf = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
        PreferenceStorage().writeBool("enableBlf", true);
        Resources::instance().reload();

        const char* const contacts[] = {
            R"({"src": "a", "contactId": "c1", "displayName": "Pat Doe", "avatar": "c1picture", "uri": "121"})",
            R"({"src": "a", "contactId": "c2", "displayName": "Ann Lee", "uri": "122"})",
            R"({"src": "a", "contactId": "c3", "displayName": "Carol Stone", "uri": "123"})",
            R"({"src": "a", "contactId": "c4", "displayName": "Bob Marsh", "uri": "124"})",
            R"({"src": "a", "contactId": "c5", "displayName": "Dana Frost", "uri": "125"})",
            R"({"src": "a", "contactId": "c6", "displayName": "5550100", "uri": "126"})",
        };
        // The rows sit in the contacts screen, whose style they take, over its own widgets, which are hidden.
        ContactsViewScreen screen;
        for (QWidget* own : screen.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            own->hide();
        auto* host = new QWidget(&screen);
        QVBoxLayout* column = new QVBoxLayout(host);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        std::vector<ContactItemWidget*> rows;
        for (const char* json : contacts) {
            Contact contact;
            ASSERT_TRUE(contact.data.parse(json)) << json;
            contact.avatar = sdk.root->contacts->avatarPath("a", contact.data.get("avatar").get_string());
            rows.push_back(new ContactItemWidget(&screen, host));
            rows.back()->setContact(contact);
            column->addWidget(rows.back());
        }
        rows[4]->setProperty("selected", true);
        screen.resize(320, 6 * 64);
        host->setGeometry(0, 0, 320, 6 * 64);
        host->show();
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        ASSERT_TRUE(probe.grab(screen, shot));
        sdk.agents.found.erase(sdk.agents.found.begin());
    }
    Resources::instance().clear();
    application.setStyleSheet(QString());
}

TEST(ContactItemWidgetScreenshot, TheRowsLookAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences("ContactItemWidgetScreenshotProbe", {shot});
}
} // namespace
