// The HTTP clients of the engine's own downloads: made over its network access with its client settings.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"

namespace qor::network
{
class communicator2;
namespace http
{
class client;
}
} // namespace qor::network

namespace Softphone
{
class Engine;

// Makes one new client per call, for the caller to own; it runs on the communicator's loop thread.
using HttpClientFactory = qor::callback<qor::auto_ptr<qor::network::http::client>()>;

// A client over the communicator with the settings the engine's web-service requests start from.
qor::auto_ptr<qor::network::http::client> createHttpClient(qor::network::communicator2& communicator,
                                                           qor::array_const_ref<char> name);
// The same over the engine's network access.
qor::auto_ptr<qor::network::http::client> createHttpClient(Engine& engine, qor::array_const_ref<char> name);
} // namespace Softphone
