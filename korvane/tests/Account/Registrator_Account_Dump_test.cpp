/*
 * Checks three things about a finished account: what its log dump reveals, when two accounts count
 * as equal, and how its number rewriting rules are applied. Accounts are built from key and value
 * lists or from a hand-edited element, together with a Globals object that supplies the global
 * preferences. Preferences have to be set before the account that should see them is built,
 * because an account keeps what it took from them at that time. The equality tests rely on this by
 * building two accounts around a change.
 */
#include "Account/Registrator_Account.h"
#include "Registrator_TestAccount.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::Account;
using Registrator::test::element;
using Registrator::test::Globals;
using Registrator::test::Values;

// Long enough to show shortening: the dump may print just the first 8 characters, here "01234567".
const std::string selector = "0123456789ABCDEF0123456789ABCDEF01234567:DEVICETG";

// The secret values are distinct texts, none of them part of a value that may be logged, so a
// plain substring search over the dump finds a leak and the failure names the attribute.
const Values secretAccount = {{"username", "alice"},
                              {"password", "pa55word"},
                              {"authUsername", "al"},
                              {"host", "example.com:5070"},
                              {"proxy", "192.0.2.7"},
                              {"STUNUsername", "stunner"},
                              {"STUNPassword", "stunsecret"},
                              {"passwordForNuvel", "relaysecret"},
                              {"xcapPassword", "xcapsecret"},
                              {"msrpPassword", "msrpsecret"},
                              {"selector", selector},
                              {"ptime3G", "60"},
                              {"forcePtime", "0"},
                              {"icm", "push"}};

// Keeps the entries with the dump's own message, so other incidents logged while the recorder is
// active do not disturb the count.
std::vector<qor_test::logged_entry> dumps(const qor_test::incident_recorder& recorder)
{
    std::vector<qor_test::logged_entry> out;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message == "Account dump")
            out.push_back(entry);
    return out;
}

TEST(AccountDump, AttributesInOrderWithoutSecrets)
{
    Globals globals;
    // This password comes from the global preferences and not from the account, so the search
    // below covers both origins.
    globals.set("natBridgePassword", "bridgesecret");
    globals.set("icm", "off");
    const Account account = globals.account(secretAccount);
    // The recorder has to exist before dump() runs, since the entries are read back from it.
    qor_test::incident_recorder recorder;
    account.dump();
    const std::vector<qor_test::logged_entry> entries = dumps(recorder);
    ASSERT_EQ(entries.size(), 1u);
    const qor_test::logged_entry& entry = entries[0];
    EXPECT_EQ(entry.level, qor::incident::level::info);
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.attributes) {
        keys.push_back(key);
        for (const char* secret : {"pa55word", "stunsecret", "relaysecret", "xcapsecret", "msrpsecret", "bridgesecret"})
            EXPECT_EQ(value.find(secret), std::string::npos) << key;
    }
    // The comparison covers the whole list, so a new, missing or moved attribute in the dump fails
    // here and this list must change with it. No outbound proxy is configured, hence no such key.
    const std::vector<std::string> order = {"id",
                                            "username",
                                            "auth username",
                                            "domain",
                                            "proxyServer",
                                            "proxyIP",
                                            "natTraversalMode",
                                            "stunServer",
                                            "stunUser",
                                            "contactIP",
                                            "codecOrderWiFi",
                                            "codecOrder3G",
                                            "vCodecOrderWiFi",
                                            "vCodecOrder3G",
                                            "transport",
                                            "listen",
                                            "sel",
                                            "voicemailNumber",
                                            "mustUnregister",
                                            "codecTimes",
                                            "honorTheirCodecList",
                                            "keepAlive",
                                            "keepAlivePeriod",
                                            "incoming calls",
                                            "incoming calls global"};
    EXPECT_EQ(keys, order);
    EXPECT_EQ(entry.attribute("sel"), selector.substr(0, 8));
    EXPECT_EQ(entry.attribute("username"), "alice");
    EXPECT_EQ(entry.attribute("auth username"), "al");
    EXPECT_EQ(entry.attribute("proxyIP"), "192.0.2.7");
    EXPECT_EQ(entry.attribute("stunUser"), "stunner");
    // Four values in one attribute: packet time for Wi-Fi and 3G, then whether each is forced. The
    // account sets ptime3G to 60 and forcePtime to 0, which gives "60" and the "no"; the unset
    // ptime and forcePtime3G show as "20" and "yes".
    EXPECT_EQ(entry.attribute("codecTimes"), "20,60,no,yes");
    EXPECT_EQ(entry.attribute("honorTheirCodecList"), "1,0");
    // The account's own icm value and the global one are logged side by side, so "push" here and
    // "off" below must not be mixed up.
    EXPECT_EQ(entry.attribute("incoming calls"), "push");
    EXPECT_EQ(entry.attribute("incoming calls global"), "off");

    // The selector itself is unchanged where the account uses it.
    EXPECT_EQ(Registrator::test::text(account.getSelector()), selector);
}

TEST(AccountDump, OutboundProxyOnlyWhenEnabled)
{
    Globals globals;
    for (const char* enabled : {"0", "1"}) {
        const Account account =
            globals.account({{"outboundProxy_enabled", enabled}, {"outboundProxy_host", "ob.example.com"}});
        qor_test::incident_recorder recorder;
        account.dump();
        const std::vector<qor_test::logged_entry> entries = dumps(recorder);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].attribute("outbound proxy") != "<none>", std::string(enabled) == "1");
    }
}

TEST(AccountEquals, DocumentsSnapshotsAndModes)
{
    // Takes the list by value and appends to that copy, so base stays the same for all cases and
    // calls can be nested.
    const auto with = [](Values values, const std::string& key, const std::string& value) {
        values.emplace_back(key, value);
        return values;
    };
    const Values base = {{"username", "alice"}, {"host", "example.com"}};
    // The bookkeeping case differs in three keys: the state is on one side only, the date is 1
    // against 2, and the refresh is on the other side only, yet the accounts are equal. An added
    // property counts as a change even when its value is empty, and it does so from either side,
    // so a comparison that walks just one of the documents would not be enough.
    const struct
    {
        const char* what;
        Values a;
        Values b;
        bool equal;
    } cases[] = {
        {"same", base, base, true},
        {"bookkeeping only", with(with(base, "sipRegistrationState", "x"), "lastExtProvDate", "1"),
         with(with(base, "lastExtProvDate", "2"), "broadsoft.lastRefresh", "3"), true},
        {"changed value", base, {{"username", "bob"}, {"host", "example.com"}}, false},
        {"added empty property", base, with(base, "voiceMailNumber", ""), false},
        {"removed property", with(base, "voiceMailNumber", ""), base, false},
        {"order of properties", base, {{"host", "example.com"}, {"username", "alice"}}, true},
    };
    Globals globals;
    for (const auto& c : cases)
        EXPECT_EQ(globals.account(c.a).equals(globals.account(c.b)), c.equal) << c.what;

    // Equal text under other merge tags is a change.
    Softphone::Account::Xml tagged = element(base);
    tagged.children[0].attributes["source"] = qor::stable_string::intern("provisioning");
    const Account plain(element(base), globals.container);
    EXPECT_FALSE(plain.equals(Account(tagged, globals.container)));
    // Starts again from a clean element, so that the priority is the one difference and the source
    // tag set before cannot cause the result.
    tagged = element(base);
    tagged.children[0].attributes["priority"] = qor::stable_string::intern("5");
    EXPECT_FALSE(plain.sameDocument(Account(tagged, globals.container)));

    Softphone::Account::Xml disabled = element(base);
    disabled.attributes["disabled"] = qor::stable_string::intern("1");
    EXPECT_FALSE(plain.sameDocument(Account(disabled, globals.container)));
    // The same document is the same even where a key repeats with other values.
    const Values repeated = {{"codecOrder", "0"}, {"codecOrder", "8"}};
    // The second value decides here: 0,8 against 0,9 has the same first entry, so a lookup by key
    // that stops at the first match would call the two equal.
    EXPECT_TRUE(globals.account(repeated).equals(globals.account(repeated)));
    EXPECT_FALSE(globals.account(repeated).equals(globals.account({{"codecOrder", "0"}, {"codecOrder", "9"}})));

    // Not every attribute of the account element counts: disabled makes a different document,
    // import does not.
    Softphone::Account::Xml otherAttribute = element(base);
    otherAttribute.attributes["import"] = qor::stable_string::intern("0");
    EXPECT_TRUE(plain.sameDocument(Account(otherAttribute, globals.container)));
}

TEST(AccountEquals, GlobalPreferencesThatChangeEveryAccount)
{
    Globals globals;
    // With icm set to "auto" the account follows the global value it was built with. The first
    // account saw "push" and the later one sees "off", so equals() tells them apart although
    // sameDocument() finds identical elements.
    globals.set("icm", "push");
    const Account automatic = globals.account({{"icm", "auto"}});
    const Account fixed = globals.account({{"icm", "push"}});
    globals.set("icm", "off");
    EXPECT_FALSE(automatic.equals(globals.account({{"icm", "auto"}})));
    EXPECT_TRUE(automatic.sameDocument(globals.account({{"icm", "auto"}})));

    // Gives the level a known start, so that "ultra" in the table is a real change.
    globals.set("zrtpAcceptableSecurityLevel", "low");
    const struct
    {
        const char* key;
        const char* value;
    } changes[] = {{"zrtpAcceptableSecurityLevel", "ultra"}, {"natBridgePassword", "changed"}};
    for (const auto& change : changes) {
        const Account before = globals.account({{"icm", "push"}});
        // Equality under unchanged preferences is checked first; the inequality after set() can
        // then come only from the one preference that was changed.
        EXPECT_TRUE(before.equals(globals.account({{"icm", "push"}})));
        globals.set(change.key, change.value);
        EXPECT_FALSE(before.equals(globals.account({{"icm", "push"}}))) << change.key;
    }
    // This account carries its own icm value, but it was built before the preferences in the table
    // changed, so it no longer equals a fresh one with the same document.
    EXPECT_FALSE(fixed.equals(globals.account({{"icm", "push"}})));
}

TEST(AccountRewriting, TheAccountsOwnRules)
{
    Globals globals;
    const Account plain = globals.account();
    // Starts as false to show that rewritingDialsOut() writes true even when it returns false for
    // lack of a matching rule. The queries that take a string leave it alone in that case, which
    // the "untouched" text proves.
    bool value = false;
    qor::string out = "untouched";
    EXPECT_EQ(Registrator::test::text(plain.rewriteNumber("0301")), "0301");
    EXPECT_FALSE(plain.rewritingDialsOut("0301", value));
    EXPECT_TRUE(value);
    EXPECT_FALSE(plain.rewritingDialAction("0301", out));
    EXPECT_FALSE(plain.rewritingLocationPolicy("0301", out));
    EXPECT_FALSE(plain.rewritingRecordsCall("0301"));
    EXPECT_EQ(Registrator::test::text(out), "untouched");

    Softphone::Account::Xml withRules = element();
    qor::xml::tree& rules = withRules.children.add(qor::stable_string::intern("rewriting"));
    // Parsing fills the child that was just added. A failure must end the test, as the
    // expectations below would otherwise run against an account without these rules.
    ASSERT_TRUE(rules.parse("<rewriting><rule><conditions><condition type=\"startsWith\" param=\"0\"/></conditions>"
                            "<actions><action type=\"replace\" param=\"+49\"/><action type=\"dialOut\" param=\"0\"/>"
                            "<action type=\"callThrough\"/><action type=\"overrideLocationPolicy\" param=\"ask\"/>"
                            "<action type=\"recordCall\"/></actions></rule></rewriting>"));
    const Account account(withRules, globals.container);
    // The condition matches the leading "0" and replace puts "+49" in place of that prefix, so
    // "0301" becomes "+49301" and not "+490301".
    EXPECT_EQ(Registrator::test::text(account.rewriteNumber("0301")), "+49301");
    // The return value tells that a rule decided, the output what it decided: param "0" gives true
    // with value set to false.
    EXPECT_TRUE(account.rewritingDialsOut("0301", value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(account.rewritingDialAction("0301", out));
    EXPECT_EQ(Registrator::test::text(out), "callThrough");
    EXPECT_TRUE(account.rewritingLocationPolicy("0301", out));
    EXPECT_EQ(Registrator::test::text(out), "ask");
    EXPECT_TRUE(account.rewritingRecordsCall("0301"));

    // The caller's rules run first, then the account's; other targets pass unchanged.
    NumberRewriting::Rewriter global;
    // The order shows in the result: "301" first becomes "0301" through this prepend, and only
    // then does the account's startsWith "0" match and give "+49301". The other way round the
    // account's rule would not match and the number would end as "0301".
    global.appendRule().actions.push_back({NumberRewriting::Rewriter::prepend, "0", {}});
    EXPECT_EQ(Registrator::test::text(account.rewriteTarget(global, qor::dialable_address::parse("301"))), "+49301");
    EXPECT_EQ(Registrator::test::text(account.rewriteTarget(global, qor::dialable_address::parse("bob@x.org"))),
              "bob@x.org");
    // An XMPP target goes through the same two steps, and the rewritten number ends up in the node
    // part.
    const Registrator::XmppAddress xmpp = account.makeXmppTarget(global, qor::dialable_address::parse("301"));
    EXPECT_EQ(Registrator::test::text(xmpp.node), "+49301");
}

TEST(AccountRewriting, KeptRulesFollowTheElement)
{
    Globals globals;
    Softphone::Account::Xml withRules = element();
    ASSERT_TRUE(withRules.children.add(qor::stable_string::intern("rewriting"))
                    .parse("<rewriting><rule><conditions><condition type=\"startsWith\" param=\"0\"/></conditions>"
                           "<actions><action type=\"replace\" param=\"+49\"/></actions></rule></rewriting>"));
    Account account(withRules, globals.container);
    // The query before the edits matters: if the account went on using the rules it read here, the
    // results below would still show "+49".
    EXPECT_EQ(Registrator::test::text(account.rewriteNumber("0301")), "+49301");
    const Account copy = account;

    // A changed rule, then no rules at all: each query reads the element as it stands now.
    qor::xml::tree& rewriting = account.element["rewriting"];
    // Edits the rule in place through a reference into the account's element, without telling the
    // account about it.
    rewriting["rule"]["actions"]["action"].attributes["param"] = qor::array_const_ref<char>("+43");
    EXPECT_EQ(Registrator::test::text(account.rewriteNumber("0301")), "+43301");
    rewriting.children.clear();
    EXPECT_EQ(Registrator::test::text(account.rewriteNumber("0301")), "0301");

    // The copy was made after a query and before the edits, so neither the changed parameter nor
    // the cleared rules may reach it.
    EXPECT_EQ(Registrator::test::text(copy.rewriteNumber("0301")), "+49301") << "a copy keeps its own element";
}
} // namespace
