#include "Context/Call_DefaultCallHandler.h"

#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_LuaScript.h"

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
            mAutoCallRequests.push_back(std::move(request));
            mAppInterface.autoCallProgress(true);
            return true;
        }
        Logging::log("DefaultCallHandler: autoCall - check network conditions FAILED\n");
    }
    return runAutoCallScript(*request);
}

void DefaultCallHandler::onAutoCallNetworkConditions(const void* key, const Softphone::NetworkConditions& conditions)
{
    Logging::log("******************** RQ end ************************\n");
    mAppInterface.autoCallProgress(false);
    Logging::log("DefaultCallHandler: onAutoCallNetworkConditions\n");
    for (int32_t index = 0; index < mAutoCallRequests.size(); ++index)
        if (mAutoCallRequests[index].get() == key) {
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
    const qor::string accountId = event->accountId;
    qor::string script;
    if (!Softphone::Folders::readTextFile(mContext.getApplicationId(), "scripts/autoCall.lua", script))
        return call(event, accountId, named(Softphone::DialAction::autoMediaCall));

    Softphone::LuaScript::AutoCallBindings bindings;
    // The engine is given no build number or commit of its own build.
    bindings.buildNumber = qor::string("0");
    bindings.appId = mContext.getAppId();
    bindings.preference = [this](Text name) { return preferenceText(name); };
    if (const Softphone::EventHistory::RemoteUser* user = event->firstRemoteUser()) {
        bindings.displayName = user->displayName;
        bindings.smart = user->attributes.text("smartUri");
    }
    bindings.conditions = request.conditions;
    bindings.interfaces = mContext.getNetworkInterfaces();
    qor::string action;
    {
        Softphone::LuaScript::AutoCallState state(bindings);
        if (!state.run(script, "=autoCall") || !state.run("return autoCall()", "=autoCall()"))
            return false;
        action = state.popText();
    }
    if (action.empty())
        action = qor::string(Softphone::DialAction::autoMediaCall);
    // A script cannot ask for itself.
    if (action == Text(Softphone::DialAction::autoCall))
        return false;
    return call(event, accountId, named(action));
}
