/*
 * Checks the small rules that XMPP stanzas rest on: how an address splits and is put back
 * together, which words stand for stanza errors and message types, how request ids count up, and
 * how replies are filled from a request. The text functions are called directly; the reply tests
 * borrow the account of a scripted server but exchange no stanzas. Request ids come from one
 * counter for the whole process, so one test compares ids with each other and another starts a
 * process to see the first.
 */
#include "Xmpp_TestServer.h"
#include "qor_test_incidents.h"

#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Iq.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using qor_test::std_text;
using Xmpp::Jid;

TEST(XmppJid, Parse)
{
    struct Case
    {
        std::string in, node, domain, resource, full;
    };
    // Text without an '@' before the first '/' is a node with no domain: "b" gives node "b", and
    // full() still writes the '@', hence "b@". The first '/' ends the address part, so in "b/r@x"
    // the '@' belongs to the resource.
    const std::vector<Case> cases = {
        {"a@b", "a", "b", "", "a@b"},
        {"b", "b", "", "", "b@"},
        {"a@b/", "a", "b", "", "a@b"},
        {"xmpp:a@b/r", "a", "b", "r", "a@b/r"},
        {"a@b/r/s@t", "a", "b", "r/s@t", "a@b/r/s@t"},
        {"b/r@x", "b", "", "r@x", "b@/r@x"},
        {"a@", "a", "", "", "a@"},
        {"@b", "", "b", "", "@b"},
        {"", "", "", "", "@"},
        {"a@b:c/r", "a", "b:c", "r", "a@b:c/r"},
    };
    for (const Case& c : cases) {
        const Jid j = Jid::parse(qor::array_const_ref<char>(c.in.data(), int32_t(c.in.size())));
        EXPECT_EQ(std_text(j.node), c.node) << c.in;
        EXPECT_EQ(std_text(j.domain), c.domain) << c.in;
        EXPECT_EQ(std_text(j.resource), c.resource) << c.in;
        EXPECT_EQ(std_text(j.full()), c.full) << c.in;
        // With an empty argument the resource is left out. Where full has no '/', find gives npos
        // and substr keeps the whole text.
        EXPECT_EQ(std_text(j.toString({})), c.full.substr(0, c.full.find('/'))) << c.in;
    }
}

TEST(XmppIq, StanzaErrorsAndMessageTypes)
{
    EXPECT_EQ(std_text(Xmpp::stanzaErrorCondition(Xmpp::StanzaError::BadRequest)), "bad-request");
    EXPECT_EQ(std_text(Xmpp::stanzaErrorType(Xmpp::StanzaError::BadRequest)), "modify");
    EXPECT_EQ(std_text(Xmpp::stanzaErrorCondition(Xmpp::StanzaError::ServiceUnavailable)), "service-unavailable");
    EXPECT_EQ(std_text(Xmpp::stanzaErrorType(Xmpp::StanzaError::NotAuthorized)), "auth");
    EXPECT_EQ(std_text(Xmpp::stanzaErrorCondition(Xmpp::StanzaError::UnexpectedRequest)), "unexpected-request");
    EXPECT_EQ(std_text(Xmpp::stanzaErrorType(Xmpp::StanzaError::UnexpectedRequest)), "wait");
    Xmpp::MessageType type = Xmpp::MessageType::Normal;
    EXPECT_TRUE(Xmpp::parseMessageType("groupchat", type));
    EXPECT_EQ(type, Xmpp::MessageType::Groupchat);
    // Names match by exact case.
    EXPECT_FALSE(Xmpp::parseMessageType("Chat", type));
    EXPECT_EQ(std_text(Xmpp::messageTypeName(Xmpp::MessageType(7))), "bug");
    EXPECT_EQ(std_text(Xmpp::messageTypeName(Xmpp::MessageType::Headline)), "headline");
}

// The smallest concrete Iq: both overrides are empty, so constructing one takes an id and does
// nothing else here.
class Probe final : public Xmpp::Iq
{
public:
    Probe() : Iq(get) {}
    void fillRequest(qor::xml::tree&, Xmpp::Shared&) override {}
    void doFinish(qor::xml::tree&, Xmpp::Shared&) override {}
};

TEST(XmppIq, AccountsShareOneSequenceOfIds)
{
    Xmpp::Test::ScriptedServer one;
    Xmpp::Test::ScriptedServer two;
    Probe a;
    const qor::auto_ptr<Xmpp::Shared::IqBind> b(new Xmpp::Shared::IqBind);
    Probe c;
    // Earlier tests in the process may have moved the counter, so the distances are what is fixed:
    // if a has 5, b must have 6 and c 7.
    const int first = std::stoi(std_text(a.id));
    EXPECT_GE(first, 1);
    EXPECT_EQ(std_text(b->id), std::to_string(first + 1));
    EXPECT_EQ(std_text(c.id), std::to_string(first + 2));
}

// In a process of its own, where no test has taken an id yet.
TEST(XmppIq, TheFirstIdOfAProcessIsOne)
{
    // The threadsafe style runs the test program anew for the child; a plain fork would inherit
    // the ids already counted.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const Probe first;
            const Probe second;
            std::exit(std_text(first.id) == "1" && std_text(second.id) == "2" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XmppIq, RepliesAddressTheRequester)
{
    Xmpp::Test::ScriptedServer s;
    qor::xml::tree request(qor::stable_string::intern("iq"));
    request.attributes.set("id", qor::stable_string::intern("q1"));
    request.attributes.set("from", qor::stable_string::intern("bob@b/x"));
    request.attributes.set("type", qor::stable_string::intern("get"));
    // Before binding, no `from`.
    qor::xml::tree reply;
    Xmpp::fillResultReply(reply, request, *s.account);
    EXPECT_EQ(std_text(reply.to_string(true)), "<iq to=\"bob@b/x\" id=\"q1\" type=\"result\"/>");
    s.account->mOwnJid = Jid::parse("alice@localhost/Tessaron");
    qor::xml::tree error;
    Xmpp::fillErrorReply(error, request, Xmpp::StanzaError::ItemNotFound, *s.account);
    EXPECT_EQ(std_text(error.to_string(true)),
              "<iq from=\"alice@localhost/Tessaron\" to=\"bob@b/x\" id=\"q1\" type=\"error\"><error type=\"cancel\">"
              "<item-not-found xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
    // The address a request was sent to wins over the account's own Jid as the sender of the
    // reply.
    request.attributes.set("to", qor::stable_string::intern("alice@localhost/other"));
    qor::xml::tree addressed;
    Xmpp::fillResultReply(addressed, request, *s.account);
    EXPECT_EQ(std_text(addressed.attributes.get("from").value), "alice@localhost/other");
}

TEST(XmppShared, MakeRandomIdIsEightHexDigits)
{
    Xmpp::Test::ScriptedServer s;
    const std::string a = std_text(s.account->makeRandomId());
    const std::string b = std_text(s.account->makeRandomId());
    EXPECT_EQ(a.size(), 8u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a;
    EXPECT_NE(a, b);
}
} // namespace
