/*
 * Checks how the account factory turns a template document into default values, validators and a
 * filter, and when it reads that document again. The fixture points the bundle at an empty
 * temporary folder, so the platform factory falls back to its built-in texts until a test writes a
 * file there. A wrapper around that factory counts the reads and can swap in a given text, which
 * makes the cache per type visible. On top of this the tests lay customisations and look at the
 * merged values, the validator order and the caches that were dropped.
 */
#include "Account/Account_Factory_Linux.h"
#include "Account/Account_Filter.h"
#include "Account/Account_Validators.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Account;
namespace Mergeable = Softphone::Mergeable;

std::string str(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

qor::xml::tree parsed(const char* text)
{
    qor::xml::tree tree;
    // An ASSERT macro returns without a value and so compiles just in void functions. This helper
    // returns a tree and has to use EXPECT, after which the test goes on with whatever the parse
    // left.
    EXPECT_TRUE(tree.parse(text)) << text;
    return tree;
}

qor::filesystem2::path pathOf(const std::filesystem::path& folder)
{
    qor::filesystem2::path out;
    out.parse_utf8(folder.string().c_str());
    return out;
}

// The platform's templates from a test folder, or given texts by file name; counts the reads.
class TestFactory final : public Factory
{
public:
    TestFactory() : mPlatform(qor::stable_string::intern("test.app")) {}
    bool readTemplate(qor::array_const_ref<char> fileName, qor::string& text) override
    {
        // Counted before the source is chosen, so given texts and platform texts count alike,
        // under the name the factory asked for.
        ++reads[str(fileName)];
        const auto given = texts.find(str(fileName));
        if (given == texts.end())
            return mPlatform.readTemplate(fileName, text);
        text = given->second.c_str();
        return true;
    }

    std::map<std::string, int> reads;
    std::map<std::string, std::string> texts;

private:
    Factory_Linux mPlatform;
};

class AccountFactory : public ::testing::Test
{
protected:
    AccountFactory() { Softphone::Folders::overrideBundle(pathOf(mBundle.root())); }
    // Members are destroyed after this body, so the override is gone before the temporary folder
    // is, and the next test does not inherit a path to a deleted folder.
    ~AccountFactory() override { Softphone::Folders::overrideBundle({}); }

    qor::test::temp_folder mBundle;
    TestFactory mFactory;
};

// Flattens the list to "key:type" in its own order, so that one comparison covers both which
// validators exist and where they stand.
std::vector<std::string> pairKeys(const Mergeable::ValidatorList& list)
{
    std::vector<std::string> out;
    for (const Mergeable::KeyValidator& pair : list)
        out.push_back(str(pair.key) + ":" + str(pair.validator->typeName()));
    return out;
}

TEST_F(AccountFactory, BuiltInTemplates)
{
    const Xml& sip = mFactory.getDefaults(Type::sip);
    EXPECT_EQ(sip.getType(), Type::sip);
    // The template has 116 children and the defaults 114, because children with a repeated name
    // are merged on the way.
    EXPECT_EQ(sip.children.size(), 114);
    EXPECT_EQ(str(sip.children.get("codecOrder").text), "0,8,9,103,102,18,3");
    EXPECT_EQ(str(sip.children.get("transport").attributes.get("source").value), "default");
    EXPECT_EQ(str(sip.children.get("transport").attributes.get("priority").value), "0");
    const Template sipTemplate = mFactory.loadTemplate(Type::sip);
    EXPECT_EQ(sipTemplate.tree.children.size(), 116) << "the duplicate Opus children stay in the template";
    const Xml templateValues = sipTemplate.readDefaults(Mergeable::Source::byDefault());
    // Counted in a loop, since a lookup by name yields one child and could not show that the name
    // occurs twice.
    int fec = 0;
    for (const qor::xml::tree& child : templateValues.children)
        fec += child.name.view() == "opusOptions3G.fec" ? 1 : 0;
    EXPECT_EQ(fec, 2);

    // Behind the engine's rule the template's validators stand in reverse document order, so a
    // validator written later in the document comes earlier in this list.
    const std::vector<std::string> keys = pairKeys(mFactory.getValidators(Type::sip));
    ASSERT_EQ(keys.size(), 32u);
    EXPECT_EQ(keys.front(), "genericSmsMaxRecipientCount:numeric") << "the engine's own rule first";
    EXPECT_EQ(keys[1], "opusOptions3G.expectedPacketLoss:numeric");
    EXPECT_EQ(keys.back(), "title:required");
    const auto host = std::find(keys.begin(), keys.end(), "host:host");
    ASSERT_NE(host, keys.end());
    EXPECT_EQ(*(host + 1), "host:required") << "the host check's message comes first";

    Mergeable::Validator::Failure failure;
    // A copy, so the edits below do not go through the reference the factory hands out. Title,
    // username and host have empty defaults in the built-in document, and at least title and host
    // carry a required validator, so validation would fail without these three texts.
    Xml account = mFactory.getDefaults(Type::sip);
    account["title"].text = qor::stable_string::intern("Office");
    account["username"].text = qor::stable_string::intern("alice");
    account["host"].text = qor::stable_string::intern("example.com");
    EXPECT_TRUE(Mergeable::validate(account, mFactory.getValidators(Type::sip), failure)) << str(failure.key);
    // The range rule belongs to rtpPortRangeStart but compares both ends, so a change to the end
    // alone is reported under the key of the start.
    account["rtpPortRangeEnd"].text = qor::stable_string::intern("10001");
    EXPECT_FALSE(Mergeable::validate(account, mFactory.getValidators(Type::sip), failure));
    EXPECT_EQ(str(failure.key), "rtpPortRangeStart");
    EXPECT_EQ(str(failure.reason), "wrongRtpRange");
    // The accepted rows below need the whole account to pass, so the range has to be valid again.
    account["rtpPortRangeEnd"].text = qor::stable_string::intern("65535");

    // A recipient count below 1 would send a generic service's messages to nobody, or to everybody at once.
    const struct
    {
        const char* count;
        const char* reason;
    } counts[] = {{"", ""}, {"1", ""}, {"64", ""}, {"0", "tooLow"}, {"-5", "notANumber"}, {"x", "notANumber"}};
    for (const auto& c : counts) {
        account["genericSmsMaxRecipientCount"].text = qor::stable_string::intern(c.count);
        // The range check above left "wrongRtpRange" in this variable. Without the reset an old
        // reason could show up in a row that expects none.
        failure = {};
        // An empty reason marks an accepted count. "0" is a number below the limit and gives
        // tooLow, while "-5" gives notANumber because the minus sign is already refused as a
        // digit.
        EXPECT_EQ(Mergeable::validate(account, mFactory.getValidators(Type::sip), failure), *c.reason == 0) << c.count;
        EXPECT_EQ(str(failure.reason), c.reason) << c.count;
    }

    const Xml& gsm = mFactory.getDefaults(Type::gsm);
    EXPECT_EQ(gsm.children.size(), 2);
    EXPECT_EQ(str(gsm.children.get("title").text), "GSM");
    EXPECT_EQ(str(gsm.children.get("dtmfOrder").text), "info");
    // Empty means that the rule the engine puts in front for SIP is not added for GSM either.
    EXPECT_TRUE(mFactory.getValidators(Type::gsm).empty());
    // A type without template values still yields an element that carries its type attribute.
    EXPECT_EQ(mFactory.getDefaults(Type::xmpp).children.size(), 0);
    EXPECT_EQ(str(mFactory.getDefaults(Type::xmpp).attributes.get("type").value), "xmpp");
}

// A missing `default` attribute is no default at all, unlike an empty one; the document keeps the two apart.
TEST_F(AccountFactory, BuiltInSipDocumentTellsNoDefaultFromAnEmptyOne)
{
    Factory_Linux platform(qor::stable_string::intern("test.app"));
    qor::string text;
    ASSERT_TRUE(platform.readTemplate("accountDefaults.xml", text));
    const qor::xml::tree document = parsed(text.c_str());
    std::set<std::string> without;
    std::set<std::string> empty;
    for (const qor::xml::tree& prop : document.children) {
        const std::string name = str(prop.attributes.get("name").value);
        bool hasDefault = false;
        // Walking the attributes records the presence of the key apart from its value, which is
        // the distinction under test.
        for (const qor::small_string_map_entry& attribute : prop.attributes)
            if (attribute.key.view() == "default") {
                hasDefault = true;
                if (attribute.value.empty())
                    empty.insert(name);
            }
        if (!hasDefault)
            without.insert(name);
    }
    // Compared as a whole set, so a property that gains or loses its default attribute fails here.
    // The empty defaults below are checked by name, and further ones may exist.
    EXPECT_EQ(without, (std::set<std::string>{"bgrTransport", "outboundProxy_transport", "pushTokenReporterUrl",
                                              "genericSmsFetchUrl", "genericMediaUploaderUrl", "genericSmsSendUrl",
                                              "genericRateCheckUrl", "genericBalanceCheckUrl", "extProvUrl",
                                              "vpnStartupUrl", "customActionUrl", "wcb_url", "cth_ws_url"}));
    for (const char* name : {"title", "username", "host", "proxy", "listeningPort", "outboundProxy_port", "wcb_method",
                             "cth_ws_method", "opusOptions.complexity", "opusOptions.bitrate",
                             "pushNotificationReporterUrl", "pushNotificationReporterMethod"})
        EXPECT_EQ(empty.count(name), 1u) << name << " has the empty text as its default";
}

// Both built-in documents are well-formed XML as an independent parser reads them.
TEST_F(AccountFactory, BuiltInDocumentsPassXmllint)
{
    const qor::test::peer xmllint({.command = {"xmllint"}, .package = "libxml2-utils", .ports = 0});
    QOR_REQUIRE_PEER_PROGRAM(xmllint);
    Factory_Linux platform(qor::stable_string::intern("test.app"));
    // Separate from mBundle, where a file of the same name would replace the built-in text that is
    // to be checked.
    qor::test::temp_folder folder;
    for (const char* name : {"accountDefaults.xml", "gsmAccountDefaults.xml"}) {
        qor::string text;
        ASSERT_TRUE(platform.readTemplate(qor::array_const_ref<char>(name), text));
        qor::test::write_file(folder / name, str(text));
        // With --noout xmllint prints no document, and its exit code is 0 when the file parses.
        // Its complaints go to errors.txt, which the failure message quotes.
        EXPECT_EQ(qor::test::run_program({"xmllint", "--noout", folder.path(name)}, folder / "out.txt",
                                         folder / "errors.txt"),
                  0)
            << name << ": " << qor::test::read_file(folder / "errors.txt");
    }
}

TEST_F(AccountFactory, TemplateFileWinsOverTheBuiltInOne)
{
    mBundle.write("accountDefaults.xml", R"(<defaults><prop name="title" default="Mine"/></defaults>)");
    const Xml& sip = mFactory.getDefaults(Type::sip);
    EXPECT_EQ(sip.children.size(), 1);
    EXPECT_EQ(str(sip.children.get("title").text), "Mine");
    // Written before GSM is asked for the first time, as a cached result would hide the file. The
    // built-in text does not step in for a broken file: there are 0 children, not the 2 of the
    // built-in GSM template.
    mBundle.write("gsmAccountDefaults.xml", "not xml");
    EXPECT_EQ(mFactory.getDefaults(Type::gsm).children.size(), 0) << "a broken file is an empty template";
}

TEST_F(AccountFactory, CachesUntilTheTypeIsCustomised)
{
    const Xml* first = &mFactory.getDefaults(Type::sip);
    // The same address proves that the second call returns the stored object instead of an equal
    // new one.
    EXPECT_EQ(first, &mFactory.getDefaults(Type::sip));
    EXPECT_EQ(mFactory.reads["accountDefaults.xml"], 1);
    mFactory.getDefaults(Type::gsm);
    mFactory.getDefaults(Type::unknown);
    EXPECT_EQ(&mFactory.getDefaults(Type::unknown), &mFactory.getDefaults(Type::gv)) << "types 0 and 4 share";
    EXPECT_EQ(mFactory.reads[""], 1);

    // The host value has priority 10 against the 0 of a template default, so it wins the merge.
    // The template already has a host, which is why the count stays at 114.
    Xml custom(Type::sip);
    custom.children.add(parsed(R"(<host source="provisioning" priority="10">pbx.example.com</host>)"));
    Mergeable::ValidatorList validators;
    validators.push_back({"host", Validator::create(parsed(R"(<validator type="portNotAllowed"/>)"))});
    mFactory.setCustomization(Type::sip, custom, std::move(validators),
                              Filter::RuleBased(parsed(R"(<filter allow="0"><host/></filter>)")));
    const Xml& customised = mFactory.getDefaults(Type::sip);
    // The customisation dropped the cached SIP defaults, so this call had to read the template a
    // second time.
    EXPECT_EQ(mFactory.reads["accountDefaults.xml"], 2);
    EXPECT_EQ(str(customised.children.get("host").text), "pbx.example.com");
    EXPECT_EQ(str(customised.children.get("host").attributes.get("source").value), "provisioning");
    EXPECT_EQ(customised.children.size(), 114);
    // Custom validators go behind those of the template.
    EXPECT_EQ(pairKeys(mFactory.getValidators(Type::sip)).back(), "host:portNotAllowed");
    EXPECT_FALSE(mFactory.getFilter(Type::sip).allows(parsed("<title>x</title>")));
    EXPECT_TRUE(mFactory.getFilter(Type::gsm).allows(parsed("<title>x</title>")));

    mFactory.getDefaults(Type::gsm);
    EXPECT_EQ(mFactory.reads["gsmAccountDefaults.xml"], 1) << "other types keep their caches";
    // The unknown and gv types share one cache entry, so customising gv also makes the factory
    // read again for unknown.
    mFactory.setCustomization(Type::gv, Xml(Type::gv), {}, Mergeable::Filter::AllAllowed());
    mFactory.getDefaults(Type::unknown);
    EXPECT_EQ(mFactory.reads[""], 2);
}

TEST_F(AccountFactory, TemplateChildrenAndValidatorOrder)
{
    // Covers the odd shapes: a property without a name keeps its value under an empty name, one
    // without a default gets an empty text, and an element called "any" counts like a "prop".
    // Children that are no validator, or have an unknown type, add nothing to the list.
    mFactory.texts["accountDefaults.xml"] =
        R"(<defaults><prop default="x"/><prop name="k"/>)"
        R"(<prop name="a"><validator type="required"/><nothing/><validator type="unknown"/>)"
        R"(<validator type="numeric"/></prop><any name="b"><validator type="email"/></any></defaults>)";
    const Xml values = mFactory.templateDefaults(Type::sip);
    ASSERT_EQ(values.children.size(), 4);
    EXPECT_EQ(str(values.children[0].name), "");
    EXPECT_EQ(str(values.children[0].text), "x");
    EXPECT_EQ(str(values.children[1].name), "k");
    EXPECT_EQ(str(values.children[1].text), "");

    // The custom list is reversed too: c1 then c2 goes in, c2 then c1 comes out, after the
    // template's b, a, a.
    Mergeable::ValidatorList custom;
    custom.push_back({"c1", Validator::create(parsed(R"(<validator type="host"/>)"))});
    custom.push_back({"c2", Validator::create(parsed(R"(<validator type="length"/>)"))});
    mFactory.setCustomization(Type::sip, Xml(Type::sip), std::move(custom), Mergeable::Filter::AllAllowed());
    EXPECT_EQ(pairKeys(mFactory.getValidators(Type::sip)),
              (std::vector<std::string>{"genericSmsMaxRecipientCount:numeric", "b:email", "a:numeric", "a:required",
                                        "c2:length", "c1:host"}));
}
} // namespace
