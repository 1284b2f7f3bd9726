// The call handler's application interface over the SDK root: each request reaching the registered application
// interface with its arguments, and the neutral answers without a root or an interface.
#include "EventHistory_TestStorage.h"
#include "Interface_TestObserver.h"

#include "Interface/Softphone_DefaultCallHandlerAppInterface.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Outgoing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Softphone::test::Journal;
using CallEventPointer = Call::CallEventPointer;
using Softphone::EventHistory::EventType;

// An outgoing transport whose last send failed.
struct FailedTransport final : Registrator::test::FakeOutgoingTransport
{
    explicit FailedTransport(Registrator::test::Journal& steps) : FakeOutgoingTransport(steps, "sip", "sip") {}
    // The text the "messageSent" row expects after the 0 of the failed send: "0 503 busy".
    qor::string getLastError() const override { return qor::string("503 busy"); }
};

// The events a row hands over, to see that each reference went.
struct Events
{
    // Each Events makes its own two events, so at the start these members hold the only reference
    // to either; the count in allLetGo() relies on that.
    CallEventPointer call{
        Softphone::EventHistory::Event::create(EventType::call, Softphone::EventHistory::test::userAt("sip:bob@pbx"))};
    MessageEventPointer message{Softphone::EventHistory::Event::create(
        EventType::message, Softphone::EventHistory::test::userAt("sip:ann@pbx"))};

    // A count of 1 means only the member above still refers to the event. A receiver that kept the
    // event or leaked a reference would leave 2 or more.
    bool allLetGo() const { return call->referenceCount() == 1 && message->referenceCount() == 1; }
};

// One request of the call handler: what it makes the application see, whether it asks (or only tells) and its
// answer without an application; a request that only tells answers true in the table.
struct Row
{
    // Also the trace label. A space in the name marks a second variant of a request already
    // listed, and the first test leaves such rows out of its count.
    const char* request;
    std::function<bool(CallHandlerAppInterface&, Events&)> make;
    // The whole journal entry, compared exactly. Without a transport there is no error text, so
    // that row's entry ends in a space after the 1.
    const char* reaches;
    bool asks;
    // For a row that only tells this must be true, since told() returns true whatever happens; for
    // a row that asks it is the handler's own fallback.
    bool neutral;
};

std::vector<Row> rows()
{
    using Interface = CallHandlerAppInterface;
    // Gives a call without a result the signature of Row::make by returning true after it. The
    // inner lambda copies `call`, because it is stored in the table and runs long after told() has
    // returned.
    const auto told = [](auto call) {
        return [call](Interface& handler, Events& events) {
            call(handler, events);
            return true;
        };
    };
    const bool asks = true, tells = false;
    return {
        {"maxCallsReached", told([](Interface& h, Events&) { h.maxCallsReached(1); }),
         "application showCallLimitReached 1", tells, true},
        {"noNetwork", told([](Interface& h, Events& e) { h.noNetwork(e.call); }), "application showNoNetworkConnection",
         tells, true},
        {"noMicrophone", told([](Interface& h, Events&) { h.noMicrophone(); }), "application showMicrophoneNotFound",
         tells, true},
        {"requestPermissions", told([](Interface& h, Events&) {
             // The expected entry gives the two types as 1,2 in the order passed, then
             // "completion" for the callback that goes with them.
             h.requestPermissions({Softphone::PermissionType::microphone, Softphone::PermissionType::camera},
                                  Interface::Completion([] { return true; }));
         }),
         "application showPermissionsMissing 1,2, completion", tells, true},
        {"registrationRequired", told([](Interface& h, Events&) { h.registrationRequired(); }),
         "application showAccountNotRegistered", tells, true},
        {"waitingForLocation", told([](Interface& h, Events& e) { h.waitingForLocation(e.call, {}); }),
         "application showFetchingLocation", tells, true},
        {"confirmDeleteAllAccounts", told([](Interface& h, Events&) { h.confirmDeleteAllAccounts(); }),
         "application confirmDeleteAllAccounts", tells, true},
        {"locationAlert", told([](Interface& h, Events&) { h.locationAlert(true); }),
         "application showLocationDataMissing", tells, true},
        {"locationWaitFinished", told([](Interface& h, Events&) { h.locationWaitFinished(); }),
         "application hideFetchingLocation", tells, true},
        {"showCallOptions", told([](Interface& h, Events& e) {
             // Two options are added, hence the 2 after the account in the expected entry. The
             // options carry a reference to the call event and are moved into the request, so
             // allLetGo() also covers what becomes of them.
             CallOptions options;
             options.event = e.call;
             options.accountId = qor::string("a1");
             options.options.push_back({qor::string("text"), qor::string()});
             options.options.push_back({qor::string("voiceCall"), qor::string()});
             h.showCallOptions(std::move(options));
         }),
         "application showDialActionChooser a1 2", tells, true},
        {"callPlaced", told([](Interface& h, Events& e) { h.callPlaced(e.call); }), "application showCall sip:bob@pbx",
         tells, true},
        {"openMessageComposer", told([](Interface& h, Events& e) { h.openMessageComposer(e.message); }),
         "application composeMessageTo sip:ann@pbx", tells, true},
        {"eventQuery", [](Interface& h, Events& e) { return h.eventQuery(e.message); },
         "application composeMessageToIfAddressed sip:ann@pbx", asks, false},
        {"messageSent", told([](Interface& h, Events& e) {
             // The transport writes to a journal of its own, which keeps its steps out of the
             // test's journal, where exactly one entry is expected. It lives only for this call,
             // so its error text has to be read before messageSent returns.
             Registrator::test::Journal steps;
             FailedTransport transport(steps);
             h.messageSent(&transport, e.message, false);
         }),
         "application onMessageSendResult sip:ann@pbx 0 503 busy", tells, true},
        {"messageSent without transport",
         told([](Interface& h, Events& e) { h.messageSent(nullptr, e.message, true); }),
         "application onMessageSendResult sip:ann@pbx 1 ", tells, true},
        {"copyNumber", [](Interface& h, Events&) { return h.copyNumber("+4930123"); },
         "application copyToClipboard +4930123", asks, true},
        {"openUrl", [](Interface& h, Events&) { return h.openUrl("https://pbx.example/cb?n=7"); },
         "application openUrl https://pbx.example/cb?n=7", asks, true},
        {"webCallbackStarting", told([](Interface& h, Events& e) { h.webCallbackStarting(e.call, "a1", true); }),
         "application showWebCallbackStarted", tells, true},
        {"webCallbackFinished", told([](Interface& h, Events&) { h.webCallbackFinished(); }),
         "application hideWebCallbackNotification", tells, true},
        {"webCallbackResult", told([](Interface& h, Events&) { h.webCallbackResult("a1", false, "no answer"); }),
         "application showWebCallbackResult a1 0 no answer", tells, true},
        {"hasPermission", [](Interface& h, Events&) { return h.hasPermission(Softphone::PermissionType::location); },
         "application isPermissionGranted 3", asks, true},
        {"confirmWipeAllSettings", told([](Interface& h, Events&) { h.confirmWipeAllSettings(); }),
         "application confirmWipeSettings", tells, true},
    };
}

// Runs the table against a registered application interface. For every row it checks three things:
// the single journal entry, the answer handed back, and that no event reference stays behind.
TEST(DefaultCallHandlerAppInterface, EachRequestReachesTheApplicationWithItsArguments)
{
    Journal journal;
    Softphone::test::RootOverTestContext engine;
    const qor::auto_ptr<Softphone::Implementation> root = engine.makeRoot();
    auto* application = new Softphone::test::RecordingAppInterface(journal);
    // False differs from the neutral true of copyNumber, openUrl and hasPermission, so their
    // answer can only have come from the application. For eventQuery, which is neutral at false,
    // the journal entry is what shows that the application was asked.
    application->answer = false;
    root->setAppInterface(application);
    // It is given neither the root nor the application; it has to find them by itself when a
    // request arrives.
    Softphone::DefaultCallHandlerAppInterface forwarding;
    int requests = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.request);
        // Cleared for each row, so the comparison below sees this request alone and an extra entry
        // fails it as much as a missing one.
        journal.clear();
        Events events;
        const bool answer = row.make(forwarding, events);
        EXPECT_EQ(journal, Journal{row.reaches});
        // With the application answering false, a row that asks gives false and a row that only
        // tells gives told()'s true.
        EXPECT_EQ(answer, !row.asks) << "a question answers as the application did";
        EXPECT_TRUE(events.allLetGo());
        // Counts the names without a space: 22 rows, less "messageSent without transport", make
        // 21.
        requests += std::string(row.request).find(' ') == std::string::npos;
    }
    // A request added to or dropped from the table has to change this number too.
    EXPECT_EQ(requests, 21);
}

// Runs the same table twice, first with no root at all and then with a root on which no
// application interface was set. Both must give the row's neutral answer.
TEST(DefaultCallHandlerAppInterface, WithoutARootOrAnApplicationInterfaceTheAnswersAreNeutral)
{
    Softphone::DefaultCallHandlerAppInterface forwarding;
    Softphone::test::RootOverTestContext engine;
    for (const bool withRoot : {false, true}) {
        // The root belongs to one pass and goes at its end, while the engine and the forwarding
        // object serve both passes.
        const qor::auto_ptr<Softphone::Implementation> root = withRoot ? engine.makeRoot() : nullptr;
        // Checks the precondition of the pass: instance() is null in the first one and this root
        // in the second. A root left over from elsewhere would make the answers below meaningless.
        ASSERT_EQ(Softphone::Implementation::instance(), root.get());
        for (const Row& row : rows()) {
            SCOPED_TRACE(std::string(row.request) + (withRoot ? " with a root" : " without a root"));
            Events events;
            EXPECT_EQ(row.make(forwarding, events), row.neutral);
            // With nobody to receive the event, its reference must be released all the same.
            EXPECT_TRUE(events.allLetGo());
        }
    }
    // The requests the application never sees keep the empty interface's answers.
    EXPECT_FALSE(forwarding.firstFalseQuery());
    EXPECT_FALSE(forwarding.secondFalseQuery());
}

// The application replaces its own interface while that interface is still serving a request. The
// old object has to live until its method has returned, and the next request has to reach the new
// one.
TEST(DefaultCallHandlerAppInterface, AnApplicationInterfaceReplacedFromItsOwnRequestGoesAfterIt)
{
    Journal journal;
    Softphone::test::RootOverTestContext engine;
    const qor::auto_ptr<Softphone::Implementation> root = engine.makeRoot();
    auto* first = new Softphone::test::RecordingAppInterface(journal, "first");
    auto* second = new Softphone::test::RecordingAppInterface(journal, "second");
    // This closure is stored in `first` and runs inside its copyToClipboard. Deleting `first`
    // within setAppInterface would destroy both the running method and the closure, which still
    // has to write "replaced".
    first->during = [&](const std::string&) {
        root->setAppInterface(second);
        journal.push_back("replaced");
    };
    root->setAppInterface(first);
    Softphone::DefaultCallHandlerAppInterface forwarding;
    EXPECT_TRUE(forwarding.copyNumber("555"));
    // Goes to `second` through the same forwarding object, so the interface must be looked up for
    // each request and not remembered from the first.
    forwarding.noMicrophone();
    // The order is the point: "replaced" before "first deleted" shows that the old interface
    // outlived the replacing call, and the deletion comes before the next request.
    EXPECT_EQ(journal,
              (Journal{"first copyToClipboard 555", "replaced", "first deleted", "second showMicrophoneNotFound"}));
    EXPECT_EQ(root->appInterface(), second);
}
} // namespace
