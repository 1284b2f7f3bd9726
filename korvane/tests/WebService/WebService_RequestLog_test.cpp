// The log copies of a request: the values of secret fields masked in query and form pairs, JSON members and XML
// elements, every other value kept.
#include "WebService/WebService_RequestLog.h"

#include "PreferenceKeys_TestContainer.h"

#include <gtest/gtest.h>

namespace
{
using PreferenceKeys::test::text;
using Softphone::WebService::maskSecretFields;

TEST(WebServiceRequestLog, SecretFieldsReadMaskedWhereverTheyStand)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"https://h/p?user=al&password=x1&pwd=x2", "https://h/p?user=al&password=*****&pwd=*****"},
             Case{"a=1&Token=abc&hash=5f&pass=&passport=ok#frag",
                  "a=1&Token=*****&hash=*****&pass=*****&passport=ok#frag"},
             Case{R"({"sso_token": "t\"k", "n": 2, "secret":42,"name":"hash"})",
                  R"({"sso_token": "*****", "n": 2, "secret":"*****","name":"hash"})"},
             Case{"<r><password>pw</password><user>al</user><hash/></r>",
                  "<r><password>*****</password><user>al</user><hash/></r>"},
             Case{R"(<s><password xsi:type="xsd:string">pw</password><hash a="1"/><id>u</id></s>)",
                  R"(<s><password xsi:type="xsd:string">*****</password><hash a="1"/><id>u</id></s>)"},
             // A client certificate by its name, and a private key under any name.
             Case{R"({"clientCertificate": "-----BEGIN CERTIFICATE-----", "pem": "-----BEGIN PRIVATE KEY-----\nMII"})",
                  R"({"clientCertificate": "*****", "pem": "*****"})"},
             Case{"<a><cert>-----BEGIN EC PRIVATE KEY-----</cert><b>-----BEGIN CERTIFICATE-----</b></a>",
                  "<a><cert>*****</cert><b>-----BEGIN CERTIFICATE-----</b></a>"},
             Case{"api_key=k&user=u&keyboard=qwerty", "api_key=*****&user=u&keyboard=qwerty"},
             Case{"no fields at all", "no fields at all"},
             Case{"", ""},
         })
        EXPECT_EQ(text(maskSecretFields(c.in)), c.out) << c.in;
}

} // namespace
