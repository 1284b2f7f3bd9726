// The SDK root over the desktop's platform context against real peers: kamailio as registrar with bob's baresip
// behind it, and a private sound server for the media bridge's voice unit.
#include "Audio_TestSoundServer.h"
#include "Context_TestParts.h"
#include "Interface_TestObserver.h"
#include "Interface_TestPeers.h"
#include "Registrator_TestPeerEngine.h"
#include "Translations_TestTables.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Interface/Softphone_Implementation.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_Service.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "siphone/Siphone_Shared.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::Implementation;
using Softphone::test::DesktopContext;
using Softphone::test::Journal;
using Softphone::test::PeerParts;

// One root is taken through its whole life. It is created over DesktopContext from a document with
// one test account, the application's objects are registered, the account's agent registers at the
// proxy, a translation overlay brings the restart prompt, and the root is let go. Context,
// observer and application interface all write to one journal, which is cleared before each stage
// so that a comparison covers that stage alone.
TEST(SoftphoneImplementationPeers, TheRootOverTheDesktopContextRegistersAndPromptsForARestart)
{
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    // The account names kamailio's port, so the proxy object has to exist before this one.
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    Registrator::test::startProxyAndBaresip(folder, kamailio, baresip);
    // A fatal assertion or a skip inside a helper ends only the helper. Without this check the
    // test would go on with peers that are not running.
    if (HasFatalFailure() || IsSkipped())
        return;
    Audio::test::SoundServer sound({"load-module module-null-sink sink_name=speaker rate=48000 channels=2"});
    QOR_START_PEER(sound.peer());

    qor::message_loop loop;
    Registrator::test::EngineUserData userData{folder};
    Registrator::test::WithoutRelayClient withoutRelayClient;
    // DesktopContext reads its parts and its journal through static pointers, because create
    // constructs the context itself and is given neither. Both objects are declared before the
    // root, so they outlive the context that uses them.
    PeerParts parts;
    Journal journal;
    DesktopContext::parts = &parts;
    DesktopContext::journal = &journal;
    // The codecs the platform announces before the agents: they take their lists from them as they register.
    ::Siphone::SupportedCodecs::set(parts.phones.audioCodecs(), {});
    // The locales are set for the platform as a whole, not for this context, so the end of the
    // test sets them back to an empty list, as it does with the codecs.
    Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({"en"}));

    // The proxy's port is only known at run time and is put in place of the %{} mark.
    qor::xml::tree document;
    ASSERT_TRUE(document.parse(
        qor::formatted("<doc><testAccount type=\"sip\"><username>alice</username><host>127.0.0.1</host>"
                       "<proxy>127.0.0.1:%{}</proxy><transport>udp</transport><icm>keepAwake</icm></testAccount></doc>",
                       kamailio.port())));
    int preferences = 0;
    qor::auto_ptr<Implementation> root =
        Implementation::create<DesktopContext>(document, [&preferences](Softphone::Preferences&) { ++preferences; });
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(journal, Journal{"context initialised loaded"});
    EXPECT_EQ(preferences, 1);
    EXPECT_EQ(Implementation::instance(), root.get());
    Softphone::Context& context = root->contextHolder->context();
    // The root's own hold is the only reference, so letting the root go later brings the count to
    // 0.
    EXPECT_EQ(context.refCount(), 1);

    // The application's start: its objects registered, the engine active, the agents updated.
    root->setObserver(new Softphone::test::RecordingObserver(journal));
    root->setAppInterface(new Softphone::test::RecordingAppInterface(journal));
    context.applicationDidBecomeActive();
    PreferenceKeys::Settings& settings = *context.getSettings();
    ASSERT_EQ(settings.getAccountCount(), 1);
    // The test account in the document has no id, so the one the settings hold for it is read back
    // to find its agent.
    const std::string id = Softphone::test::text(settings.getAccount(0)->attributes.get("id").value);
    ASSERT_NE(context.getAgents(), nullptr);
    EXPECT_NE(Registrator::test::PeerEngine::registeredAgent(*context.getAgents(), id), nullptr) << kamailio.output();

    // New translations arrive: the running application is asked once for a restart.
    journal.clear();
    const qor::json::dict table = Softphone::Translations::test::parsedTable(
        R"({"new_translations_available": {"_default": "Restart for the new texts"}})");
    const auto translations = Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    ASSERT_NE(translations, nullptr);
    // The overlay list is a view of length 1 over the local table. The prompt is in the journal as
    // soon as this call returns; no message loop is run in between.
    translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning,
                             qor::array_const_ref<qor::json::dict>(&table, 1));
    EXPECT_EQ(journal, Journal{"application showRestartPrompt Restart for the new texts"});
    translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning, {});

    journal.clear();
    root = {};
    // The loop gets 100 ms before the journal is compared, so that work still queued when the root
    // went can run. The application interface goes first, then the observer, and the context last.
    qor::message_loop::run_for(100);
    EXPECT_EQ(journal, (Journal{"application deleted", "observer deleted", "context destroyed at 0"}))
        << "the count back where it was before the making, and the context made with the root gone with it";
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    ::Siphone::SupportedCodecs::set({}, {});
    Softphone::Platform::setPreferredLocales({});
}
} // namespace
