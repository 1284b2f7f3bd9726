// The secret rule that every log mask of the system shares: names, values holding private keys, and elements.
#include "text/qor_secrets.h"

#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

namespace
{
using qor::array_const_ref;
namespace secrets = qor::secrets;

TEST(Secrets, NamesBySubstringWordOrWhole)
{
    struct Case
    {
        const char* name;
        bool secret;
    };
    for (const Case& c : {
             // Anywhere in the name, in any letter case.
             Case{"password", true},
             Case{"sipPassword", true},
             Case{"PASSWD", true},
             Case{"user_pwd", true},
             Case{"clientSecret", true},
             Case{"x-vq-auth-token", true},
             Case{"Device-Token", true},
             Case{"passwordHash", true},
             Case{"ha1hash", true},
             Case{"clientCertificate", true},
             Case{"Proxy-Authorization", true},
             Case{"X-Authorization ", true},
             Case{"passphrase", true},
             // Words of their own: bounded by the ends, a non-letter, or a step up to a capital.
             Case{"pass", true},
             Case{"ProxyPass", true},
             Case{"PASS", true},
             Case{"sip_pass2", true},
             Case{"key", true},
             Case{"privateKey", true},
             Case{"api_key", true},
             Case{"X-Api-Key", true},
             Case{"KeyFile", true},
             Case{"localNuvelCommProtectionKey", true},
             Case{"Signature", true},
             Case{"Signature-Other", true},
             Case{"pushSignature", true},
             Case{"credential", true},
             Case{"userCredential", true},
             // Whole names only.
             Case{"pin", true},
             Case{"PIN", true},
             Case{"code", true},
             Case{"sig", true},
             Case{"auth", true},
             Case{"Session", true},
             Case{"apikey", true},
             // Near misses a log keeps readable.
             Case{"passport", false},
             Case{"compass", false},
             Case{"bypassProxy", false},
             Case{"keyboard", false},
             Case{"monkey", false},
             Case{"KEYBOARD", false},
             Case{"hotkey", false},
             Case{"signal", false},
             Case{"credentials", false},
             Case{"authority", false},
             Case{"sessions", false},
             Case{"zipcode", false},
             Case{"countryCode", false},
             Case{"pinned", false},
             Case{"username", false},
             Case{"host", false},
             Case{"Authenticate", false},
             Case{"WWW-Authenticate", false},
             Case{"", false},
         })
        EXPECT_EQ(secrets::is_secret_name(c.name), c.secret) << c.name;
}

TEST(Secrets, ValuesHoldingAPrivateKeyPemBlock)
{
    struct Case
    {
        const char* value;
        bool secret;
    };
    for (const Case& c : {
             Case{"-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n", true},
             Case{"-----BEGIN RSA PRIVATE KEY-----\nMIIE", true},
             Case{"-----BEGIN EC PRIVATE KEY-----", true},
             Case{"-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
             // A certificate chain with its key after it, as a client certificate setting holds them.
             Case{"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----\nMII",
                  true},
             Case{"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n", false},
             Case{"-----BEGIN PUBLIC KEY-----\nMFkw", false},
             Case{"-----END PRIVATE KEY-----", false},
             Case{"-----BEGIN PRIVATE KEY", false},
             Case{"a private key", false},
             Case{"", false},
         })
        EXPECT_EQ(secrets::holds_private_key(c.value), c.secret) << c.value;
    EXPECT_TRUE(secrets::is_secret("pem", "-----BEGIN PRIVATE KEY-----"));
    EXPECT_TRUE(secrets::is_secret("token", "plain"));
    EXPECT_FALSE(secrets::is_secret("pem", "-----BEGIN CERTIFICATE-----"));
}

TEST(Secrets, ElementsByNameSecureMarkOrText)
{
    qor::xml::tree document;
    ASSERT_TRUE(document.parse(
        array_const_ref<char>("<a><password>p</password><value secure=\"1\">9</value><title secure=\"0\">t</title>"
                              "<clientCertificate>-----BEGIN CERTIFICATE-----</clientCertificate>"
                              "<pem>-----BEGIN PRIVATE KEY-----</pem><host>h</host></a>")));
    const bool expected[] = {true, true, false, true, true, false};
    ASSERT_EQ(document.children.size(), 6);
    for (int32_t i = 0; i < document.children.size(); ++i)
        EXPECT_EQ(secrets::is_secret_element(document.children[i]), expected[i]) << i;
}
} // namespace
