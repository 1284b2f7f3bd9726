// The SDK root: its registered objects, the order in which it makes and destroys its parts, its making over the
// platform's context, the adapters' way to the application's objects, an object replaced from inside its own call,
// and the product context's two questions.
#include "Context_TestParts.h"
#include "Interface_TestObserver.h"
#include "PreferenceKeys_TestContainer.h"
#include "Registrator_TestEngine.h"
#include "VoiceUnit_TestUnit.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::failureOf;
using Softphone::Implementation;
using Softphone::Observer;
using Softphone::test::Journal;
using Softphone::test::RecordingAppInterface;
using Softphone::test::RecordingObserver;

// A hold on the context or a preferences view, telling of its end.
template <typename Base>
class Probed final : public Base
{
public:
    // The arguments are taken as lvalue references and passed on as such, so the base receives the
    // caller's own context or keys and not a copy. A temporary cannot be passed here.
    template <typename... Arguments>
    Probed(Journal& journal, const char* end, Arguments&... arguments)
        : Base(arguments...), mJournal(journal), mEnd(end)
    {
    }
    // A derived destructor's body runs before the base's destructor, so the entry is written just
    // before the hold gives its reference back or the view goes.
    ~Probed() override { mJournal.push_back(mEnd); }

private:
    // Held by reference, so the journal must outlive the object. The root test declares it outside
    // the block in which the root lives.
    Journal& mJournal;
    const char* mEnd;
};

// While it lives every sub-interface made and destroyed is noted; the making of the one named throws.
class LifeProbe
{
public:
    // The hook is static and so applies to every root. The failing name is copied into it, the
    // journal is only referred to.
    LifeProbe(Journal& journal, std::string failing = {})
    {
        Implementation::SubInterface::lifeProbe = [&journal, failing](const char* name, bool made) {
            // The throw comes before the entry is written, so the part that fails leaves no "made"
            // line: with "calls" failing, the last one is "made registration". An empty failing
            // name matches no part. A destruction does not throw here, since made is false then.
            qor::throw_general_exception_if(made && failing == name, "the sub-interface could not be made",
                                            QOR_LOCATION);
            journal.push_back(std::string(made ? "made " : "destroyed ") + name);
        };
    }
    // A copy's destructor would clear the shared hook while the first probe was still in use.
    LifeProbe(const LifeProbe&) = delete;
    LifeProbe& operator=(const LifeProbe&) = delete;
    // The hook refers to a journal that lives for one round of the loop, so it must be gone before
    // that journal is.
    ~LifeProbe() { Implementation::SubInterface::lifeProbe = {}; }
};

// The order in which the constructor makes the sub-interfaces. A new sub-interface needs a line
// here and one in the destruction list, at the place where it is made and destroyed.
const Journal madeInOrder = {
    "made state",
    "made system",
    "made network",
    "made certificates",
    "made registration",
    "made calls",
    "made conferences",
    "made contacts",
    "made numberRewriting",
    "made smart",
    "made audio",
    "made log",
    "made settings",
    "made dns",
    "made events",
    "made groupManagement",
    "made notifications",
    "made push",
    "made security",
    "made zrtp",
    "made video",
    "made voiceUnitMonitor",
    "made playback",
    "made recording",
    "made dnd",
    "made permissions",
};
// The members in the reverse of their declaration, the sub-interfaces each one owns before it.
const Journal destroyedInOrder = {
    "destroyed video",
    "destroyed permissions",
    "destroyed voiceUnitMonitor",
    "destroyed system",
    "destroyed state",
    "preferences deleted",
    "destroyed settings",
    "destroyed zrtp",
    "destroyed security",
    "destroyed registration",
    "destroyed recording",
    "destroyed playback",
    "destroyed push",
    "destroyed notifications",
    "destroyed certificates",
    "destroyed network",
    "destroyed dnd",
    "destroyed log",
    "destroyed groupManagement",
    "destroyed events",
    "destroyed dns",
    "destroyed smart",
    "destroyed numberRewriting",
    "destroyed contacts",
    "destroyed conferences",
    "destroyed calls",
    "destroyed audio",
    "context hold released",
};

// Puts the journals one after another, so that a case can write only its own lines between the two
// fixed lists.
Journal joined(std::vector<Journal> parts)
{
    Journal out;
    for (const Journal& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Each case makes a root over the same test context, runs its script and lets the root go. The
// journal then shows what was deleted during the script and what only at the root's end, and in
// which order.
TEST(SoftphoneImplementation, TheRootOwnsWhatIsRegisteredAndMakesAndDestroysItsPartsInOrder)
{
    struct Case
    {
        const char* name;
        // Whose making throws; none when empty.
        const char* failing;
        // Left empty in the failing case. The constructor throws there, so the call further down
        // is not reached.
        std::function<void(Implementation& root, Journal& journal)> script;
        Journal expected;
    };
    // In the last case "calls" fails before the settings sub-interface is made, so no settings
    // part has taken over the preferences view. The view therefore goes last, after the context
    // hold, while in a complete root it goes together with the settings and the hold is the last
    // to go. The parts already made are destroyed, and no others appear.
    const std::vector<Case> cases = {
        {"the same observer twice deletes nothing", "",
         [](Implementation& root, Journal& journal) {
             auto* observer = new RecordingObserver(journal);
             root.setObserver(observer);
             // Registering the pointer that is already held must not delete it, or the root would
             // be left with a dead observer. "kept" stands before "observer deleted" in the
             // expected journal, so the deletion waits for the root's end.
             root.setObserver(observer);
             journal.push_back(root.observer() == observer ? "kept" : "lost");
         },
         joined({madeInOrder, {"kept", "observer deleted"}, destroyedInOrder})},
        {"another observer deletes the first", "",
         [](Implementation& root, Journal& journal) {
             root.setObserver(new RecordingObserver(journal, "first"));
             auto* second = new RecordingObserver(journal, "second");
             root.setObserver(second);
             // "first deleted" is expected before this entry: outside a running call, the old
             // observer is deleted within setObserver itself.
             journal.push_back(root.observer() == second ? "second registered" : "lost");
         },
         joined({madeInOrder, {"first deleted", "second registered", "second deleted"}, destroyedInOrder})},
        {"null deletes and unregisters", "",
         [](Implementation& root, Journal& journal) {
             root.setObserver(new RecordingObserver(journal));
             root.setAppInterface(new RecordingAppInterface(journal));
             root.setObserver(nullptr);
             root.setAppInterface(nullptr);
             // Reached after both deletions; the two getters must answer null and not the old
             // pointers.
             journal.push_back(root.observer() || root.appInterface() ? "still registered" : "none");
         },
         joined({madeInOrder, {"observer deleted", "application deleted", "none"}, destroyedInOrder})},
        {"another application interface deletes the first", "",
         [](Implementation& root, Journal& journal) {
             root.setAppInterface(new RecordingAppInterface(journal, "first"));
             root.setAppInterface(new RecordingAppInterface(journal, "second"));
         },
         joined({madeInOrder, {"first deleted", "second deleted"}, destroyedInOrder})},
        {"the application interface, then the observer, then the parts go", "",
         [](Implementation& root, Journal& journal) {
             root.setObserver(new RecordingObserver(journal));
             root.setAppInterface(new RecordingAppInterface(journal));
         },
         joined({madeInOrder, {"application deleted", "observer deleted"}, destroyedInOrder})},
        {"a sub-interface that cannot be made",
         "calls",
         {},
         {"made state", "made system", "made network", "made certificates", "made registration", "destroyed system",
          "destroyed state", "destroyed registration", "destroyed certificates", "destroyed network",
          "context hold released", "preferences deleted"}},
    };
    Softphone::test::RootOverTestContext engine;
    PreferenceKeys::test::TestContainer container;
    // The keys and their container are shared by all cases, and the context too. What each round
    // makes anew is the hold, the view, the journal and the root.
    PreferenceKeys::Keys keys(container);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        // Taken before the root is made, so that each case can show the count back at the same
        // value, also after a constructor that threw.
        const int32_t references = engine.context.refCount();
        {
            // Declared before the root in this block, so it is destroyed after it and the
            // destruction of the sub-interfaces is still noted.
            const LifeProbe probe(journal, c.failing);
            try {
                // Both arguments are handed over as owning pointers. From here on the root, or the
                // unwinding of its constructor, deletes them.
                Implementation root(
                    qor::auto_ptr<Softphone::Context::Instance>(
                        new Probed<Softphone::Context::Instance>(journal, "context hold released", engine.context)),
                    qor::auto_ptr<Softphone::Preferences>(
                        new Probed<Softphone::Preferences>(journal, "preferences deleted", keys)));
                EXPECT_EQ(Implementation::instance(), &root);
                EXPECT_EQ(engine.context.refCount(), references + 1);
                ASSERT_NE(root.settings, nullptr);
                // The cast succeeds only for the probed type, which shows that the settings
                // sub-interface holds the very object passed in.
                EXPECT_NE(dynamic_cast<Probed<Softphone::Preferences>*>(root.settings->preferences()), nullptr);
                c.script(root, journal);
            } catch (const qor::exception& error) {
                // An exception is expected only in a case that names a failing part. In any other
                // case this check fails and prints the exception's description.
                EXPECT_NE(std::string(c.failing), "") << PreferenceKeys::test::text(error.describe());
            }
        }
        // Compared after the block has closed, because the destruction lines are written only when
        // the root goes.
        EXPECT_EQ(journal, c.expected);
        EXPECT_EQ(Implementation::instance(), nullptr);
        EXPECT_EQ(engine.context.refCount(), references) << "the hold let its reference go";
        EXPECT_EQ(Softphone::Context::current(), &engine.context) << "a context the test made stays the test's";
    }
}

// The platform's context over the test kit's parts, noting its making, initialisation and end.
class CreatedContext final : public Softphone::PlatformContext
{
public:
    // Static because create makes the context with no arguments. The test must set both pointers
    // before it calls create, and what they point to must outlive the context.
    static inline Registrator::test::EngineGround* ground = nullptr;
    static inline Journal* journal = nullptr;

    CreatedContext() : PlatformContext(qor::stable_string::intern("sdk.test"), ground->parts())
    {
        journal->push_back("context made");
    }
    // The count is part of the entry: "at 0" shows that the last reference had already been given
    // back when the deletion began.
    ~CreatedContext() override { journal->push_back("context destroyed at " + std::to_string(refCount())); }
    bool init(const qor::xml::tree& document) override
    {
        // The base runs first and the entry follows, so whatever is noted before or during the
        // initialisation stands ahead of this line in the journal.
        const bool loaded = PlatformContext::init(document);
        journal->push_back(std::string("context initialised ") + (loaded ? "loaded" : "not loaded"));
        return loaded;
    }
};

// The context's reference count goes 1, 2, 1, 0 as two roots are made and let go in the order of
// their making. The context has to survive the first root's end and go with the second.
TEST(SoftphoneImplementation, TheFirstCreationMakesTheContextAndLaterOnesHoldIt)
{
    qor::message_loop loop;
    qor::test::temp_folder home;
    Registrator::test::EngineUserData userData{home};
    Registrator::test::EngineGround ground;
    const VoiceUnit::test::DeviceLess deviceLess;
    Journal journal;
    CreatedContext::ground = &ground;
    CreatedContext::journal = &journal;
    qor::xml::tree document;
    // The default of 321 serves as a mark: finding it in the context's keys later shows that this
    // document reached the initialisation.
    ASSERT_TRUE(document.parse(R"(<doc><prefKeys><prop name="dtmfDuration" default="321"/></prefKeys></doc>)"));

    std::vector<Softphone::Preferences*> handed;
    // The callback is given the view before the context's initialisation is complete, which is why
    // it checks that the key catalogue already exists.
    qor::auto_ptr<Implementation> first =
        Implementation::create<CreatedContext>(document, [&](Softphone::Preferences& preferences) {
            journal.push_back("preferences handed");
            handed.push_back(&preferences);
            EXPECT_NE(Softphone::Context::current()->getPreferenceKeys(), nullptr) << "made over the keys";
        });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(journal, (Journal{"context made", "preferences handed", "context initialised loaded"}));
    Softphone::Context* context = Softphone::Context::current();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->getPreferenceKeys()->dtmfDuration.get(), 321) << "initialised with the document";
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(first->settings->preferences(), handed[0]) << "the settings sub-interface holds the view";
    // The view's member is a pointer to the context's own key, so addresses are compared and not
    // values.
    EXPECT_EQ(handed[0]->dtmfDuration, &context->getPreferenceKeys()->dtmfDuration) << "over the context's catalogue";
    EXPECT_EQ(context->refCount(), 1);
    EXPECT_EQ(Implementation::instance(), first.get());

    journal.clear();
    int secondCalls = 0;
    // A context exists now, so the second creation only adds a hold to it. The empty document is
    // not used for another initialisation, the callback is not called, and the root's settings
    // have no preferences view.
    qor::auto_ptr<Implementation> second =
        Implementation::create<CreatedContext>({}, [&secondCalls](Softphone::Preferences&) { ++secondCalls; });
    EXPECT_TRUE(journal.empty()) << "nothing made or initialised";
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(second->settings->preferences(), nullptr);
    EXPECT_EQ(Softphone::Context::current(), context);
    EXPECT_EQ(context->refCount(), 2);
    // The instance is the root made last, although the first one is still alive.
    EXPECT_EQ(Implementation::instance(), second.get());

    // The older root goes first, so the context has to stay for the newer one, and the empty
    // journal shows that it does.
    first = {};
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(Softphone::Context::current(), context) << "the second root holds it";
    EXPECT_EQ(context->refCount(), 1);
    second = {};
    // Here the last hold deletes the context, because create made it. A context that a test made
    // itself stays, as the ownership test shows.
    EXPECT_EQ(journal, Journal{"context destroyed at 0"}) << "the last hold on the context it made deletes it";
    EXPECT_EQ(Softphone::Context::current(), nullptr);
}

// A context whose initialisation fails.
class FailingContext final : public Softphone::PlatformContext
{
public:
    // Uses the ground and the journal set on CreatedContext, so a test must set those pointers
    // before it creates this context too.
    FailingContext() : PlatformContext(qor::stable_string::intern("sdk.test"), CreatedContext::ground->parts()) {}
    ~FailingContext() override { CreatedContext::journal->push_back("context destroyed"); }
    // Throws on every call, after the constructor has finished, so a whole context exists that has
    // to be taken down again.
    bool init(const qor::xml::tree&) override { qor::throw_general_exception("no settings folder", QOR_LOCATION); }
};

TEST(SoftphoneImplementation, AContextWhoseInitialisationFailsGoesAgain)
{
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    Journal journal;
    CreatedContext::ground = &ground;
    CreatedContext::journal = &journal;
    // The exception passes through create to the caller. By then the context is deleted, and
    // neither a current context nor a root instance is left for a later creation to find.
    EXPECT_NE(failureOf([] { Implementation::create<FailingContext>({}, {}); }).find("no settings folder"),
              std::string::npos);
    EXPECT_EQ(journal, Journal{"context destroyed"});
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    EXPECT_EQ(Implementation::instance(), nullptr);
}

// The same report is made three ways: without an observer, where the neutral answer stands in;
// with a return value, to see that answer; and with an observer that throws, where the exception
// must come out with the adapter's description and location added.
TEST(SoftphoneImplementation, AnAdapterDropsAnEventWithoutObserverAndNotesAnExceptionOnItsWay)
{
    Journal journal;
    Softphone::test::RootOverTestContext engine;
    ASSERT_TRUE(engine.context.init());
    const qor::auto_ptr<Implementation> root = engine.makeRoot();
    // As the settings sub-interface's adapter reports a commit.
    engine.context.setSettingsChangedHandler(this, [&root] {
        // The arguments are the place of the call, the call on the observer, the answer used when
        // there is none, and a description with its values. The description appears in the error
        // text as "handling settings change of test.app".
        root->toObserver(
            QOR_LOCATION, [](Observer& observer) { observer.onSettingsChanged(); }, [] {},
            "handling settings change of %{}", "test.app");
    });
    EXPECT_EQ(failureOf([&] { engine.context.applyChangedSettings(); }), "") << "dropped without an error";
    EXPECT_TRUE(journal.empty());
    // Without an observer the answer is the neutral one.
    EXPECT_TRUE(root->toObserver(
        QOR_LOCATION, [](Observer&) { return false; }, [] { return true; }, "asking"));

    auto* observer = new RecordingObserver(journal);
    // Runs inside the observer's callback, after the callback has noted itself, so the journal has
    // its line although the call ends in an exception. The location names another source file on
    // purpose: when this test's file name turns up in the error text, it can only have come from
    // the adapter.
    observer->during = [](const std::string&) {
        qor::throw_general_exception("the screen is gone", qor::location("Screens.cpp", 11, 7));
    };
    root->setObserver(observer);
    const std::string failure = failureOf([&] { engine.context.applyChangedSettings(); });
    EXPECT_EQ(journal, Journal{"observer onSettingsChanged"});
    EXPECT_NE(failure.find("the screen is gone"), std::string::npos) << failure;
    EXPECT_NE(failure.find("handling settings change of test.app"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Softphone_Implementation_test.cpp"), std::string::npos) << "the adapter's location";
    // The handler refers to the root, which is destroyed before the engine, so it is taken away
    // here under the same key it was set with.
    engine.context.setSettingsChangedHandler(this, {});
}

// The observer's call as the calls sub-interface's adapter makes it for a state change.
void reportEstablished(Implementation& root, const Call::CallEventPointer& call)
{
    // The call is captured by reference, which is enough because the observer is called before
    // toObserver returns. Without an observer the empty function runs and the report is dropped.
    root.toObserver(
        QOR_LOCATION, [&call](Observer& observer) { observer.onCallStateChanged(call, Call::State::Established); },
        [] {}, "handling state change of a call");
}

// The observer is replaced while one of its own functions is running. The root must keep the old
// one alive until that call has returned, yet send new reports to the new one at once.
TEST(SoftphoneImplementation, AnObserverReplacedFromInsideItsOwnCallGoesOnceTheCallReturned)
{
    struct Case
    {
        const char* name;
        // True registers a second observer during the call, false registers null. In the second
        // case the nested report reaches nobody and leaves no line.
        bool replacement;
        Journal expected;
    };
    for (const Case& c :
         {Case{"another observer",
               true,
               {"first onCallStateChanged event 10", "replaced; the first still answers 0",
                "second onCallStateChanged event 10", "nested call returned", "first deleted", "after the call"}},
          Case{"no observer",
               false,
               {"first onCallStateChanged event 10", "replaced; the first still answers 0", "nested call returned",
                "first deleted", "after the call"}}}) {
        SCOPED_TRACE(c.name);
        Journal journal;
        Softphone::test::RootOverTestContext engine;
        const qor::auto_ptr<Implementation> root = engine.makeRoot();
        // Made without an address, so the recording notes it as "event". The 10 behind it is the
        // state Established.
        const Call::CallEventPointer call(
            Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
        auto* first = new RecordingObserver(journal, "first");
        // Not yet registered, so nobody owns it until the first observer's call hands it to the
        // root.
        RecordingObserver* second = c.replacement ? new RecordingObserver(journal, "second") : nullptr;
        // The two observer pointers are captured by value, everything else by reference. The
        // function is itself a member of the first observer, so deleting that observer now would
        // destroy the function while it runs.
        first->during = [&, first, second](const std::string&) {
            root->setObserver(second);
            // Still the first's own member, read after its replacement.
            journal.push_back("replaced; the first still answers " + std::to_string(first->callThroughAnswer));
            // An observer calling into the engine may bring about another report, which reaches the new one.
            reportEstablished(*root, call);
            // "first deleted" is expected after this line: the end of the nested report must not
            // free the first observer, because its outer call is still going on.
            journal.push_back("nested call returned");
        };
        root->setObserver(first);
        // The old observer is deleted before this call returns, so "first deleted" stands ahead of
        // "after the call".
        reportEstablished(*root, call);
        journal.push_back("after the call");
        EXPECT_EQ(journal, c.expected);
        EXPECT_EQ(root->observer(), second);
        // Only the local pointer is left; the references passed to the outer and the nested
        // callback have been given back.
        EXPECT_EQ(call->referenceCount(), 1);
    }
}

// The first observer is replaced and then registered again within one call. Its pending deletion
// has to be dropped, or the root would be left with a deleted object.
TEST(SoftphoneImplementation, AnObserverRegisteredAgainInsideItsOwnCallStays)
{
    Journal journal;
    Softphone::test::RootOverTestContext engine;
    const qor::auto_ptr<Implementation> root = engine.makeRoot();
    auto* first = new RecordingObserver(journal, "first");
    auto* second = new RecordingObserver(journal, "second");
    first->during = [&](const std::string&) {
        // The second observer is never called. It is deleted when the first comes back, and
        // "second deleted" is its only line.
        root->setObserver(second);
        root->setObserver(first);
    };
    root->setObserver(first);
    // An empty pointer is passed for the call; the recording notes it as "null".
    reportEstablished(*root, {});
    EXPECT_EQ(journal, (Journal{"first onCallStateChanged null 10", "second deleted"}));
    EXPECT_EQ(root->observer(), first);
    // The function refers to locals that go out of scope before the root deletes this observer, so
    // it is emptied while they still exist.
    first->during = {};
}

// The product's engine context's two questions, answered as the product's context answers them: by the observer,
// true without a root or an observer.
class ProductQuestionsContext final : public Registrator::test::TestContext
{
public:
    using TestContext::TestContext;

    // The answer decides whether applyProvisioning changes the settings, as the test below shows
    // with the tone duration.
    bool canApplySettingsDocument() override { return ask(&Observer::canApplyProvisionedChanges); }
    bool reservedAnswersTrue1() override { return ask(&Observer::reservedObserverQuery22); }

private:
    // Takes any observer question without arguments that answers with a bool, so both overrides
    // share one path and the same rule for a missing root or observer.
    static bool ask(bool (Observer::*question)())
    {
        Implementation* root = Implementation::instance();
        // The root is checked first and a missing one answers true at once. With a root but no
        // observer, the neutral function gives the same true.
        return !root || root->toObserver(
                            QOR_LOCATION, [question](Observer& observer) { return (observer.*question)(); },
                            [] { return true; }, "asking the product context's question");
    }
};

// One context is asked in four situations: no root, a root without an observer, an observer that
// refuses, and one that agrees. The context is made by hand because the first of these needs it to
// work before any root exists.
TEST(SoftphoneImplementation, TheProductContextsQuestionsGoToTheObserverAndAnswerTrueWithoutOne)
{
    Journal journal;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    Registrator::test::EngineUserData userData{folder};
    Registrator::test::EngineGround ground;
    ProductQuestionsContext context{folder.root(), &ground.phones, &ground.communicator};
    ASSERT_TRUE(context.init());
    // Applies a document that changes the tone duration and returns the value in force afterwards.
    // A result equal to the argument means the document was applied, the previous value means it
    // was held back.
    const auto provision = [&context](int32_t duration) {
        qor::xml::tree document;
        EXPECT_TRUE(document.parse(qor::formatted(
            "<doc><modifications><prefKeys><dtmfDuration>%{}</dtmfDuration></prefKeys></modifications></doc>",
            duration)));
        context.applyProvisioning(document);
        return context.getPreferenceKeys()->dtmfDuration.get();
    };
    EXPECT_EQ(provision(210), 210) << "no root: applied";
    // The root gets a hold on the context the test made and no preferences view, which these
    // questions do not need.
    qor::auto_ptr<Implementation> root(
        new Implementation(qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(context)), {}));
    EXPECT_EQ(provision(220), 220) << "no observer: applied";
    EXPECT_TRUE(context.reservedAnswersTrue1());
    auto* observer = new RecordingObserver(journal);
    root->setObserver(observer);
    // The recording's answers are plain members, so the same registered observer can refuse now
    // and agree later.
    observer->provisionedChangesAnswer = false;
    observer->query22Answer = false;
    // 230 is asked for and 220 is still in force, the value from the step before.
    EXPECT_EQ(provision(230), 220) << "held back";
    EXPECT_FALSE(context.reservedAnswersTrue1());
    observer->provisionedChangesAnswer = true;
    EXPECT_EQ(provision(240), 240);
    // There is one line for each question asked while the observer was registered: 230, the
    // reserved question, 240. The earlier steps with 210 and 220 reached no observer and left
    // none.
    EXPECT_EQ(journal, (Journal{"observer canApplyProvisionedChanges", "observer reservedObserverQuery22",
                                "observer canApplyProvisionedChanges"}));
}
} // namespace
