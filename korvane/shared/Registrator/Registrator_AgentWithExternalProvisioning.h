// The agent's part for refreshing the account from its external provisioning source: a web service, a BroadSoft
// device profile or a bundled Lua script, on first use, on its interval and on request.
#pragma once

#include "Provisioning/Provisioning_BsftExtProvAgent.h"
#include "Provisioning/Provisioning_Result.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Registrator
{
class AgentBase;

// The agent's part for refreshing the account from its external provisioning source. Runs on the engine's loop thread;
// a part of its agent.
class AgentWithExternalProvisioning
{
public:
    using Completion = qor::callback<void(Softphone::Provisioning::Result)>;

    // The requester's side of one request; dropping it drops the completion, the run goes on. Runs on the engine's loop
    // thread; the requester owns it.
    class RequestHandle
    {
    public:
        // What the part and a request's handle share. Shared by both; the loop thread only.
        struct Shared
        {
            Completion completion;
            uint32_t serial = 0;
            const void* owner = nullptr;
        };

        explicit RequestHandle(qor::shared_ptr<Shared> shared) noexcept : mShared(std::move(shared)) {}
        RequestHandle(const RequestHandle&) = delete;
        RequestHandle& operator=(const RequestHandle&) = delete;
        ~RequestHandle();

        uint32_t serial() const noexcept { return mShared->serial; }

    private:
        qor::shared_ptr<Shared> mShared;
    };

    // After a 4xx or 5xx answer, or none, and after any other failing answer.
    static constexpr int32_t failureBackoffSeconds = 3600;
    static constexpr int32_t otherFailureBackoffSeconds = 60;

    explicit AgentWithExternalProvisioning(AgentBase& agent);
    AgentWithExternalProvisioning(const AgentWithExternalProvisioning&) = delete;
    AgentWithExternalProvisioning& operator=(const AgentWithExternalProvisioning&) = delete;
    virtual ~AgentWithExternalProvisioning();

    // Null, and the completion dropped, while a request is pending; otherwise the next check runs the source
    // whatever the back-off and the interval say, and the completion hears once how it went.
    qor::auto_ptr<RequestHandle> requestExternalProvisioning(Completion completion);
    // Run by the agent's periodic check: starts a run when one is due, applies a result that waits.
    virtual void periodicProvisioningCheck();

    // Runs that got an answer; a replacing agent takes the count over.
    int32_t successCount() const noexcept { return mSuccessCount; }
    void setSuccessCount(int32_t count) noexcept { mSuccessCount = count; }
    bool hasPendingResult() const noexcept { return bool(mPendingResult); }
    // While a web or BroadSoft request is out.
    bool isRunning() const noexcept;
    bool hasPendingRequest() const noexcept { return bool(mPendingRequest); }

protected:
    AgentBase& mAgent;

private:
    bool shouldStart() const;
    void start();
    void startLuaScript(const qor::xml::tree& element);
    void onWebResponse(Softphone::WebService::Response& response);
    void onBsftResult(Softphone::Provisioning::BsftExtProvAgent::Result::Type type, const qor::xml::tree& tree);
    void markNotModified();
    void fail(int32_t backoffSeconds);
    void complete(Softphone::Provisioning::Result result);
    qor::xml::tree* storedAccount() const;

    qor::auto_ptr<Softphone::WebService::Agent> mWebAgent;
    qor::auto_ptr<Softphone::Provisioning::BsftExtProvAgent> mBsftAgent;
    int32_t mSuccessCount = 0;
    bool mRequested = false;
    qor::shared_ptr<RequestHandle::Shared> mPendingRequest;
    // Seconds since 2001 of the failure that started the back-off; 0 after a success.
    double mLastFailureTime = 0;
    int32_t mBackoffSeconds = failureBackoffSeconds;
    qor::auto_ptr<qor::xml::tree> mPendingResult;
    int32_t mPendingModified = 0;
};
} // namespace Registrator
