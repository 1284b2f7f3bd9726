// What the engine's parts are handed of their engine: the settings and keys, the repositories, the network access,
// the platform's services and the application's state. The engine context implements it.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "Softphone/Softphone_DeviceIdentity.h"
#include "Softphone/Softphone_Network.h"
#include "core/qor_array_ref.h"
#include "core/qor_noncopyable.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_small_string_map.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "net/qor_net_interfaces.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Call
{
class Repository;
}
namespace FileTransfer
{
class Base;
class Repository;
} // namespace FileTransfer
namespace Siphone
{
class Shared;
}
namespace PreferenceKeys
{
class Settings;
class Keys;
} // namespace PreferenceKeys
namespace NumberRewriting
{
class Context;
class PersistentRewriter;
} // namespace NumberRewriting
namespace Registrator
{
struct Account;
namespace PreRegAction
{
class Agent;
}
} // namespace Registrator
namespace qor::network
{
class communicator2;
namespace sip::layer
{
class abstract_transport;
}
} // namespace qor::network

namespace Softphone
{
namespace Account
{
class Xml;
class Factory;
} // namespace Account
namespace Contacts
{
class ContactIndex;
}
namespace CountryCode
{
class Detector;
}
namespace DoNotDisturb
{
class Schedule;
}
namespace EventHistory
{
class ContactMatcher;
class Event;
class Storage;
} // namespace EventHistory
namespace Messaging
{
class TransportFactory;
class ActivationAgent;
} // namespace Messaging
namespace PushToken
{
struct TokenSet;
}
namespace Sso
{
class AgentBase;
}
namespace Subscription
{
class Manager;
}
namespace WebService
{
enum class Encoding : int32_t;
}
class LocationEngine;
class PermissionManager;

// What the engine's incidents tell of the installation beside the platform's names: the installation's random
// identifier, the application version and the build number. A value.
struct InstallationNames
{
    qor::string identifier;
    qor::string version;
    int32_t build = 0;
};

// What the engine's parts are handed of their engine. Called on the engine's loop thread only. The engine context that
// implements it owns what it hands out; the parts borrow it for their own life, which ends before the context's.
class Engine : qor::noncopyable
{
public:
    // While one lives, the network answers come from a single look at the interfaces, so that a pass over every agent
    // asks the system once rather than once per account. They nest. A local object of the pass, on the engine's loop
    // thread.
    class NetworkLook : qor::noncopyable
    {
    public:
        explicit NetworkLook(Engine& engine) noexcept : mEngine(engine) { mEngine.takeNetworkLook(); }
        ~NetworkLook() { mEngine.dropNetworkLook(); }

    private:
        Engine& mEngine;
    };

    // The kinds of action an account's registration waits for, made afresh for every registration.
    using PreRegActionFactories =
        Softphone::FactoryRegistry<Registrator::PreRegAction::Agent, Engine&, const Registrator::Account&>;
    // One list for the process; it holds the location wait.
    static PreRegActionFactories& getPreRegActionFactories();

    // The living engine, or null.
    static Engine* current() noexcept;

    Engine() noexcept;
    virtual ~Engine();

    // The settings and the key catalogue; null before the context made them.
    virtual PreferenceKeys::Settings* getSettings() noexcept = 0;
    virtual PreferenceKeys::Keys* getPreferenceKeys() noexcept = 0;
    virtual const qor::stable_string& getApplicationId() const noexcept = 0;
    // Stores a changed account element that an agent's feature made; the agents follow it.
    virtual bool trackAccountUpdate(Account::Xml& account) = 0;
    virtual Account::Factory& getAccountFactory() = 0;
    // The upgrade sequence over an account element; needs the catalogue.
    virtual void applyCodecOrder(Account::Xml& account) = 0;
    // Whether a provisioning result may be applied now.
    virtual bool canApplyProvisioning() = 0;
    // Adds the account to the settings' list, or replaces the one of its id; a new one gets its id here.
    virtual bool addOrUpdateAccount(Account::Xml& account) = 0;
    // The registration agents follow every account and the settings are committed.
    virtual void applyAccountChanges() = 0;
    // Tells the user through the application; nothing without one.
    virtual void showMessage(qor::array_const_ref<char> title, qor::array_const_ref<char> text) = 0;
    // Hands an imported account to the application for the user to complete; nothing without one.
    virtual void showImportedAccount(qor::array_const_ref<char> accountId) = 0;
    virtual DoNotDisturb::Schedule& globalDndSchedule() = 0;
    virtual NumberRewriting::PersistentRewriter& getNumberRewriter() = 0;
    virtual const NumberRewriting::Context& getNumberRewritingContext() const noexcept = 0;
    // Null until the country-code detection gives one.
    virtual CountryCode::Detector* getCountryCodeDetector() noexcept = 0;

    // The repositories, storages and factories the agents fill and read; null while the engine has none.
    virtual Call::Repository* getCallRepository() noexcept = 0;
    virtual FileTransfer::Repository* getFileTransferRepository() noexcept = 0;
    virtual EventHistory::Storage* getEventHistoryStorage() noexcept = 0;
    // The matcher of history parties against the user's contacts.
    virtual EventHistory::ContactMatcher* getContactMatcher() noexcept = 0;
    // The search index over the user's contacts; null while there is no contact store.
    virtual Contacts::ContactIndex* getContactIndex() noexcept = 0;
    virtual Messaging::TransportFactory* getMessagingFactory() noexcept = 0;
    virtual Messaging::ActivationAgent* getMessagingActivationAgent() noexcept = 0;
    virtual Subscription::Manager& getSubscriptionManager() = 0;

    // The network access of the engine's requests, and what the phone user agents are made over.
    virtual qor::network::communicator2& getAgentContext() = 0;
    virtual Siphone::Shared* getPhoneEnvironment() noexcept = 0;
    // The SIP transport those user agents share; empty: each makes its standard one from its settings.
    virtual const qor::shared_ptr<qor::network::sip::layer::abstract_transport>& getSipTransport() const noexcept = 0;
    // The application's User-Agent text for the account element.
    virtual qor::string makeUserAgent(const qor::xml::tree& account) const = 0;
    // The identifier is empty while there are no settings.
    virtual InstallationNames getInstallationNames() const = 0;
    // What the account publishes about this installation.
    virtual DeviceIdentity deviceIdentity(const Account::Xml& account) const = 0;
    // The placeholders of a URL template filled with the account's and the caller's values.
    virtual qor::string replaceUrlParameters(qor::array_const_ref<char> text, bool secure,
                                             WebService::Encoding encoding, const qor::xml::tree& account,
                                             const qor::small_string_map<>* parameters) = 0;

    // The platform's services.
    virtual LocationEngine& getLocationEngine() = 0;
    virtual PermissionManager* getPermissionManager() = 0;
    virtual Sso::AgentBase* getSsoAgent() noexcept = 0;
    virtual PushToken::TokenSet getPushTokens() const = 0;
    virtual qor::network::interface_snapshot getNetworkInterfaces() = 0;
    virtual Network::Type getNetworkType() = 0;
    // Whether the agent of the account keeps calls answered elsewhere in the history; false without such an agent.
    virtual bool savesCallsAnsweredElsewhere(qor::array_const_ref<char> accountId) = 0;
    // The next incoming file transfer that the agent of the account has waiting; null for none, or without an agent.
    virtual qor::auto_ptr<FileTransfer::Base> takeIncomingFileTransfer(qor::array_const_ref<char> accountId) = 0;
    // Whether an incoming event may ring: 0 it may, 1 the user is busy, 2 it is not allowed, with the reason. The
    // event's unsaved changes may be written first.
    virtual int32_t admitIncomingEvent(EventHistory::Event& event, qor::string& reason) = 0;
    // 2 while the account can reach the network, else 0.
    virtual int32_t getNetworkReachability(const Registrator::Account* account) = 0;
    virtual qor::string getCurrentWifiSsid() = 0;

    // The application flags as the application reports them.
    virtual bool isTerminating() const noexcept = 0;
    virtual bool isInBackground() const noexcept = 0;
    virtual bool isActive() const noexcept = 0;

protected:
    // The two ends of a network look.
    virtual void takeNetworkLook() noexcept = 0;
    virtual void dropNetworkLook() noexcept = 0;
};
} // namespace Softphone
