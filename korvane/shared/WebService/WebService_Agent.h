// One provisioned web service: its request templates filled with account and caller values, sent one request at
// a time, the outcome handed over as a response.
#pragma once

#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace qor::network::http
{
class client;
}

namespace Softphone::WebService
{
// Extra placeholder values by exact name.
using Parameters = qor::small_string_map<>;

enum class Encoding : int32_t
{
    None = 0,
    Url = 1,
    Xml = 2,
    Json = 3,
};

// Fills the "%name%" placeholders of a template: "%%" is one "%", "%account[key]%" the account element's
// property, any other name the parameter of that name; an unknown name stays as it is written. Secret values
// (names holding "password", properties marked secure="1") read "*****" unless `secure`; values are then
// encoded as asked.
qor::string replaceUrlParameters(qor::array_const_ref<char> text, bool secure, Encoding encoding,
                                 const qor::xml::tree& account, const Parameters* parameters);
// The encoding of a body of the content type: form data, XML, JSON, else none.
Encoding encodingOf(qor::array_const_ref<char> contentType) noexcept;
// The method as sent: "GET" ... "PATCH"; empty for Invalid.
qor::array_const_ref<char> methodName(Method method) noexcept;

// One provisioned web service: its request templates filled with account and caller values, sent one request at a time.
// Runs on the loop thread of its agent context; the part that uses the service owns it.
class Agent : qor::noncopyable
{
public:
    using Completion = qor::callback<void(Response&)>;

    // The account placeholders read the account of the id in the engine's settings when there is one.
    Agent(qor::network::communicator2& agentContext, const Request& request, qor::array_const_ref<char> accountId);
    // They read a copy of the element.
    Agent(qor::network::communicator2& agentContext, const Request& request, const qor::xml::tree& account);
    // A request in flight ends without a report.
    ~Agent();

    void setRequest(const Request& request, qor::array_const_ref<char> accountId);
    void setRequest(const Request& request, const qor::xml::tree& account);
    const Request& request() const noexcept { return mRequest; }

    // From a start until its response has been handed over.
    bool isRunning() const noexcept { return mRunning; }
    // False, with the completion dropped, when busy or when the request cannot be made or started; otherwise
    // the completion runs once, later, on the loop.
    bool start(Completion completion, const Parameters* parameters = nullptr);
    // Drops the request in flight without a report.
    void reset();

    // Unix seconds sent as "If-Modified-Since"; 0 sends none.
    int32_t mIfModifiedSince = 0;

private:
    const qor::xml::tree& chosenAccount() const;
    void onRequestFinished(qor::network::http::client& client);
    void deliver(Response response);

    Request mRequest;
    qor::string mAccountId;
    qor::xml::tree mAccount;
    qor::network::communicator2& mAgentContext;
    qor::auto_ptr<qor::network::http::client> mClient;
    Completion mCompletion;
    bool mRunning = false;
    qor::message::sender mSender;
};
} // namespace Softphone::WebService
