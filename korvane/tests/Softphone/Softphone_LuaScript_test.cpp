#include "Softphone/Softphone_LuaScript.h"

#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
using namespace Softphone::LuaScript;
using PreferenceKeys::test::text;

qor::xml::tree accountOf()
{
    qor::xml::tree account(qor::stable_string::intern("account"));
    account.children.add(qor::stable_string::intern("username"), qor::stable_string::intern("alice"));
    qor::xml::tree& host = account.children.add(qor::stable_string::intern("host"), qor::stable_string::intern("a.b"));
    host.attributes["priority"] = qor::stable_string::intern("20");
    return account;
}

TEST(LuaScript, TheScriptSeesTheAccountAndItsTableBecomesTheResult)
{
    const char* script = R"(
function extProv()
    local out = {}
    out.username = { value = account.username.value .. "2", priority = account.host.priority }
    out.host = { value = account.username.priority == "" and "empty" or "set" }
    out.ports = { value = 5060 }
    out["bad name"] = { value = "dropped" }
    out[1] = { value = "a number key" }
    out.plain = "not a table"
    return out
end)";
    qor::auto_ptr<qor::xml::tree> result = runExternalProvisioning(script, accountOf());
    ASSERT_TRUE(result);
    EXPECT_EQ(text(result->name), "account");
    ASSERT_EQ(result->children.size(), 3) << text(result->to_string(true));
    EXPECT_EQ(text(result->children.get("username").text), "alice2");
    EXPECT_EQ(text(result->children.get("username").attributes.get("priority").value), "20");
    EXPECT_EQ(text(result->children.get("host").text), "empty");
    EXPECT_EQ(result->children.get("host").attributes.size(), 0) << "no source is added here";
    EXPECT_EQ(text(result->children.get("ports").text), "5060");
}

TEST(LuaScript, FailuresGiveNoResultAndReachTheLog)
{
    qor::message_loop loop;
    qor_test::incident_recorder recorder;
    const char* failing[] = {
        "function extProv( return 1 end",       "x = 1",
        "function extProv() return 'text' end", "function extProv() return { a = { value = io.read() } } end",
        "function extProv() os.exit(1) end",    "function extProv() error('refused') end",
    };
    for (const char* script : failing)
        EXPECT_FALSE(runExternalProvisioning(script, accountOf())) << script;
    int lines = 0;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message.rfind("LUA: ", 0) == 0)
            ++lines;
    EXPECT_EQ(lines, 5) << "a script that returns no table is no script error";

    // The result is read raw: no metamethod of the script runs.
    qor::auto_ptr<qor::xml::tree> result =
        runExternalProvisioning("function extProv() local hook = { __index = function() error('ran') end }\n"
                                "return setmetatable({ a = setmetatable({}, hook) }, hook) end",
                                accountOf());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->children.size(), 1);
    EXPECT_TRUE(result->children.get("a").text.view().empty());
}

TEST(LuaScript, ScriptsAreReadOnlyFromTheInstallationsScriptsFolder)
{
    qor::test::temp_folder bundle;
    std::filesystem::create_directories(bundle / "scripts");
    bundle.write("scripts/prov.lua", "return 1");
    bundle.write("secret.txt", "outside");
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(bundle.root()));
    qor::string script;
    EXPECT_TRUE(readBundledScript("test.app", "prov.lua", script));
    EXPECT_EQ(text(script), "return 1");
    for (const char* name : {"", "../secret.txt", "..", "sub/prov.lua", "..\\secret.txt", "%2e%2e%2Fsecret.txt",
                             "x%5csecret.txt", "missing.lua"})
        EXPECT_FALSE(readBundledScript("test.app", name, script)) << name;
    EXPECT_FALSE(readBundledScript("test.app", qor::array_const_ref<char>("prov.lua\0x", 10), script));
    Softphone::Folders::overrideBundle({});
}
} // namespace
