// Reporting the push notifications an account received to a web service: the queue each reporter keeps in a file, the
// reporter kinds registered for the process, and the generic one, whose request the account's
// "pushNotificationReporter" settings describe.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "Softphone/Softphone_LoopThread.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"

namespace Softphone
{
class Engine;
}
namespace Registrator
{
struct Account;
}

namespace Softphone::PushNotificationReporter
{
// Reports the pushes an account received to its web service, one at a time, oldest first. Each summary waits in a
// queue that is kept in "<account id>.notifdata" of the folder given, so that a later reporter of the account sends
// what this one left. Runs on the engine's loop thread; the reporter part of the account's agent owns it, made
// through the registry.
class Agent
{
public:
    using SendCompletion = qor::callback<void(bool sent)>;

    virtual ~Agent();

    // Once, right after the agent was made: an empty queue takes up the file, and sending starts.
    void resume();
    // The data of one push notification, queued and saved; sent at once when nothing else is on its way.
    void report(const qor::json::dict& notification);

    const qor::json::array& queue() const noexcept { return mQueue; }
    const qor::filesystem2::path& queueFile() const noexcept { return mQueueFile; }

    // "<id>.notifdata", with the bytes of the id outside [A-Za-z0-9._-] and a leading "." written as "%XX", so that
    // no id names a file outside the folder.
    static qor::string queueFileName(qor::array_const_ref<char> accountId);

protected:
    Agent(qor::array_const_ref<char> accountId, const qor::filesystem2::path& folder);

    const qor::string& accountId() const noexcept { return mAccountId; }

private:
    // What each kind does for the entries above, which check the thread first.
    virtual void doResume();
    virtual void doReport(const qor::json::dict& notification);
    // Sends the oldest entry; the completion runs once, later. False, the completion dropped, when nothing started.
    virtual bool sendHead(SendCompletion done) = 0;

    void sendNext();
    void onSent(bool sent);
    void save();

    Softphone::LoopThread mThread;
    qor::string mAccountId;
    qor::json::array mQueue;
    qor::filesystem2::path mQueueFile;
    bool mSending = false;
    bool mSaveFailureLogged = false;
};

using Factories = Softphone::FactoryRegistry<Agent, Softphone::Engine&, const Registrator::Account&>;

// The process's kinds: the generic agent (order 100).
Factories& registrations();

namespace Agents
{
// Sends the oldest summary as the account's "pushNotificationReporter" request, its text entries filling the
// placeholders of their names; a valid answer of 2xx or "304" is a success. Runs on the engine's loop thread; owned
// like every reporter.
class GenericAgent : public Agent
{
public:
    GenericAgent(Softphone::Engine& context, qor::array_const_ref<char> accountId, const qor::filesystem2::path& folder,
                 const WebService::Request& request);

    // Made when the account's request has a URL; its queue lies in the engine's data folder.
    static qor::auto_ptr<Agent> create(Softphone::Engine& context, const Registrator::Account& account);

private:
    bool sendHead(SendCompletion done) override;
    void onResponse(WebService::Response& response);

    Softphone::Engine& mContext;
    WebService::Request mRequest;
    qor::auto_ptr<WebService::Agent> mWebService;
    SendCompletion mPending;
};
} // namespace Agents
} // namespace Softphone::PushNotificationReporter
