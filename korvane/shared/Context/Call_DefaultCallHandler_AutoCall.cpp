/*
 * Lets the application's Lua script pick the dial action of an auto call. With a meter and a
 * network, the request first waits in mAutoCallRequests under its own address until the
 * measurement reports; otherwise the script runs at once, without network conditions. Either way
 * runAutoCallScript() passes the script's answer to call(), which carries the action out.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_LuaScript.h"
#include "core/qor_format.h"

using Call::CallEventPointer;

namespace
{
using Text = qor::array_const_ref<char>;

Softphone::DialAction::Id named(Text name)
{
    return Softphone::DialAction::Id{qor::stable_string::intern(name)};
}
} // namespace

bool DefaultCallHandler::startAutoCall(CallEventPointer event)
{
    qor::auto_ptr<AutoCallRequest> request(new AutoCallRequest{std::move(event), {}});
    Softphone::NetworkMeter::Base* meter = mContext.getNetworkMeter();
    if (meter && mContext.networkType() != 0) {
        Logging::log("DefaultCallHandler: autoCall - check network conditions\n");
        if (meter->measure(request.get(), Softphone::NetworkMeter::Base::Completion(
                                              this, &DefaultCallHandler::onAutoCallNetworkConditions))) {
            Logging::log("******************** RQ start ************************\n");
            // The request keeps its heap address when its owner moves into the array, so the key
            // given to the meter still finds it.
            mAutoCallRequests.push_back(std::move(request));
            mAppInterface.autoCallProgress(true);
            return true;
        }
        Logging::log("DefaultCallHandler: autoCall - check network conditions FAILED\n");
    }
    // Reached without a meter, without a network or when the meter refused: the conditions stay
    // unset and the script gets none.
    return runAutoCallScript(*request);
}

void DefaultCallHandler::onAutoCallNetworkConditions(const void* key, const Softphone::NetworkConditions& conditions)
{
    Logging::log("******************** RQ end ************************\n");
    mAppInterface.autoCallProgress(false);
    Logging::log("DefaultCallHandler: onAutoCallNetworkConditions\n");
    for (int32_t index = 0; index < mAutoCallRequests.size(); ++index)
        if (mAutoCallRequests[index].get() == key) {
            // The request leaves the array before the script runs, because call() can come back to
            // startAutoCall() through a rewriting rule and append to the same array.
            qor::auto_ptr<AutoCallRequest> request = std::move(mAutoCallRequests[index]);
            mAutoCallRequests.erase(index);
            request->conditions = conditions;
            runAutoCallScript(*request);
            return;
        }
}

bool DefaultCallHandler::runAutoCallScript(const AutoCallRequest& request)
{
    const CallEventPointer& event = request.event;
    if (!event)
        return false;
    // A copy, since call() takes only a view of the account id and sets the event's account
    // itself.
    const qor::string accountId = event->accountId;
    qor::string script;
    if (!Softphone::Folders::readTextFile(mContext.getApplicationId(), "scripts/autoCall.lua", script))
        return call(event, accountId, named(Softphone::DialAction::autoMediaCall));

    Softphone::LuaScript::AppInfo app = Softphone::LuaScript::appInfoOf(mContext);
    app.preference = PreferenceKeys::findKeyText;
    const qor::string applicationId(mContext.getApplicationId());
    app.readScript = [&applicationId](Text name, qor::string& out) {
        return Softphone::Folders::readTextFile(applicationId, qor::formatted("scripts/%{}", name), out);
    };
    qor::string action;
    {
        // The environment ends with this block, before call() runs. applicationId is declared
        // outside it because readScript holds a reference to it.
        Softphone::LuaScript::Environment environment(app);
        if (const Softphone::EventHistory::RemoteUser* user = event->firstRemoteUser())
            environment.setRemoteUser(user->genericUri, user->displayName, user->attributes.contains("smartUri"));
        if (request.conditions.has_value())
            environment.setNetworkConditions(*request.conditions);
        environment.setNetworkInterfaces(mContext.getNetworkInterfaces());
        // The first chunk has to define autoCall(); the second calls it and leaves the result for
        // popText(). If either fails, nothing is placed.
        if (!environment.runScript(script, "=autoCall") || !environment.runScript("return autoCall()", "=autoCall()"))
            return false;
        action = environment.popText();
    }
    // An empty answer means the same as having no script.
    if (action.empty())
        action = qor::string(Softphone::DialAction::autoMediaCall);
    // A script cannot ask for itself.
    if (action == Text(Softphone::DialAction::autoCall))
        return false;
    return call(event, accountId, named(action));
}
