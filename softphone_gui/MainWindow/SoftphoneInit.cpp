#include "MainWindow/SoftphoneInit.h"

#include "BuildIdentity.h"
#include "Call/Call_Repository.h"
#include "Contacts/ProviderAppInterface_Desktop.h"
#include "Context/Softphone_PhonePlatform.h"
#include "Context/Softphone_SdkContext.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "EngineBridge/ApplicationInterface.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "EventHistory/EventHistory_EmptyStorage.h"
#include "FileTransfer/FileTransfer_Repository.h"
#include "Logging/Logging_Facility.h"
#include "Messaging/Messaging_Selection.h"
#include "Registrator/Messaging_GatewayTransports.h"
#include "Registrator/Messaging_Simple_Outgoing.h"
#include "Theme/Resources.h"
#include "Updater/Updater_ApplicationUpdater.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "WelcomeWizard/WelcomeWizard.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"
#include "net/qor_net_communicator2.h"
#include "siphone/Siphone_Shared.h"
#include "siphone/Siphone_SupportedCodecs.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <utility>

namespace Softphone
{
namespace
{

// What the context borrows: a base of the final class before the context, so that it is made before the context and
// goes after it. The phones open their audio through the context, so they are made once it is constructed. Main
// thread; part of the context object.
class BorrowedParts
{
protected:
    qor::network::communicator2 mNetwork{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}};
    qor::auto_ptr<Siphone::Shared> mPhones;
};

// The parts the context owns from its making on: the history is the empty one until the platform's choice replaces
// it, and the messaging factory chooses SIP MESSAGE and the SMS gateways.
Context::Parts makeParts(qor::network::communicator2& communicator)
{
    Context::Parts parts;
    parts.fileTransferRepository = qor::auto_ptr<FileTransfer::Repository>(new FileTransfer::Repository);
    parts.eventHistoryStorage = qor::auto_ptr<EventHistory::Storage>(new EventHistory::EmptyStorage(true));
    qor::auto_ptr<Messaging::TransportSelection> selection(new Messaging::TransportSelection);
    Messaging::addSimpleTransports(*selection);
    Messaging::addGatewayTransports(*selection);
    parts.messagingFactory = std::move(selection);
    parts.communicator = &communicator;
    return parts;
}

// The application's engine context: the product's, with the build's identity, and the application's answers to
// the theme and notification hooks. Main thread; the SDK root's holds own it.
class LibToExeContextBridge final : private BorrowedParts, public SdkContext
{
public:
    LibToExeContextBridge()
        : SdkContext(qor::stable_string::intern(QtText::fromStd(BuildIdentity::applicationId())), makeParts(mNetwork))
    {
        setApplicationNames(qor::string(QtText::fromStd(BuildIdentity::applicationName())),
                            qor::string(QtText::fromStd(BuildIdentity::applicationName())),
                            qor::string(QtText::fromStd(BuildIdentity::version())));
        setBuildNumber(int32_t(BuildIdentity::buildNumberValue()));
        setBuildRevision(qor::string(QtText::fromStd(BuildIdentity::revision())));
        // The phones post to the loop, as the communicator does.
        mPhones = qor::auto_ptr<Siphone::Shared>(
            new Siphone::Shared(&mNetwork, mNetwork.dispatcher(), makePhonePlatform(*this)));
        // The accounts' offers carry the codecs the phones run.
        Siphone::SupportedCodecs::set(mPhones->audioCodecs(), {});
        setPhoneEnvironment(*mPhones);
    }

    // The cloud contact sources sign in through the desktop's prompts.
    void createGoogleAppInterface() override
    {
        if (!mGoogleAppInterface)
            mGoogleAppInterface = qor::auto_ptr<Contacts::Source::GoogleAppInterface>(
                new Contacts::Source::GoogleAppInterface_Desktop(desktopHooks()));
    }
    void createOffice365AppInterface() override
    {
        if (!mOffice365AppInterface)
            mOffice365AppInterface = qor::auto_ptr<Contacts::Source::Office365AppInterface>(
                new Contacts::Source::Office365AppInterface_Desktop(desktopHooks()));
    }

    // While the welcome wizard is due nothing asks the user for location yet: the engine there is kept, else an empty
    // one is made. Afterwards the platform's choice replaces the engine there; the main window asks again once the
    // wizard closes.
    void createLocationEngine() override
    {
        if (WelcomeWizard::shouldShow()) {
            Context::createLocationEngine();
            return;
        }
        setLocationEngine({});
        SdkContext::createLocationEngine();
    }
    // No chime client on this platform.
    void createChime() override {}
    // The updater's periodic step, then the engine's own periodic work.
    void onPeriodicTimer() override
    {
        if (const qor::shared_ptr<Updater::ApplicationUpdater> updater =
                SdkServiceHolder::get<Updater::ApplicationUpdater>())
            updater->onPeriodicTimer();
        SdkContext::onPeriodicTimer();
    }

    // A downloaded theme archive unpacked into the theme folder; whether that succeeded.
    bool applyThemeFile(qor::array_const_ref<char>, const qor::filesystem2::path& archive) override
    {
        return SystemUtils::unpackThemeArchive(archive, Resources::instance().themeFolder());
    }
    // The theme read again, then every screen told (the context runs on the GUI thread).
    void onThemeUpdated(qor::array_const_ref<char>) override
    {
        Resources::instance().reload();
        SoftphoneDelegate::instance().onApplicationThemeUpdated();
    }

private:
    static Contacts::Source::BaseAppInterface_Desktop::Hooks desktopHooks()
    {
        return {QtText::fromView(BuildIdentity::applicationName()),
                [](const QString& page, bool flag) {
                    if (ApplicationInterface* application = ApplicationInterface::instance())
                        application->openSettings(page, flag ? 1 : 0);
                },
                {}};
    }
};
} // namespace

bool init(const qor::xml::tree& document, Implementation::PreferencesCallback preferences)
{
    if (qor::message_loop::descriptor() < 0) {
        Logging::log("Softphone::init, no message loop: the engine does not start\n");
        return false;
    }
    // The root is the process's from here, `Implementation::instance`; the application's clean-up deletes it.
    return Implementation::create<LibToExeContextBridge>(document, std::move(preferences)).release() != nullptr;
}
} // namespace Softphone
