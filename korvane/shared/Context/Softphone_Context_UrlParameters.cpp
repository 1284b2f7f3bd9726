#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_PathTemplate.h"
#include "Softphone/Softphone_Platform.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"

namespace Softphone
{
namespace
{
using text = qor::array_const_ref<char>;

// The values that no mobile network or store gives on this platform.
constexpr text emptyValues[] = {"mnc",  "mnc1", "mnc2", "mnc3", "mnc4", "mnc5", "mcc",
                                "mcc1", "mcc2", "mcc3", "mcc4", "mcc5", "imei", "campaignTrackingUrl"};

constexpr text describedValues[] = {
    "installid",      "appid",           "mcc",     "mcc1",    "mnc",    "mnc1", "uniqueid", "build",
    "platform",       "platformversion", "version", "appname", "locale", "cpu",  "device",   "campaignTrackingUrl",
    "productionBuild"};

// A time in the W3C form, whole seconds, with the "Z" suffix whichever zone it was read in.
void appendWholeSeconds(qor::string& out, qor::time::parts when)
{
    when.millisecond = 0;
    when.append_iso8601w3c_full(out);
}

// The living context's computed values.
class ContextValues : public WebService::UrlProcessor::ProceduralMap
{
public:
    bool lookup(qor::string& out, text name) override
    {
        Context* context = Context::current();
        return context && context->urlParameterValue(out, name);
    }
};
} // namespace

bool Context::urlParameterValue(qor::string& out, text name)
{
    for (const text& empty : emptyValues)
        if (name == empty)
            return true;
    if (name == "uniqueid")
        out.append(Platform::uniqueId());
    else if (name == "deviceappidhash")
        out.append(deviceIdentifier());
    else if (name == "installid")
        out.append(getInstallationId());
    else if (name == "appid")
        out.append(mApplicationId);
    else if (name == "platform")
        out.append(Platform::platformName());
    else if (name == "platformversion")
        out.append(Platform::platformVersion());
    else if (name == "build")
        out.append(qor::to_string(mBuildNumber));
    else if (name == "version")
        out.append(mVersion);
    else if (name == "appname")
        out.append(mDisplayName);
    else if (name == "locale")
        out.append(Platform::localeName());
    else if (name == "device")
        out.append(Platform::deviceType());
    else if (name == "cpu")
        out.append(Platform::cpuArchitecture());
    else if (name == "productionBuild")
        out.push_back('1');
    else if (name == "utcTime")
        appendWholeSeconds(out, qor::time::parts::now_utc());
    else if (name == "localTime")
        appendWholeSeconds(out, qor::time::absolute_time::to_parts(qor::time::absolute_time::now_local()));
    else
        return false;
    return true;
}

qor::string Context::replaceUrlParametersStatic(bool reveal, WebService::Encoding encoding, text source,
                                                const qor::xml::tree& account, const WebService::Parameters* parameters,
                                                WebService::Parameters& store)
{
    ContextValues values;
    return WebService::replaceUrlParameters(source, reveal, encoding, account, parameters, &values, store);
}

qor::string Context::replaceUrlParameters(text source, bool secure, WebService::Encoding encoding,
                                          const qor::xml::tree& account, const WebService::Parameters* parameters)
{
    WebService::Parameters all;
    if (parameters)
        all = *parameters;
    addUrlParameters(all);
    WebService::Parameters store;
    return replaceUrlParametersStatic(secure, encoding, source, account, &all, store);
}

void Context::addPushAppIdParameters(qor::small_string_map<>& parameters)
{
    parameters.set("pushappid", qor::stable_string::intern(getPushAppId(true)));
    parameters.set("pushappid_incoming_call", qor::stable_string::intern(getPushAppId(false)));
    parameters.set("pushappid_other", qor::stable_string::intern(getPushAppId(true)));
    parameters.set("shopappid", qor::stable_string::intern(getAppId()));
}

qor::string Context::getPushAppId(bool)
{
    qor::string id;
    if (mPreferenceKeys)
        id = mPreferenceKeys->pushAppIdPrefix.get();
    id.append(mApplicationId);
    return id;
}

qor::string Context::expandPathPlaceholders(text path, uint32_t flags)
{
    if ((flags & uint32_t(EventHistory::Attribute::placeholders)) == 0)
        return qor::string(path);
    // Unknown names give empty folders and an unclosed "%" keeps the rest: the text is used all the same.
    qor::string out;
    expandPlaceholders(
        path,
        PlaceholderFolders([this, flags](text name, const qor::array<qor::string>& arguments, qor::string& folder) {
            folder.append(folderNames(name, arguments, flags));
            return true;
        }),
        out);
    return out;
}

qor::string replaceUrlParametersPlain(text source, const qor::xml::tree& account,
                                      const WebService::Parameters* parameters)
{
    if (Context* context = Context::current())
        return context->replaceUrlParameters(source, true, WebService::Encoding::None, account, parameters);
    return WebService::replaceUrlParameters(source, true, WebService::Encoding::None, account, parameters);
}

qor::json::dict makeDeviceDescription()
{
    qor::json::dict description;
    Context* context = Context::current();
    for (const text& name : describedValues) {
        qor::string value;
        if (context)
            context->urlParameterValue(value, name);
        description.set(name, qor::json::value(std::move(value)));
    }
    return description;
}
} // namespace Softphone
