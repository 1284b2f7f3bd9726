// The XSI connection of one account: a queue of actions run over a small pool of HTTP clients, and its event channel.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_parser.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Broadsoft::Xsi
{
// Where the account's XSI server is and how it is reached. A value, kept by the connection.
struct Settings
{
    qor::string rootUrl;
    qor::string userName;
    qor::string password;
    qor::string userAgent;
    int32_t maxConnections = 5;
    bool blfAvailableUsers = true;
};

// The namespaces of the documents the features write.
inline constexpr const char* xsiNamespace = "http://schema.broadsoft.com/xsi";
inline constexpr const char* schemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// A user name as one path segment: what is not a path character is percent-encoded.
qor::string pathSegment(qor::array_const_ref<char> text);
// True when the status code is a 2xx one.
bool isSuccess(qor::array_const_ref<char> statusCode) noexcept;

namespace Hidden
{
class Shared;
struct ActionRequest;

// One XSI request and its answer. A value, handed from the caller to the queue and back.
struct Action
{
    // Request.
    qor::string method;
    qor::string path;
    qor::network::http::headers headers;
    qor::array<unsigned char> body;
    // Response; statusCode stays empty when none arrived.
    qor::string version;
    qor::string statusCode;
    qor::string reason;
    qor::network::http::headers responseHeaders;
    qor::array<unsigned char> responseBody;
    // The request that carries this action; set when it is queued.
    qor::weak_ptr<ActionRequest> requestLink;

    void setBody(qor::array_const_ref<char> text);
    qor::array_const_ref<char> responseText() const noexcept;
};

// The handles of the requests a feature keeps in flight, found again by the action they return. A member of its
// feature, on the loop thread.
class PendingRequests
{
public:
    void add(qor::handle2 handle, const void* id);
    // Drops the handle of the request that carried the action.
    void remove(const Action& action);
    bool empty() const noexcept { return mEntries.empty(); }
    void clear() noexcept { mEntries.clear(); }

private:
    struct Entry
    {
        qor::handle2 handle;
        const void* id = nullptr;
    };
    qor::array<Entry> mEntries;
};

// The streamed event body of an XSI event channel cut into one tree per top-level element. Runs on the engine's loop
// thread; the connection owns it.
class EventChannel
{
public:
    // The parser of the channel's body. Part of its channel.
    class BodyParser final : public qor::xml::observer
    {
    public:
        explicit BodyParser(EventChannel* channel);
        ~BodyParser() override;

        // False once the body failed to parse.
        bool feed(qor::array_const_ref<char> bytes);
        // The oldest completed event, or null.
        qor::auto_ptr<qor::xml::tree> takeEvent();
        int32_t eventCount() const noexcept { return mEvents.size() - mFirstEvent; }
        EventChannel* channel() const noexcept { return mChannel; }

        bool on_start_element(qor::array_const_ref<char> name) override;
        bool on_end_element() override;
        bool on_end_element_named(qor::array_const_ref<char> name) override;
        bool on_attribute(qor::array_const_ref<char> name, qor::array_const_ref<char> value) override;
        bool on_char(char byte) override;
        void reset() override;

    private:
        bool closeElement();

        EventChannel* mChannel;
        qor::xml::parser mParser;
        qor::array<qor::auto_ptr<qor::xml::tree>> mElements;
        qor::array<qor::auto_ptr<qor::xml::tree>> mEvents;
        int32_t mFirstEvent = 0;
        qor::array<int32_t> mTextStarts;
        qor::string mText;
    };

    EventChannel(Shared& shared, qor::array_const_ref<char> sharedTag);
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;
    ~EventChannel();

    // 0, 4 and 5 count as inactive; the channel is never opened here, so it stays 0.
    int32_t state() const noexcept { return mState; }
    static bool isInactive(int32_t state) noexcept { return state == 0 || state == 4 || state == 5; }
    const qor::network::http::client_options& streamingOptions() const noexcept { return mStreamingOptions; }
    const qor::network::http::client_options& controlOptions() const noexcept { return mControlOptions; }
    BodyParser& parser() noexcept { return mParser; }

private:
    qor::string mTag;
    const Settings& mSettings;
    int32_t mState = 0;
    qor::message::notifier mStateNotifier;
    qor::message::sender mSender;
    qor::message::sender mControlSender;
    qor::xml::tree mTree;
    qor::network::http::client_options mStreamingOptions;
    qor::network::http::client_options mControlOptions;
    qor::network::http::client mStreamingClient;
    qor::network::http::client mControlClient;
    BodyParser mParser;
};

// One queued action; the caller's handle holds the only strong reference. Loop thread only.
struct ActionRequest
{
    explicit ActionRequest(qor::shared_ptr<qor::message::dispatcher> target) noexcept : sender(std::move(target)) {}

    qor::auto_ptr<Action> action;
    qor::callback<void(qor::auto_ptr<Action>)> completion;
    qor::message::sender sender;
};

// The XSI connection of one account: a queue of actions run over a small pool of HTTP clients, and its event channel.
// Runs on the engine's loop thread; counted by the account's features.
class Shared
{
public:
    enum class State : int32_t
    {
        Running = 0,
        Stopping = 1,
        Stopped = 2,
    };
    using Completion = qor::callback<void(qor::auto_ptr<Action>)>;

    // A counted holder of the connection; the last one to let go destroys it. Held by the features, on the connection's
    // thread.
    class Reference
    {
    public:
        Reference() noexcept = default;
        explicit Reference(Shared* shared) noexcept;
        Reference(const Reference& other) noexcept : Reference(other.mShared) {}
        Reference& operator=(const Reference& other) noexcept;
        ~Reference();
        Shared* operator->() const noexcept { return mShared; }
        Shared& operator*() const noexcept { return *mShared; }
        explicit operator bool() const noexcept { return mShared != nullptr; }

    private:
        Shared* mShared = nullptr;
    };

    static Reference create(qor::network::communicator2& communicator, const Settings& settings,
                            qor::array_const_ref<char> name);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Queues the action; the completion later gets it back, with an empty response when none arrived.
    // Dropping the handle abandons the request and its completion. `id`, when given, receives the value
    // that PendingRequests matches the returned action by.
    qor::handle2 performAction(qor::auto_ptr<Action> action, Completion completion, const void** id = nullptr);
    // Running to Stopping: new actions complete at once, and Stopped follows the last completion.
    void stop();

    State state() const noexcept { return mState; }
    const Settings& settings() const noexcept { return mSettings; }
    const qor::string& tag() const noexcept { return mTag; }
    qor::network::communicator2& communicator() const noexcept { return mCommunicator; }
    const qor::shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept;
    int32_t clientCount() const noexcept { return mClients.size(); }
    EventChannel& eventChannel() noexcept { return *mEventChannel; }

    // Posted once when the state becomes Stopped.
    qor::message::notifier mStoppedNotifier;

private:
    struct ClientSlot
    {
        qor::auto_ptr<qor::network::http::client> client;
        int32_t lastState = qor::network::http::client::ready;
        qor::weak_ptr<ActionRequest> request;
    };

    Shared(qor::network::communicator2& communicator, const Settings& settings, qor::array_const_ref<char> name);
    ~Shared();

    qor::network::http::client_options clientOptions() const;
    void startAction();
    void actionDone(ClientSlot* slot);
    static void complete(ActionRequest& request);
    void stopCheck();
    // Credentials go only to the configured server's host.
    bool sameHost(qor::array_const_ref<char> url) const noexcept;

    qor::string mTag;
    qor::network::communicator2& mCommunicator;
    Settings mSettings;
    State mState = State::Running;
    qor::array<qor::weak_ptr<ActionRequest>> mQueue;
    qor::array<qor::auto_ptr<ClientSlot>> mClients;
    qor::message::sender mStartSender;
    qor::auto_ptr<EventChannel> mEventChannel;
    int32_t mReferences = 0;
};
} // namespace Hidden
} // namespace Broadsoft::Xsi
