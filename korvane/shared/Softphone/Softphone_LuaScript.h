// Provider scripts run on Lua 5.3: the external-provisioning runner, where its scripts are found, and the
// sandboxed state the auto-call script runs in.
#pragma once

#include "Softphone/Softphone_NetworkMeter.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "net/qor_net_interfaces.h"
#include "text/qor_xml_tree.h"

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Softphone::LuaScript
{
// Runs the script with `account` bound (one entry per property: name -> {value, priority}), then
// "return extProv()", whose table becomes an element "account" (name -> {value, priority} again). Null when the
// script or the call fails or no table comes back; errors go to the log as "LUA: <message>".
qor::auto_ptr<qor::xml::tree> runExternalProvisioning(qor::array_const_ref<char> script, const qor::xml::tree& account);

// The text of a script that the installation ships under its "scripts" folder. False for a name that could
// leave that folder ("..", a separator, NUL or an encoded separator), or an empty one, or a file that cannot
// be read.
bool readBundledScript(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name, qor::string& out);

// What the auto-call script sees: "appInfo", "prefKeys.getStringValue", "remoteUser", "networkConditions" (only
// when measured) and "networkInterfaces" (down, loopback and link-local ones left out).
struct AutoCallBindings
{
    qor::string buildNumber;
    qor::string buildCommitId;
    qor::string appId;
    qor::callback<qor::stable_string(qor::array_const_ref<char>)> preference;
    qor::string displayName;
    qor::string smart;
    qor::optional<NetworkConditions> conditions;
    qor::network::interface_snapshot interfaces;
};

// A state for provisioned code, which runs on the main thread: base without "dofile", "loadfile" and "load",
// string, table, math, utf8 and "os.time", "os.clock", "os.date"; "print" logs. A run that passes the instruction
// budget or asks for memory beyond the cap fails like any error. Main thread; owned by its caller for one script.
class AutoCallState
{
public:
    static constexpr int32_t instructionLimit = 10'000'000;
    static constexpr size_t memoryLimit = size_t(16) << 20;

    // The globals are made from `bindings` when the script first reads them: they must outlive the state.
    explicit AutoCallState(const AutoCallBindings& bindings);
    ~AutoCallState();
    AutoCallState(const AutoCallState&) = delete;
    AutoCallState& operator=(const AutoCallState&) = delete;

    // False when the chunk does not compile or fails while it runs; the reason goes to the log as "LUA: ".
    bool run(qor::array_const_ref<char> chunk, const char* name);
    // The value on top of the stack, removed; empty when it is not a string or nothing is there.
    qor::string popText();

    // The allocator's and the lazy globals' view of the state.
    struct Host
    {
        size_t used = 0;
        const AutoCallBindings* bindings = nullptr;
    };

private:
    Host mHost;
    lua_State* mState = nullptr;
    bool mReady = false;
};
} // namespace Softphone::LuaScript
