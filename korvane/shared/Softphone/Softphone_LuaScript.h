// Provider scripts run on Lua 5.3: the external-provisioning runner and where its scripts are found.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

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
} // namespace Softphone::LuaScript
