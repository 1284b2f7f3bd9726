#include "Provisioning/Provisioning_BsftExtProvAgent.h"

#include "Softphone/Softphone_Incident.h"
#include "core/qor_format.h"

#include <utility>

namespace Softphone::Provisioning
{
namespace
{
using text = qor::array_const_ref<char>;
using qor::xml::tree;

// The first child of each name in turn; the empty tree where one is missing.
const tree& at(const tree& from, std::initializer_list<const char*> path) noexcept
{
    const tree* node = &from;
    for (const char* name : path)
        node = &node->children.get(name);
    return *node;
}

void addEntry(tree& account, const char* name, text value)
{
    account.children.add(qor::stable_string::intern(name), qor::stable_string::intern(value));
}

bool isEmpty(const tree& node) noexcept
{
    return node.name.view().empty() && node.text.view().empty() && node.children.empty() && node.attributes.empty();
}
} // namespace

tree readDeviceConfiguration(const tree& configuration)
{
    tree account(qor::stable_string::intern("account"));
    const int32_t video = configuration.children.find_next("video-conferencing", -1);
    if (video >= 0)
        addEntry(account, "conferencingEnabled",
                 configuration.children[video].attributes.get("enabled").value.view() == text("true") ? "1" : "0");
    const tree& sip = at(configuration, {"protocols", "sip"});
    const tree& credentials = sip.children.get("credentials");
    addEntry(account, "username", credentials.children.get("username").text);
    addEntry(account, "password", credentials.children.get("password").text);
    addEntry(account, "displayName", credentials.children.get("phone-number").text);
    const tree* auth = &credentials.children.get("auth");
    if (auth->children.get("username").text.view().empty() && auth->children.get("password").text.view().empty())
        auth = &at(sip, {"auth", "auth401", "default"});
    addEntry(account, "authUsername", auth->children.get("username").text);
    addEntry(account, "authPassword", auth->children.get("password").text);
    addEntry(account, "host", sip.children.get("domain").text);
    const tree& proxy = sip.children.get("proxy");
    const text address = proxy.attributes.get("address").value;
    const text port = proxy.attributes.get("port").value;
    addEntry(account, "proxy", port.empty() ? qor::string(address) : qor::formatted("%{}:%{}", address, port));
    const text transport = sip.children.get("transports").attributes.get("type").value;
    addEntry(account, "transport", transport == text("tcp") ? "tcp" : (transport == text("tls") ? "tls+sip:" : "udp"));
    return account;
}

BsftExtProvAgent::BsftExtProvAgent(qor::network::communicator2& agentContext, const WebService::Request& request,
                                   qor::array_const_ref<char> deviceType, qor::array_const_ref<char> configFileName)
    : mAgentContext(agentContext),
      mRequest(request),
      mDeviceType(deviceType.empty() ? text(defaultDeviceType) : deviceType),
      mConfigFileName(configFileName.empty() ? text(defaultConfigFileName) : configFileName)
{
}

BsftExtProvAgent::~BsftExtProvAgent()
{
    mSender.cancel_all();
    mWebAgent.reset();
}

bool BsftExtProvAgent::isBusy() const noexcept
{
    mThread.check("Softphone::Provisioning::BsftExtProvAgent::isBusy");
    return mProcessing || (mWebAgent && mWebAgent->isRunning());
}

bool BsftExtProvAgent::start(Callback callback, const tree& account, const WebService::Parameters* parameters)
{
    mThread.check("Softphone::Provisioning::BsftExtProvAgent::start");
    mSender.cancel_all();
    mProcessing = false;
    mCallback = std::move(callback);
    mAccount = account;
    mParameters = parameters ? *parameters : WebService::Parameters();
    const bool https = text::begins_with_nocase(mRequest.url, "https:");
    if (mParameters.find_index("username") >= mParameters.size())
        mParameters["username"] = WebService::replaceUrlParameters(
            mRequest.authUsername, true, https ? WebService::Encoding::Url : WebService::Encoding::None, mAccount,
            nullptr);
    if (mParameters.find_index("password") >= mParameters.size())
        mParameters["password"] =
            WebService::replaceUrlParameters(mRequest.authPassword, true, WebService::Encoding::Url, mAccount, nullptr);
    WebService::Request devices = mRequest;
    devices.url.append("/com.broadsoft.xsi-actions/v2.0/user/%username%/profile/device");
    mWebAgent = qor::auto_ptr<WebService::Agent>(new WebService::Agent(mAgentContext, devices, mAccount));
    return mWebAgent->start(WebService::Agent::Completion(this, &BsftExtProvAgent::onRequest1Done), &mParameters);
}

void BsftExtProvAgent::onRequest1Done(WebService::Response& response)
{
    const text status = response.getStatusCode();
    if (status == text("200")) {
        mProcessing = true;
        mSender.post(qor::make_handing_message(
            QOR_LOCATION, qor::callback<void(tree)>(this, &BsftExtProvAgent::processDevices), tree(response.toXml())));
        return;
    }
    report(!status.empty() && (status[0] == '4' || status[0] == '5') ? Result::Type::Rejected : Result::Type::Failed,
           tree());
}

void BsftExtProvAgent::processDevices(tree devices)
{
    mProcessing = false;
    for (const tree& device : devices.children) {
        if (device.name.view() != text("accessDevice") ||
            device.children.get("deviceType").text.view() != text(mDeviceType))
            continue;
        WebService::Request configuration;
        configuration.method = WebService::Method::Get;
        configuration.url = device.children.get("deviceTypeUrl").text.view();
        configuration.url.append(mConfigFileName);
        const tree& credentials = device.children.get("deviceUserNamePassword");
        configuration.authUsername = credentials.children.get("userName").text.view();
        configuration.authPassword = credentials.children.get("password").text.view();
        configuration.valid = !configuration.url.empty();
        // The provider's choice, kept; but its device credentials then go unencrypted.
        if (text::begins_with_nocase(mRequest.url, "https:") && text::begins_with_nocase(configuration.url, "http:"))
            Softphone::Incident::report("The device configuration is asked for over http: the device credentials "
                                        "travel unencrypted",
                                        qor::incident::level::warning);
        mWebAgent->setRequest(configuration, text());
        mWebAgent->mIfModifiedSince = lastModified;
        if (mWebAgent->start(WebService::Agent::Completion(this, &BsftExtProvAgent::onRequest2Done)))
            return;
        report(Result::Type::Failed, tree());
    }
    report(Result::Type::Rejected, tree());
}

void BsftExtProvAgent::onRequest2Done(WebService::Response& response)
{
    const text status = response.getStatusCode();
    if (response.isValid() && response.isSuccess()) {
        tree result;
        if (status[0] == '2') {
            result = readDeviceConfiguration(response.toXml());
            addEntry(result, "broadsoft.url", mRequest.url);
            addEntry(result, "broadsoft.username", mParameters["username"].value);
            addEntry(result, "broadsoft.password", mParameters["password"].value);
            lastModified = response.getLastModified();
        }
        mResult = result;
        report(isEmpty(result) ? Result::Type::NotModified : Result::Type::Updated, result);
        return;
    }
    report(!status.empty() && (status[0] == '4' || status[0] == '5') ? Result::Type::Rejected : Result::Type::Failed,
           tree());
}

void BsftExtProvAgent::report(Result::Type type, const tree& result)
{
    if (mCallback) {
        Callback callback(mCallback);
        callback(type, result);
    }
}
} // namespace Softphone::Provisioning
