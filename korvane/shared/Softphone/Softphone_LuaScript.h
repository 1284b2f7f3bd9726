// Provider scripts run on Lua 5.3: the closed environment they run in, the values it publishes, the
// external-provisioning runner, and where the installation's scripts are found.
#pragma once

#include "Softphone/Softphone_NetworkMeter.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "net/qor_net_interfaces.h"
#include "text/qor_xml_tree.h"

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Softphone
{
class Engine;
}

namespace Softphone::LuaScript
{
// What every environment publishes of the application ("appInfo", "prefKeys.getStringValue") and where its
// "require" finds Lua files. A value; the callbacks must outlive the environments made with it.
struct AppInfo
{
    int32_t buildNumber = 0;
    qor::string buildCommitId;
    qor::string appId;
    // A preference key's current text by name; false when the catalogue has no key of that name.
    qor::callback<bool(qor::array_const_ref<char>, qor::string&)> preference;
    // The text of a file of the folder the running script was read from ("<module>.lua"); none for a script
    // handed in as text, whose "require" then finds nothing.
    qor::callback<bool(qor::array_const_ref<char>, qor::string&)> readScript;
};

// The engine's build number and application identifier; no preferences and no script folder.
AppInfo appInfoOf(const Engine& engine);

// A closed Lua state for one provisioned script. Scripts see the basic library without "dofile" and "loadfile"
// and with "load" for text only, "package" with "require" reading Lua files through `AppInfo::readScript` alone,
// "table", "string", "math", "utf8", of "os" only "time", "clock" and "date", of "debug" only "traceback" and
// "getinfo", and the globals "appInfo", "log", "prefKeys" and "print" (which logs). A run that passes the
// instruction budget or asks for memory beyond the cap fails like any error. Engine's loop thread; owned by its
// caller for one script, its end closes the state.
class Environment
{
public:
    static constexpr int32_t instructionLimit = 10'000'000;
    static constexpr size_t memoryLimit = size_t(16) << 20;

    // The globals are made from `app` when the script first reads them: it must outlive the environment.
    explicit Environment(const AppInfo& app);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Loads the text as a chunk (never a precompiled one) and calls it, its results left on the stack. False when
    // it does not compile or fails while it runs; the reason goes to the log as "LUA: <message>" and into `error`.
    bool runScript(qor::array_const_ref<char> chunk, const char* name, qor::string* error = nullptr);
    // "remoteUser": "uri" the dialable form of the address, "displayName", "smart".
    void setRemoteUser(qor::array_const_ref<char> address, qor::array_const_ref<char> displayName, bool smart);
    // "networkConditions": the three measures as integers.
    void setNetworkConditions(const NetworkConditions& conditions);
    // "networkInterfaces": the up interfaces that are neither loopback nor link-local, each logged.
    void setNetworkInterfaces(const qor::network::interface_snapshot& interfaces);
    // "account": one entry per child element, name -> {value = text, priority = its "priority" attribute}.
    void setAccount(const qor::xml::tree& document);
    // The value on top of the stack, removed; empty when it is not a string or nothing is there.
    qor::string popText();
    // The table on top of the stack as an element "account" (name -> {value, priority} again), removed; null when
    // it is not a table. Entries whose key is no XML name or whose value is no table are logged and left out.
    qor::auto_ptr<qor::xml::tree> popAccount();

    // The allocator's and the lazy globals' view of the state.
    struct Host
    {
        size_t used = 0;
        // The memory cap holds while a script runs; the engine's own reads and writes around it are not capped.
        bool capped = false;
        const AppInfo* app = nullptr;
    };

private:
    bool protectedCall(int (*function)(lua_State*), void* argument);

    Host mHost;
    lua_State* mState = nullptr;
    bool mReady = false;
};

// Runs the script in an environment with `account` bound, then "return extProv()", whose table becomes an element
// "account". Null when the script or the call fails or no table comes back; errors go to the log as "LUA: ".
qor::auto_ptr<qor::xml::tree> runExternalProvisioning(const AppInfo& app, qor::array_const_ref<char> script,
                                                      const qor::xml::tree& account);

// The text of a script that the installation ships under its "scripts" folder. False for a name that could
// leave that folder ("..", a separator, NUL or an encoded separator), or an empty one, or a file that cannot
// be read.
bool readBundledScript(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name, qor::string& out);
} // namespace Softphone::LuaScript
