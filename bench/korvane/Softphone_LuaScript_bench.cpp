// One auto-call run in the sandboxed state (made, the script loaded, "autoCall" asked) beside the same script run by
// luaL_dostring in a bare luaL_newstate.
#include "qor_bench_pair.h"

#include "Softphone/Softphone_LuaScript.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstring>

namespace
{
constexpr char script[] = R"(function autoCall()
  local total = 0
  for i = 1, 100 do total = total + i end
  if total > 0 then return "voiceCall" end
  return "off"
end)";

void AutoCallRun_vs_bare_lua_state(benchmark::State& state)
{
    Softphone::LuaScript::AppInfo app;
    app.appId = "com.example.phone";
    qor_bench::compare_with_anchor(
        state,
        [&] {
            Softphone::LuaScript::Environment sandbox(app);
            sandbox.setRemoteUser("sip:alice@example.com", "Alice", false);
            const bool ran =
                sandbox.runScript(script, "=autoCall") && sandbox.runScript("return autoCall()", "=autoCall()");
            const qor::string action = sandbox.popText();
            benchmark::DoNotOptimize(ran);
            benchmark::DoNotOptimize(action.data());
        },
        [&] {
            lua_State* bare = luaL_newstate();
            const bool ran =
                luaL_dostring(bare, script) == LUA_OK && luaL_dostring(bare, "return autoCall()") == LUA_OK;
            const char* action = lua_tostring(bare, -1);
            benchmark::DoNotOptimize(ran);
            benchmark::DoNotOptimize(action ? std::strlen(action) : 0);
            lua_close(bare);
        },
        0.8);
}
BENCHMARK(AutoCallRun_vs_bare_lua_state)->Unit(benchmark::kNanosecond);
} // namespace
