// An account from a BroadSoft server: the user's access devices over XSI, then the configuration file of the
// device of the configured type, read into an account tree.
#pragma once

#include "Softphone/Softphone_LoopThread.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Provisioning
{
// Provisions an account from a BroadSoft server: the user's access devices over XSI, then the device's configuration
// file. Runs on the engine's loop thread; the external-provisioning part of the account's agent owns it.
class BsftExtProvAgent : qor::noncopyable
{
public:
    // What a run came to. A value, handed to the completion.
    struct Result
    {
        enum class Type : int32_t
        {
            // A new account tree.
            Updated = 1,
            // A 304, or an empty tree.
            NotModified = 2,
            // No usable answer.
            Failed = 3,
            // A 4xx or 5xx answer, or no access device of the type.
            Rejected = 4,
        };
    };
    using Callback = qor::callback<void(Result::Type, const qor::xml::tree&)>;

    static constexpr const char* defaultDeviceType = "Business Communicator - Mobile";
    static constexpr const char* defaultConfigFileName = "mobile-config.xml";

    // An empty device type or file name takes its default.
    BsftExtProvAgent(qor::network::communicator2& agentContext, const WebService::Request& request,
                     qor::array_const_ref<char> deviceType, qor::array_const_ref<char> configFileName);
    ~BsftExtProvAgent();

    void setRequest(const WebService::Request& request) { mRequest = request; }
    // True when the device list was asked for; the callback then hears once of the run (and once more for
    // each device whose configuration request could not start). A new start replaces the run.
    bool start(Callback callback, const qor::xml::tree& account, const WebService::Parameters* parameters = nullptr);
    // While a request runs or its answer waits to be processed.
    bool isBusy() const noexcept;
    const qor::xml::tree& result() const noexcept { return mResult; }

    // Sent with the configuration request as "If-Modified-Since"; a new file's "Last-Modified" replaces it.
    int32_t lastModified = 0;

private:
    void onRequest1Done(WebService::Response& response);
    void processDevices(qor::xml::tree devices);
    void onRequest2Done(WebService::Response& response);
    void report(Result::Type type, const qor::xml::tree& tree);

    qor::network::communicator2& mAgentContext;
    WebService::Request mRequest;
    qor::string mDeviceType;
    qor::string mConfigFileName;
    qor::xml::tree mAccount;
    WebService::Parameters mParameters;
    qor::auto_ptr<WebService::Agent> mWebAgent;
    Callback mCallback;
    qor::xml::tree mResult;
    bool mProcessing = false;
    qor::message::sender mSender;
    Softphone::LoopThread mThread;
};

// The account entries of a device configuration file (its root element), in their fixed order.
qor::xml::tree readDeviceConfiguration(const qor::xml::tree& configuration);
} // namespace Softphone::Provisioning
