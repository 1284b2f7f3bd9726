/*
 * Finds the rates of a destination and shares each answer between checkers. checkRate answers from
 * the process-wide cache, joins a lookup of the same destination already under way, or lists a new
 * one and calls the derived class's start. That class later reports through answered or failed,
 * which end the lookup and free its checkers. A non-empty mDestination marks a checker as busy and
 * is its key into the list of lookups.
 */
#include "WebService/WebService_RateChecker.h"

#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_array.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"

#include <algorithm>
#include <utility>

namespace Rate
{
using view = qor::array_const_ref<char>;

qor::json::dict Record::CallRate::toDictionary() const
{
    qor::json::dict entries;
    // The position gives the meaning: words 0, 1 and 2 are the fixed, per-minute and per-second
    // amounts, and texts 1 is the formatted text that readAnswer fills.
    entries["fixed"].as_real() = double(words[0]);
    entries["perMinute"].as_real() = double(words[1]);
    entries["perSecond"].as_real() = double(words[2]);
    entries["currency"] = texts[0];
    entries["formatted"] = texts[1];
    return entries;
}

Cache::~Cache() = default;

void Cache::put(view destination, const RecordWithTimestamp& entry)
{
    mEntries.set(qor::string(destination), entry);
}

void Cache::remove(view destination)
{
    mEntries.erase(qor::string(destination));
}

const RecordWithTimestamp* Cache::find(view destination) const
{
    return mEntries.find(qor::string(destination));
}

// The destinations being looked up, in byte order of their texts: the checker that asks and those that joined, in
// the order they joined. One list for the process, on the main thread.
struct Lookups
{
    struct Lookup
    {
        qor::string destination;
        // The checker whose request is running; answered and failed ignore a call from another
        // one.
        Checker* asker = nullptr;
        qor::array<Checker*> joined;
    };

    // Byte order; a text before a longer one that it begins.
    static bool before(view a, view b)
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // Plain char may be signed, which would put bytes from 0x80 up before ASCII.
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    }
    static qor::array<Lookup>& list()
    {
        static qor::array<Lookup> lookups;
        return lookups;
    }
    static Lookup* begin(view destination)
    {
        // Gives the match or else the place to insert, which holds just while the list stays
        // sorted.
        return std::lower_bound(list().begin(), list().end(), destination,
                                [](const Lookup& lookup, view text) { return before(lookup.destination, text); });
    }
    static Lookup* find(view destination)
    {
        // The result points into the array, so it must be looked up again after an insertion or
        // removal.
        Lookup* at = begin(destination);
        return at != list().end() && view(at->destination) == destination ? at : nullptr;
    }
    static void add(view destination, Checker& asker)
    {
        // Duplicates are not checked here; checkRate adds after find has returned null.
        Lookup* at = begin(destination);
        list().insert(int32_t(at - list().begin()), Lookup{qor::string(destination), &asker, {}});
    }
    // The lookup ends: its checkers are idle again; the joined ones, unless answered, keep no callback.
    static qor::array<Checker*> end(Lookup& lookup)
    {
        // Moved out first, because the erase below destroys the entry and leaves the reference
        // dangling.
        qor::array<Checker*> joined = std::move(lookup.joined);
        lookup.asker->mDestination = qor::string();
        for (Checker* checker : joined)
            checker->mDestination = qor::string();
        list().erase(int32_t(&lookup - list().begin()));
        return joined;
    }
};

Checker::Checker(int32_t minNumberLength) : mMinNumberLength(minNumberLength) {}

// The derived part is already gone here, and with it a GenericChecker's agent and request, so a
// waiting checker has to ask anew. With A asking and B and C joined, B takes over; if B cannot
// start, it is cleared and C is tried.
Checker::~Checker()
{
    if (mDestination.empty())
        return;
    Lookups::Lookup* lookup = Lookups::find(mDestination);
    if (!lookup)
        return;
    if (lookup->asker != this) {
        // A joined checker just leaves the list; the asker's request goes on for the others.
        lookup->joined.erase(
            int32_t(std::find(lookup->joined.begin(), lookup->joined.end(), this) - lookup->joined.begin()));
        return;
    }
    // The first checker that joined asks in its place; without one the lookup ends and the next asks again.
    while (!lookup->joined.empty()) {
        Checker* next = lookup->joined[0];
        lookup->joined.erase(0);
        // Set before start, so that a report made during it comes from the accepted asker.
        lookup->asker = next;
        const qor::string destination = mDestination;
        if (next->start(destination))
            return;
        next->mCallback = {};
        next->mDestination = qor::string();
        // start may have changed the list, so the old pointer cannot be trusted.
        lookup = Lookups::find(destination);
        if (!lookup)
            return;
    }
    Lookups::end(*lookup);
}

Cache& Checker::cache()
{
    static Cache cache;
    return cache;
}

bool Checker::checkRate(view destination, Callback& callback)
{
    // The caller's callback is emptied on every path, also when the result is false.
    Callback taken = std::move(callback);
    callback = {};
    if (!mDestination.empty())
        return false;
    if (const RecordWithTimestamp* cached = cache().find(destination)) {
        // An entry exactly as old as the lifetime already counts as expired.
        if (qor::time::absolute_time::now() - cached->timestamp < Cache::lifetime) {
            mCallback = std::move(taken);
            // Posted rather than called, so the callback does not run inside checkRate.
            post(cached->record);
            return true;
        }
        cache().remove(destination);
    }
    // The length must exceed the minimum: with 3, three characters are refused and four pass. The
    // cache comes first, so a shorter destination found by a checker with a lower minimum is still
    // answered.
    if (destination.size() <= mMinNumberLength)
        return false;
    mCallback = std::move(taken);
    mDestination = qor::string(destination);
    if (Lookups::Lookup* lookup = Lookups::find(destination)) {
        lookup->joined.push_back(this);
        return true;
    }
    // Listed before start, since answered and failed do nothing for a checker without a lookup.
    Lookups::add(destination, *this);
    if (start(destination))
        return true;
    // Searched again because start may already have reported a failure and ended the lookup.
    if (Lookups::Lookup* lookup = Lookups::find(destination))
        Lookups::end(*lookup);
    mCallback = {};
    return false;
}

void Checker::answered(const Record& record)
{
    Lookups::Lookup* lookup = Lookups::find(mDestination);
    if (!lookup || lookup->asker != this)
        return;
    // Must precede the end of the lookup, which clears mDestination, the key used here.
    cache().put(mDestination, RecordWithTimestamp{record, qor::time::absolute_time::now()});
    const qor::array<Checker*> joined = Lookups::end(*lookup);
    // The joined checkers are served before the own callback runs, as that callback might destroy
    // one of them.
    for (Checker* checker : joined)
        checker->post(record);
    // Moved to a local and called last: the checker is idle by now, so the callback may call
    // checkRate again or destroy the checker.
    Callback callback = std::move(mCallback);
    mCallback = {};
    if (callback)
        callback(record);
}

// No callback is called on a failure; they are dropped, and nothing is cached, so the next check
// asks again.
void Checker::failed()
{
    Lookups::Lookup* lookup = Lookups::find(mDestination);
    if (!lookup || lookup->asker != this)
        return;
    for (Checker* checker : Lookups::end(*lookup))
        checker->mCallback = {};
    mCallback = {};
}

void Checker::post(const Record& record)
{
    Callback callback = std::move(mCallback);
    mCallback = {};
    if (callback)
        mPosted.post(qor::make_fun_message(QOR_LOCATION, std::move(callback), record));
}

namespace Checkers
{
GenericChecker::GenericChecker(qor::network::communicator2& network, const Softphone::WebService::Request& request,
                               view accountId, int32_t minNumberLength)
    : Checker(minNumberLength), mNetwork(network), mRequest(request), mAccountId(accountId)
{
    // Constructs the static cache before this constructor completes, so a checker with static
    // lifetime is destroyed before the cache.
    cache();
}

GenericChecker::~GenericChecker() = default;

bool GenericChecker::readAnswer(Softphone::WebService::Response& response, Record& out)
{
    if (!response.isValid() || !response.isSuccess())
        return false;
    const qor::xml::tree& body = response.toXml();
    int64_t error = 0;
    view rest;
    // Only a whole non-zero number refuses the answer: "12" does, while "0", an empty text and
    // "12x" let it through.
    if (qor::parse_signed_decimal(error, INT32_MIN, INT32_MAX, body.children.get("error").text.view(), &rest) &&
        rest.empty() && error != 0)
        return false;
    const auto text = [&body](const char* name) { return qor::string(body.children.get(name).text.view()); };
    out = Record();
    out.callRate.emplace();
    out.callRate->texts[1] = text("callRateString");
    out.messageRate.emplace();
    out.messageRate->texts[1] = text("messageRateString");
    out.smartCallRate.emplace();
    out.smartCallRate->texts[1] = text("smartCallRateString");
    out.smartMessageRate.emplace();
    out.smartMessageRate->texts[1] = text("smartMessageRateString");
    return true;
}

bool GenericChecker::start(view destination)
{
    if (mWebAgent && mWebAgent->isRunning())
        return false;
    // The finished agent goes before its successor is built, so two never exist together.
    mWebAgent.reset();
    mWebAgent =
        qor::auto_ptr<Softphone::WebService::Agent>(new Softphone::WebService::Agent(mNetwork, mRequest, mAccountId));
    Softphone::WebService::Parameters values;
    values.set("targetNumber", qor::stable_string::intern(destination));
    values.set("smartUri", qor::stable_string());
    return mWebAgent->start(Softphone::WebService::Agent::Completion(this, &GenericChecker::onResponse), &values);
}

void GenericChecker::onResponse(Softphone::WebService::Response& response)
{
    Record record;
    // An answer that arrives but carries an error counts as failed and so stays out of the cache.
    if (readAnswer(response, record))
        answered(record);
    else
        failed();
}
} // namespace Checkers
} // namespace Rate
