// The contacts of one XMPP account: the roster as the account's resource lists, subscriptions as watchers and
// the contacts' presence as PIDF documents in the presence model, and the own presence sent out.
#pragma once

#include "xmpp/Xmpp_Iq.h"

#include "presence/Presence.h"

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_default_comparator.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "protocols/qor_pidf.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Xmpp
{
// The contacts of one XMPP account: the roster as the account's resource lists, subscriptions as watchers, and presence
// both ways. Runs on the engine's loop thread; a member of its account.
class Contacts final : public Service
{
public:
    // The list of the contacts without a group.
    static constexpr char defaultListName[] = "AFB03723-6EF7-4B44-913B-1CEA668F99A3";
    static constexpr char defaultListDisplayName[] = "Default";
    // The capabilities node of the clients that read the "voice-v1" and "video-v1" extensions.
    static constexpr char capsNode[] = "http://www.google.com/xmpp/client/caps";
    static constexpr int32_t pushBatchMilliseconds = 1500;

    enum ServiceStatus : int32_t
    {
        Open = 0,
        Closed = 1,
    };

    // The roster as the account last heard it. Part of the contacts.
    struct Roster
    {
        enum State : int32_t
        {
            None = 0,
            Requested = 1,
            Received = 2,
            Failed = 3,
        };
        // The roster pushes waiting to be applied together. Part of the roster.
        struct Push
        {
            explicit Push(const qor::shared_ptr<qor::message::dispatcher>& dispatcher) : timer(dispatcher) {}

            qor::xml::tree working;
            qor::callback<void()> onExpiry;
            qor::message::sender timer;
            bool pending = false;
        };

        explicit Roster(const qor::shared_ptr<qor::message::dispatcher>& dispatcher) : push(dispatcher) {}

        State state = None;
        qor::xml::tree query;
        qor::array_map<qor::string, qor::string, qor::nocase_comparator> groupIds;
        Push push;
    };

    class IqGetRoster;
    class IqRosterSet;

    explicit Contacts(Shared& account);
    ~Contacts() override;

    bool handleIq(qor::xml::tree& request) override;
    void doReset() override;

    void presenceReceived(qor::auto_ptr<qor::xml::tree> stanza);
    void sendMyPresence();
    // Null detaches.
    void setPresence(Presence* presence);
    // The full JID of a resource of the contact that announced the feature; `out` may be `contact`.
    bool findResourceWithFeature(Jid& out, const Jid& contact, qor::array_const_ref<char> feature) const;

    void sendRosterSet(const qor::xml::tree& item);
    void rosterChanged();
    qor::auto_ptr<qor::xml::tree> makeResourceLists() const;
    qor::auto_ptr<qor::pidf::presence>
    makePresenceDocument(qor::array_const_ref<char> bareJid,
                         const qor::array<qor::auto_ptr<qor::xml::tree>>& list) const;
    qor::auto_ptr<qor::xml::tree> makePendingWatcherInfo(int32_t version) const;

    // What the presence model's observer record calls.
    void presenceMyPresenceChanged();
    void presenceWatcherChanged(const qor::string& accountId, const qor::string& uri);
    void presenceListEntryCreatedOrChanged(const Presence::ListEntry::Path& path);
    void presenceListEntryDeleted(const Presence::ListEntry::Path& path);

    const Roster& roster() const noexcept { return mRoster; }
    int32_t watcherInfoVersion() const noexcept { return mWatcherInfoVersion; }
    int32_t serviceStatus() const noexcept { return mServiceStatus; }
    Presence* presence() const noexcept { return mPresenceObserver.presence(); }

private:
    using StanzaList = qor::array<qor::auto_ptr<qor::xml::tree>>;

    void rosterPushReceived(const qor::xml::tree& iq);
    void commitRosterPush();
    void rosterResult(qor::xml::tree& answer);
    void subscriptionRequested(qor::auto_ptr<qor::xml::tree> stanza, const Jid& from);
    void sendSubscription(qor::array_const_ref<char> bareJid, qor::array_const_ref<char> type,
                          qor::array_const_ref<char> id);
    void requestRoster();
    void updateGroupIds();
    qor::string newGroupId();
    // Sets the document with the observer detached, so that the model's events do not come back here.
    void setOwnDocument(qor::array_const_ref<char> type, qor::auto_ptr<qor::xml::tree> document);
    qor::string displayNameOf(const Jid& jid) const;
    void log(qor::array_const_ref<char> origin, qor::array_const_ref<char> text) const;

    qor::array_map<qor::string, StanzaList, qor::nocase_comparator> mPresences;
    qor::array_map<qor::string, qor::auto_ptr<qor::xml::tree>, qor::nocase_comparator> mPendingSubscriptions;
    int32_t mWatcherInfoVersion = 0;
    Roster mRoster;
    Presence::Observer mPresenceObserver;
    int32_t mServiceStatus = Closed;
    // No id below this number is free.
    int64_t mGroupIdFloor = 1;

    friend class IqGetRoster;
};

// The roster request. A request of the contacts; the account's pending table owns it until its answer came.
class Contacts::IqGetRoster final : public Iq
{
public:
    IqGetRoster() : Iq(get) {}
    void fillRequest(qor::xml::tree& iq, Shared& account) override;
    void doFinish(qor::xml::tree& answer, Shared& account) override;
};

// A roster set made from a list edit. Owned like every request.
class Contacts::IqRosterSet final : public Iq
{
public:
    explicit IqRosterSet(qor::xml::tree item) : Iq(set), mItem(std::move(item)) {}
    void fillRequest(qor::xml::tree& iq, Shared& account) override;
    void doFinish(qor::xml::tree&, Shared&) override {}

private:
    qor::xml::tree mItem;
};
} // namespace Xmpp
