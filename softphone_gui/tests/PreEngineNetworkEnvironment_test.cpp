#include "Context/Softphone_SdkServiceHolder.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "SoftphoneGuiTestSupport.h"
#include "Translations/Translations_Service.h"

#include <gtest/gtest.h>

namespace
{
const char fingerprint[] = "0123456789abcdef0123456789abcdef01234567";

TEST(PreEngineNetworkEnvironment, TheFirstRegistersWithTheStoredExceptionsAndTheProductsTexts)
{
    softphone_test::Session session;
    {
        Security::Certificates::CertificateVerifier_Linux earlier(true);
        earlier.addException("provisioning.example.com", fingerprint);
        ASSERT_TRUE(earlier.saveExceptions());
    }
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
            PreEngineNetworkEnvironment second;
            EXPECT_FALSE(second.certificateVerifier());
            EXPECT_FALSE(bool(second.communicator().certificate_verifier));
            EXPECT_EQ(PreEngineNetworkEnvironment::instance(), &first);
        }
        EXPECT_EQ(PreEngineNetworkEnvironment::instance(), &first);
    }
    EXPECT_EQ(PreEngineNetworkEnvironment::instance(), nullptr);
    PreEngineNetworkEnvironment next;
    EXPECT_EQ(PreEngineNetworkEnvironment::instance(), &next);
    EXPECT_TRUE(next.certificateVerifier());
    Softphone::SdkServiceHolder::destroy();
}
} // namespace
