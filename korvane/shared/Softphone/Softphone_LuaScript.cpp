#include "Softphone/Softphone_LuaScript.h"

#include "Softphone/Softphone_Folders.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "files/qor_filesystem2_common.h"

#include <cstdlib>

#include <lua.hpp>

namespace Softphone::LuaScript
{
namespace
{
using text = qor::array_const_ref<char>;

void logLine(text message)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(qor::formatted("LUA: %{}\n", message));
}

int logFromScript(lua_State* state)
{
    size_t length = 0;
    if (lua_gettop(state) > 0)
        if (const char* message = lua_tolstring(state, -1, &length))
            logLine(text(message, int32_t(length)));
    return 0;
}

// A fresh state with the basic, package, table, string, math and debug libraries only.
lua_State* createEnvironment()
{
    lua_State* state = luaL_newstate();
    if (!state)
        return nullptr;
    const luaL_Reg libraries[] = {{"_G", luaopen_base},
                                  {LUA_LOADLIBNAME, luaopen_package},
                                  {LUA_TABLIBNAME, luaopen_table},
                                  {LUA_STRLIBNAME, luaopen_string},
                                  {LUA_MATHLIBNAME, luaopen_math},
                                  {LUA_DBLIBNAME, luaopen_debug}};
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(state, library.name, library.func, 1);
        lua_pop(state, 1);
    }
    lua_pushcfunction(state, logFromScript);
    lua_setglobal(state, "log");
    return state;
}

// Logs and removes the error on top of the stack.
void logError(lua_State* state)
{
    size_t length = 0;
    const char* message = lua_tolstring(state, -1, &length);
    logLine(message ? text(message, int32_t(length)) : text("(no message)"));
    lua_pop(state, 1);
}

// `mode` as the loader takes it: "t" for text only, null for text or precompiled.
bool runScript(lua_State* state, text script, const char* name, const char* mode = nullptr)
{
    if (luaL_loadbufferx(state, script.data(), size_t(script.size()), name, mode) == LUA_OK &&
        lua_pcall(state, 0, LUA_MULTRET, 0) == LUA_OK)
        return true;
    logError(state);
    return false;
}

void setField(lua_State* state, const char* key, text value)
{
    lua_pushlstring(state, value.data(), size_t(value.size()));
    lua_setfield(state, -2, key);
}

void bindAccount(lua_State* state, const qor::xml::tree& account)
{
    lua_newtable(state);
    for (const qor::xml::tree& property : account.children) {
        const text name = property.name;
        lua_pushlstring(state, name.data(), size_t(name.size()));
        lua_newtable(state);
        setField(state, "value", property.text);
        setField(state, "priority", property.attributes.get("priority").value);
        lua_rawset(state, -3);
    }
    lua_setglobal(state, "account");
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

// Element names that would break the settings document are left out.
bool isPropertyName(text name) noexcept
{
    if (name.empty())
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' ||
            c == '/' || c == '=')
            return false;
    return true;
}

// The table at the top of the stack, read with raw access only: string keys whose values are tables.
qor::auto_ptr<qor::xml::tree> readResult(lua_State* state)
{
    if (lua_type(state, -1) != LUA_TTABLE)
        return {};
    qor::auto_ptr<qor::xml::tree> out(new qor::xml::tree(qor::stable_string::intern("account")));
    lua_pushnil(state);
    while (lua_next(state, -2) != 0) {
        size_t length = 0;
        const char* key = lua_type(state, -2) == LUA_TSTRING ? lua_tolstring(state, -2, &length) : nullptr;
        const text name = key ? text(key, int32_t(length)) : text();
        if (isPropertyName(name) && lua_type(state, -1) == LUA_TTABLE) {
            qor::xml::tree& property = (*out)[name];
            qor::string value;
            lua_pushliteral(state, "value");
            lua_rawget(state, -2);
            if (readText(state, value))
                property.text = qor::stable_string::intern(value);
            lua_pop(state, 1);
            lua_pushliteral(state, "priority");
            lua_rawget(state, -2);
            qor::string priority;
            if (readText(state, priority) && !priority.empty())
                property.attributes["priority"] = qor::stable_string::intern(priority);
            lua_pop(state, 1);
        }
        lua_pop(state, 1);
    }
    return out;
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

// Refuses what would take the state beyond its cap; a refusal is the script's "not enough memory".
void* budgetedAllocation(void* host, void* block, size_t oldSize, size_t newSize)
{
    size_t& used = static_cast<AutoCallState::Host*>(host)->used;
    const size_t held = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        used -= held;
        return nullptr;
    }
    if (newSize > held && newSize - held > AutoCallState::memoryLimit - used)
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (moved)
        used = used - held + newSize;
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

int preferenceText(lua_State* state)
{
    size_t length = 0;
    const char* name = luaL_checklstring(state, 1, &length);
    const auto* host = static_cast<const AutoCallState::Host*>(lua_touserdata(state, lua_upvalueindex(1)));
    const AutoCallBindings& bindings = *host->bindings;
    const qor::stable_string value =
        bindings.preference ? bindings.preference(text(name, int32_t(length))) : qor::stable_string();
    lua_pushlstring(state, value.data(), size_t(value.size()));
    return 1;
}

void setNumber(lua_State* state, const char* key, double value)
{
    lua_pushnumber(state, value);
    lua_setfield(state, -2, key);
}

// The sandbox's base library: without the loaders, and printing to the log.
void openBase(lua_State* state)
{
    luaL_requiref(state, "_G", luaopen_base, 1);
    lua_pop(state, 1);
    for (const char* name : {"dofile", "loadfile", "load"}) {
        lua_pushnil(state);
        lua_setglobal(state, name);
    }
    lua_pushcfunction(state, printToLog);
    lua_setglobal(state, "print");
}

// `os` with its clock and date functions only, left on the stack.
void openOs(lua_State* state)
{
    lua_pushcfunction(state, luaopen_os);
    lua_call(state, 0, 1);
    lua_newtable(state);
    for (const char* name : {"time", "clock", "date"}) {
        lua_getfield(state, -2, name);
        lua_setfield(state, -2, name);
    }
    lua_remove(state, -2);
}

// The bound value of that global name pushed; false for a name that is not one (or "networkConditions" unmeasured).
bool pushBinding(lua_State* state, text key, AutoCallState::Host* host)
{
    const AutoCallBindings& bindings = *host->bindings;
    if (key == text("print")) {
        lua_pushcfunction(state, printToLog);
    } else if (key == text("appInfo")) {
        lua_createtable(state, 0, 3);
        setField(state, "buildNumber", bindings.buildNumber);
        setField(state, "buildCommitId", bindings.buildCommitId);
        setField(state, "appId", bindings.appId);
    } else if (key == text("prefKeys")) {
        lua_createtable(state, 0, 1);
        lua_pushlightuserdata(state, host);
        lua_pushcclosure(state, preferenceText, 1);
        lua_setfield(state, -2, "getStringValue");
    } else if (key == text("remoteUser")) {
        lua_createtable(state, 0, 2);
        setField(state, "displayName", bindings.displayName);
        setField(state, "smart", bindings.smart);
    } else if (key == text("networkConditions") && bindings.conditions.has_value()) {
        lua_createtable(state, 0, 3);
        setNumber(state, "roundtripMean", bindings.conditions->roundtripMean);
        setNumber(state, "roundtripStdDev", bindings.conditions->roundtripStdDev);
        setNumber(state, "packetLossPercentage", bindings.conditions->packetLossPercentage);
    } else if (key == text("networkInterfaces")) {
        lua_newtable(state);
        lua_Integer position = 0;
        for (const qor::network::interface_info& entry : bindings.interfaces) {
            if ((entry.flags & qor::network::interface_flags::loopback) != 0 || !qor::network::is_usable_unicast(entry))
                continue;
            lua_createtable(state, 0, 3);
            setField(state, "name", entry.name);
            setField(state, "transport", qor::network::interface_kind_settings_name(entry.kind));
            setField(state, "address", entry.address.numeric_host_text());
            lua_rawseti(state, -2, ++position);
        }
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
        auto* host = static_cast<AutoCallState::Host*>(lua_touserdata(state, lua_upvalueindex(2)));
        if (key == text("os"))
            openOs(state);
        else if (!pushBinding(state, key, host))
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

// Puts the lazy metatable on the globals and on strings; run protected, so that running out of memory here is an
// error too.
int openSandbox(lua_State* state)
{
    auto* host = static_cast<AutoCallState::Host*>(lua_touserdata(state, 1));
    lua_createtable(state, 0, 1);
    lua_pushboolean(state, 0);
    lua_pushlightuserdata(state, host);
    lua_pushcclosure(state, openOnDemand, 2);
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
} // namespace

qor::auto_ptr<qor::xml::tree> runExternalProvisioning(qor::array_const_ref<char> script, const qor::xml::tree& account)
{
    lua_State* state = createEnvironment();
    if (!state)
        return {};
    qor::auto_ptr<qor::xml::tree> result;
    bindAccount(state, account);
    if (runScript(state, script, "=extProv") && runScript(state, "return extProv()", "=extProv()"))
        result = readResult(state);
    lua_close(state);
    return result;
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

AutoCallState::AutoCallState(const AutoCallBindings& bindings)
{
    mHost.bindings = &bindings;
    mState = lua_newstate(budgetedAllocation, &mHost);
    if (!mState) {
        logLine("cannot create a state");
        return;
    }
    lua_sethook(mState, instructionBudgetSpent, LUA_MASKCOUNT, instructionLimit);
    lua_pushcfunction(mState, openSandbox);
    lua_pushlightuserdata(mState, &mHost);
    mReady = lua_pcall(mState, 1, 0, 0) == LUA_OK;
    if (!mReady)
        logError(mState);
}

AutoCallState::~AutoCallState()
{
    if (mState)
        lua_close(mState);
}

bool AutoCallState::run(qor::array_const_ref<char> chunk, const char* name)
{
    // Text only: a precompiled chunk could break the virtual machine's own checks.
    return mReady && runScript(mState, chunk, name, "t");
}

qor::string AutoCallState::popText()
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
} // namespace Softphone::LuaScript
