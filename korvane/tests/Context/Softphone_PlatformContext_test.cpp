// The desktop's platform context: its audio codec list, its certificate verifier, when it makes a GeoClue2 engine,
// its incident filter following "sipTrafficLogging", its media bridge controller and the permission service it
// answers, and the restart prompt it asks for when new translations arrive.
#include "Bridge/Rtp_Bridge_BridgeControllerWithPlayback_Linux.h"
#include "Bridge/Rtp_Bridge_BridgeControllerWithRecording_Linux.h"
#include "Bridge/Rtp_Bridge_BridgeControllerWithRinging_Linux.h"
#include "Bridge/Rtp_Bridge_Controller_Linux.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_PermissionManager_Linux.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context_TestParts.h"
#include "Interface/Softphone_Implementation.h"
#include "Interface_TestObserver.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys_TestSettings.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "Security_TestChain.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_LocationEngine_Linux.h"
#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"
#include "VoiceUnit_TestUnit.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace
{
// A domain of entries that are not the general ones.
struct OtherDomain final : qor::incident::domain
{
    // Differs from the domains the filter knows, which is all the filter case needs of it.
    qor::array_const_ref<char> name() const noexcept override { return "OTHER"; }
    void describe(qor::string&, int32_t) const override {}
};

// Builds a platform context on test parts and a temporary home. The cases call init themselves,
// because some of them check what holds before it.
struct PlatformContextFixture : ::testing::Test
{
    // Declared first and so destroyed last: the folder outlasts the context and the parts that are
    // built after it.
    qor::test::temp_folder home;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    VoiceUnit::test::DeviceLess deviceLess;
    // One context at a time: its bridge controller owns the process's voice unit.
    std::optional<Softphone::PlatformContext> made;
    // Refers into the optional above. After made.reset() it must not be used until the optional is
    // filled again, so the cases that restart work with a reference or an object of their own. As
    // a member initialiser it runs before the constructor's body sets the user data folder.
    Softphone::PlatformContext& context = made.emplace(qor::stable_string::intern("platform.test"), ground.parts());

    PlatformContextFixture() { Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root())); }
    ~PlatformContextFixture() override { Softphone::Folders::overrideUserData({}); }

    // Sets the key and runs the commit it schedules.
    void commit(const char* key, const char* value)
    {
        // A failed ASSERT leaves this helper alone and not the case that called it, so the key is
        // printed to tell which commit went wrong.
        ASSERT_TRUE(PreferenceKeys::setKeyValue(*context.getSettings(), key, value)) << key;
        // Setting the key only queues the commit. The loop runs whatever is queued until nothing
        // is left, so the effects are in place when this returns.
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    // Asks for the current filter at each call, since a commit may have put another in its place.
    // The input's code stays at its default, so the answer depends on the level.
    qor::incident::filter_result admits(qor::incident::level level) const
    {
        qor::incident::filter_input input;
        input.level = level;
        return (*context.incidentConsumer().current_filter())(input);
    }
};

TEST_F(PlatformContextFixture, TheAudioCodecsFollowTheNumbersInTheirOrder)
{
    // In the first row the blanks are ignored, "x" is skipped and the second 0 gives PCMU again:
    // the order is kept and duplicates are not removed. Numbers without a codec, such as 5 and
    // 101, are left out without an error, and an empty text gives an empty list.
    const struct
    {
        const char* numbers;
        std::vector<std::string> payloads;
    } cases[] = {
        {"8, 0,9,x, 0", {"PCMA/8000", "PCMU/8000", "G722/8000", "PCMU/8000"}},
        {"5,101", {}},
        {"3,18,102,103,107", {"GSM/8000", "G729/8000", "ILBC/8000", "opus/48000", "AMR-WB/16000"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> payloads;
        // The list is a temporary that lives until the loop ends; the names are copied out of it.
        for (const qor::auto_ptr<Rtp::Codec::AudioInfo>& codec : context.createAudioCodecs(c.numbers))
            payloads.push_back(std::string(codec->encodingName().data(), size_t(codec->encodingName().size())));
        EXPECT_EQ(payloads, c.payloads) << c.numbers;
    }
}

TEST_F(PlatformContextFixture, EachCertificateVerifierReplacesTheOneBefore)
{
    ASSERT_TRUE(context.init());
    // Init has already made a verifier, as the next case relies on, so this call replaces one too.
    context.createCertificateVerifier();
    auto* first = dynamic_cast<Security::Certificates::CertificateVerifier_Linux*>(context.getCertificateVerifier());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVerifyEnabled());
    EXPECT_EQ(std::string(first->trustBundle().data()), "/etc/ssl/certs/ca-certificates.crt");
    // A mark on the first verifier: its absence from the second one shows that a new object was
    // made and not the old one switched over.
    first->addException("kept.example", "11");

    // Set before the second call because the verifier takes the key's value when it is made. The
    // first pointer is not used from here on, as its object has been replaced.
    context.getPreferenceKeys()->verifyCerts.set(false);
    context.createCertificateVerifier();
    auto* second = dynamic_cast<Security::Certificates::CertificateVerifier_Linux*>(context.getCertificateVerifier());
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->isVerifyEnabled()) << "the key's value at the second call";
    EXPECT_TRUE(second->exceptions().empty()) << "a new verifier";
    // The process-wide current verifier has to move along with the context's, or other callers
    // would go on asking the old one.
    EXPECT_EQ(Security::Certificates::VerifierBase::current(), second);

    // No verifier is created here: the commit reaches the one that exists.
    commit("verifyCerts", "1");
    EXPECT_TRUE(second->isVerifyEnabled()) << "a commit switches the verifier";
}

TEST_F(PlatformContextFixture, TheCommunicatorAsksTheVerifierWithTheExceptionsOfTheLastRun)
{
    // Plain text in place of certificates, so the system's trust can't accept either chain. A yes
    // can then come only from an exception or from verification being off.
    const Security::test::HeldChain accepted({"not a certificate the system trusts"});
    const Security::test::HeldChain other({"another one"});
    const qor::network::address server = qor::network::address::parse("Accepted.example:5061");
    // Goes through the communicator's callback and not straight to the verifier, so the connection
    // between the two is tested as well.
    const auto asked = [this](const qor::network::address& peer, const Security::test::HeldChain& chain) {
        return ground.communicator.verify_certificate(peer, chain.chain);
    };
    ASSERT_TRUE(context.init());
    ASSERT_TRUE(ground.communicator.certificate_verifier);
    EXPECT_FALSE(asked(server, accepted));
    // Stored in lower case and without a port, while the server asked about is
    // "Accepted.example:5061": neither the case nor the port takes part in the match.
    context.getCertificateVerifier()->addException("accepted.example",
                                                   Security::Certificates::VerifierBase::fingerprint(accepted.chain));
    EXPECT_TRUE(asked(server, accepted)) << "the verifier's exception, any case of the name";
    // Writes the exceptions out, since the verifier that holds them goes away with the context
    // below.
    ASSERT_TRUE(context.getCertificateVerifier()->saveExceptions());

    // The communicator belongs to the fixture and outlives the context. A callback left in it
    // would call into a destroyed object.
    made.reset();
    EXPECT_FALSE(ground.communicator.certificate_verifier) << "nothing of the context stays with the communicator";
    // The same application name over the same data folder, which is how the saved exceptions are
    // found again.
    Softphone::PlatformContext& restarted = made.emplace(qor::stable_string::intern("platform.test"), ground.parts());
    ASSERT_TRUE(restarted.init());
    EXPECT_TRUE(asked(server, accepted)) << "loaded at the start";
    // This and the next line change one half each: the known host with another chain, then the
    // known chain at another host. An exception holds for the pair.
    EXPECT_FALSE(asked(server, other));
    EXPECT_FALSE(asked(qor::network::address::parse("elsewhere.example"), accepted));

    // A verifier made later answers through the same callback.
    restarted.getPreferenceKeys()->verifyCerts.set(false);
    restarted.createCertificateVerifier();
    // Neither this host nor this chain has an exception, so the yes shows that the new verifier is
    // the one being asked.
    EXPECT_TRUE(asked(qor::network::address::parse("elsewhere.example"), other)) << "verification off";
}

TEST_F(PlatformContextFixture, GeoClueIsMadeOnlyWhenAPolicyAsksForLocation)
{
    ASSERT_TRUE(context.init());
    // The engine is fetched anew for each check because a commit may replace it; a reference kept
    // from before could be stale.
    EXPECT_EQ(dynamic_cast<Softphone::LocationEngine_Linux*>(&context.getLocationEngine()), nullptr);
    EXPECT_NE(dynamic_cast<Softphone::EmptyLocationEngine*>(&context.getLocationEngine()), nullptr)
        << "both policies \"none\": the engine context's empty engine";
    commit("regLocationPolicy", "optional");
    EXPECT_NE(dynamic_cast<Softphone::LocationEngine_Linux*>(&context.getLocationEngine()), nullptr);
    // Back to "none" before the other policy is tried, so that each of the two keys is seen to be
    // enough by itself.
    commit("regLocationPolicy", "none");
    EXPECT_NE(dynamic_cast<Softphone::EmptyLocationEngine*>(&context.getLocationEngine()), nullptr);
    commit("locationPolicy", "required");
    EXPECT_NE(dynamic_cast<Softphone::LocationEngine_Linux*>(&context.getLocationEngine()), nullptr);
}

TEST_F(PlatformContextFixture, TheIncidentFilterFollowsSipTrafficLogging)
{
    // In a child: traffic logging reads the device's description, which obtains the installation's identifier.
    qor::test::expect_in_child([&] {
        // Before init the filter already exists and admits info but not debug.
        EXPECT_EQ(admits(qor::incident::level::debug), qor::incident::not_wanted) << "Info until init";
        EXPECT_EQ(admits(qor::incident::level::info), qor::incident::wanted_for_log);
        ASSERT_TRUE(context.init());
        commit("sipTrafficLogging", "1");
        EXPECT_EQ(admits(qor::incident::level::debug), qor::incident::wanted_for_log) << "lowered at the commit";
        // Lowering the threshold doesn't admit everything: this level is still turned away while
        // debug passes.
        EXPECT_EQ(admits(qor::incident::level::request_only), qor::incident::not_wanted);
        // An error passes on its level, as the second half shows with the same input. Only the
        // domain differs between the two, so the refusal comes from the domain.
        qor::incident::filter_input other;
        other.level = qor::incident::level::error;
        // Has to live as long as the input that points to it.
        const OtherDomain otherDomain;
        other.code.domain = &otherDomain;
        EXPECT_EQ((*context.incidentConsumer().current_filter())(other), qor::incident::not_wanted)
            << "the general and the engine's domain only";
        other.code.domain = &Softphone::Incident::domain();
        EXPECT_EQ((*context.incidentConsumer().current_filter())(other), qor::incident::wanted_for_log);
        commit("sipTrafficLogging", "0");
        EXPECT_EQ(admits(qor::incident::level::debug), qor::incident::not_wanted) << "raised again";
        EXPECT_EQ(admits(qor::incident::level::info), qor::incident::wanted_for_log);

        // Leaves the key switched on for the next context, then destroys this one first, since two
        // must not exist at once.
        commit("sipTrafficLogging", "1");
        made.reset();
        Softphone::PlatformContext restarted(qor::stable_string::intern("platform.test"), ground.parts());
        ASSERT_TRUE(restarted.init());
        // Built by hand because the fixture's helper asks through its own context, which has just
        // been destroyed.
        qor::incident::filter_input debug;
        debug.level = qor::incident::level::debug;
        EXPECT_EQ((*restarted.incidentConsumer().current_filter())(debug), qor::incident::wanted_for_log)
            << "init reads the key";
    });
}

TEST_F(PlatformContextFixture, InitMakesTheBridgeControllerWithThisPlatformsSubControllers)
{
    // In a child: traffic logging reads the device's description, which obtains the installation's identifier.
    qor::test::expect_in_child([&] {
        ASSERT_TRUE(context.init());
        // The cast tells the concrete controller, through which the three parts can be reached.
        // Each is checked for this platform's class, as a common base would satisfy a plain null
        // check.
        auto* controller = dynamic_cast<Rtp::Bridge::Controller*>(context.getBridgeController());
        ASSERT_NE(controller, nullptr);
        EXPECT_NE(dynamic_cast<Rtp::Bridge::BridgeControllerWithRinging_Linux*>(controller->ringing()), nullptr);
        EXPECT_NE(dynamic_cast<Rtp::Bridge::BridgeControllerWithPlayback_Linux*>(controller->playback()), nullptr);
        EXPECT_NE(dynamic_cast<Rtp::Bridge::BridgeControllerWithRecording_Linux*>(controller->recording()), nullptr);
        EXPECT_EQ(controller->voiceUnit(), VoiceUnitBase::current()) << "the controller took the process's unit";
        // The commit that changes the incident filter must not rebuild the controller, which would
        // drop the voice unit it holds.
        commit("sipTrafficLogging", "1");
        EXPECT_EQ(context.getBridgeController(), controller) << "a commit keeps the controller";
    });
}

// Runs without init: the limit and the permission service are available from the context as
// constructed.
TEST_F(PlatformContextFixture, NoAccountLimitAndAPermissionServiceThatGrantsNothing)
{
    EXPECT_EQ(context.maxAccounts(), INT_MAX);
    Softphone::PermissionManager* permissions = context.getPermissionManager();
    ASSERT_NE(dynamic_cast<Softphone::PermissionManager_Linux*>(permissions), nullptr);
    int answers = 0;
    // Goes through the numbers 0 to 8 as permission types. A request returns false and its
    // callback is counted, so an answer given on the spot would show.
    for (int32_t kind = 0; kind <= 8; ++kind) {
        const auto type = Softphone::PermissionType(kind);
        EXPECT_FALSE(permissions->isGranted(type)) << kind;
        EXPECT_FALSE(permissions->request(type, [&answers](bool) { ++answers; })) << kind;
    }
    // Gives a callback that was merely queued the chance to run; without this a late answer would
    // go unnoticed.
    while (qor::message_loop::dispatch_one(0)) {
    }
    EXPECT_EQ(answers, 0) << "no request is ever answered";
}

TEST_F(PlatformContextFixture, NewTranslationsAskTheRunningApplicationForARestart)
{
    // The translation service comes from a holder outside the context, so what is added to it here
    // outlives the fixture and is taken back at the end.
    const auto translations = Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    ASSERT_NE(translations, nullptr);
    Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({"en"}));
    translations->addBaseline(Softphone::Translations::builtInBaseline());
    const qor::json::dict table = Softphone::Translations::test::parsedTable(
        R"({"new_translations_available": {"_default": "New texts: restart to see them"}})");
    // The overlay replaces the text of this key, so the journal shows that the prompt is read from
    // the translations in force.
    translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning,
                             qor::array_const_ref<qor::json::dict>(&table, 1));

    // First of four notifications, and there is no SDK instance yet. The second comes with an
    // instance that has no application interface, the third with both, the fourth after the
    // instance is gone. One prompt in the journal means that just the third got through.
    context.notifyTranslationsChanged();
    Softphone::test::Journal asked;
    {
        Softphone::Implementation sdk(
            qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(context)), {});
        context.notifyTranslationsChanged();
        // Handed over by pointer and not deleted here; the "application deleted" entry shows that
        // it goes away with the SDK instance.
        sdk.setAppInterface(new Softphone::test::RecordingAppInterface(asked));
        context.notifyTranslationsChanged();
    }
    context.notifyTranslationsChanged();
    EXPECT_EQ(asked, (Softphone::test::Journal{"application showRestartPrompt New texts: restart to see them",
                                               "application deleted"}))
        << "only while an SDK instance runs with the application's interface";

    // Empties the overlay and the preferred locales again, so that later cases in this process
    // don't see this text or language.
    translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning, {});
    Softphone::Platform::setPreferredLocales({});
}
} // namespace
