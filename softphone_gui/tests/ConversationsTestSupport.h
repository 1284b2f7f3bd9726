// The conversation models' tests: a real event history on SQLite under the SDK of the engine's test kit, in a time
// zone the row chooses before the application object exists, with events made at given local or history times.
#pragma once

#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace conversations_test
{
namespace EventHistory = Softphone::EventHistory;
using EventPointer = EventHistory::EventPointer<EventHistory::Event>;

// The seconds between 1970 and 2001, where history times start.
constexpr double historyEpochInUnixSeconds = 978307200;

// A history time of a date-time, to the millisecond.
inline double historyTime(const QDateTime& moment)
{
    return double(moment.toMSecsSinceEpoch()) / 1000.0 - historyEpochInUnixSeconds;
}

// The zone in "TZ" for the object's life, read again by the C library; the earlier value back at the end.
class TimeZone
{
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            mSaved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;
    ~TimeZone()
    {
        if (mSaved)
            ::setenv("TZ", mSaved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> mSaved;
};

// The zone, the offscreen application, and the test engine whose history keeps calls in each party's conversation,
// the engine's contact matcher and account a1 active. Main thread.
class History
{
public:
    explicit History(const char* zone = "UTC") : mZone(zone)
    {
        sdk.engine.context.setContactMatcher(
            qor::auto_ptr<EventHistory::ContactMatcher>(new EventHistory::ContactMatcher));
        sdk.addAccount("a1");
    }

    // A stored event of the party's conversation, or of the one given, at the history time.
    EventPointer add(EventHistory::EventType type, const std::string& party, EventHistory::Direction direction,
                     double timestamp, bool hidden = false, EventHistory::StreamPointer conversation = {})
    {
        EventPointer made = EventHistory::Event::create(type, remoteUser(party));
        made->accountId = "a1";
        made->direction = direction;
        made->timestamp = timestamp;
        made->hidden = hidden;
        if (conversation)
            made->setStream(std::move(conversation));
        else
            EventHistory::Event::ensureStream(made);
        made->store();
        return made;
    }
    EventPointer message(const std::string& party, EventHistory::Direction direction, double timestamp,
                         bool hidden = false)
    {
        return add(EventHistory::EventType::message, party, direction, timestamp, hidden);
    }
    EventPointer call(const std::string& party, EventHistory::Direction direction, double timestamp,
                      int32_t callResult = 0)
    {
        EventPointer made = add(EventHistory::EventType::call, party, direction, timestamp);
        if (callResult) {
            made->setCallResult(callResult);
            made->store();
        }
        return made;
    }
    // The party as the contact matcher names it, as the engine makes the users of new events.
    static EventHistory::RemoteUser remoteUser(const std::string& address)
    {
        EventHistory::StreamParty party;
        party.currentTransportUri = address.c_str();
        EventHistory::StreamParty::matchContact(party, {});
        return EventHistory::RemoteUser(party);
    }
    // The live conversation of the key, or null.
    EventHistory::StreamPointer stream(const std::string& key)
    {
        return EventHistory::EventStream::get(qor::array_const_ref<char>(key.data(), int32_t(key.size())));
    }
    // Runs the engine's posted work, the history's change reports among it.
    void run() { sdk.engine.run(); }

private:
    TimeZone mZone;

public:
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk{false};
};

// The three zones the date rows run in.
inline const char* const zones[] = {"UTC", "Europe/Prague", "Pacific/Auckland"};
} // namespace conversations_test
