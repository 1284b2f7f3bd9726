#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::ref;
using Registrator::test::text;

std::string rule(const std::string& equals, const std::string& actions)
{
    return "<rule><conditions><condition type=\"equals\" param=\"" + equals + "\"/></conditions><actions>" + actions +
           "</actions></rule>";
}

qor::xml::tree parsed(const std::string& xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(ref(xml))) << xml;
    return out;
}

// The account's own rules give 100 the number 200; the context's give it 999 and reject it.
const std::string accountRules =
    "<incomingCallRewriter>" + rule("100", "<action type=\"replace\" param=\"200\"/>") + "</incomingCallRewriter>";
const std::string contextRules = "<rewriting>" +
                                 rule("100", "<action type=\"replace\" param=\"999\"/><action type=\"rejectCall\"/>") +
                                 "</rewriting>";

TEST(ContextIncomingRewriting, TheAccountsRulesElseTheContextsRewriteTheUserPartOnly)
{
    const struct
    {
        const char* name;
        // The account's "incomingCallRewriter" child; null for none.
        const char* accountChild;
        const char* accountId;
        bool contextLoaded;
        const char* caller;
        const char* expected;
        int32_t action;
    } cases[] = {
        {"a SIP URI keeps scheme, host and parameters", accountRules.c_str(), "a", true,
         "sip:100@example.com;user=phone", "sip:200@example.com;user=phone", 0},
        {"a bare number becomes the bare result", accountRules.c_str(), "a", true, "100", "200", 0},
        {"an unchanged number keeps the text as it was", accountRules.c_str(), "a", true, "sips:300@h.example;x=y",
         "sips:300@h.example;x=y", 0},
        {"an account rewriter without rules gives way to the context's", "<incomingCallRewriter/>", "a", true,
         "sip:100@example.com", "sip:999@example.com", 1},
        {"an account without the child too", nullptr, "a", true, "100", "999", 1},
        {"an unknown account uses the context's", accountRules.c_str(), "nobody", true, "100", "999", 1},
        {"no rules at all: nothing changes", nullptr, "a", false, "sip:100@example.com", "sip:100@example.com", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        std::vector<std::string> children;
        if (c.accountChild)
            children.push_back(c.accountChild);
        engine.storeAccount("a", {}, children);
        if (c.contextLoaded) {
            NumberRewriting::PersistentRewriter& rules = engine.context.getIncomingCallRewriter();
            rules.reload();
            rules.load(parsed(contextRules));
        }
        Softphone::EventHistory::RemoteUser caller;
        caller.transportUri = qor::string(ref(c.caller));
        const NumberRewriting::Rewriter::Result result = engine.context.rewriteIncomingCall(ref(c.accountId), caller);
        EXPECT_EQ(text(caller.transportUri), c.expected);
        EXPECT_EQ(result.incomingAction, c.action);
    }
}

TEST(ContextIncomingRewriting, LocationIsNeededOnlyForAPolicyOtherThanNone)
{
    const auto overriding = [](const std::string& policy) {
        return rule("1", "<action type=\"overrideLocationPolicy\" param=\"" + policy + "\"/>");
    };
    const struct
    {
        const char* name;
        std::string mainRules;
        std::string accountRules;
        bool disabled;
        bool needed;
    } cases[] = {
        {"nothing asks", "", "", false, false},
        {"the main dial plan with none", overriding("none"), "", false, false},
        {"the main dial plan with required", overriding("required"), "", false, true},
        {"an enabled account's rules", "", overriding("optional"), false, true},
        {"an account's rules with none", "", overriding("none"), false, false},
        {"a disabled account is passed over", "", overriding("required"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        engine.storeAccount("a", {}, {"<rewriting>" + c.accountRules + "</rewriting>"});
        if (c.disabled)
            engine.settings().findAccount("a")->attributes["disabled"] = qor::stable_string::intern("1");
        NumberRewriting::PersistentRewriter& main = engine.context.getNumberRewriter();
        main.reload();
        main.load(parsed("<rewriting>" + c.mainRules + "</rewriting>"));
        EXPECT_EQ(engine.context.rewritersNeedLocation(), c.needed);
    }
}

TEST(ContextIncomingRewriting, WithoutAContextTheRewritingContextIsAnEmptyOne)
{
    const NumberRewriting::Context& none = Softphone::currentNumberRewritingContext();
    EXPECT_EQ(none.networkType(), 0);
    EXPECT_TRUE(none.ssid().empty());
    EXPECT_TRUE(none.defaultCountryCode().empty());
    Engine engine;
    EXPECT_EQ(&Softphone::currentNumberRewritingContext(), &engine.context.getNumberRewritingContext());
}
} // namespace
