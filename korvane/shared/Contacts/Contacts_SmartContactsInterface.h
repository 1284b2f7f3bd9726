// Smart contacts: the provider's list of phone numbers reached through its own service, each with the address to
// use for it; the lookups that contact matching and display ask of it.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_dialable_address.h"
#include "text/qor_json.h"

namespace Softphone::Contacts
{
// Contact id to the source id of its index document.
using MatchedContacts = qor::array_map<qor::string, qor::string>;

// What the engine asks of an account's smart contacts. Runs on the engine's loop thread; implemented by the
// smart-contacts part of the account's agent, which owns its list.
class SmartContactsInterface
{
public:
    SmartContactsInterface() = default;
    SmartContactsInterface(const SmartContactsInterface&) = delete;
    SmartContactsInterface& operator=(const SmartContactsInterface&) = delete;
    virtual ~SmartContactsInterface();

    // The entry of a number; null when the list has none.
    virtual const qor::json::dict* findSmartContact(const qor::dialable_address& address) const = 0;
    // The number whose entry's "uri" names the address; the empty address when none does.
    virtual qor::dialable_address numberForAddress(const qor::dialable_address& address) const = 0;
    virtual bool isPermitted() const = 0;
    // The local contacts that hold a number of the list.
    virtual const MatchedContacts& matchedContacts() const = 0;
    // Brings the list up to date where the implementation can. Named apart from the agents' own refresh, which
    // the list is mixed in with.
    virtual void refreshSmartContacts() = 0;

    // Told, without arguments, after the list changed; keyed by the listener's own address.
    void addListener(const void* owner, qor::callback<void()> listener);
    void removeListener(const void* owner);
    // Names this object until its destruction empties it: a listener's owner that keeps it removes its listener
    // only from an object that still lives.
    const qor::shared_ptr<SmartContactsInterface*>& self() const noexcept { return mSelf; }

protected:
    // Every listener in owner order; one may remove itself or another one meanwhile.
    void notifyListeners();

    qor::owner_callback_map<void()> mListeners;

private:
    qor::shared_ptr<SmartContactsInterface*> mSelf = qor::make_shared<SmartContactsInterface*>(this);
};
} // namespace Softphone::Contacts
