// The HTTP clients of the engine's own requests: made over its network access with its client settings and its
// default headers.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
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
// The settings the engine's own clients start from: at most 5 redirects followed and the default headers for the
// account (none: the engine's own text).
qor::network::http::client_options makeDefaultRequestSettings(const Engine& engine,
                                                              const qor::xml::tree& account = qor::xml::tree());

// The fixed body types of the engine's clients.
namespace ContentType
{
inline constexpr char protectedForm[] = "application/x-tessaron-protected-www-form-urlencoded";
inline constexpr char form[] = "application/x-www-form-urlencoded";
inline constexpr char json[] = "application/json; charset=utf-8";
inline constexpr char xml[] = "text/xml; charset=utf-8";
} // namespace ContentType

// A client over the communicator configured with the settings.
qor::auto_ptr<qor::network::http::client> makeHttpClient(qor::network::communicator2& communicator,
                                                         qor::network::http::client_options settings,
                                                         qor::array_const_ref<char> name);
// The same that sends "Content-Type" with the type, in place of one the settings hold under any case of the name.
qor::auto_ptr<qor::network::http::client> makeHttpClientWithContentType(qor::network::communicator2& communicator,
                                                                        qor::network::http::client_options settings,
                                                                        qor::array_const_ref<char> contentType,
                                                                        qor::array_const_ref<char> name);
// A client over the engine's network access with its default settings, and the body type when one is given.
qor::auto_ptr<qor::network::http::client> makeContextHttpClient(Engine& engine, qor::array_const_ref<char> name,
                                                                qor::array_const_ref<char> contentType = {});
// A client over the engine's network access with the default settings for the account.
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
// Hands the client to a message posted through the sender that deletes it: a finished client may still be on the
// stack, running its own completion. The sender's end deletes it too.
void retireHttpClient(qor::message::sender& sender, qor::auto_ptr<qor::network::http::client>& client);
} // namespace Softphone
