// Fuzzes script texts run in the provisioned scripts' environment: the first byte picks the external-provisioning
// runner or a run with the call's values bound (and whether "require" has a folder); the rest is the script. Whatever
// the text does, the run ends within the budgets without touching the process, and a result's entries are element
// names, so that the settings document they merge into still loads.
#include "qor_fuzz_support.h"

#include "Softphone/Softphone_LuaScript.h"

#include <cstdint>

namespace
{
using view = qor::array_const_ref<char>;

Softphone::LuaScript::AppInfo makeApp(bool withFolder)
{
    Softphone::LuaScript::AppInfo app;
    app.buildNumber = 7;
    app.appId = "fuzz.app";
    app.preference = [](view name, qor::string& out) {
        if (name != view("known"))
            return false;
        out = "value";
        return true;
    };
    if (withFolder)
        app.readScript = [](view name, qor::string& out) {
            if (name != view("helper.lua"))
                return false;
            out = "return { value = ... }";
            return true;
        };
    return app;
}

qor::xml::tree account()
{
    qor::xml::tree tree(qor::stable_string::intern("account"));
    tree.children.add(qor::stable_string::intern("username"), qor::stable_string::intern("alice"));
    tree.children.add(qor::stable_string::intern("host"), qor::stable_string::intern("example.com"))
        .attributes["priority"] = qor::stable_string::intern("20");
    return tree;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    static const Softphone::LuaScript::AppInfo withFolder = makeApp(true);
    static const Softphone::LuaScript::AppInfo bare = makeApp(false);
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    const Softphone::LuaScript::AppInfo& app = choice & 2 ? withFolder : bare;
    const view script = in.rest_text();
    if (choice & 1) {
        const qor::auto_ptr<qor::xml::tree> result =
            Softphone::LuaScript::runExternalProvisioning(app, script, account());
        if (result) {
            QOR_FUZZ_CHECK(result->name.view() == view("account"));
            qor::xml::tree reread;
            QOR_FUZZ_CHECK(reread.parse(result->to_string(false)));
            QOR_FUZZ_CHECK(reread.children.size() == result->children.size());
        }
        return 0;
    }
    Softphone::LuaScript::Environment environment(app);
    environment.setRemoteUser("+1 555 0100", "Bob", (choice & 4) != 0);
    environment.setNetworkConditions(Softphone::NetworkConditions{double(choice), 2.5, 0.5});
    qor::network::interface_snapshot interfaces;
    qor::network::interface_info entry;
    entry.name = "eth0";
    entry.address = qor::network::address::parse("192.0.2.7", 0);
    entry.flags = qor::network::interface_flags::up;
    interfaces.push_back(entry);
    environment.setNetworkInterfaces(interfaces);
    environment.setAccount(account());
    if (environment.runScript(script, "=fuzz"))
        environment.popText();
    return 0;
}
