// The HTTP clients of the engine's own requests: made over its network access with its client settings and its
// default headers.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "net/qor_http_client.h"
#include "net/qor_http_headers.h"
#include "text/qor_xml_tree.h"

namespace qor::network
{
class communicator2;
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

// The headers every request of the engine carries: "User-Agent" with the application's text for the account, and
// "Accept-Language" when a language is set.
void addDefaultHeaders(const Engine& engine, qor::network::http::headers& headers, const qor::xml::tree& account);
// A client over the engine's network access that sends those headers with every request.
qor::auto_ptr<qor::network::http::client> makeHttpClient(Engine& engine, const qor::xml::tree& account,
                                                         qor::array_const_ref<char> name);
// The same that also sends "Content-Type: text/xml; charset=utf-8".
qor::auto_ptr<qor::network::http::client> makeXmlHttpClient(Engine& engine, const qor::xml::tree& account,
                                                            qor::array_const_ref<char> name);
// A request without a body; false, the completion dropped, when it cannot start. The completion is posted to the
// loop once the request has ended.
bool sendHttpRequest(qor::network::http::client& client, qor::array_const_ref<char> method,
                     qor::array_const_ref<char> url, qor::network::http::headers headers,
                     qor::network::http::client::completion completion);
} // namespace Softphone
