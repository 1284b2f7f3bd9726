#include "broadsoft/Broadsoft_Xsi_Shared.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_math.h"
#include "core/qor_number_text.h"
#include "core/qor_percent_encoding.h"
#include "text/qor_uri.h"

namespace Broadsoft::Xsi
{
using qor::string;
using text = qor::array_const_ref<char>;
namespace http = qor::network::http;

string pathSegment(text value)
{
    qor::percent_encoding::options pchar;
    pchar.extra = "-._~!$&'()*+,;=:@";
    string out;
    qor::percent_encoding::append_encoded(out, value, pchar);
    return out;
}

bool isSuccess(text statusCode) noexcept
{
    return !statusCode.empty() && statusCode[0] == '2';
}

namespace Hidden
{
void Action::setBody(text value)
{
    body.clear();
    for (char c : value)
        body.push_back(static_cast<unsigned char>(c));
}

text Action::responseText() const noexcept
{
    return text(reinterpret_cast<const char*>(responseBody.data()), responseBody.size());
}

void PendingRequests::add(qor::handle2 handle, const void* id)
{
    if (!handle)
        return;
    Entry entry;
    entry.handle = std::move(handle);
    entry.id = id;
    mEntries.push_back(std::move(entry));
}

void PendingRequests::remove(const Action& action)
{
    const void* id = action.requestLink.lock().get();
    for (int32_t i = 0; i < mEntries.size(); ++i) {
        if (mEntries[i].id == id) {
            mEntries.erase(i);
            return;
        }
    }
}

Shared::Reference::Reference(Shared* shared) noexcept : mShared(shared)
{
    if (mShared)
        ++mShared->mReferences;
}

Shared::Reference& Shared::Reference::operator=(const Reference& other) noexcept
{
    Reference copy(other);
    std::swap(mShared, copy.mShared);
    return *this;
}

Shared::Reference::~Reference()
{
    if (mShared && --mShared->mReferences == 0)
        delete mShared;
}

Shared::Reference Shared::create(qor::network::communicator2& communicator, const Settings& settings, text name)
{
    return Reference(new Shared(communicator, settings, name));
}

Shared::Shared(qor::network::communicator2& communicator, const Settings& settings, text name)
    : mStoppedNotifier(communicator.dispatcher()),
      mCommunicator(communicator),
      mSettings(settings),
      mStartSender(communicator.dispatcher())
{
    qor::append_name_and_address(mTag.append(name), "BroadsoftXsi", this);
    mEventChannel.reset(new EventChannel(*this, mTag));
}

Shared::~Shared()
{
    mEventChannel.reset();
    mStartSender.cancel_all();
    mClients.clear();
    mQueue.clear();
    mStoppedNotifier.cancel();
}

const qor::shared_ptr<qor::message::dispatcher>& Shared::dispatcher() const noexcept
{
    return mCommunicator.dispatcher();
}

http::client_options Shared::clientOptions() const
{
    http::client_options options;
    options.max_redirects = 5;
    options.change_post_to_get = false;
    options.authentication_methods = 6;
    options.user_name = mSettings.userName;
    options.password = mSettings.password;
    if (!mSettings.userAgent.empty())
        options.request_options.default_headers.set("User-Agent", mSettings.userAgent);
    return options;
}

qor::handle2 Shared::performAction(qor::auto_ptr<Action> action, Completion completion, const void** id)
{
    qor::auto_ptr<ActionRequest> made(new ActionRequest(dispatcher()));
    made->action = std::move(action);
    made->completion = std::move(completion);
    qor::shared_ptr<ActionRequest> request(std::move(made));
    request->action->requestLink = qor::weak_ptr<ActionRequest>(request);
    if (id)
        *id = request.get();
    if (mState != State::Running) {
        complete(*request);
    } else {
        mQueue.push_back(qor::weak_ptr<ActionRequest>(request));
        mStartSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { startAction(); })));
    }
    return qor::handle2(std::move(request));
}

void Shared::stop()
{
    if (mState != State::Running)
        return;
    mState = State::Stopping;
    stopCheck();
}

bool Shared::sameHost(text url) const noexcept
{
    qor::uri::parts root;
    qor::uri::parts target;
    qor::uri::split(root, mSettings.rootUrl);
    qor::uri::split(target, url);
    return text::equals_nocase(root.host, target.host) && root.port == target.port &&
           text::equals_nocase(root.scheme, target.scheme);
}

void Shared::startAction()
{
    for (int32_t i = mQueue.size(); i-- > 0;)
        if (mQueue[i].expired())
            mQueue.erase(i);
    if (mQueue.empty())
        return;
    ClientSlot* slot = nullptr;
    for (const qor::auto_ptr<ClientSlot>& candidate : mClients) {
        if (candidate->lastState == http::client::ready || candidate->lastState == http::client::done ||
            candidate->lastState == http::client::error) {
            slot = candidate.get();
            break;
        }
    }
    if (!slot && mClients.size() < mSettings.maxConnections) {
        qor::auto_ptr<ClientSlot> created(new ClientSlot);
        created->client.reset(new http::client(mCommunicator, clientOptions(), mTag));
        slot = created.get();
        mClients.push_back(std::move(created));
    }
    if (!slot)
        return;
    qor::shared_ptr<ActionRequest> request = mQueue[0].lock();
    mQueue.erase(0);
    if (!request)
        return;
    slot->request = qor::weak_ptr<ActionRequest>(request);
    if (slot->client->state() == http::client::error)
        slot->client->reconfigure(http::client_options(slot->client->options()));
    const Action& action = *request->action;
    if (qor::incident::hidden::log log =
            qor::incident::log_debug(QOR_LOCATION, "Broadsoft::Xsi::Hidden::Shared::startAction");
        log.entry) {
        string message;
        qor::format_append(message, "%{} %{}\n", action.method, action.path);
        action.headers.write_for_log(message, "\n");
        message.append("\n");
        message.append(text(reinterpret_cast<const char*>(action.body.data()), action.body.size()));
        log.attribute("Object", mTag).message(message);
    }
    string url = mSettings.rootUrl;
    url.append(action.path);
    bool started = false;
    if (sameHost(url)) {
        http::request_body body;
        body.buffer = action.body;
        started = slot->client->start(
            action.method, url, action.headers, std::move(body), http::response_body(),
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, slot] { actionDone(slot); })));
    } else if (qor::incident::hidden::log log =
                   qor::incident::log_debug(QOR_LOCATION, "Broadsoft::Xsi::Hidden::Shared::startAction");
               log.entry) {
        log.attribute("Object", mTag).message("\nWarning: refused a request to another host than the XSI server.");
    }
    slot->lastState = slot->client->state();
    if (!started) {
        slot->lastState = http::client::error;
        slot->request.reset();
        complete(*request);
        if (!mQueue.empty())
            mStartSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { startAction(); })));
    }
}

void Shared::actionDone(ClientSlot* slot)
{
    http::client& client = *slot->client;
    slot->lastState = client.state();
    qor::shared_ptr<ActionRequest> request = slot->request.lock();
    slot->request.reset();
    if (qor::incident::hidden::log log =
            qor::incident::log_debug(QOR_LOCATION, "Broadsoft::Xsi::Hidden::Shared::actionDone");
        log.entry) {
        log.attribute("Object", mTag)
            .attribute("Request Status", request ? "Active" : "Canceled")
            .attribute("Http Client State", http::client::state_name(client.state()));
        if (client.state() == http::client::done) {
            const http::response& head = client.response_head();
            string message;
            qor::format_append(message, "%{} %{} %{}\n", head.version, head.status_code, head.reason);
            head.headers.write_for_log(message, "\r\n");
            message.append("\n");
            const auto bytes = client.response_body();
            message.append(text(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            log.message(qor::hidden::printable_text(std::move(message)));
        } else if (client.state() == http::client::error) {
            qor::error_stack errors;
            client.append_error(errors);
            string listed;
            errors.format(listed);
            log.attribute("Http Client Error", listed);
        }
    }
    if (request) {
        Action& action = *request->action;
        if (client.state() == http::client::done) {
            const http::response& head = client.response_head();
            action.version = head.version;
            action.statusCode = head.status_code;
            action.reason = head.reason;
            action.responseHeaders = head.headers;
            const auto bytes = client.response_body();
            action.responseBody.clear();
            for (unsigned char b : bytes)
                action.responseBody.push_back(b);
        }
        complete(*request);
    }
    if (!mQueue.empty())
        mStartSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { startAction(); })));
    else
        stopCheck();
}

void Shared::complete(ActionRequest& request)
{
    if (!request.action)
        return;
    request.sender.post(
        qor::make_handing_message(QOR_LOCATION, std::move(request.completion), std::move(request.action)));
}

void Shared::stopCheck()
{
    if (mState != State::Stopping || !mQueue.empty() || !EventChannel::isInactive(mEventChannel->state()))
        return;
    for (const qor::auto_ptr<ClientSlot>& slot : mClients)
        if (slot->lastState == http::client::busy || slot->lastState > http::client::error)
            return;
    mState = State::Stopped;
    mStoppedNotifier.notify();
}

EventChannel::EventChannel(Shared& shared, text sharedTag)
    : mSettings(shared.settings()),
      mStateNotifier(shared.dispatcher()),
      mSender(shared.dispatcher()),
      mControlSender(shared.dispatcher()),
      mStreamingOptions(),
      mControlOptions(),
      mStreamingClient(shared.communicator(), sharedTag),
      mControlClient(shared.communicator(), sharedTag),
      mParser(this)
{
    qor::append_name_and_address(mTag.append(sharedTag), "EventChannel", this);
    for (http::client_options* options : {&mStreamingOptions, &mControlOptions}) {
        options->max_redirects = 5;
        options->change_post_to_get = false;
        options->authentication_methods = 6;
        options->user_name = mSettings.userName;
        options->password = mSettings.password;
    }
    mStreamingOptions.request_options.timeout_ms = 0;
    mControlOptions.request_options.default_headers.set("Connection", "Keep-Alive");
    mStreamingClient.reconfigure(mStreamingOptions);
    mControlClient.reconfigure(mControlOptions);
}

EventChannel::~EventChannel() = default;

EventChannel::BodyParser::BodyParser(EventChannel* channel) : mChannel(channel), mParser(*this)
{
    mParser.feed(text("<StreamRoot>"));
}

EventChannel::BodyParser::~BodyParser() = default;

bool EventChannel::BodyParser::feed(text bytes)
{
    return mParser.feed(bytes);
}

qor::auto_ptr<qor::xml::tree> EventChannel::BodyParser::takeEvent()
{
    if (mFirstEvent >= mEvents.size())
        return {};
    qor::auto_ptr<qor::xml::tree> event = std::move(mEvents[mFirstEvent++]);
    if (mFirstEvent == mEvents.size()) {
        mEvents.clear();
        mFirstEvent = 0;
    }
    return event;
}

bool EventChannel::BodyParser::on_start_element(text name)
{
    mElements.push_back(qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(qor::stable_string::intern(name))));
    mTextStarts.push_back(mText.size());
    return true;
}

bool EventChannel::BodyParser::closeElement()
{
    qor::auto_ptr<qor::xml::tree> element = std::move(mElements.back());
    mElements.pop_back();
    const int32_t start = mTextStarts.back();
    mTextStarts.pop_back();
    element->text = qor::stable_string::intern(text(mText).slice(start).trim_right());
    mText.resize(start, ' ');
    if (mElements.size() == 1)
        mEvents.push_back(std::move(element));
    else
        mElements.back()->children.add(std::move(*element));
    return true;
}

bool EventChannel::BodyParser::on_end_element()
{
    if (mElements.size() <= 1)
        return false;
    return closeElement();
}

bool EventChannel::BodyParser::on_end_element_named(text name)
{
    if (mElements.size() <= 1 || mElements.back()->name.view() != name)
        return false;
    return closeElement();
}

bool EventChannel::BodyParser::on_attribute(text name, text value)
{
    if (mElements.size() <= 1)
        return false;
    mElements.back()->attributes.set(name, qor::stable_string::intern(value));
    return true;
}

bool EventChannel::BodyParser::on_char(char byte)
{
    if (mElements.size() <= 1)
        return true;
    const bool space = byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
    if (space && mText.size() == mTextStarts.back())
        return true;
    mText.append(byte, 1);
    return true;
}

void EventChannel::BodyParser::reset()
{
    mElements.clear();
    mTextStarts.clear();
    mText.clear();
}
} // namespace Hidden
} // namespace Broadsoft::Xsi
