// The XSI busy-lamp field: the monitored users kept in step with the server by read-merge-write cycles.
#pragma once

#include "broadsoft/Broadsoft_Xsi_Shared.h"

#include "core/qor_array.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Broadsoft::Xsi
{
// The XSI busy-lamp field: the monitored users kept in step with the server by read-merge-write cycles. Runs on the
// engine's loop thread; a member of the account's XSI features.
class Blf
{
public:
    enum class State : int32_t
    {
        Idle = 0,
        Loading = 1,
        Loaded = 2,
        Failed = 3,
    };
    // One monitored user as the server describes it. A value.
    struct User
    {
        // Detail names are unique ignoring case, in the order first seen.
        qor::small_string_map<> details;
        qor::string userId;
    };

    explicit Blf(Hidden::Shared::Reference shared);
    Blf(const Blf&) = delete;
    Blf& operator=(const Blf&) = delete;
    ~Blf();

    void start();
    // Back to Idle without a notification; the listeners must be installed again.
    void reset();
    void addMonitoredUsers(const qor::array<qor::string>& ids);
    void removeMonitoredUsers(const qor::array<qor::string>& ids);

    static qor::array_const_ref<char> extension(const User& user);
    // The first user whose "extension" detail equals the text ignoring case; the size when none.
    static int32_t findByExtension(const qor::array<User>& users, qor::array_const_ref<char> text);
    // The user whose id is the same as the text (see sameIds) in a list in id order; the size when none.
    static int32_t findUser(const qor::array<User>& users, qor::array_const_ref<char> id);
    // The order of user ids: the part before the last "@" ignoring case, then the rest (none first).
    static int compareIds(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept;
    // Ids without "@" equal every id with the same part before it; two ids with "@" compare whole.
    static bool sameIds(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept;
    // The users of an element's "userDetails" children with a user id, in id order, each id once.
    static qor::array<User> readUsers(const qor::xml::tree& element);

    State state() const noexcept { return mState; }
    const qor::string& listUri() const noexcept { return mListUri; }
    const qor::array<User>& monitoredUsers() const noexcept { return mMonitoredUsers; }
    const qor::array<User>& availableUsers() const noexcept { return mAvailableUsers; }
    const qor::array<qor::string>& pendingAdditions() const noexcept { return mPendingAdditions; }
    const qor::array<qor::string>& pendingRemovals() const noexcept { return mPendingRemovals; }
    bool syncArmed() const noexcept { return mSyncNeeded.waiting(); }
    // The status of the last answer; empty when none came.
    const qor::string& lastStatusCode() const noexcept { return mLastStatusCode; }

    qor::message::notifier mStateChanged;
    qor::message::notifier mAvailableUsersChanged;
    qor::message::notifier mMonitoredUsersChanged;

private:
    void setState(State next);
    void request(const char* method, const char* suffix, qor::string body,
                 void (Blf::*done)(qor::auto_ptr<Hidden::Action>));
    void fetchAvailableUsers();
    void fetchList();
    void storeList();
    void availableUsersDone(qor::auto_ptr<Hidden::Action> action);
    void listDone(qor::auto_ptr<Hidden::Action> action);
    void storeDone(qor::auto_ptr<Hidden::Action> action);
    void armSync();

    Hidden::Shared::Reference mShared;
    State mState = State::Idle;
    qor::array<User> mAvailableUsers;
    qor::string mListUri;
    qor::array<User> mMonitoredUsers;
    qor::array<qor::string> mPendingAdditions;
    qor::array<qor::string> mPendingRemovals;
    qor::string mLastStatusCode;
    qor::message::notifier mSyncNeeded;
    qor::handle2 mPendingRequest;
};
} // namespace Broadsoft::Xsi
