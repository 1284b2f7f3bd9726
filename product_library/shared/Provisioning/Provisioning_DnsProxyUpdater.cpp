#include "Provisioning/Provisioning_DnsProxyUpdater.h"

#include "Provisioning/Provisioning_Hosts.h"
#include "Softphone/Softphone_HttpClient.h"
#include "core/qor_message.h"
#include "text/qor_uri.h"

#include <utility>

namespace Softphone::Provisioning
{
DnsProxyUpdater::DnsProxyUpdater(qor::network::communicator2& agentContext) : mAgentContext(agentContext) {}

DnsProxyUpdater::~DnsProxyUpdater() = default;

qor::string DnsProxyUpdater::listUrl()
{
    const Hosts& table = hosts();
    qor::string url(table.proxyDocumentService);
    url.append("/document/export?format=txt&id=");
    qor::uri::append_encoded(url, table.proxyDocumentId);
    return url;
}

bool DnsProxyUpdater::start(Callback done)
{
    if (mClient)
        return false;
    mClient = createHttpClient(mAgentContext, "DnsProxyUpdater");
    mDone = std::move(done);
    if (sendHttpRequest(
            *mClient, "GET", listUrl(), {},
            qor::network::http::client::completion([this](qor::network::http::client& client) { onFinished(client); })))
        return true;
    mClient.reset();
    mDone = {};
    return false;
}

void DnsProxyUpdater::onFinished(qor::network::http::client& client)
{
    const bool answered = client.state() == qor::network::http::client::done;
    const qor::array_const_ref<unsigned char> body = client.response_body();
    qor::string text;
    if (answered)
        text.append(qor::array_const_ref<char>(reinterpret_cast<const char*>(body.data()), body.size()));
    Callback done = std::move(mDone);
    mDone = {};
    // The client is still running this completion, and the callback may delete this updater: the client goes from
    // a message of its own, once both are over.
    qor::message::post_to_message_loop(
        qor::make_handing_message(QOR_LOCATION,
                                  qor::callback<void(qor::auto_ptr<qor::network::http::client>)>(
                                      [](qor::auto_ptr<qor::network::http::client>) {}),
                                  std::move(mClient)),
        nullptr, nullptr);
    if (done)
        done(answered, std::move(text));
}
} // namespace Softphone::Provisioning
