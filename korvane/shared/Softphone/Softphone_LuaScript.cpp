#include "Softphone/Softphone_LuaScript.h"

#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "files/qor_filesystem2_common.h"
#include "text/qor_dialable_address.h"

#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

namespace Softphone::LuaScript
{
namespace
{
using text = qor::array_const_ref<char>;
using Host = Environment::Host;

void logText(text message)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(message);
}

void logLine(text message)
{
    logText(qor::formatted("LUA: %{}\n", message));
}

Host& hostOf(lua_State* state)
{
    void* host = nullptr;
    lua_getallocf(state, &host);
    return *static_cast<Host*>(host);
}

// Runs `push` with the memory cap lifted: the engine's own small values never fail a script for want of memory.
template <typename Push>
void uncapped(lua_State* state, Push push)
{
    Host& host = hostOf(state);
    const bool capped = host.capped;
    host.capped = false;
    push();
    host.capped = capped;
}

// "log": its last argument as text, when it has one, as one line.
int logFromScript(lua_State* state)
{
    size_t length = 0;
    if (lua_gettop(state) > 0)
        if (const char* message = lua_tolstring(state, -1, &length))
            logLine(text(message, int32_t(length)));
    return 0;
}

// Logs and removes the error on top of the stack, copied into `error` when one is given.
void logError(lua_State* state, qor::string* error)
{
    size_t length = 0;
    const char* message = lua_type(state, -1) == LUA_TSTRING ? lua_tolstring(state, -1, &length) : nullptr;
    const text reason = message ? text(message, int32_t(length)) : text("(no message)");
    logLine(reason);
    if (error)
        *error = reason;
    lua_pop(state, 1);
}

void setField(lua_State* state, const char* key, text value)
{
    lua_pushlstring(state, value.data(), size_t(value.size()));
    lua_setfield(state, -2, key);
}

// A measure as an integer; one that is not a number or beyond the integers' range counts as 0.
void setInteger(lua_State* state, const char* key, double value)
{
    lua_pushinteger(state, value > -9.0e18 && value < 9.0e18 ? lua_Integer(value) : 0);
    lua_setfield(state, -2, key);
}

// The string or number at the top of the stack read without running any metamethod; false for other kinds.
bool readText(lua_State* state, qor::string& out)
{
    const int kind = lua_type(state, -1);
    if (kind != LUA_TSTRING && kind != LUA_TNUMBER)
        return false;
    size_t length = 0;
    const char* bytes = lua_tolstring(state, -1, &length);
    out = text(bytes, int32_t(length));
    return true;
}

// A name that an element of the settings document can take: a letter or "_", then letters, digits, "_", "-" and
// ".". The document's own names are all of that form; anything else would make a document that no longer loads.
bool isElementName(text name) noexcept
{
    if (name.empty())
        return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0]))
        return false;
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    return true;
}

// A module name that "require" looks for: letters, digits, "_" and "-", at most 64 of them.
bool isModuleName(text name) noexcept
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_' && c != '-')
            return false;
    return true;
}

bool isSafeName(text name) noexcept
{
    if (name.empty() || text::contains_nocase(name, "..") || text::contains_nocase(name, "%2f") ||
        text::contains_nocase(name, "%5c"))
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

// Refuses, while the cap holds, what would take the state beyond it; a refusal is the script's "not enough memory".
void* budgetedAllocation(void* host, void* block, size_t oldSize, size_t newSize)
{
    Host& state = *static_cast<Host*>(host);
    const size_t held = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        state.used -= held;
        return nullptr;
    }
    if (state.capped && newSize > held &&
        (state.used >= Environment::memoryLimit || newSize - held > Environment::memoryLimit - state.used))
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (moved)
        state.used = state.used - held + newSize;
    return moved;
}

// Once the budget is spent every further instruction fails too, so that a script's own pcall cannot go on.
void instructionBudgetSpent(lua_State* state, lua_Debug*)
{
    lua_sethook(state, instructionBudgetSpent, LUA_MASKCOUNT, 1);
    luaL_error(state, "instruction limit reached");
}

// "print": the arguments as tostring gives them, separated by tabs, as one log line.
int printToLog(lua_State* state)
{
    luaL_Buffer line;
    luaL_buffinit(state, &line);
    const int count = lua_gettop(state);
    for (int index = 1; index <= count; ++index) {
        if (index > 1)
            luaL_addchar(&line, '\t');
        luaL_tolstring(state, index, nullptr);
        luaL_addvalue(&line);
    }
    luaL_pushresult(&line);
    size_t length = 0;
    const char* message = lua_tolstring(state, -1, &length);
    logLine(text(message, int32_t(length)));
    return 0;
}

// "prefKeys.getStringValue": the key's current text. The error is raised only once no engine value is held, since
// it leaves this function without running destructors.
int getStringValue(lua_State* state)
{
    const int kind = lua_type(state, 1);
    if (kind != LUA_TSTRING && kind != LUA_TNUMBER)
        return luaL_error(state, "incorrect argument\n");
    size_t length = 0;
    const char* name = lua_tolstring(state, 1, &length);
    const AppInfo& app = *hostOf(state).app;
    bool found = false;
    {
        qor::string value;
        found = app.preference && app.preference(text(name, int32_t(length)), value);
        if (found)
            uncapped(state, [&] { lua_pushlstring(state, value.data(), size_t(value.size())); });
    }
    if (!found)
        return luaL_error(state, "key %s not found\n", name);
    return 1;
}

// The only searcher of "require": "<name>.lua" of the script's own folder, loaded as text. A name that could
// leave the folder is never looked for.
int searchScripts(lua_State* state)
{
    size_t length = 0;
    const char* name = luaL_checklstring(state, 1, &length);
    const text module(name, int32_t(length));
    const AppInfo& app = *hostOf(state).app;
    bool found = false;
    int status = LUA_OK;
    if (isModuleName(module) && app.readScript) {
        char chunkName[80];
        std::snprintf(chunkName, sizeof chunkName, "=%s.lua", name);
        qor::string script;
        found = app.readScript(qor::formatted("%{}.lua", module), script);
        if (found)
            status = luaL_loadbufferx(state, script.data(), size_t(script.size()), chunkName, "t");
    }
    if (!found) {
        lua_pushfstring(state, "\n\tno script '%s.lua' in the scripts folder", name);
        return 1;
    }
    if (status != LUA_OK)
        return luaL_error(state, "error loading module '%s':\n\t%s", name, lua_tostring(state, -1));
    lua_pushfstring(state, "%s.lua", name);
    return 2;
}

// "load" for text chunks only: a precompiled chunk could break the virtual machine's own checks. Upvalue 1 is the
// base library's "load"; an environment argument stays as given, or absent.
int loadText(lua_State* state)
{
    const int count = lua_gettop(state) > 4 ? 4 : lua_gettop(state);
    lua_settop(state, count < 3 ? 3 : count);
    lua_pushliteral(state, "t");
    lua_replace(state, 3);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
    return lua_gettop(state);
}

// The base library without the file loaders, with the text-only "load", printing to the log.
void openBase(lua_State* state)
{
    luaL_requiref(state, "_G", luaopen_base, 1);
    lua_pushliteral(state, "load");
    lua_rawget(state, -2);
    lua_pushcclosure(state, loadText, 1);
    lua_setfield(state, -2, "load");
    for (const char* name : {"dofile", "loadfile"}) {
        lua_pushnil(state);
        lua_setfield(state, -2, name);
    }
    lua_pushcfunction(state, printToLog);
    lua_setfield(state, -2, "print");
    lua_pop(state, 1);
}

// "package" left on the stack: no C loader, no search path of the system, and the script folder's searcher alone.
void openPackage(lua_State* state)
{
    luaL_requiref(state, LUA_LOADLIBNAME, luaopen_package, 1);
    for (const char* name : {"loadlib", "searchpath", "cpath"}) {
        lua_pushnil(state);
        lua_setfield(state, -2, name);
    }
    lua_pushliteral(state, "?.lua");
    lua_setfield(state, -2, "path");
    lua_createtable(state, 1, 0);
    lua_pushcfunction(state, searchScripts);
    lua_rawseti(state, -2, 1);
    lua_setfield(state, -2, "searchers");
}

// A library of which only the named functions stay, left on the stack.
void openPart(lua_State* state, lua_CFunction open, std::initializer_list<const char*> names)
{
    lua_pushcfunction(state, open);
    lua_call(state, 0, 1);
    lua_newtable(state);
    for (const char* name : names) {
        lua_getfield(state, -2, name);
        lua_setfield(state, -2, name);
    }
    lua_remove(state, -2);
}

// The bound value of that global name pushed; false for a name that is not one.
bool pushBinding(lua_State* state, text key)
{
    const AppInfo& app = *hostOf(state).app;
    if (key == text("print")) {
        lua_pushcfunction(state, printToLog);
    } else if (key == text("log")) {
        lua_pushcfunction(state, logFromScript);
    } else if (key == text("appInfo")) {
        lua_createtable(state, 0, 3);
        lua_pushinteger(state, app.buildNumber);
        lua_setfield(state, -2, "buildNumber");
        setField(state, "buildCommitId", app.buildCommitId);
        setField(state, "appId", app.appId);
    } else if (key == text("prefKeys")) {
        lua_createtable(state, 0, 1);
        lua_pushcfunction(state, getStringValue);
        lua_setfield(state, -2, "getStringValue");
    } else if (key == text("os")) {
        openPart(state, luaopen_os, {"time", "clock", "date"});
    } else if (key == text("debug")) {
        openPart(state, luaopen_debug, {"traceback", "getinfo"});
        luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
        lua_pushvalue(state, -2);
        lua_setfield(state, -2, "debug");
        lua_pop(state, 1);
    } else {
        return false;
    }
    return true;
}

const luaL_Reg sandboxLibraries[] = {{LUA_TABLIBNAME, luaopen_table},
                                     {LUA_STRLIBNAME, luaopen_string},
                                     {LUA_MATHLIBNAME, luaopen_math},
                                     {LUA_UTF8LIBNAME, luaopen_utf8}};

// The __index of the globals and, until the string library opens and puts its own, of strings: a script pays
// only for what it reads. A library's or a binding's name makes it (a binding then stays in the globals); any
// other missing global opens the base library once (upvalue 1 says whether it is open) and is looked up again.
// A string's method opens the string library.
int openOnDemand(lua_State* state)
{
    if (lua_type(state, 1) == LUA_TSTRING) {
        luaL_requiref(state, LUA_STRLIBNAME, luaopen_string, 1);
        lua_pushvalue(state, 2);
        lua_gettable(state, -2);
        return 1;
    }
    if (lua_type(state, 2) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(state, 2, &length);
        const text key(bytes, int32_t(length));
        for (const luaL_Reg& library : sandboxLibraries)
            if (key == text(library.name)) {
                luaL_requiref(state, library.name, library.func, 1);
                return 1;
            }
        if (key == text(LUA_LOADLIBNAME) || key == text("require")) {
            openPackage(state);
            lua_pushvalue(state, 2);
            lua_rawget(state, 1);
            return 1;
        }
        if (!pushBinding(state, key))
            if (!lua_toboolean(state, lua_upvalueindex(1))) {
                lua_pushboolean(state, 1);
                lua_replace(state, lua_upvalueindex(1));
                openBase(state);
                lua_rawget(state, 1);
                return 1;
            }
        if (lua_gettop(state) > 2) {
            lua_pushvalue(state, 2);
            lua_pushvalue(state, -2);
            lua_rawset(state, 1);
            return 1;
        }
    }
    lua_pushnil(state);
    return 1;
}

// Puts the lazy metatable on the globals and on strings.
int openSandbox(lua_State* state)
{
    lua_createtable(state, 0, 1);
    lua_pushboolean(state, 0);
    lua_pushcclosure(state, openOnDemand, 1);
    lua_setfield(state, -2, "__index");
    lua_pushglobaltable(state);
    lua_pushvalue(state, -2);
    lua_setmetatable(state, -2);
    lua_pop(state, 1);
    lua_pushliteral(state, "");
    lua_pushvalue(state, -2);
    lua_setmetatable(state, -2);
    lua_pop(state, 2);
    return 0;
}

// A key of a result entry for the log: the text of a string, cut at 64 bytes, or the name of its type.
qor::string keyForLog(lua_State* state, int index)
{
    if (lua_type(state, index) != LUA_TSTRING)
        return qor::formatted("(a %{} key)", lua_typename(state, lua_type(state, index)));
    size_t length = 0;
    const char* key = lua_tolstring(state, index, &length);
    return qor::formatted("\"%{}\"", text(key, int32_t(length > 64 ? 64 : length)));
}
} // namespace

AppInfo appInfoOf(const Engine& engine)
{
    AppInfo app;
    app.buildNumber = engine.getInstallationNames().build;
    app.appId = engine.getApplicationId();
    return app;
}

Environment::Environment(const AppInfo& app)
{
    mHost.app = &app;
    mState = lua_newstate(budgetedAllocation, &mHost);
    if (!mState) {
        logLine("cannot create a state");
        return;
    }
    lua_sethook(mState, instructionBudgetSpent, LUA_MASKCOUNT, instructionLimit);
    mReady = protectedCall(openSandbox, nullptr);
}

Environment::~Environment()
{
    if (mState)
        lua_close(mState);
}

bool Environment::protectedCall(int (*function)(lua_State*), void* argument)
{
    lua_pushcfunction(mState, function);
    lua_pushlightuserdata(mState, argument);
    if (lua_pcall(mState, 1, 0, 0) == LUA_OK)
        return true;
    logError(mState, nullptr);
    return false;
}

bool Environment::runScript(qor::array_const_ref<char> chunk, const char* name, qor::string* error)
{
    if (!mReady) {
        if (error)
            *error = "no state";
        return false;
    }
    mHost.capped = true;
    const bool ran = luaL_loadbufferx(mState, chunk.data(), size_t(chunk.size()), name, "t") == LUA_OK &&
                     lua_pcall(mState, 0, LUA_MULTRET, 0) == LUA_OK;
    mHost.capped = false;
    if (!ran)
        logError(mState, error);
    return ran;
}

void Environment::setRemoteUser(qor::array_const_ref<char> address, qor::array_const_ref<char> displayName, bool smart)
{
    if (!mReady)
        return;
    const qor::dialable_address dialable = qor::dialable_address::parse(address);
    lua_createtable(mState, 0, 3);
    setField(mState, "uri", dialable.text());
    setField(mState, "displayName", displayName);
    lua_pushboolean(mState, smart ? 1 : 0);
    lua_setfield(mState, -2, "smart");
    lua_setglobal(mState, "remoteUser");
}

void Environment::setNetworkConditions(const NetworkConditions& conditions)
{
    if (!mReady)
        return;
    lua_createtable(mState, 0, 3);
    setInteger(mState, "roundtripMean", conditions.roundtripMean);
    setInteger(mState, "roundtripStdDev", conditions.roundtripStdDev);
    setInteger(mState, "packetLossPercentage", conditions.packetLossPercentage);
    lua_setglobal(mState, "networkConditions");
}

void Environment::setNetworkInterfaces(const qor::network::interface_snapshot& interfaces)
{
    if (!mReady)
        return;
    qor::string all;
    qor::network::interfaces_to_text(interfaces, all);
    logText(all);
    lua_newtable(mState);
    lua_Integer position = 0;
    for (const qor::network::interface_info& entry : interfaces) {
        if ((entry.flags & qor::network::interface_flags::up) == 0) {
            logText(qor::formatted("interface %{} is down, skipping\n", entry.name));
            continue;
        }
        // Up, so that the usable-unicast test leaves the loopback and link-local addresses (and none at all).
        if ((entry.flags & qor::network::interface_flags::loopback) != 0 || !qor::network::is_usable_unicast(entry)) {
            logText(qor::formatted("interface %{} is loopback or link-local, skipping\n", entry.name));
            continue;
        }
        logText(qor::formatted("interface %{} is OK, adding\n", entry.name));
        qor::string address;
        entry.address.append_host_text(address);
        lua_createtable(mState, 0, 3);
        setField(mState, "name", entry.name);
        setField(mState, "transport", qor::network::interface_kind_name(entry.kind));
        setField(mState, "address", address);
        lua_rawseti(mState, -2, ++position);
    }
    lua_setglobal(mState, "networkInterfaces");
}

void Environment::setAccount(const qor::xml::tree& document)
{
    if (!mReady)
        return;
    lua_newtable(mState);
    for (const qor::xml::tree& property : document.children) {
        const text name = property.name;
        lua_pushlstring(mState, name.data(), size_t(name.size()));
        lua_createtable(mState, 0, 2);
        setField(mState, "value", property.text);
        setField(mState, "priority", property.attributes.get("priority").value);
        lua_rawset(mState, -3);
    }
    lua_setglobal(mState, "account");
}

qor::string Environment::popText()
{
    if (!mReady || lua_gettop(mState) == 0)
        return {};
    qor::string out;
    if (lua_type(mState, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(mState, -1, &length);
        out = text(bytes, int32_t(length));
    }
    lua_pop(mState, 1);
    return out;
}

qor::auto_ptr<qor::xml::tree> Environment::popAccount()
{
    if (!mReady || lua_gettop(mState) == 0)
        return {};
    if (lua_type(mState, -1) != LUA_TTABLE) {
        lua_pop(mState, 1);
        return {};
    }
    // Read raw, so that no metamethod of the script runs, and uncapped, so that no read fails outside a protected
    // call.
    qor::auto_ptr<qor::xml::tree> out(new qor::xml::tree(qor::stable_string::intern("account")));
    lua_pushnil(mState);
    while (lua_next(mState, -2) != 0) {
        size_t length = 0;
        const char* key = lua_type(mState, -2) == LUA_TSTRING ? lua_tolstring(mState, -2, &length) : nullptr;
        const text name = key ? text(key, int32_t(length)) : text();
        if (!isElementName(name)) {
            logText(qor::formatted("extProv: the entry %{} is skipped: its key is no element name\n",
                                   keyForLog(mState, -2)));
        } else if (lua_type(mState, -1) != LUA_TTABLE) {
            logText(
                qor::formatted("extProv: the entry %{} is skipped: its value is no table\n", keyForLog(mState, -2)));
        } else {
            qor::xml::tree& property = (*out)[name];
            qor::string value;
            lua_pushliteral(mState, "value");
            lua_rawget(mState, -2);
            if (readText(mState, value))
                property.text = qor::stable_string::intern(value);
            lua_pop(mState, 1);
            lua_pushliteral(mState, "priority");
            lua_rawget(mState, -2);
            qor::string priority;
            if (readText(mState, priority) && !priority.empty())
                property.attributes["priority"] = qor::stable_string::intern(priority);
            lua_pop(mState, 1);
        }
        lua_pop(mState, 1);
    }
    lua_pop(mState, 1);
    return out;
}

qor::auto_ptr<qor::xml::tree> runExternalProvisioning(const AppInfo& app, qor::array_const_ref<char> script,
                                                      const qor::xml::tree& account)
{
    Environment environment(app);
    environment.setAccount(account);
    if (!environment.runScript(script, "=extProv") || !environment.runScript("return extProv()", "=extProv()"))
        return {};
    return environment.popAccount();
}

bool readBundledScript(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name, qor::string& out)
{
    if (!isSafeName(name))
        return false;
    qor::wstring wide;
    qor::convert::append_utf8_as_utf16(wide, name);
    const qor::filesystem2::path path = Folders::bundle(applicationId) / u"scripts" / wide;
    return qor::file::read_all(path.to_native(), out);
}
} // namespace Softphone::LuaScript
