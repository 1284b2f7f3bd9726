#include "Softphone/Softphone_HttpClient.h"

#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Platform.h"

#include <utility>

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

void addDefaultHeaders(const Engine& engine, qor::network::http::headers& headers, const qor::xml::tree& account)
{
    headers.set("User-Agent", engine.makeUserAgent(account));
    const qor::string locale = Platform::localeName();
    if (!locale.empty())
        headers.set("Accept-Language", locale);
}

qor::network::http::client_options makeDefaultRequestSettings(const Engine& engine, const qor::xml::tree& account)
{
    qor::network::http::client_options settings;
    settings.max_redirects = 5;
    addDefaultHeaders(engine, settings.request_options.default_headers, account);
    return settings;
}

qor::auto_ptr<qor::network::http::client> makeHttpClient(qor::network::communicator2& communicator,
                                                         qor::network::http::client_options settings,
                                                         qor::array_const_ref<char> name)
{
    return qor::auto_ptr<qor::network::http::client>(new qor::network::http::client(communicator, settings, name));
}

qor::auto_ptr<qor::network::http::client> makeHttpClientWithContentType(qor::network::communicator2& communicator,
                                                                        qor::network::http::client_options settings,
                                                                        qor::array_const_ref<char> contentType,
                                                                        qor::array_const_ref<char> name)
{
    settings.request_options.default_headers.set("Content-Type", contentType);
    return makeHttpClient(communicator, std::move(settings), name);
}

qor::auto_ptr<qor::network::http::client> makeContextHttpClient(Engine& engine, qor::array_const_ref<char> name,
                                                                qor::array_const_ref<char> contentType)
{
    qor::network::http::client_options settings = makeDefaultRequestSettings(engine);
    if (contentType.empty())
        return makeHttpClient(engine.getAgentContext(), std::move(settings), name);
    return makeHttpClientWithContentType(engine.getAgentContext(), std::move(settings), contentType, name);
}

qor::auto_ptr<qor::network::http::client> makeHttpClient(Engine& engine, const qor::xml::tree& account,
                                                         qor::array_const_ref<char> name)
{
    return makeHttpClient(engine.getAgentContext(), makeDefaultRequestSettings(engine, account), name);
}

qor::auto_ptr<qor::network::http::client> makeXmlHttpClient(Engine& engine, const qor::xml::tree& account,
                                                            qor::array_const_ref<char> name)
{
    return makeHttpClientWithContentType(engine.getAgentContext(), makeDefaultRequestSettings(engine, account),
                                         ContentType::xml, name);
}

bool sendHttpRequest(qor::network::http::client& client, qor::array_const_ref<char> method,
                     qor::array_const_ref<char> url, qor::network::http::headers headers,
                     qor::network::http::client::completion completion)
{
    return client.start(method, url, std::move(headers), {}, {}, std::move(completion));
}

void retireHttpClient(qor::message::sender& sender, qor::auto_ptr<qor::network::http::client>& client)
{
    sender.post(qor::make_handing_message(QOR_LOCATION,
                                          qor::callback<void(qor::auto_ptr<qor::network::http::client>)>(
                                              [](qor::auto_ptr<qor::network::http::client>) {}),
                                          std::move(client)));
}
} // namespace Softphone
