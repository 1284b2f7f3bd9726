/*
 * Covers the environment twice: once through its registration and lifetime, once through real
 * HTTPS fetches. The first object made becomes the instance and carries a verifier with the saved
 * exceptions, while one made beside it gets neither. The same verifier then decides whether a
 * local server is accepted, reporting each refusal through a callback whose fingerprint the test
 * feeds back as an exception. Both tests open a session first and destroy the service holder at
 * the end, so that services made here are not handed to a later test.
 */
#include "Context/Softphone_SdkServiceHolder.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "Security_TestFetch.h"
#include "SoftphoneGuiTestSupport.h"
#include "Translations/Translations_Service.h"
#include "qor_test_nginx.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
const char fingerprint[] = "0123456789abcdef0123456789abcdef01234567";

TEST(PreEngineNetworkEnvironment, TheFirstRegistersWithTheStoredExceptionsAndTheProductsTexts)
{
    softphone_test::Session session;
    // A translation service of this process that earlier tests filled would already hold a baseline: the
    // environment is the first to add one to a fresh service.
    Softphone::SdkServiceHolder::destroy();
    {
        // Lives in its own scope and is gone before the environment is made, so the exception
        // checked later can only have come through saveExceptions.
        Security::Certificates::CertificateVerifier_Linux earlier(true);
        earlier.addException("provisioning.example.com", fingerprint);
        ASSERT_TRUE(earlier.saveExceptions());
    }
    // Fetched after the destroy above and kept for the whole test. The empty language list checked
    // here is what gives the later non-empty check its meaning: the environment made in between
    // filled it.
    const qor::shared_ptr<Softphone::Translations::TranslationService> translations =
        Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    ASSERT_TRUE(translations);
    EXPECT_TRUE(translations->availableLanguages().empty());
    {
        PreEngineNetworkEnvironment first;
        EXPECT_EQ(PreEngineNetworkEnvironment::instance(), &first);
        ASSERT_TRUE(first.certificateVerifier());
        EXPECT_TRUE(first.certificateVerifier()->isVerifyEnabled());
        EXPECT_TRUE(first.certificateVerifier()->hasException("provisioning.example.com", fingerprint));
        EXPECT_TRUE(bool(first.communicator().certificate_verifier));
        EXPECT_FALSE(translations->availableLanguages().empty());
        {
            // While the first is alive, a second object gets no verifier, neither of its own nor
            // in its communicator, and neither its construction nor its destruction changes the
            // instance.
            PreEngineNetworkEnvironment second;
            EXPECT_FALSE(second.certificateVerifier());
            EXPECT_FALSE(bool(second.communicator().certificate_verifier));
            EXPECT_EQ(PreEngineNetworkEnvironment::instance(), &first);
        }
        EXPECT_EQ(PreEngineNetworkEnvironment::instance(), &first);
    }
    EXPECT_EQ(PreEngineNetworkEnvironment::instance(), nullptr);
    // The slot is free again once the first is gone, so a later object becomes a full environment
    // and not a passive second one.
    PreEngineNetworkEnvironment next;
    EXPECT_EQ(PreEngineNetworkEnvironment::instance(), &next);
    EXPECT_TRUE(next.certificateVerifier());
    Softphone::SdkServiceHolder::destroy();
}
} // namespace

namespace
{
// nginx on 127.0.0.1 with a self-signed certificate for localhost: refused by the environment's verifier until the
// user accepts its fingerprint, as the provisioning screen's certificate prompt does.
TEST(PreEngineNetworkEnvironmentPeers, ASelfSignedServerIsRefusedUntilItsFingerprintIsAnException)
{
    softphone_test::Session session;
    qor::test::nginx_peer nginx({}, {"127.0.0.1"}, true);
    ASSERT_TRUE(nginx.made());
    nginx.serve("index.html", "served");
    QOR_START_PEER(nginx.peer());
    {
        PreEngineNetworkEnvironment environment;
        ASSERT_TRUE(environment.certificateVerifier());
        std::vector<std::pair<std::string, std::string>> refused;
        environment.certificateVerifier()->setFailureCallback([&](const qor::string& name, const qor::string& print) {
            refused.emplace_back(Security::test::text(name), Security::test::text(print));
        });
        // The URL names localhost, as the certificate does, although nginx listens on 127.0.0.1.
        // The callback reports that name, and the exception must be stored under it.
        const std::string url = "https://localhost:" + std::to_string(nginx.port()) + "/index.html";
        EXPECT_FALSE(Security::test::fetched(environment.communicator(), url));
        // Exactly one refusal is required before refused[0] is read here and for the exception.
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].first, "localhost");
        environment.certificateVerifier()->addException(
            "localhost", qor::array_const_ref<char>(refused[0].second.data(), int32_t(refused[0].second.size())));
        std::string answer;
        EXPECT_TRUE(Security::test::fetched(environment.communicator(), url, &answer)) << answer;
        EXPECT_NE(answer.find("served"), std::string::npos) << answer;
    }
    Softphone::SdkServiceHolder::destroy();
}
} // namespace
