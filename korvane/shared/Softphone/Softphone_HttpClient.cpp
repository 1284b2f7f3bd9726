#include "Softphone/Softphone_HttpClient.h"

#include "Softphone/Softphone_Engine.h"
#include "net/qor_http_client.h"

namespace Softphone
{
qor::auto_ptr<qor::network::http::client> createHttpClient(qor::network::communicator2& communicator,
                                                           qor::array_const_ref<char> name)
{
    return qor::auto_ptr<qor::network::http::client>(
        new qor::network::http::client(communicator, qor::network::http::client_options(), name));
}

qor::auto_ptr<qor::network::http::client> createHttpClient(Engine& engine, qor::array_const_ref<char> name)
{
    return createHttpClient(engine.getAgentContext(), name);
}
} // namespace Softphone
