/*
 * Runs Lua provisioning scripts and checks both what they return and what they may reach. An
 * account tree goes in as a Lua table, the script's extProv function returns a table, and that
 * table becomes a new account tree or, on failure, no result. The host side is an AppInfo whose
 * callbacks supply preferences and script files. Errors and log calls of a script arrive as log
 * entries, which a recorder collects, so a recorder must exist before the script runs.
 */
#include "Softphone/Softphone_LuaScript.h"

#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestEngine.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::LuaScript;
using PreferenceKeys::test::text;

// The username has no priority attribute and the host has "20", so scripts can be tested against
// both a missing and a present attribute.
qor::xml::tree accountOf()
{
    qor::xml::tree account(qor::stable_string::intern("account"));
    account.children.add(qor::stable_string::intern("username"), qor::stable_string::intern("alice"));
    qor::xml::tree& host = account.children.add(qor::stable_string::intern("host"), qor::stable_string::intern("a.b"));
    host.attributes["priority"] = qor::stable_string::intern("20");
    return account;
}

// The lines that scripts wrote to the log, without "LUA: " and the last line feed.
std::vector<std::string> scriptLines(const qor_test::incident_recorder& recorder)
{
    // Cuts five characters in front and one at the end: "LUA: x\n" has seven characters, so
    // substr(5, 1) leaves "x". Entries without the prefix, such as the host's own messages, are
    // passed over.
    std::vector<std::string> out;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message.rfind("LUA: ", 0) == 0)
            out.push_back(entry.message.substr(5, entry.message.size() - 6));
    return out;
}

// Compares whole messages, so the caller must include the prefix, if there is one, and the final
// line feed.
bool logged(const qor_test::incident_recorder& recorder, const std::string& line)
{
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message == line)
            return true;
    return false;
}

// An application whose one preference key is "known" = "yes" and whose scripts folder is `folder`.
AppInfo appWith(const std::filesystem::path* folder = nullptr)
{
    AppInfo app;
    app.appId = "test.app";
    // An unknown name returns false and leaves the output as it was; that is what a script sees as
    // a key not found.
    app.preference = [](qor::array_const_ref<char> name, qor::string& out) {
        if (name != qor::array_const_ref<char>("known"))
            return false;
        out = "yes";
        return true;
    };
    // Without a folder the callback stays unset, and "require" has nowhere to read from. With one,
    // the lambda keeps just the pointer, so the path must outlive the returned AppInfo.
    if (folder)
        app.readScript = [folder](qor::array_const_ref<char> name, qor::string& out) {
            // The name is joined to the folder as it stands; no check on ".." or on separators is
            // made here.
            return qor::file::read_all(PreferenceKeys::test::pathOf(*folder / text(name)).to_native(), out);
        };
    return app;
}

TEST(LuaScript, TheScriptSeesTheAccountAndItsTableBecomesTheResult)
{
    // Of the seven entries four survive. "bad name", the number key and the plain string are
    // dropped, the number 5060 turns into text, and the missing username priority reads as "" in
    // the script, which makes the host "empty".
    const char* script = R"(
function extProv()
    local out = {}
    out.username = { value = account.username.value .. "2", priority = account.host.priority }
    out.host = { value = account.username.priority == "" and "empty" or "set" }
    out.ports = { value = 5060 }
    out.a = { value = "1", priority = "" }
    out["bad name"] = { value = "dropped" }
    out[1] = { value = "a number key" }
    out.plain = "not a table"
    return out
end)";
    const AppInfo app = appWith();
    qor::auto_ptr<qor::xml::tree> result = runExternalProvisioning(app, script, accountOf());
    ASSERT_TRUE(result);
    EXPECT_EQ(text(result->name), "account");
    ASSERT_EQ(result->children.size(), 4) << text(result->to_string(true));
    EXPECT_EQ(text(result->children.get("username").text), "alice2");
    EXPECT_EQ(text(result->children.get("username").attributes.get("priority").value), "20");
    EXPECT_EQ(text(result->children.get("host").text), "empty");
    EXPECT_EQ(result->children.get("host").attributes.size(), 0);
    EXPECT_EQ(text(result->children.get("ports").text), "5060");
    EXPECT_EQ(text(result->children.get("a").text), "1");
    EXPECT_EQ(result->children.get("a").attributes.size(), 0) << "an empty priority is no attribute";
}

// A key that is no element name would make a settings document that no longer loads: such entries, and entries
// whose value is no table, are logged and left out, and what is kept writes a document that reads back whole.
TEST(LuaScript, KeysThatAreNoElementNamesAreSkipped)
{
    qor::message_loop loop;
    qor_test::incident_recorder recorder;
    const AppInfo app = appWith();
    // Nine entries go in and one is kept. The raw string leaves the backslash escapes for Lua to
    // decode, so one of the keys consists of bytes beyond ASCII and is refused too.
    qor::auto_ptr<qor::xml::tree> result = runExternalProvisioning(app, R"(
function extProv()
    return { ["a b"] = { value = "x" }, ["1"] = { value = "x" }, ["a<b"] = { value = "x" }, [""] = { value = "x" },
             ["\195\169"] = { value = "x" }, [true] = { value = "x" }, [2.5] = { value = "x" }, number = 7,
             ["good.name-1"] = { value = "kept" } }
end)",
                                                                   accountOf());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->children.size(), 1) << text(result->to_string(true));
    EXPECT_EQ(text(result->children.get("good.name-1").text), "kept");
    // The log is searched rather than compared in sequence, because Lua does not define the order
    // in which a table's string keys are visited.
    EXPECT_TRUE(logged(recorder, "extProv: the entry \"a b\" is skipped: its key is no element name\n"));
    EXPECT_TRUE(logged(recorder, "extProv: the entry (a boolean key) is skipped: its key is no element name\n"));
    EXPECT_TRUE(logged(recorder, "extProv: the entry \"number\" is skipped: its value is no table\n"));
    // A bad element name that slipped through would show here, as the written text would fail to
    // parse.
    qor::xml::tree reread;
    EXPECT_TRUE(reread.parse(result->to_string(false)));
}

// What a provisioned script may not do ends its run as a failed script, with the reason in the log.
TEST(LuaScript, TheEnvironmentIsClosed)
{
    qor::message_loop loop;
    struct Case
    {
        // Statements placed inside extProv, in front of its return.
        std::string body;
        // Part of the error text expected in the log, not the whole line.
        std::string reason;
    };
    // Besides calls that are missing, the rows cover limits. The second endless loop catches
    // errors with pcall, so the instruction limit must end the run even when a script swallows the
    // error. The string row doubles one byte 27 times, which would need 128 MiB for the last
    // string alone.
    const std::vector<Case> cases = {
        {"os.execute('true')", "attempt to call a nil value (field 'execute')"},
        {"io.open('/etc/passwd')", "attempt to index a nil value (global 'io')"},
        {"package.loadlib('libc.so.6', 'getpid')", "attempt to call a nil value (field 'loadlib')"},
        {"dofile('/etc/passwd')", "attempt to call a nil value (global 'dofile')"},
        {"loadfile('/etc/passwd')", "attempt to call a nil value (global 'loadfile')"},
        {"require('os')", "module 'os' not found"},
        {"package.path = '/etc/?' require('passwd')", "module 'passwd' not found"},
        {"assert(load(string.dump(function() end)))()", "attempt to load a binary chunk"},
        {"debug.getregistry()", "attempt to call a nil value (field 'getregistry')"},
        {"debug.getupvalue(print, 1)", "attempt to call a nil value (field 'getupvalue')"},
        {"while true do end", "instruction limit reached"},
        {"while true do pcall(function() while true do end end) end", "instruction limit reached"},
        {"local s = 'x' for i = 1, 27 do s = s .. s end", "not enough memory"},
        {"prefKeys.getStringValue('nope')", "key nope not found\n"},
        {"prefKeys.getStringValue({})", "incorrect argument\n"},
    };
    const AppInfo app = appWith();
    for (const Case& c : cases) {
        // A new recorder for each case, so the count of one line below belongs to this script
        // alone.
        qor_test::incident_recorder recorder;
        // The appended "return {}" makes the script succeed if its body does nothing harmful to
        // the run, so a call that was wrongly allowed shows up as a result.
        const std::string script = "function extProv() " + c.body + " return {} end";
        EXPECT_FALSE(runExternalProvisioning(app, Registrator::test::ref(script), accountOf())) << c.body;
        const std::vector<std::string> lines = scriptLines(recorder);
        ASSERT_EQ(lines.size(), 1u) << c.body;
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.body << ": " << lines[0];
    }
    // What stays works.
    qor_test::incident_recorder recorder;
    // One line gathers the results of the calls that remain. The chunk "return 2 + 2" is loaded
    // with mode "b", which in plain Lua would refuse text; the expected 4 shows that the mode
    // given by a script does not decide. A single package searcher is left.
    ASSERT_TRUE(runExternalProvisioning(app, R"(
function extProv()
    log(table.concat({ type(debug.traceback), type(debug.getinfo(1)), type(os.time()), os.getenv == nil and "no getenv",
                       type(package.searchers), #package.searchers, package.cpath == nil and "no cpath",
                       assert(load("return 2 + 2", "sum", "b"))(), utf8.char(72), math.max(1, 3),
                       prefKeys.getStringValue("known") }, " "))
    return {}
end)",
                                        accountOf()));
    EXPECT_EQ(scriptLines(recorder),
              std::vector<std::string>({"function table number no getenv table 1 no cpath 4 H 3 yes"}));
}

// "require" reads Lua text files of the script's own folder only.
TEST(LuaScript, RequireFindsLuaFilesOnlyInTheScriptsFolder)
{
    qor::message_loop loop;
    qor::test::temp_folder bundle;
    std::filesystem::create_directories(bundle / "scripts");
    // "require" hands the module its own name as "...", hence "hello helper" below.
    bundle.write("scripts/helper.lua", "return { greeting = 'hello ' .. ... }");
    // The length is given because the sixth byte is zero, where a plain C string would end.
    bundle.write("scripts/binary.lua", std::string("\x1bLuaS\x00\x19\x93\r\n\x1a\n", 12));
    // Lies one level above the scripts folder, so the names that try to leave the folder have
    // something to find.
    bundle.write("secret.lua", "return { greeting = 'escaped' }");
    const std::filesystem::path folder = bundle / "scripts";
    const AppInfo app = appWith(&folder);
    qor::auto_ptr<qor::xml::tree> result = runExternalProvisioning(
        app, "function extProv() return { a = { value = require('helper').greeting } } end", accountOf());
    ASSERT_TRUE(result);
    EXPECT_EQ(text(result->children.get("a").text), "hello helper");
    // "binary" is in the folder but is no Lua text, and "helper.lua" fails although "helper"
    // works: module names come without the extension.
    for (const char* name : {"binary", "../secret", "..", "secret", "helper.lua"}) {
        qor_test::incident_recorder recorder;
        const std::string script = std::string("function extProv() require('") + name + "') return {} end";
        EXPECT_FALSE(runExternalProvisioning(app, Registrator::test::ref(script), accountOf())) << name;
        EXPECT_EQ(scriptLines(recorder).size(), 1u) << name;
    }
    // A script handed in as text has no folder.
    const AppInfo bare = appWith();
    EXPECT_FALSE(runExternalProvisioning(bare, "function extProv() require('helper') return {} end", accountOf()));
}

TEST(LuaScript, FailuresGiveNoResultAndReachTheLog)
{
    qor::message_loop loop;
    qor_test::incident_recorder recorder;
    const AppInfo app = appWith();
    // Six scripts: a syntax error, a missing extProv, a result that is no table, and three errors
    // at run time. The one that returns text adds no script line, which makes the count below
    // five.
    const char* failing[] = {
        "function extProv( return 1 end",       "x = 1",
        "function extProv() return 'text' end", "function extProv() return { a = { value = io.read() } } end",
        "function extProv() os.exit(1) end",    "function extProv() error('refused') end",
    };
    for (const char* script : failing)
        EXPECT_FALSE(runExternalProvisioning(app, script, accountOf())) << script;
    EXPECT_EQ(scriptLines(recorder).size(), 5u) << "a script that returns no table is no script error";

    // The result is read raw: no metamethod of the script runs.
    qor::auto_ptr<qor::xml::tree> result =
        runExternalProvisioning(app,
                                "function extProv() local hook = { __index = function() error('ran') end }\n"
                                "return setmetatable({ a = setmetatable({}, hook) }, hook) end",
                                accountOf());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->children.size(), 1);
    // The inner table has no "value" of its own. A lookup that honoured __index would have raised
    // the error "ran"; the raw one finds nothing, and the entry is kept with an empty text.
    EXPECT_TRUE(result->children.get("a").text.view().empty());
}

// The values the call handler sets: the remote user, the measured conditions and the usable interfaces.
TEST(LuaScript, TheCallsValuesReachTheScript)
{
    qor::message_loop loop;
    qor_test::incident_recorder recorder;
    const AppInfo app = appWith();
    Environment environment(app);
    // A phone number is reduced to its plus sign and digits, "+15551234567" in the expected lines.
    environment.setRemoteUser("+1 (555) 123-4567", "Bob", true);
    // The script sees whole numbers cut off, not rounded: 120.6 becomes 120 and 2.5 becomes 2.
    environment.setNetworkConditions(Softphone::NetworkConditions{120.6, 15, 2.5});
    qor::network::interface_snapshot interfaces;
    const auto add = [&](const char* name, const char* ip, qor::network::interface_kind kind, uint32_t flags) {
        qor::network::interface_info entry;
        entry.name = name;
        entry.address = qor::network::address::parse(ip, 0);
        entry.kind = kind;
        entry.flags = flags;
        interfaces.push_back(entry);
    };
    using qor::network::interface_kind;
    namespace flag = qor::network::interface_flags;
    // Two of the seven get through, wlan0 and wwan0. eth0 is not up, lo carries the loopback flag,
    // eth1 and eth2 have link-local addresses of IPv4 and IPv6. lo6 has neither flag nor kind to
    // give it away, so its address ::1 must.
    add("wlan0", "198.51.100.7", interface_kind::wifi, flag::up);
    add("eth0", "203.0.113.9", interface_kind::cable, 0);
    add("lo", "127.0.0.1", interface_kind::loopback, flag::up | flag::loopback);
    add("eth1", "169.254.3.4", interface_kind::cable, flag::up);
    add("eth2", "fe80::1", interface_kind::cable, flag::up);
    add("lo6", "::1", interface_kind::unspecified, flag::up);
    add("wwan0", "2001:db8::5", interface_kind::cellular, flag::up);
    // The values are set before the script starts, which reads them as globals.
    environment.setNetworkInterfaces(interfaces);
    // The last two calls probe the arguments of log: with several it writes the last one, and a
    // table writes no line at all.
    ASSERT_TRUE(environment.runScript(R"(
local seen = {}
for _, entry in ipairs(networkInterfaces) do seen[#seen + 1] = entry.name .. "/" .. entry.transport .. "/" .. entry.address end
log(table.concat(seen, ","))
log(remoteUser.uri .. " " .. remoteUser.displayName .. " " .. tostring(remoteUser.smart))
log(networkConditions.roundtripMean .. " " .. networkConditions.roundtripStdDev .. " " .. networkConditions.packetLossPercentage)
log("x")
log(1, "last")
log({})
)",
                                      "=test"));
    EXPECT_EQ(scriptLines(recorder),
              std::vector<std::string>({"wlan0/Wi-Fi/198.51.100.7,wwan0/Cellular/[2001:DB8:0:0:0:0:0:5]",
                                        "+15551234567 Bob true", "120 15 2", "x", "last"}));
    // Checks the raw entry once, since scriptLines strips the prefix and the line feed.
    EXPECT_TRUE(logged(recorder, "LUA: x\n"));
    EXPECT_TRUE(logged(recorder, "interface eth0 is down, skipping\n"));
    for (const char* name : {"lo", "eth1", "eth2", "lo6"})
        EXPECT_TRUE(logged(recorder, std::string("interface ") + name + " is loopback or link-local, skipping\n"))
            << name;
    EXPECT_TRUE(logged(recorder, "interface wlan0 is OK, adding\n"));

    Environment address(app);
    address.setRemoteUser("sip:bob@example.com", "", false);
    ASSERT_TRUE(address.runScript("return remoteUser.uri, remoteUser.smart", "=test"));
    // Values are popped from the end, so the second return value comes first. A "sip:" address is
    // kept as given, unlike the phone number above.
    EXPECT_EQ(address.popText(), "") << "the boolean is no text";
    EXPECT_EQ(address.popText(), "sip:bob@example.com");
}

// The engine's build number reaches the script as the number its incident reports carry.
TEST(LuaScript, TheBuildNumberIsTheIncidentsBuild)
{
    Registrator::test::Engine engine;
    // Set before appInfoOf is called, so that the AppInfo made from the context can carry it.
    engine.context.setBuildNumber(4711);
    qor_test::incident_recorder recorder;
    const AppInfo app = appInfoOf(engine.context);
    Environment environment(app);
    // math.type tells integers from floats. A float would be joined as "4711.0" and would not
    // match the build attribute of the report.
    ASSERT_TRUE(environment.runScript("log(math.type(appInfo.buildNumber) .. ' ' .. appInfo.buildNumber .. ' ' .. "
                                      "appInfo.appId)",
                                      "=test"));
    // Produces an entry with attributes; the loop below picks its "Build" to compare with what the
    // script logged.
    Softphone::Incident::report("probe", qor::incident::level::warning);
    std::string build;
    for (const qor_test::logged_entry& entry : recorder.entries())
        for (const auto& [name, value] : entry.attributes)
            if (name == "Build")
                build = value;
    EXPECT_EQ(build, "4711");
    EXPECT_EQ(scriptLines(recorder), std::vector<std::string>({"integer " + build + " test.app"}));
}

TEST(LuaScript, ScriptsAreReadOnlyFromTheInstallationsScriptsFolder)
{
    qor::test::temp_folder bundle;
    std::filesystem::create_directories(bundle / "scripts");
    bundle.write("scripts/prov.lua", "return 1");
    // Really exists, so reading it is refused because of its place and not because it is missing.
    bundle.write("secret.txt", "outside");
    // The override stays in force beyond this scope, so it is taken back at the end; otherwise
    // later tests would look in a folder that is gone.
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(bundle.root()));
    qor::string script;
    EXPECT_TRUE(readBundledScript("test.app", "prov.lua", script));
    EXPECT_EQ(text(script), "return 1");
    // Separators are refused in plain form, as a backslash and percent-encoded, and so is a
    // subfolder of the scripts folder. The last name is harmless and simply has no file.
    for (const char* name : {"", "../secret.txt", "..", "sub/prov.lua", "..\\secret.txt", "%2e%2e%2Fsecret.txt",
                             "x%5csecret.txt", "missing.lua"})
        EXPECT_FALSE(readBundledScript("test.app", name, script)) << name;
    // Ten characters with a zero after "prov.lua". Code that treated the name as a C string would
    // stop there and read the existing script.
    EXPECT_FALSE(readBundledScript("test.app", qor::array_const_ref<char>("prov.lua\0x", 10), script));
    Softphone::Folders::overrideBundle({});
}
} // namespace
