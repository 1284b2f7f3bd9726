/*
 * Checks the steps that bring stored account elements up to the current form, first one by one and
 * then as the whole sequence. Each test builds an account from a snippet of XML, runs a step on it
 * in place and reads back the child texts together with their source and priority attributes.
 * Those two attributes matter as much as the text, because they decide which value may replace
 * another. The sequence test also needs a factory for the template defaults, and it runs the
 * upgrade twice to show that a second run changes nothing.
 */
#include "Account/Account_Factory_Linux.h"
#include "Account/Account_Upgrades.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::Account;

std::string str(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// The children are pasted unescaped into an account element, so they must be well-formed XML. The
// length is passed along with the text instead of relying on the terminating zero.
Xml account(const char* children, const char* type = "")
{
    qor::xml::tree tree;
    const std::string text = std::string("<account type=\"") + type + "\">" + children + "</account>";
    EXPECT_TRUE(tree.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size())))) << children;
    return Xml(tree);
}

// A missing child also reads as an empty text. Where absence itself matters, the tests use
// find_next, which gives a negative index.
std::string value(const qor::xml::tree& element, const char* key)
{
    return str(element.children.get(key).text);
}

std::string attribute(const qor::xml::tree& element, const char* key, const char* name)
{
    return str(element.children.get(key).attributes.get(name).value);
}

// One string for the whole element, so a comparison also catches extra children, their order and
// the order of attributes.
std::string compact(const qor::xml::tree& tree)
{
    const qor::string text = tree.to_string(true);
    return std::string(text.data(), size_t(text.size()));
}

TEST(AccountUpgrades, IncomingCallMode)
{
    // Four of the five old settings. The mode is derived just when all five children exist, so the
    // account without keepAwake gets no icm at all. With keepAwake present, pushMethod "tunnel" is
    // enough for "push", although bgrEnabled is 0.
    const char* old = "<icm_auto>0</icm_auto><incomingDisabled>1</incomingDisabled><pushMethod>tunnel</pushMethod>"
                      "<bgrEnabled>0</bgrEnabled>";
    const Xml defaults = account(R"(<icm>auto</icm><ptime>20</ptime>)");
    Xml withAll = account((std::string(old) + "<keepAwake>0</keepAwake>").c_str());
    upgradeIncomingCallMode(withAll, defaults);
    EXPECT_EQ(value(withAll, "icm"), "push");
    EXPECT_EQ(attribute(withAll, "icm", "source"), "legacy");
    EXPECT_EQ(attribute(withAll, "icm", "priority"), "11");

    Xml missing = account(old);
    upgradeIncomingCallMode(missing, defaults);
    EXPECT_FALSE(missing.children.find_next("icm", -1) >= 0);

    // The rows go down the decision in order: icm_auto 1 gives auto, bgrEnabled 1 gives push,
    // incomingDisabled 0 or keepAwake 1 gives keepAwake, and what remains is off. Empty elements
    // count as present here, which the step needs to run.
    const struct
    {
        const char* children;
        const char* mode;
    } cases[] = {
        {"<icm_auto>1</icm_auto><incomingDisabled/><pushMethod/><bgrEnabled/><keepAwake/>", "auto"},
        {"<icm_auto>0</icm_auto><incomingDisabled>1</incomingDisabled><pushMethod/><bgrEnabled>1</bgrEnabled>"
         "<keepAwake/>",
         "push"},
        {"<icm_auto>0</icm_auto><incomingDisabled>0</incomingDisabled><pushMethod/><bgrEnabled/><keepAwake/>",
         "keepAwake"},
        {"<icm_auto>0</icm_auto><incomingDisabled>1</incomingDisabled><pushMethod/><bgrEnabled/>"
         "<keepAwake>1</keepAwake>",
         "keepAwake"},
        {"<icm_auto>0</icm_auto><incomingDisabled>1</incomingDisabled><pushMethod/><bgrEnabled/><keepAwake/>", "off"},
    };
    for (const auto& c : cases) {
        Xml element = account(c.children);
        upgradeIncomingCallMode(element, defaults);
        EXPECT_EQ(value(element, "icm"), c.mode) << c.children;
    }

    // A legacy value equal to the template's becomes a default one.
    Xml derived = account("<icm_auto>1</icm_auto><incomingDisabled/><pushMethod/><bgrEnabled/><keepAwake/>"
                          R"(<ptime source="legacy" priority="1">20</ptime><x source="legacy">1<c/></x>)");
    upgradeIncomingCallMode(derived, defaults);
    EXPECT_EQ(attribute(derived, "icm", "source"), "default");
    EXPECT_EQ(attribute(derived, "icm", "priority"), "0");
    EXPECT_EQ(attribute(derived, "ptime", "source"), "default");
    EXPECT_EQ(attribute(derived, "x", "source"), "legacy");
}

TEST(AccountUpgrades, CodecLists)
{
    // 103 takes the place of whichever of 105 and 106 comes first, and the other is dropped:
    // "0,105,8,106" becomes "0,103,8". The first one found also picks the option, nb for 105 and
    // wb for 106. A list that already has 103 is left alone and gets no option, even with a blank
    // before the number.
    const struct
    {
        const char* before;
        const char* after;
        const char* options;
    } opus[] = {
        {"0,105,8,106", "0,103,8", "nb"},
        {"0,106,105", "0,103", "wb"},
        {"0,8", "0,8", "wb"},
        {"103,0", "103,0", ""},
        {"0, 103", "0, 103", ""},
        // No codec: the upgrade goes on as for 0 alone, so that the list the restriction leaves is settled.
        {"0,10306", "0,10306", "wb"},
    };
    for (const auto& c : opus) {
        Xml element = account((std::string("<codecOrder>") + c.before + "</codecOrder>").c_str());
        upgradeOpusCodec(element, "opusOptions.class", "codecOrder");
        EXPECT_EQ(value(element, "codecOrder"), c.after) << c.before;
        EXPECT_EQ(value(element, "opusOptions.class"), c.options) << c.before;
    }

    const struct
    {
        const char* before;
        // Pieces outside the allowed list go, and the rest keep the account's own order, so
        // "109,0" is not sorted to match the allowed list. The result is written without blanks,
        // which turns "0, 8" into "0,8".
        const char* after;
    } restricted[] = {{"0,107,8", "0,8"}, {"0, 8", "0,8"}, {"", ""}, {"109,0", "109,0"}};
    for (const auto& c : restricted) {
        Xml element =
            account((std::string(R"(<codecOrder source="gui" priority="40">)") + c.before + "</codecOrder>").c_str());
        restrictCodecs(element, "0,8,9,3,102,18,103,109", "codecOrder");
        EXPECT_EQ(value(element, "codecOrder"), c.after) << c.before;
        EXPECT_EQ(attribute(element, "codecOrder", "source"), "gui");
    }
    // A missing list is created empty with the weakest marking, source default and priority 0, so
    // a stronger value can still replace it.
    Xml absent = account("");
    restrictCodecs(absent, "0,8", "codecOrder3G");
    EXPECT_EQ(compact(absent), R"(<account type=""><codecOrder3G source="default" priority="0"/></account>)");
}

TEST(AccountUpgrades, DoNotDisturbForms)
{
    // The old form keeps the schedule as escaped XML inside the text. The upgrade turns it into
    // real children and moves the attributes of the inner root to the element, whose own source
    // and priority stay. The name of that root does not matter.
    Xml xmlText = account(R"(<doNotDisturb source="gui" priority="40">&lt;x gmtOffsetInMinutes="60"&gt;)"
                          R"(&lt;dndEntry&gt;&lt;from&gt;09:00&lt;/from&gt;&lt;/dndEntry&gt;&lt;/x&gt;)"
                          "</doNotDisturb>");
    upgradeDoNotDisturb(xmlText);
    EXPECT_EQ(compact(xmlText), R"(<account type=""><doNotDisturb gmtOffsetInMinutes="60" source="gui" )"
                                R"(priority="40"><dndEntry><from>09:00</from></dndEntry></doNotDisturb></account>)");

    // Text that does not parse as XML is kept as it was.
    Xml notXml = account("<doNotDisturb>9 to 5</doNotDisturb>");
    upgradeDoNotDisturb(notXml);
    EXPECT_EQ(value(notXml, "doNotDisturb"), "9 to 5");

    // Old weekdays are a list of digits, new ones a bit mask: 23456 fills the five low bits and
    // gives 31, while 1 and 7 take the two bits above, 32 + 64 = 96. An entry without times gets
    // the whole day, 00:00 to 23:59, appended behind its existing children.
    Xml office = account("<officeHours>&lt;o&gt;&lt;dndEntry&gt;&lt;weekdays&gt;17&lt;/weekdays&gt;"
                         "&lt;comment&gt;c&lt;/comment&gt;&lt;/dndEntry&gt;&lt;dndEntry&gt;&lt;from&gt;08:00"
                         "&lt;/from&gt;&lt;to&gt;16:00&lt;/to&gt;&lt;weekdays&gt;23456&lt;/weekdays&gt;"
                         "&lt;/dndEntry&gt;&lt;/o&gt;</officeHours>");
    upgradeDoNotDisturb(office);
    EXPECT_EQ(compact(office),
              R"(<account type=""><doNotDisturb source="gui" priority="40"><dndEntry><weekdays>96</weekdays>)"
              R"(<comment>c</comment><from>00:00</from><to>23:59</to></dndEntry><dndEntry><from>08:00</from>)"
              R"(<to>16:00</to><weekdays>31</weekdays></dndEntry></doNotDisturb></account>)");
}

TEST(AccountUpgrades, SmsForwardingRegistrationAndTemplate)
{
    // The old names are moved to new ones, and the moved values are marked legacy. An old value
    // with priority 100 is copied but not removed, so a second run meets it again and must still
    // come to the same result.
    Xml sms = account("<genericSmsAuthpassword>pw</genericSmsAuthpassword><genericSmsMethod>post</genericSmsMethod>"
                      R"(<genericSmsPostData priority="100">kept</genericSmsPostData>)");
    upgradeGenericSms(sms);
    EXPECT_EQ(value(sms, "genericSmsSendAuthPassword"), "pw");
    EXPECT_EQ(attribute(sms, "genericSmsSendAuthPassword", "source"), "legacy");
    EXPECT_EQ(value(sms, "genericSmsSendMethod"), "post");
    EXPECT_EQ(value(sms, "genericSmsSendPostData"), "kept");
    EXPECT_FALSE(sms.children.find_next("genericSmsAuthpassword", -1) >= 0);
    EXPECT_TRUE(sms.children.find_next("genericSmsPostData", -1) >= 0) << "a system value stays";
    EXPECT_FALSE(sms.children.find_next("genericSmsSendContentType", -1) >= 0) << "nothing to move";
    upgradeGenericSms(sms);
    EXPECT_EQ(value(sms, "genericSmsSendAuthPassword"), "pw") << "a second run keeps the moved values";

    // The list type is spelled out because nullptr and the string literals would not deduce to one
    // common type. nullptr stands for an account without dfks.
    for (const char* dfks : std::initializer_list<const char*>{"1", "0", "", nullptr}) {
        // The temporary string lives until the end of this full expression, so the pointer stays
        // valid while account() reads it.
        Xml element = account(
            dfks ? (std::string("<dfks>") + dfks + "</dfks>" + "<forwardingBusyEnabled>1</forwardingBusyEnabled>")
                       .c_str()
                 : "<forwardingBusyEnabled>1</forwardingBusyEnabled>");
        upgradeForwarding(element);
        // Just the text "1" keeps forwarding. With "0", an empty text or no dfks at all, the
        // switches are set to 0, including the no-answer one that the account did not have.
        const bool keeps = dfks && std::string(dfks) == "1";
        EXPECT_EQ(value(element, "forwardingBusyEnabled"), keeps ? "1" : "0") << (dfks ? dfks : "none");
        EXPECT_EQ(value(element, "forwardingNoAnswerEnabled"), keeps ? "" : "0");
    }

    // A "0" is the one value that survives. An unreadable text and a missing child both end as
    // "1".
    Xml flags = account("<rememberRegistrationState>x</rememberRegistrationState>");
    upgradeRegistrationFlags(flags);
    EXPECT_EQ(value(flags, "rememberRegistrationState"), "1");
    EXPECT_EQ(value(flags, "requiresRegistrationForOutgoingCalls"), "1");
    Xml off = account("<rememberRegistrationState>0</rememberRegistrationState>"
                      "<requiresRegistrationForOutgoingCalls>0</requiresRegistrationForOutgoingCalls>");
    upgradeRegistrationFlags(off);
    EXPECT_EQ(value(off, "rememberRegistrationState"), "0");
    EXPECT_EQ(value(off, "requiresRegistrationForOutgoingCalls"), "0");

    Xml gsm = account("<template>a</template><title>GSM</title><template>b</template>", "gsm");
    removeTemplate(gsm, false);
    EXPECT_EQ(compact(gsm), R"(<account type="gsm"><title>GSM</title></account>)");
    // No template child is left at this point, so the account is disabled because of the flag
    // alone.
    removeTemplate(gsm, true);
    EXPECT_FALSE(gsm.isEnabled());
}

TEST(AccountUpgrades, SelectorIsTheSha1OfTheIdentity)
{
    Xml element = account("<username>Alice</username><password>Se:cret</password><host>PBX.Example.com</host>");
    updateSelector(element, "ab12cd34ef");
    // An independent SHA-1 over the expected input. Username and host are in lower case while the
    // password keeps its case and its own colon. The script decodes each line from hex, so such
    // characters reach the hash unchanged.
    const auto digest = qor::test::run_python_over("import sys, hashlib\n"
                                                   "for line in open(sys.argv[1]):\n"
                                                   "    s = bytes.fromhex(line.strip())\n"
                                                   "    print(hashlib.sha1(s).hexdigest().upper())\n",
                                                   {"alice:Se:cret:pbx.example.com", "bob:pw:h"});
    ASSERT_EQ(digest.size(), 2u);
    // The digest is followed by a colon and the first eight characters of the tag in upper case,
    // which makes 40 + 1 + 8 = 49 characters.
    EXPECT_EQ(value(element, "selector"), digest[0].at(0) + ":AB12CD34");
    EXPECT_EQ(value(element, "selector").size(), 49u);
    EXPECT_EQ(attribute(element, "selector", "source"), "system");

    // The second pair of username and password replaces the plain x and y, so the hash covers
    // "bob:pw:h". With taglessSelector set, the bare 40 characters of the digest remain.
    Xml nuvel = account("<username>x</username><usernameForNuvel>Bob</usernameForNuvel><password>y</password>"
                        "<passwordForNuvel>pw</passwordForNuvel><host>H</host>"
                        "<taglessSelector>1</taglessSelector>");
    updateSelector(nuvel, "ab12cd34ef");
    EXPECT_EQ(value(nuvel, "selector"), digest[1].at(0));
    EXPECT_EQ(value(nuvel, "selector").size(), 40u);
}

TEST(AccountUpgrades, NewAccountValues)
{
    Xml element = account(R"(<codecOrder>0,8</codecOrder><zrtpOutgoing>required</zrtpOutgoing>)"
                          R"(<zrtpIncoming>disabled</zrtpIncoming>)");
    EXPECT_TRUE(initPreferredCodec(element));
    EXPECT_EQ(value(element, "codecOrder"), "107,0,8");
    // The number and its comma are put in front of a list that does not exist yet, which leaves
    // the trailing comma.
    EXPECT_EQ(value(element, "codecOrder3G"), "107,");
    EXPECT_EQ(attribute(element, "codecOrder3G", "source"), "addonInit");
    // Still true on a second call, though the list already starts with 107 and is not changed.
    EXPECT_TRUE(initPreferredCodec(element));
    EXPECT_EQ(value(element, "codecOrder"), "107,0,8") << "once only";
    Xml none = account("");
    EXPECT_FALSE(initPreferredCodec(none));
    EXPECT_EQ(none.children.size(), 0);

    initZrtp(element);
    EXPECT_EQ(value(element, "zrtpOutgoing"), "required");
    // The plain "disabled" gives way to the initial value, whereas the one below with priority 40
    // is stronger and stays.
    EXPECT_EQ(value(element, "zrtpIncoming"), "enabled");
    Xml stronger = account(R"(<zrtpIncoming source="gui" priority="40">disabled</zrtpIncoming>)");
    initZrtp(stronger);
    EXPECT_EQ(value(stronger, "zrtpIncoming"), "disabled");
}

// Runs with an empty bundle folder, so the factory delivers the built-in templates whatever is
// installed on the machine. The destructor resets the override while the folder still exists.
class TestBundle : public ::testing::Test
{
protected:
    TestBundle()
    {
        qor::filesystem2::path folder;
        folder.parse_utf8(mFolder.root().string().c_str());
        Softphone::Folders::overrideBundle(folder);
    }
    ~TestBundle() override { Softphone::Folders::overrideBundle({}); }

    qor::test::temp_folder mFolder;
    Factory_Linux mFactory{qor::stable_string::intern("test.app")};
};

using AccountUpgradeSequence = TestBundle;

TEST_F(AccountUpgradeSequence, WholeSequence)
{
    const UpgradeContext context{mFactory, "0,8,9,3,102,18,103,109", "99,108", true, "0123abcd99"};
    Xml sip = account("<username>u</username><host>h</host>"
                      R"(<codecOrder source="gui" priority="40">0,105,8</codecOrder>)");
    applyUpgrades(sip, context);
    // The account has no video list, so the template's is used. It keeps its own order and not
    // that of the allowed "99,108".
    EXPECT_EQ(value(sip, "videoCodecOrder"), "108,99");
    EXPECT_EQ(value(sip, "videoCodecOrder3G"), "108,99");
    EXPECT_EQ(value(sip, "codecOrder3G"), "18,103,102,3,0,8,9") << "the built-in audio lists pass unchanged";
    // This shows the order of the steps: 105 is not in the allowed list, so restricting first
    // would leave "0,8". Replacing it first turns it into 103, which is allowed.
    EXPECT_EQ(value(sip, "codecOrder"), "0,103,8");
    EXPECT_EQ(value(sip, "opusOptions.class"), "nb");
    EXPECT_EQ(attribute(sip, "opusOptions.class", "source"), "gui") << "as strong as the list it follows";
    EXPECT_EQ(value(sip, "forwardingBusyEnabled"), "0");
    EXPECT_EQ(value(sip, "selector").substr(40), ":0123ABCD");
    // Stored accounts may pass through the upgrade more than once, so the result has to be stable
    // down to the attributes.
    const std::string once = compact(sip);
    applyUpgrades(sip, context);
    EXPECT_EQ(compact(sip), once) << "a second run changes nothing";
    // A piece that the restriction drops settles in one run too.
    Xml odd = account(R"(<codecOrder source="gui" priority="40">0,10306</codecOrder>)");
    applyUpgrades(odd, context);
    EXPECT_EQ(value(odd, "codecOrder"), "0");
    const std::string settled = compact(odd);
    applyUpgrades(odd, context);
    EXPECT_EQ(compact(odd), settled);

    Xml gsm = account("<template>x</template>", "gsm");
    applyUpgrades(gsm, context);
    EXPECT_EQ(value(gsm, "title"), "GSM");
    EXPECT_FALSE(gsm.children.find_next("template", -1) >= 0);
    // A GSM account gets no selector, and its title comes from the template defaults.
    EXPECT_FALSE(gsm.children.find_next("selector", -1) >= 0);
    EXPECT_TRUE(gsm.isEnabled());
    Xml disabled = account("<template>x</template>", "gsm");
    // The fourth value decides whether a GSM account stays enabled: true in the context above,
    // false here.
    applyUpgrades(disabled, {mFactory, "0", "99", false, ""});
    EXPECT_FALSE(disabled.isEnabled());
}
} // namespace
