// The SDK root over the desktop's platform context against real peers: the context made as the application makes
// it, over the call-peer fixture's phones and with the engine's own call repository, storing the account its
// provisioning document describes; the root started as the application starts it, and calls posted through it.
#pragma once

#include "Context_TestParts.h"
#include "Interface_TestObserver.h"
#include "Registrator_TestEngine.h"
#include "Sip_TestPeerAgent.h"

#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_stable_string.h"
#include "siphone/Siphone_Shared.h"

#include <string>
#include <utility>

namespace Softphone::test
{
// What the desktop context is made of: the call-peer fixture's phones over the stack and its communicator.
struct PeerParts
{
    // The phones' platform is the test kit's fake media unless one is given.
    explicit PeerParts(Siphone::Platform platform = siphone_test::Phone::platform())
        : phones(&side.communicator, side.dispatcher, std::move(platform))
    {
    }

    Sip::Test::PeerAgent side{Sip::Test::PeerAgent::EnvironmentOnly()};
    Siphone::Shared phones;
};

// The desktop context as the application's context class: made from the parts, it stores, after the engine's start,
// the account that the document's "testAccount" element describes as "a1", as the product's initial provisioning
// stores its accounts. Main thread; the root it is made for owns it.
class DesktopContext final : public PlatformContext
{
public:
    // Its data folder is `Folders::data(applicationId)`.
    static constexpr const char* applicationId = "sdk.peers";
    static inline PeerParts* parts = nullptr;
    static inline Journal* journal = nullptr;

    DesktopContext() : PlatformContext(qor::stable_string::intern(applicationId), engineParts())
    {
        setApplicationNames(qor::string("Test"), qor::string("Test"), qor::string("1.0"));
    }
    ~DesktopContext() override { journal->push_back("context destroyed at " + std::to_string(refCount())); }
    bool init(const qor::xml::tree& document) override
    {
        const bool loaded = PlatformContext::init(document);
        journal->push_back(std::string("context initialised ") + (loaded ? "loaded" : "not loaded"));
        Registrator::test::Values values;
        for (const qor::xml::tree& value : document.children.get("testAccount").children)
            values.emplace_back(text(value.name.view()), text(value.text.view()));
        if (!values.empty()) {
            Registrator::test::storeAccountIn(*getSettings(), "a1", values, {});
            applyAccountChanges();
        }
        return loaded;
    }

private:
    // The fakes of the test kit, but the engine's own call repository.
    static Context::Parts engineParts()
    {
        Context::Parts made = Registrator::test::fakeParts(&parts->phones, &parts->side.communicator);
        made.callRepository.reset();
        return made;
    }
};

// The root over the desktop context of the parts, made for the document as the application starts it: a recording
// observer that holds the events it is told of and a recording application interface, both noting in `journal`
// (the context's own lines in `contextJournal`); account "a1" active and the application active. The observer is the
// root's; `observer` points to it.
inline qor::auto_ptr<Implementation> startDesktopRoot(const qor::xml::tree& document, PeerParts& parts,
                                                      Journal& contextJournal, Journal& journal,
                                                      RecordingObserver*& observer)
{
    DesktopContext::parts = &parts;
    DesktopContext::journal = &contextJournal;
    qor::auto_ptr<Implementation> root = Implementation::create<DesktopContext>(document, {});
    observer = new RecordingObserver(journal);
    observer->keepNewEvents = true;
    root->setObserver(observer);
    root->setAppInterface(new RecordingAppInterface(journal));
    Context& context = root->contextHolder->context();
    context.getSettings()->setActiveAccount("a1");
    context.applicationDidBecomeActive();
    return root;
}

// A call to the address posted through the root's events sub-interface, dialled as it stands; null when not posted.
inline Call::CallEventPointer postCall(Implementation& root, const std::string& address)
{
    EventHistory::RemoteUser callee;
    callee.genericUri = qor::string(qor::array_const_ref<char>(address.data(), int32_t(address.size())));
    // Kept as it stands: the contacts would dial it at the account's host, without the proxy's port.
    callee.transportUri = callee.genericUri;
    const Call::CallEventPointer event(EventHistory::Event::create(EventHistory::EventType::call, std::move(callee)));
    if (root.events->post(EventHistory::EventPointer<EventHistory::Event>(event)) != PostResult::Success)
        return {};
    return event;
}
} // namespace Softphone::test
