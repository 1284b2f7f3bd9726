// The rate query of a call destination: what a call to a number costs on an account, asked once per number and kept
// for two minutes.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "WebService/WebService_Request.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>

namespace Registrator
{
struct Account;
}
namespace qor::network
{
class communicator2;
}
namespace Softphone::WebService
{
class Agent;
class Response;
} // namespace Softphone::WebService

namespace Rate
{
// The answer of a rate query: the price text as the service gives it (empty when it has none), and the parts the
// service reports, each present or absent.
struct Record
{
    // Three numeric words and two texts, as the service gives them.
    struct CallRate
    {
        int64_t words[3] = {};
        qor::string texts[2];

        // "fixed", "perMinute" and "perSecond" as real numbers, "currency" and "formatted" as texts.
        qor::json::dict toDictionary() const;
    };
    // One numeric word and two texts.
    struct MessageRate
    {
        int64_t word = 0;
        qor::string texts[2];
    };

    qor::string rate;
    qor::optional<CallRate> callRate;
    qor::optional<MessageRate> messageRate;
    qor::optional<CallRate> smartCallRate;
    qor::optional<MessageRate> smartMessageRate;
};

// An answer and when it came, in seconds of the absolute clock.
struct RecordWithTimestamp
{
    Record record;
    double timestamp = 0;
};

// The answers by destination text. One for the process, shared by every checker of every account on the main
// thread; an entry goes only when a lookup finds it stale.
class Cache
{
public:
    // How long an answer serves, in seconds.
    static constexpr double lifetime = 120.0;

    virtual ~Cache();
    virtual void put(qor::array_const_ref<char> destination, const RecordWithTimestamp& entry);
    virtual void remove(qor::array_const_ref<char> destination);
    // Null when the destination has no answer.
    virtual const RecordWithTimestamp* find(qor::array_const_ref<char> destination) const;

private:
    qor::rb_tree_map<qor::string, RecordWithTimestamp> mEntries;
};

// One query of an account's rate service. Made by the rate checker registry for an account that has a rate
// service, owned by whoever asked for it (the engine context's pending check, a call with rate check); used on the
// main thread. A destination already asked by another checker is not asked again: the later checkers join the
// lookup under way and hear its answer.
class Checker
{
public:
    using Callback = qor::callback<void(const Record&)>;

    explicit Checker(int32_t minNumberLength);
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;
    // A lookup this checker asks goes to the first checker that joined it, or ends.
    virtual ~Checker();

    // True when the callback, taken from the caller, will be called once, later, from the loop, with the answer: a
    // fresh cached one, the answer of the lookup this one joins, or its own. A failed answer calls nothing. False,
    // with the callback dropped, for a destination of at most the minimum length or a request that did not start.
    bool checkRate(qor::array_const_ref<char> destination, Callback& callback);

    // The process's cache, made on first use.
    static Cache& cache();

protected:
    // Asks the service for the destination; false when the request did not start. The answer comes through
    // `answered` or `failed`.
    virtual bool start(qor::array_const_ref<char> destination) = 0;
    // The answer to the lookup this checker asked: cached, and handed to it and to every checker that joined.
    void answered(const Record& record);
    // The lookup ends unanswered; nobody is told.
    void failed();

private:
    friend struct Lookups;
    void post(const Record& record);

    int32_t mMinNumberLength;
    Callback mCallback;
    // The destination of the lookup under way, which this checker asks or joined; empty when idle.
    qor::string mDestination;
    qor::message::sender mPosted;
};

using CheckerFactories = Softphone::NamedFactoryRegistry<Checker, const Registrator::Account&>;
// The process's list: the generic web-service checker, named "Generic", made for an account whose request has a URL
// while an engine lives.
CheckerFactories& checkerFactories();

namespace Checkers
{
// The checker of the account's "genericRateCheck" web-service request, sent with "targetNumber" and "smartUri".
// Owned and used like every checker.
class GenericChecker final : public Checker
{
public:
    // The account's "genericRateCheck" request, its id and its "rateCheckMinNumberLength".
    GenericChecker(qor::network::communicator2& network, const Softphone::WebService::Request& request,
                   qor::array_const_ref<char> accountId, int32_t minNumberLength);
    ~GenericChecker() override;

    // A success status ("2xx" or "304") whose body's "error" is not a non-zero whole number: every rate present,
    // with the formatted texts of "callRateString", "messageRateString", "smartCallRateString" and
    // "smartMessageRateString". False for anything else.
    static bool readAnswer(Softphone::WebService::Response& response, Record& out);

private:
    bool start(qor::array_const_ref<char> destination) override;
    void onResponse(Softphone::WebService::Response& response);

    qor::network::communicator2& mNetwork;
    Softphone::WebService::Request mRequest;
    qor::string mAccountId;
    qor::auto_ptr<Softphone::WebService::Agent> mWebAgent;
};
} // namespace Checkers
} // namespace Rate
