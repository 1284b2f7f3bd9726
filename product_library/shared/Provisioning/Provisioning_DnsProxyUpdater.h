// The download of the DNS proxy list, a plain-text document of the product's document service.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"
#include "net/qor_net_communicator2.h"

namespace Softphone::Provisioning
{
// Fetches the proxy list once per start, one request at a time. Main thread, where the result arrives; owned by the
// first-run downloader or the product context while a refresh runs.
class DnsProxyUpdater : qor::noncopyable
{
public:
    // (true, the body) when the exchange completed, whatever its status; (false, "") when it did not.
    using Callback = qor::callback<void(bool, qor::string)>;

    explicit DnsProxyUpdater(qor::network::communicator2& agentContext);
    // A running request ends without its callback.
    ~DnsProxyUpdater();

    // False, the callback dropped, while a request runs or when the request cannot be issued.
    bool start(Callback done);
    bool isRunning() const noexcept { return bool(mClient); }

    // "<service>/document/export?format=txt&id=<document>".
    static qor::string listUrl();

private:
    void onFinished(qor::network::http::client& client);

    qor::network::communicator2& mAgentContext;
    qor::auto_ptr<qor::network::http::client> mClient;
    Callback mDone;
};
} // namespace Softphone::Provisioning
