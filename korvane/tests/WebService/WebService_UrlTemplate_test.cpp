#include "WebService/WebService_UrlTemplate.h"

#include "PreferenceKeys_TestContainer.h"
#include "core/qor_integer_text.h"
#include "core/qor_time_platform.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
using namespace Softphone::WebService;
using PreferenceKeys::test::text;

void addChild(qor::xml::tree& element, const char* name, const char* value, const char* secure = nullptr)
{
    qor::xml::tree& child = element.children.add(qor::stable_string::intern(name), qor::stable_string::intern(value));
    if (secure)
        child.attributes["secure"] = qor::stable_string::intern(secure);
}

// Computed values that answer before the parameters.
class FixedValues : public UrlProcessor::ProceduralMap
{
public:
    bool lookup(qor::string& out, qor::array_const_ref<char> name) override
    {
        if (name != "locale")
            return false;
        out.append("de-CH");
        return true;
    }
};

struct UrlTemplateFixture : ::testing::Test
{
    UrlTemplateFixture()
    {
        addChild(account, "host", "sip.example.com:5061/a b");
        addChild(account, "password", "p&w");
        addChild(account, "sipPassword", "open", "0");
        addChild(account, "pin", "12", "1");
        parameters["user"] = qor::array_const_ref<char>("al ice");
        parameters["password"] = qor::array_const_ref<char>("se cret");
        parameters["authPassword"] = qor::array_const_ref<char>("s3");
        parameters["percent"] = qor::array_const_ref<char>("50%x");
        parameters["nested"] = qor::array_const_ref<char>("*user*");
        parameters["encodedNested"] = qor::array_const_ref<char>("%user%");
        parameters["locale"] = qor::array_const_ref<char>("en-US");
        parameters["marks"] = qor::array_const_ref<char>("-_.!~*'():@ /%&");
        parameters["markup"] = qor::array_const_ref<char>("<&'\">\x01\x7F\t\n");
        parameters["wide"] = qor::array_const_ref<char>("\xC3\xA9\xF0\x9F\x98\x80");
    }

    std::string expand(const char* source, bool reveal = false, Encoding encoding = Encoding::Url)
    {
        return text(replaceUrlParameters(source, reveal, encoding, account, &parameters, &values, store));
    }

    qor::xml::tree account{qor::stable_string::intern("account")};
    Parameters parameters;
    Parameters store;
    FixedValues values;
};

TEST_F(UrlTemplateFixture, PlaceholdersFunctionsAndSecrets)
{
    struct Case
    {
        const char* source;
        bool reveal;
        Encoding encoding;
        const char* expected;
    };
    const Case cases[] = {
        // Delimiters and what stays as written.
        {"100%% of **x** at 100%", false, Encoding::Url, "100% of *x* at 100%"},
        {"a*b", false, Encoding::Url, "a*b"},
        {"%nope% *nope* %frob(%user%)%", false, Encoding::Url, "%nope% *nope* %frob(%user%)%"},
        {"%a(b%c)%", false, Encoding::None, "%a(b%c)%"},
        {"", false, Encoding::Url, ""},
        // Parameters, encoded under "%" only; the computed value answers first.
        {"u=%user%&r=*user*", false, Encoding::Url, "u=al%20ice&r=al ice"},
        {"%locale%", false, Encoding::None, "de-CH"},
        {"%password%|%authPassword%", false, Encoding::None, "*****|*****"},
        {"%password%", true, Encoding::None, "se cret"},
        // The hashes read the real secret; other functions keep the mask.
        {"%sha1(%password%)%", false, Encoding::Url, "3335534392d2808c65a4e6b10d9f21eab7920ecf"},
        {"%sha256(*password*)%", false, Encoding::None,
         "ade48dac17282c71be6f26c304ff3a4ec2109c307ee4dbf235f2eeb80c6377ed"},
        {"%base64(%user%)%|%base64(%password%)%", false, Encoding::None, "YWwgaWNl|KioqKio="},
        {"%upper(%percent%)%", false, Encoding::Url, "50%25X"},
        {"*lower(AbC*user*)*", false, Encoding::Url, "abcal ice"},
        // Account properties.
        {"%account[host]%", false, Encoding::Url, "sip.example.com:5061%2Fa%20b"},
        {"*account[host]*", false, Encoding::Url, "sip.example.com:5061/a b"},
        {"[%account[missing]%]", false, Encoding::Url, "[]"},
        {"%account[password]%", false, Encoding::Url, "*****"},
        {"%account[password]%", true, Encoding::Url, "p%26w"},
        {"%account[sipPassword]%|%account[pin]%", false, Encoding::None, "open|*****"},
        {"%account[pin]%", true, Encoding::None, "12"},
        {"%account[host%", false, Encoding::None, "%account[host%"},
        // A value with placeholders is literal unless it passes through "replace".
        {"*nested*", false, Encoding::Url, "*user*"},
        {"*replace(*nested*)*", false, Encoding::Url, "al ice"},
        {"*replace(%encodedNested%)*|*replace(*encodedNested*)*", false, Encoding::Url, "al%20ice|al ice"},
        // The encodings.
        {"%marks%", false, Encoding::Url, "-_.!~*'():@%20%2F%25%26"},
        {"<%user%%marks%>", false, Encoding::Xml, "<al ice-_.!~*&apos;():@ /%&amp;>"},
        {"<%markup%>", false, Encoding::Xml, "<&lt;&amp;&apos;&quot;&gt;\xEF\xBF\xBD&#127;\t\n>"},
        {"\"%markup%%wide%\"", false, Encoding::Json, "\"<&'\\\">\\u0001\x7F\\t\\n\xC3\xA9\\uD83D\\uDE00\""},
        {"%markup%", false, Encoding::None, "<&'\">\x01\x7F\t\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.source, c.reveal, c.encoding), c.expected) << c.source;
}

TEST_F(UrlTemplateFixture, StoredValuesLiveAsLongAsTheCallersStore)
{
    EXPECT_EQ(expand("%store( key =  two words  )%[%load(key)%][%load(other)%]"), "[two%20words][]");
    EXPECT_EQ(expand("*load(key)*"), "two words");
    EXPECT_EQ(expand("%store(flag)%[*load(flag)*]"), "[]");
    EXPECT_EQ(text(store.get("flag").key), "flag");

    // The plain form starts with an empty store each time.
    EXPECT_EQ(text(replaceUrlParameters("%store(k=v)%*load(k)*", false, Encoding::Url, account, &parameters)), "v");
    EXPECT_EQ(text(replaceUrlParameters("[*load(k)*]", false, Encoding::Url, account, &parameters)), "[]");
    // The store calls inside an unknown function's arguments have taken effect.
    EXPECT_EQ(expand("%frob(%store(late=1)%)%*load(late)*"), "%frob(%store(late=1)%)%1");
}

TEST_F(UrlTemplateFixture, NoncesTimestampsAndEncodedSingleValues)
{
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwyz";
    const std::string sixteen = expand("%nonce(16)%");
    EXPECT_EQ(sixteen.size(), 16u);
    EXPECT_EQ(sixteen.find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(expand("%nonce(x)%").size(), 8u);
    EXPECT_EQ(expand("%nonce()%").size(), 8u);
    EXPECT_EQ(expand("[%nonce(-3)%][%nonce(0)%]"), "[][]");
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i)
        seen.insert(expand("%nonce(12)%"));
    EXPECT_EQ(seen.size(), 8u);

    const int64_t before = qor::time::unix_seconds_now();
    int32_t stamp = 0;
    ASSERT_TRUE(qor::parse_int32(stamp, qor::array_const_ref<char>(expand("%gmt_unix_timestamp()%").c_str())));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, qor::time::unix_seconds_now());

    EXPECT_EQ(text(encodeParameter(Encoding::Url, "a+b c")), "a%2Bb%20c");
    EXPECT_EQ(text(encodeParameter(Encoding::Xml, "a<b")), "a&lt;b");
    EXPECT_EQ(text(encodeParameter(Encoding(7), "a<b")), "a<b");
}

// A provisioned text made literal expands to itself, whatever it holds.
TEST_F(UrlTemplateFixture, LiteralTemplatesExpandToTheirText)
{
    for (const char* value : {"", "plain", "%user%", "*user*", "50% and 5*", "%%**", "%", "*", "%replace(*user*)%"})
        EXPECT_EQ(expand(literalTemplate(value).c_str()), value) << value;
}

// The log form of an account masks every text the secret rule names: by name, by secure="1", and a private key
// under any name; a client certificate's key never reaches the log.
TEST_F(UrlTemplateFixture, TheLogFormMasksEverySecretText)
{
    qor::xml::tree shown(qor::stable_string::intern("account"));
    addChild(shown, "username", "ann");
    addChild(shown, "clientCertificate",
             "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
             "-----BEGIN PRIVATE KEY-----\nkey-one\n-----END PRIVATE KEY-----");
    addChild(shown, "tlsMaterial", "-----BEGIN EC PRIVATE KEY-----\nkey-two\n-----END EC PRIVATE KEY-----");
    addChild(shown, "title", "t", "1");
    addChild(shown, "sipPassword", "pw", "0");
    qor::xml::tree& nested = shown.children.add(qor::stable_string::intern("core"));
    addChild(nested, "authToken", "tok");
    const std::string logged = text(withSecretsMasked(shown));
    for (const char* secret : {"key-one", "key-two", "MIIB", ">t<", "pw", "tok"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
    EXPECT_NE(logged.find("<username>ann</username>"), std::string::npos) << logged;
    EXPECT_NE(logged.find("<clientCertificate>*****</clientCertificate>"), std::string::npos) << logged;
}

// Links "*replace(*pN*)*" lead from one value to the next; the last one holds the end.
TEST_F(UrlTemplateFixture, ExpansionStopsSixteenLevelsDeep)
{
    const auto chain = [this](int links) {
        for (int i = 0; i < links; ++i)
            parameters[qor::formatted("p%{}", i)] =
                qor::array_const_ref<char>(qor::formatted("*replace(*p%{}*)*", i + 1));
        parameters[qor::formatted("p%{}", links)] = qor::array_const_ref<char>("end");
        return expand("*replace(*p0*)*");
    };
    EXPECT_EQ(chain(14), "end");
    EXPECT_EQ(chain(15), "*p15*");

    // A value that names itself ends there too.
    parameters["self"] = qor::array_const_ref<char>("*replace(*self*)*");
    EXPECT_EQ(expand("*replace(*self*)*"), "*self*");
}

TEST_F(UrlTemplateFixture, OutputStopsAtItsLimit)
{
    parameters["big"] = qor::array_const_ref<char>(qor::string(std::string(1 << 20, 'b').c_str()));
    std::string repeated;
    for (int i = 0; i < 10; ++i)
        repeated += "*big*";
    EXPECT_EQ(int64_t(expand(repeated.c_str()).size()), UrlProcessor::Expansion::maxOutput);

    // Values that double through the store end too, whatever they leave.
    std::string doubling = "%store(a=0123456789)%";
    for (int i = 0; i < 40; ++i)
        doubling += "%store(a=*load(a)**load(a)*)%";
    doubling += "*load(a)*";
    EXPECT_LE(int64_t(expand(doubling.c_str()).size()), UrlProcessor::Expansion::maxOutput);
    // The count's own digits were written first.
    const size_t nonce = expand("%nonce(2000000000)%").size();
    EXPECT_LE(int64_t(nonce), UrlProcessor::Expansion::maxOutput);
    EXPECT_GE(int64_t(nonce), UrlProcessor::Expansion::maxOutput - 10);
}
} // namespace
