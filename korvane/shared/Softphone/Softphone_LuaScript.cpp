#include "Softphone/Softphone_LuaScript.h"

#include "Softphone/Softphone_Folders.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "files/qor_filesystem2_common.h"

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

bool runScript(lua_State* state, text script, const char* name)
{
    if (luaL_loadbuffer(state, script.data(), size_t(script.size()), name) == LUA_OK &&
        lua_pcall(state, 0, LUA_MULTRET, 0) == LUA_OK)
        return true;
    size_t length = 0;
    const char* message = lua_tolstring(state, -1, &length);
    logLine(message ? text(message, int32_t(length)) : text("(no message)"));
    lua_pop(state, 1);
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
} // namespace Softphone::LuaScript
