#include "Nuvel/Nuvel_RelayAgent.h"

#include "Logging/Logging_Facility.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "net/qor_http_auth.h"
#include "net/qor_net_socket_error.h"

#include <algorithm>
#include <limits>

namespace Softphone::Nuvel
{
namespace
{
using Text = qor::array_const_ref<char>;
using Result = Agent::NuvelRegResult;

template <typename Number>
bool readNumber(Text text, Number& out) noexcept
{
    int64_t value = 0;
    Text rest;
    if (!qor::parse_signed_decimal(value, std::numeric_limits<Number>::min(), std::numeric_limits<Number>::max(), text,
                                   &rest) ||
        !rest.empty())
        return false;
    out = Number(value);
    return true;
}

const Packet* packetOf(const UdpClient::AbstractPacket* response) noexcept
{
    return static_cast<const Packet*>(response);
}
} // namespace

const Agent::Factories::Registration& RelayAgent::registration() noexcept
{
    static const Factories::Registration entry{0, nullptr, &RelayAgent::make};
    return entry;
}

Agent::Factories& Agent::factories()
{
    static Factories list{&RelayAgent::registration()};
    return list;
}

void RelayAgent::PushSharedData::cancel()
{
    if (!owner)
        return;
    if (owner->mPushTestReport.processor)
        owner->retire(std::move(owner->mPushTestReport.processor));
    owner->mPushTestRecord.reset();
}

qor::auto_ptr<Agent> RelayAgent::make(const Registrator::Account& account, qor::network::communicator2& communicator,
                                      Network::Type type)
{
    Engine* engine = Engine::current();
    if (!engine)
        return {};
    return qor::auto_ptr<Agent>(new RelayAgent(*engine, communicator, account, type != Network::Type::None));
}

RelayAgent::RelayAgent(Engine& engine, qor::network::communicator2& communicator, const Registrator::Account& account,
                       bool networkAvailable)
    : Agent(account), mEngine(engine)
{
    const qor::network::address remote = qor::network::address::parse(account.pushRelayHost(), defaultPort);
    qor::string shown;
    remote.append_text_with_port(shown);
    Logging::log(qor::formatted("USING NUVEL SERVER %{}\n", shown));
    mLink = qor::make_shared<UdpClient::Link<Parser>>(communicator, networkAvailable, remote);
}

RelayAgent::~RelayAgent()
{
    qor::message_loop::cancel_all_for(this);
    if (mPushTestRecord)
        mPushTestRecord->owner = nullptr;
    mPushTestRecord.reset();
    mAboutToRegister.processor.reset();
    mRegistered.processor.reset();
    mPushTest.processor.reset();
    mPushTestReport.processor.reset();
    mIncomingCallReports = {};
    mRetired = {};
    mRegistrar.reset();
    mRetiredRegistrars = {};
}

bool RelayAgent::takesCallsByPush() const noexcept
{
    const IncomingCallsMode mode = account().incomingCallsMode;
    return mode == IncomingCallsMode::push || mode == IncomingCallsMode::localPush;
}

qor::string RelayAgent::currentChecksum() const
{
    return Registrar::checksum(mEngine, account());
}

bool RelayAgent::updateAccount(const Registrator::Account& next)
{
    Logging::log("NuvelAgent::updateAccount\n");
    if (!(next.getSelector() == account().getSelector()))
        return false;
    replaceAccount(next);
    cancelPendingRequests(true);
    return true;
}

void RelayAgent::setPushTokens(const PushToken::TokenSet& tokens, const qor::string& activationCode)
{
    mPushTokens =
        NuvelPushTokens{tokens.incomingCall.token, tokens.other.token, tokens.incomingCall.appId, tokens.other.appId};
    mProviderCode = activationCode;
}

void RelayAgent::setNetworkType(Network::Type type)
{
    mLink->setNetworkAvailable(type != Network::Type::None);
}

// Requests.

qor::auto_ptr<Packet> RelayAgent::makeRegistration(bool registered, int32_t expires) const
{
    const Text method = takesCallsByPush() ? Text("tunnel") : Text("off");
    const qor::string checksum = currentChecksum();
    if (!registered)
        return makeAboutToRegister(account().getSelector(), checksum, account().nuvelExpires, mPushTokens, method,
                                   mProviderCode);
    qor::auto_ptr<Packet> packet =
        makeRegistered(account().getSelector(), checksum, expires, mPushTokens, method, mProviderCode);
    if (!mGotCallsUpTo.empty())
        packet->addHeader("Got-Calls-Up-To", mGotCallsUpTo);
    if (!mGotCallsUpToSerial.empty())
        packet->addHeader("Got-Calls-Up-To-Serial", mGotCallsUpToSerial);
    return packet;
}

qor::auto_ptr<UdpClient::RequestProcessor> RelayAgent::sendRequest(qor::auto_ptr<Packet> packet, Handler handler,
                                                                   bool withAuthorization)
{
    if (withAuthorization)
        addAuthorization(*packet);
    qor::auto_ptr<Processor> processor(
        new Processor(mLink, qor::auto_ptr<UdpClient::AbstractPacket>(packet.release())));
    processor->mCompletion = Processor::Completion(this, handler);
    processor->send();
    return processor;
}

void RelayAgent::start(Pending& slot, qor::auto_ptr<Packet> packet, Handler handler)
{
    slot.challenges = 0;
    slot.processor = sendRequest(std::move(packet), handler, true);
}

const Packet* RelayAgent::take(Pending& slot, const qor::string& requestId, qor::auto_ptr<Processor>& taken)
{
    if (!slot.processor || !(slot.processor->request().requestId() == requestId))
        return nullptr;
    taken = std::move(slot.processor);
    return static_cast<const Packet*>(&taken->request());
}

void RelayAgent::retire(qor::auto_ptr<Processor> processor)
{
    if (!processor)
        return;
    // The processor may be running its own completion: it goes on the next turn of the loop.
    mRetired.push_back(std::move(processor));
    qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &RelayAgent::releaseRetired)), 0,
        qor::message::dispatcher::immediate, this, nullptr);
}

void RelayAgent::releaseRetired()
{
    qor::array<qor::auto_ptr<Processor>> released = std::move(mRetired);
    mRetired = {};
    qor::array<qor::auto_ptr<Registrar>> registrars = std::move(mRetiredRegistrars);
    mRetiredRegistrars = {};
}

// Challenges and headers.

bool RelayAgent::repeatAfterChallenge(Pending& slot, const Packet& request, const Packet& response, Handler handler)
{
    if (slot.challenges >= maxChallenges) {
        Logging::log(
            qor::formatted("NUVEL %{}: challenged %{} times, giving up\n", response.mType, slot.challenges + 1));
        return false;
    }
    if (!handleAuthenticate(response))
        return false;
    const int32_t challenges = slot.challenges + 1;
    slot.processor = sendRequest(request.withNewRequestId(), handler, true);
    slot.challenges = challenges;
    return true;
}

bool RelayAgent::handleAuthenticate(const Packet& response)
{
    const Packet::Header* header = response.findHeader("Authenticate");
    if (!header)
        return false;
    const qor::network::http::auth::digest::header::authenticate_string challenge(header->value);
    if (!mDigest) {
        qor::string realm, domain, algorithm, nonce, opaque, stale, qop;
        challenge.get(realm, domain, algorithm, nonce, opaque, stale, qop);
        qor::network::http::auth::unquote(realm);
        // The copies of the credentials are wiped as they go.
        const qor::string user = account().pushRelayUsername();
        const qor::string password = account().pushRelayPassword();
        mDigest = qor::auto_ptr<qor::network::http::auth::digest::client>(new qor::network::http::auth::digest::client(
            qor::network::http::auth::credentials(realm, user, password, {})));
    }
    return mDigest->handle_challenge(challenge);
}

void RelayAgent::addAuthorization(Packet& packet) const
{
    if (!mDigest)
        return;
    qor::network::http::auth::digest::header::authorization_string answer;
    mDigest->write_authorization(answer, packet.mType, account().getSelector(), {});
    if (!answer.value.empty())
        packet.setHeader("Authorization", answer.value);
}

bool RelayAgent::handleTimestamp(const Packet& response)
{
    const Packet::Header* header = response.findHeader("Timestamp");
    if (!header)
        return false;
    int64_t relayTime = 0;
    if (!readNumber(header->value, relayTime))
        relayTime = 0;
    const int64_t before = clockOffset();
    const int64_t offset = qor::time::unix_seconds_now() - relayTime;
    setClockOffset(offset);
    return before == clockOffsetUnknown || offset - before > 1 || before - offset > 1;
}

bool RelayAgent::handleModified(const Packet& response)
{
    if (mRegistrar || !takesCallsByPush())
        return false;
    const Packet::Header* modified = response.findHeader("Modified");
    if (!modified || !(Text(modified->value) == Text("1")))
        return false;
    return startPost(&RelayAgent::onRegPostDone);
}

Result RelayAgent::counts(int32_t result, int32_t state, const Packet& response) const
{
    Result out;
    out.result = result;
    out.state = state;
    out.missedCalls = response.mMissedCalls.size();
    out.pendingCalls = response.mPendingCalls.size();
    out.pendingTextMessages = response.mPendingTextMessages;
    return out;
}

void RelayAgent::finishRegistration(RegResultCallback& callback, const NuvelRegResult& result)
{
    if (callback.empty())
        return;
    RegResultCallback copy = callback;
    copy(result);
}

void RelayAgent::finishPushTest(const NuvelPushTestResult& result)
{
    if (mPushTestCallback.empty())
        return;
    PushTestCallback copy = mPushTestCallback;
    copy(result);
}

// About to register.

bool RelayAgent::aboutToRegister(RegResultCallback callback)
{
    checkThread("Softphone::Nuvel::RelayAgent::aboutToRegister");
    if (mAboutToRegister.processor)
        return false;
    mAboutToRegisterCallback = std::move(callback);
    start(mAboutToRegister, makeRegistration(false, 0), &RelayAgent::onAboutToRegisterResponse);
    return true;
}

void RelayAgent::onAboutToRegisterResponse(qor::string requestId, const UdpClient::AbstractPacket* answer)
{
    qor::auto_ptr<Processor> taken;
    const Packet* request = take(mAboutToRegister, requestId, taken);
    if (!request)
        return;
    const Packet* response = packetOf(answer);
    if (!response) {
        Logging::log("NUVEL onAboutToRegisterResponse: TIMEOUT\n");
        finishRegistration(mAboutToRegisterCallback, Result{Result::Timeout, Result::NuvelNotRegistered, 0, 0, 0});
        retire(std::move(taken));
        return;
    }
    Logging::log(qor::formatted("NUVEL onAboutToRegisterResponse: %{}\n", response->mType));
    if (handleTimestamp(*response))
        clockOffsetNotice.notify();
    processCalls(*response);
    const Text word = response->mType;
    if (word == Text("ABOUT-TO-REGISTER-UNAUTHORIZED")) {
        if (!repeatAfterChallenge(mAboutToRegister, *request, *response, &RelayAgent::onAboutToRegisterResponse))
            finishRegistration(mAboutToRegisterCallback, Result{Result::Failure, Result::NuvelNotRegistered, 0, 0, 0});
    } else if (word == Text("ABOUT-TO-REGISTER-UNKNOWN")) {
        handleAboutToRegisterUnknown();
        finishRegistration(mAboutToRegisterCallback, counts(Result::Success, Result::NuvelNotRegistered, *response));
    } else if (word == Text("ABOUT-TO-REGISTER-RACE") || word == Text("ABOUT-TO-REGISTER-OK")) {
        handleModified(*response);
        const int32_t state =
            word == Text("ABOUT-TO-REGISTER-RACE") ? Result::NuvelPossiblyRegistered : Result::NuvelNotRegistered;
        finishRegistration(mAboutToRegisterCallback, counts(Result::Success, state, *response));
    } else {
        // The owner's own registration waits for this answer: an unknown word must still end it.
        Logging::log(qor::formatted("NUVEL unexpected answer %{}, request ended\n", word));
        finishRegistration(mAboutToRegisterCallback, counts(Result::Failure, Result::NuvelNotRegistered, *response));
    }
    postCallNotices(*response);
    retire(std::move(taken));
}

void RelayAgent::handleAboutToRegisterUnknown()
{
    const bool post = takesCallsByPush() && (qor::time::absolute_time::now() - mLastPostTime > repostGuardSeconds ||
                                             !(currentChecksum() == mLastPostChecksum));
    if (!post) {
        Logging::log("NUVEL handleAboutToRegisterUnknown, regpost skipped\n");
        return;
    }
    if (startPost(&RelayAgent::onRegPostDone)) {
        Logging::log("NUVEL handleAboutToRegisterUnknown, unknown(on) -> regpost\n");
        return;
    }
    Logging::log("NUVEL handleAboutToRegisterUnknown, unknown(on) - regpost FAILED\n");
    postRelayMessage(qor::string("NUVEL account registration failed to start"));
}

// Registered.

bool RelayAgent::locallyRegistered(int32_t expires, RegResultCallback callback)
{
    checkThread("Softphone::Nuvel::RelayAgent::locallyRegistered");
    if (mRegistered.processor)
        return false;
    mRegisteredCallback = std::move(callback);
    start(mRegistered, makeRegistration(true, expires), &RelayAgent::onLocallyRegisteredResponse);
    return true;
}

void RelayAgent::onLocallyRegisteredResponse(qor::string requestId, const UdpClient::AbstractPacket* answer)
{
    qor::auto_ptr<Processor> taken;
    const Packet* request = take(mRegistered, requestId, taken);
    if (!request)
        return;
    const Packet* response = packetOf(answer);
    if (!response) {
        Logging::log("NUVEL onLocallyRegisteredResponse: TIMEOUT\n");
        finishRegistration(mRegisteredCallback, Result{Result::Timeout, Result::NuvelNotRegistered, 0, 0, 0});
        retire(std::move(taken));
        return;
    }
    Logging::log(qor::formatted("NUVEL onLocallyRegisteredResponse: %{}\n", response->mType));
    if (handleTimestamp(*response))
        clockOffsetNotice.notify();
    // Before the callback: a REGISTERED that the owner sends from it must say how far the calls were taken.
    processCalls(*response);
    const Text word = response->mType;
    if (word == Text("REGISTERED-UNAUTHORIZED")) {
        if (!repeatAfterChallenge(mRegistered, *request, *response, &RelayAgent::onLocallyRegisteredResponse))
            finishRegistration(mRegisteredCallback, Result{Result::Failure, Result::NuvelNotRegistered, 0, 0, 0});
    } else if (word == Text("REGISTERED-ACK") || word == Text("REGISTERED-NACK")) {
        handleModified(*response);
        const int32_t state =
            word == Text("REGISTERED-NACK") ? Result::NuvelPossiblyRegistered : Result::NuvelNotRegistered;
        finishRegistration(mRegisteredCallback, counts(Result::Success, state, *response));
    } else {
        Logging::log(qor::formatted("NUVEL unexpected answer %{}, request ended\n", word));
        finishRegistration(mRegisteredCallback, counts(Result::Failure, Result::NuvelNotRegistered, *response));
    }
    postCallNotices(*response);
    retire(std::move(taken));
}

bool RelayAgent::cancelLocallyRegistered(bool notify)
{
    if (!mRegistered.processor)
        return false;
    mRegistered.processor.reset();
    if (notify)
        postCancelled(mRegisteredCallback);
    return true;
}

void RelayAgent::postCancelled(const RegResultCallback& callback)
{
    if (callback.empty())
        return;
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, RegResultCallback(callback),
                                                  Result{Result::Cancelled, Result::NuvelPossiblyRegistered, 0, 0, 0}),
                            0, qor::message::dispatcher::immediate, this, nullptr);
}

void RelayAgent::cancelPendingRequests(bool notify)
{
    Logging::log("NuvelAgent::cancelPendingRequests\n");
    const bool aboutToRegister = bool(mAboutToRegister.processor);
    const bool registered = bool(mRegistered.processor);
    const bool pushTest = bool(mPushTest.processor) || bool(mHeldPushTest);
    mAboutToRegister.processor.reset();
    mRegistered.processor.reset();
    mPushTest.processor.reset();
    mHeldPushTest.reset();
    if (!notify)
        return;
    if (aboutToRegister)
        postCancelled(mAboutToRegisterCallback);
    if (registered)
        postCancelled(mRegisteredCallback);
    if (pushTest && !mPushTestCallback.empty())
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, PushTestCallback(mPushTestCallback),
                                                      NuvelPushTestResult{Result::Cancelled, -1}),
                                0, qor::message::dispatcher::immediate, this, nullptr);
}

// Push tests.

bool RelayAgent::pushTest(int32_t expires, PushTestCallback callback)
{
    checkThread("Softphone::Nuvel::RelayAgent::pushTest");
    if (mPushTest.processor || mHeldPushTest || mPushTokens.otherToken.empty())
        return false;
    mPushTestCallback = std::move(callback);
    start(mPushTest, makePushTest(account().getSelector(), currentChecksum(), expires, mPushTokens, mProviderCode),
          &RelayAgent::onPushTestResponse);
    return true;
}

void RelayAgent::onPushTestResponse(qor::string requestId, const UdpClient::AbstractPacket* answer)
{
    qor::auto_ptr<Processor> taken;
    const Packet* request = take(mPushTest, requestId, taken);
    if (!request)
        return;
    const Packet* response = packetOf(answer);
    if (!response) {
        Logging::log("NUVEL onPushTestResponse: TIMEOUT\n");
        finishPushTest(NuvelPushTestResult{Result::Timeout, -1});
        retire(std::move(taken));
        return;
    }
    Logging::log(qor::formatted("NUVEL onPushTestResponse: %{}\n", response->mType));
    if (handleTimestamp(*response))
        clockOffsetNotice.notify();
    const Text word = response->mType;
    if (word == Text("PUSH-TEST-UNAUTHORIZED")) {
        if (!repeatAfterChallenge(mPushTest, *request, *response, &RelayAgent::onPushTestResponse))
            finishPushTest(NuvelPushTestResult{Result::Failure, -1});
    } else if (word == Text("PUSH-TEST-UNKNOWN")) {
        handlePushTestUnknown(*request);
    } else if (word == Text("PUSH-TEST-PENDING")) {
        int32_t expires = -1;
        const Packet::Header* header = response->findHeader("Expires");
        if (!header || !readNumber(header->value, expires))
            expires = -1;
        finishPushTest(NuvelPushTestResult{Result::Success, expires});
    } else {
        Logging::log(qor::formatted("NUVEL unexpected answer %{}, request ended\n", word));
        finishPushTest(NuvelPushTestResult{Result::Failure, -1});
    }
    retire(std::move(taken));
}

void RelayAgent::handlePushTestUnknown(const Packet& request)
{
    if (qor::time::absolute_time::now() - mLastPostTime <= repostGuardSeconds) {
        finishPushTest(NuvelPushTestResult{Result::Failure, -1});
        return;
    }
    if (startPost(&RelayAgent::onRegPostForPushTestDone)) {
        mHeldPushTest = request.withNewRequestId();
        Logging::log("NUVEL handlePushTestUnknown, unknown(on) -> regpost\n");
        return;
    }
    Logging::log("NUVEL handlePushTestUnknown, unknown(on) - regpost FAILED\n");
    postRelayMessage(qor::string("NUVEL account registration failed to start"));
}

qor::auto_ptr<Messaging::CancelableHandle> RelayAgent::reportPushTest(const qor::string& pushId,
                                                                      PushTestReportCompletion completion)
{
    checkThread("Softphone::Nuvel::RelayAgent::reportPushTest");
    if (mPushTestReport.processor)
        return {};
    mPushTestRecord = qor::make_shared<PushSharedData>(this, std::move(completion));
    start(mPushTestReport, makePushTestOk(account().getSelector(), pushId, mPushTokens, mProviderCode),
          &RelayAgent::onPushTestReportResponse);
    return qor::auto_ptr<Messaging::CancelableHandle>(
        new PushNotificationProcessor::SharedDataHandle<PushSharedData>(mPushTestRecord));
}

void RelayAgent::onPushTestReportResponse(qor::string requestId, const UdpClient::AbstractPacket* answer)
{
    qor::auto_ptr<Processor> taken;
    if (!take(mPushTestReport, requestId, taken))
        return;
    const qor::shared_ptr<PushSharedData> record = std::move(mPushTestRecord);
    mPushTestRecord = {};
    if (const Packet* response = packetOf(answer)) {
        Logging::log(qor::formatted("NUVEL onPushTestReportResponse: %{}\n", response->mType));
        if (Text(response->mType) == Text("PUSH-TEST-OK-ACK") || Text(response->mType) == Text("PUSH-TEST-OK-NACK"))
            record->info.result = PushNotificationProcessor::PushNotificationCompletionInfo::NewData;
    } else {
        Logging::log("NUVEL onPushTestReportResponse: TIMEOUT\n");
    }
    if (record && !record->completion.empty()) {
        PushTestReportCompletion completion = record->completion;
        completion(*this, record->info);
    }
    retire(std::move(taken));
}

// Incoming-call reports.

int32_t RelayAgent::reportAboutToWantIncomingCall(const qor::string& callId)
{
    checkThread("Softphone::Nuvel::RelayAgent::reportAboutToWantIncomingCall");
    qor::auto_ptr<Packet> packet =
        makeAboutToWantIncomingCall(account().getSelector(), callId, mPushTokens, mProviderCode);
    const qor::string id = packet->mRequestId;
    mIncomingCallReports.set(
        id, sendRequest(std::move(packet), &RelayAgent::onAboutToWantIncomingCallReportResponse, false));
    return 1;
}

void RelayAgent::onAboutToWantIncomingCallReportResponse(qor::string requestId, const UdpClient::AbstractPacket* answer)
{
    const int32_t index = mIncomingCallReports.find_index(requestId);
    if (index == mIncomingCallReports.size())
        return;
    if (const Packet* response = packetOf(answer))
        Logging::log(qor::formatted("NUVEL onAboutToWantIncomingCallReportResponse: %{}\n", response->mType));
    else
        Logging::log("NUVEL onAboutToWantIncomingCallReportResponse: TIMEOUT\n");
    qor::auto_ptr<Processor> taken = std::move(mIncomingCallReports.at(index).value);
    mIncomingCallReports.erase(index);
    retire(std::move(taken));
}

// Registration posts.

void RelayAgent::dropRegistrar()
{
    if (!mRegistrar)
        return;
    // It may be calling back: it is silenced now and released on the next turn of the loop.
    mRegistrar->silence();
    mRetiredRegistrars.push_back(std::move(mRegistrar));
    qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &RelayAgent::releaseRetired)), 0,
        qor::message::dispatcher::immediate, this, nullptr);
}

bool RelayAgent::startPost(void (RelayAgent::*completion)(bool succeeded))
{
    dropRegistrar();
    mRegistrar = qor::auto_ptr<Registrar>(new Registrar(mEngine));
    if (!mRegistrar->registerAccount(account(), Registrar::Completion(this, completion))) {
        dropRegistrar();
        return false;
    }
    mLastPostTime = qor::time::absolute_time::now();
    mLastPostChecksum = mRegistrar->postedChecksum();
    return true;
}

void RelayAgent::onRegPostDone(bool success)
{
    Logging::log(qor::formatted("NUVEL onRegPostDone, success = %{}\n", success ? 1 : 0));
    const bool badCertificate =
        !success && mRegistrar &&
        qor::network::holds_socket_error(mRegistrar->errors(), {qor::network::socket_error::bad_server_certificate});
    dropRegistrar();
    if (!registrarDone.empty()) {
        qor::callback<void(bool)> done = registrarDone;
        done(success);
    }
    if (success)
        return;
    postRelayMessage(qor::string("NUVEL account registration unsuccessful"));
    if (badCertificate)
        scheduleRetry();
}

void RelayAgent::onRegPostForPushTestDone(bool success)
{
    Logging::log(qor::formatted("NUVEL onRegPostForPushTestDone, success = %{}\n", success ? 1 : 0));
    dropRegistrar();
    if (success) {
        if (mHeldPushTest) {
            mPushTest.processor = sendRequest(std::move(mHeldPushTest), &RelayAgent::onPushTestResponse, true);
            mHeldPushTest.reset();
        }
        return;
    }
    mHeldPushTest.reset();
    finishPushTest(NuvelPushTestResult{Result::Failure, -1});
    postRelayMessage(qor::string("NUVEL account registration unsuccessful"));
}

void RelayAgent::scheduleRetry()
{
    qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &RelayAgent::retryRegistrationPost)),
        certificateRetryMs, qor::message::dispatcher::once, this, nullptr);
}

void RelayAgent::retryRegistrationPost()
{
    // A lookup only: nothing goes out until the user has accepted the host's certificate.
    const Security::Certificates::VerifierBase* verifier = Security::Certificates::VerifierBase::current();
    if (verifier && verifier->hasExceptionsFor(account().pushRelayRegistrar()) && startPost(&RelayAgent::onRegPostDone))
        return;
    scheduleRetry();
}
} // namespace Softphone::Nuvel
