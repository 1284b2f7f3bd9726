// The contacts screen against real peers: a CardDAV book of 300 cards on radicale, synchronised into the engine's
// store and index, listed as 300 rows; a card added on the server is listed after a pull-down; and a Google source on
// the People stand-in, whose sign-in row gives way to its list once the account is signed in.
#include "ContactIndexTestSupport.h"
#include "Contacts_TestCardDav.h"
#include "Contacts_TestStore.h"
#include "Interface_TestEngine.h"
#include "OAuth_TestGoogleStandIn.h"

#include "Contacts/Contacts_GoogleSource.h"
#include "Contacts/Contacts_PersistentStorage.h"
#include "Index/Index_ContactIndex.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include "CallScreensTestSupport.h"
#include "Contacts/ContactSourceAccounts.h"
#include "Contacts/ContactViewModels.h"
#include "Contacts/ContactsViewScreen.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/PullDownAndRefreshWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QListView>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace
{
using view = qor::array_const_ref<char>;
using Softphone::Contacts::Source::CardDav;

// Turns the engine's loop and Qt's events until the condition holds; whether it came within the time.
bool turnUntil(const std::function<bool()>& condition, int milliseconds)
{
    return qor::message_loop::run_until(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        },
        milliseconds);
}

// Passes the engine's contact notifications to the application's delegate, which hands them to the screens.
struct ContactNotices final : Softphone::test::RecordingObserver
{
    using RecordingObserver::RecordingObserver;
    void onContactsChanged(const qor::string& sourceId) override
    {
        RecordingObserver::onContactsChanged(sourceId);
        SoftphoneDelegate::instance().onContactsChanged(sourceId);
    }
    void onContactSourceStateChanged(const qor::string& sourceId) override
    {
        RecordingObserver::onContactSourceStateChanged(sourceId);
        SoftphoneDelegate::instance().onContactSourceStateChanged(sourceId);
    }
};

// A CardDAV source on radicale with 300 cards, synchronised into the engine's store and index, and the contacts
// screen showing it.
struct ThreeHundredCards
{
    ThreeHundredCards()
    {
        for (int i = 0; i < 300; ++i)
            radicale.place("c" + std::to_string(i) + ".vcf",
                           Softphone::Contacts::test::vcard("u" + std::to_string(i), "Person " + std::to_string(i)));
    }

    // Starts radicale and the engine, shows the screen on the "dav" source and waits for the first synchronisation.
    void start()
    {
        QOR_START_PEER(radicale.peer);
        settings.principalUrl = qor::string(view(radicale.url(false).c_str()));
        Softphone::Contacts::Storage::Sources sources;
        dav = new CardDav(communicator, [this] { return settings; });
        sources.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(dav));
        store = new softphone_test::CountingStore(std::move(sources), files);
        sdk.engine.context.setContacts({}, qor::auto_ptr<Softphone::Contacts::Storage>(store));
        // The program in the foreground, as when the user looks at the list.
        store->setApplicationActiveCheck([] { return true; });
        sdk.engine.context.createContactIndex();
        sdk.remakeRoot();
        // The engine's notifications about contacts reach the screen through the application's delegate, as in the
        // program.
        sdk.root->setObserver(new ContactNotices(sdk.journal));

        screenMade = std::make_unique<ContactsViewScreen>();
        ContactsViewScreen& screen = *screenMade;
        screen.resize(340, 628);
        screen.show();
        QApplication::processEvents();
        auto& box = *softphone_test::child<QComboBox>(screen, "contactSourcesComboBox");
        box.setCurrentIndex(box.findData(QStringLiteral("dav")));
        ASSERT_EQ(std::string(screen.currentSourceId().c_str()), "dav");
        store->refreshSource("dav"); // the first synchronisation
        EXPECT_TRUE(turnUntil([&] { return rows() == 300; }, 120'000)) << rows();
    }
    int rows() const { return screenMade->currentModel()->rowCount(); }
    ContactsViewScreen& screen() const { return *screenMade; }

    softphone_test::OffscreenApplication offscreen;
    Softphone::Contacts::test::Radicale radicale{false, {}, {}};
    qor::test::temp_folder home;
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root() / "contacts")};
    // The source, which the SDK's store owns, keeps using the communicator until the store goes.
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    CardDav::Settings settings;
    Softphone::test::SdkEngine sdk;
    softphone_test::CountingStore* store = nullptr;
    CardDav* dav = nullptr;
    // Made over the engine's root, and gone before it.
    std::unique_ptr<ContactsViewScreen> screenMade;
};

TEST(ContactsViewScreenPeers, ACardDavBookOfThreeHundredCardsListsThreeHundredRows)
{
    ThreeHundredCards book;
    QOR_REQUIRE_PEER_PROGRAM(book.radicale.peer);
    book.start();
    EXPECT_TRUE(book.screen().isPullDownEnabled());
    EXPECT_EQ(book.store->refreshed.size(), 1u);
}

TEST(ContactsViewScreenPeers, ACardAddedOnTheServerIsListedAfterAPullDown)
{
    ThreeHundredCards book;
    QOR_REQUIRE_PEER_PROGRAM(book.radicale.peer);
    book.start();
    ASSERT_EQ(book.rows(), 300);
    ASSERT_EQ(book.radicale.curl("PUT", "added.vcf", Softphone::Contacts::test::vcard("added", "Added Person")), 0);
    // The engine runs on the test kit's manual clock: the listing of the first synchronisation answers the store's
    // questions until it is older than the source's freshness, so the clock moves past it, as a user's wait would.
    book.sdk.engine.advance(std::chrono::milliseconds(int(CardDav::freshSeconds * 1000) + 1000));

    // The user pulls the list down far enough and lets go: the strip is busy until the resynchronised list is back.
    auto* strip = book.screen().findChild<PullDownAndRefreshWidget*>("pullDownWidget");
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(book.screen().isPullDownEnabled());
    strip->setState(PullDownAndRefreshWidget::ReleaseToUpdate);
    book.screen().onPanEnded();
    EXPECT_EQ(book.store->refreshed.size(), 2u);
    EXPECT_TRUE(turnUntil([&] { return book.rows() == 301; }, 60'000)) << book.rows();
    EXPECT_TRUE(turnUntil([&] { return strip->state() == PullDownAndRefreshWidget::Idle; }, 10'000));
    EXPECT_TRUE(book.screen().isPullDownEnabled());
}
TEST(ContactsViewScreenPeers, AGoogleSourceShowsTheSignInRowThenItsListOnceSignedIn)
{
    softphone_test::OffscreenApplication offscreen;
    Softphone::OAuth::test::GoogleStandIn google;
    google.startPeers();
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    // The token endpoint's grant, and one page of three connections, each with the id the source keys it by.
    std::string connections;
    for (const char* name : {"Ann", "Bob", "Cleo"})
        connections += std::string(connections.empty() ? "" : ",") + R"({\"metadata\":{\"sources\":[{\"id\":\"id-)" +
                       name + R"(\"}]},)" + R"(\"names\":[{\"givenName\":\")" + name + R"(\"}]})";
    google.script(R"({"token": {"status": 200, "body": "{\"access_token\":\"ya29.peer\",\"token_type\":\"Bearer\",)"
                  R"(\"expires_in\":3600,\"refresh_token\":\"1//peer\"}"}, )"
                  R"("pages": {"": {"body": "{\"connections\":[)" +
                  connections + R"(]}"}}})");
    // The account manager the screen asks about the "google" source is the stand-in's.
    ContactSourceAccounts::setLookup([&google](view source) -> Softphone::OAuth::AccountManager* {
        return source == view("google") ? google.manager.get() : nullptr;
    });

    qor::test::temp_folder home;
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root() / "contacts")};
    Softphone::test::SdkEngine sdk;
    Softphone::Contacts::Storage::Sources sources;
    sources.push_back(
        qor::auto_ptr<Softphone::Contacts::Source::Base>(new Softphone::Contacts::Source::Google(*google.manager)));
    auto* store = new softphone_test::CountingStore(std::move(sources), files);
    sdk.engine.context.setContacts({}, qor::auto_ptr<Softphone::Contacts::Storage>(store));
    store->setApplicationActiveCheck([] { return true; });
    sdk.engine.context.createContactIndex();
    sdk.remakeRoot();
    sdk.root->setObserver(new ContactNotices(sdk.journal));
    {
        ContactsViewScreen screen;
        screen.resize(340, 628);
        screen.show();
        QApplication::processEvents();
        auto& box = *softphone_test::child<QComboBox>(screen, "contactSourcesComboBox");
        box.setCurrentIndex(box.findData(QStringLiteral("google")));
        ASSERT_EQ(std::string(screen.currentSourceId().c_str()), "google");
        const auto shown = [&screen](const char* name) {
            return !softphone_test::child<QWidget>(screen, name)->isHidden();
        };

        // Signed out: the sign-in row in place of the list.
        store->refreshSource("google");
        turnUntil([] { return false; }, 500);
        EXPECT_TRUE(shown("loginContainer"));
        EXPECT_FALSE(shown("contactsListView"));
        EXPECT_EQ(screen.currentModel()->rowCount(), 0);

        // The user signs in: the consent page's code is redeemed at the stand-in's token endpoint, and the source
        // downloads the connections.
        google.manager->login(false);
        google.manager->reloadSettings();
        google.manager->setAuthCode("4/peer");
        google.manager->reloadSettings();
        EXPECT_TRUE(turnUntil(
            [&] { return google.manager->getLoginState() == Softphone::OAuth::AccountManager::LoggedIn; }, 20'000));
        // The settings commit that the engine's managers get after a sign-in; the stand-in's manager is the test's.
        google.manager->reloadSettings();
        EXPECT_TRUE(turnUntil([&] { return screen.currentModel()->rowCount() == 3; }, 30'000))
            << screen.currentModel()->rowCount();
        EXPECT_FALSE(shown("loginContainer"));
        EXPECT_TRUE(shown("contactsListView"));
        const std::vector<qor::json::dict> sent = google.requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(Registrator::test::text(sent.back().get("headers").get_dict().get("Authorization").get_string()),
                  "Bearer ya29.peer");
    }
    ContactSourceAccounts::setLookup({});
}
} // namespace
