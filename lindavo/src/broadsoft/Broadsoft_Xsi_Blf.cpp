/*
 * Keeps a list of monitored users in step with the server by GET and PUT requests, holding one
 * request at a time. start() fetches the available users first if the settings ask for them, then
 * the monitored list. listDone() merges the pending removals and additions into the answer and, if
 * there were any, sends the merged list back. With nothing left to send, armSync() waits for the
 * next local change to begin another cycle. Local edits show in mMonitoredUsers at once, and the
 * user lists must stay in compareIds() order because the searches stop early.
 */
#include "broadsoft/Broadsoft_Xsi_Blf.h"

#include "core/qor_format.h"
#include "text/qor_xml_tree.h"

namespace Broadsoft::Xsi
{
namespace
{
using qor::stable_string;
using qor::string;
using qor::xml::tree;
using text = qor::array_const_ref<char>;

// Gives -1 without an "@". The last one counts, so "a@b@c" gives 3.
int32_t lastAt(text id) noexcept
{
    for (int32_t i = id.size(); i-- > 0;)
        if (id[i] == '@')
            return i;
    return -1;
}

// The id up to its last "@", or the whole id without one: "200@a" and "200" both give "200".
text keyOf(text id) noexcept
{
    const int32_t at = lastAt(id);
    return at < 0 ? id : id.slice(0, at);
}

// The index of an id equal to the given one, or the size: equal ids share their key, so only that run is searched.
template <typename T, typename IdOf>
int32_t findId(const qor::array<T>& items, text id, IdOf idOf)
{
    // Needs the list in compareIds() order. An equal key alone is no match: in the list "200@a",
    // "200@b" the id "200@b" is found at 1, while a bare "200" already matches at 0.
    for (int32_t i = 0; i < items.size(); ++i) {
        const int order = text::compare_nocase(keyOf(idOf(items[i])), keyOf(id));
        if (order > 0)
            break;
        if (order == 0 && Blf::sameIds(idOf(items[i]), id))
            return i;
    }
    return items.size();
}

// The first position whose id does not sort before the given one, so inserting there keeps the
// order.
template <typename T, typename IdOf>
int32_t placeOf(const qor::array<T>& items, text id, IdOf idOf)
{
    int32_t at = 0;
    while (at < items.size() && Blf::compareIds(idOf(items[at]), id) < 0)
        ++at;
    return at;
}

text userIdOf(const Blf::User& user)
{
    return user.userId;
}

text idOf(const string& id)
{
    return id;
}

// Inserts unless an equal id is there.
void insertId(qor::array<string>& ids, text id)
{
    if (findId(ids, id, idOf) == ids.size())
        ids.insert(placeOf(ids, id, idOf), string(id));
}

void removeId(qor::array<string>& ids, text id)
{
    const int32_t at = findId(ids, id, idOf);
    if (at < ids.size())
        ids.erase(at);
}

bool insertUser(qor::array<Blf::User>& users, Blf::User user)
{
    if (findId(users, user.userId, userIdOf) < users.size())
        return false;
    // The place is computed in its own statement, because moving the user in the same call could
    // empty the id before it is read.
    const int32_t at = placeOf(users, user.userId, userIdOf);
    users.insert(at, std::move(user));
    return true;
}

// Flattens nested additionalDetails into the one map; a repeated name overwrites the earlier
// value. The userId child is stored too, so a user read from the server has at least one detail.
void collectDetails(qor::small_string_map<>& details, const tree& element)
{
    for (const tree& child : element.children) {
        if (child.name.view() == text("additionalDetails"))
            collectDetails(details, child);
        else
            details.get_or_insert_nocase(child.name).value = child.text;
    }
}

// Compares position by position, so a detail that only changed its place counts as a difference.
bool differ(const qor::array<Blf::User>& a, const qor::array<Blf::User>& b)
{
    if (a.size() != b.size())
        return true;
    for (int32_t i = 0; i < a.size(); ++i) {
        if (a[i].userId != b[i].userId || a[i].details.size() != b[i].details.size())
            return true;
        for (int32_t d = 0; d < a[i].details.size(); ++d) {
            const auto& x = a[i].details.at(d);
            const auto& y = b[i].details.at(d);
            if (!text::equals_nocase(x.key, y.key) || x.value.view() != y.value.view())
                return true;
        }
    }
    return false;
}

// The checks run left to right: the body is parsed only after a success status, and root is meant
// for use only when this returns true.
bool readGood(tree& root, const Hidden::Action& action, const char* name)
{
    return isSuccess(action.statusCode) && root.parse(action.responseText()) && root.name.view() == text(name);
}
} // namespace

qor::array<Blf::User> Blf::readUsers(const tree& element)
{
    qor::array<User> users;
    for (const tree& child : element.children) {
        if (child.name.view() != text("userDetails"))
            continue;
        const text id = child.children.get("userId").text;
        if (id.empty())
            continue;
        User user;
        user.userId = id;
        collectDetails(user.details, child);
        // A user whose id is already in the list is dropped, so the first description stands.
        insertUser(users, std::move(user));
    }
    return users;
}

int Blf::compareIds(text a, text b) noexcept
{
    const int order = text::compare_nocase(keyOf(a), keyOf(b));
    if (order != 0)
        return order;
    // With equal keys, an id without "@" comes first: "200", then "200@a", then "200@b".
    const int32_t atA = lastAt(a);
    const int32_t atB = lastAt(b);
    if (atA < 0 || atB < 0)
        return atA < 0 ? (atB < 0 ? 0 : -1) : 1;
    return text::compare_nocase(a.slice(atA), b.slice(atB));
}

// Not transitive: "200" is the same as "200@a" and as "200@b", but those two differ from each
// other.
bool Blf::sameIds(text a, text b) noexcept
{
    if (lastAt(a) >= 0 && lastAt(b) >= 0)
        return text::equals_nocase(a, b);
    return text::equals_nocase(keyOf(a), keyOf(b));
}

text Blf::extension(const User& user)
{
    const int32_t at = user.details.index_of_nocase("extension");
    return at < user.details.size() ? user.details.at(at).value.view() : text();
}

int32_t Blf::findByExtension(const qor::array<User>& users, text value)
{
    for (int32_t i = 0; i < users.size(); ++i)
        if (text::equals_nocase(extension(users[i]), value))
            return i;
    return users.size();
}

// The public notifiers are declared before mShared and so read the parameter before it is moved
// from; mSyncNeeded is declared after it and must use the member.
Blf::Blf(Hidden::Shared::Reference shared)
    : mStateChanged(shared->dispatcher()),
      mAvailableUsersChanged(shared->dispatcher()),
      mMonitoredUsersChanged(shared->dispatcher()),
      mShared(std::move(shared)),
      mSyncNeeded(mShared->dispatcher())
{
}

Blf::~Blf()
{
    mPendingRequest.reset();
    mSyncNeeded.cancel();
}

// Failure also drops the request and the armed sync, so no further cycle starts by itself; start()
// works again only after reset().
void Blf::setState(State next)
{
    if (next == mState)
        return;
    mState = next;
    mStateChanged.notify();
    if (next == State::Failed) {
        mPendingRequest.reset();
        mSyncNeeded.cancel();
    }
}

void Blf::armSync()
{
    mSyncNeeded.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { fetchList(); })));
}

void Blf::start()
{
    if (mState != State::Idle)
        return;
    setState(State::Loading);
    if (mShared->settings().blfAvailableUsers)
        fetchAvailableUsers();
    else
        fetchList();
}

void Blf::reset()
{
    // Assigned directly, since setState() would notify the listeners.
    mState = State::Idle;
    mPendingRequest.reset();
    mSyncNeeded.cancel();
    mPendingRemovals.clear();
    mPendingAdditions.clear();
    mMonitoredUsers.clear();
    mMonitoredUsersChanged.cancel();
    mListUri.clear();
    mLastStatusCode.clear();
    mAvailableUsers.clear();
    mAvailableUsersChanged.cancel();
    mStateChanged.cancel();
}

// Builds the path from the user name and the suffix, which is empty for the monitored list itself.
// The handle replaces any earlier one in mPendingRequest.
void Blf::request(const char* method, const char* suffix, string body, void (Blf::*done)(qor::auto_ptr<Hidden::Action>))
{
    qor::auto_ptr<Hidden::Action> action(new Hidden::Action);
    action->method = method;
    qor::format_append(action->path, "/com.broadsoft.xsi-actions/v2.0/user/%{}/services/BusyLampField%{}",
                       pathSegment(mShared->settings().userName), suffix);
    action->setBody(body);
    mPendingRequest = mShared->performAction(
        std::move(action), Hidden::Shared::Completion([this, done](qor::auto_ptr<Hidden::Action> answer) {
            // Stored before the handler runs, so the status is current when a failed answer
            // changes the state.
            mLastStatusCode = answer->statusCode;
            (this->*done)(std::move(answer));
        }));
    if (!mPendingRequest)
        setState(State::Failed);
}

void Blf::fetchAvailableUsers()
{
    request("GET", "/AvailableUsers", {}, &Blf::availableUsersDone);
}

void Blf::fetchList()
{
    request("GET", "", {}, &Blf::listDone);
}

// Sends the complete list rather than the changes, and only the ids, not the details.
void Blf::storeList()
{
    tree document(stable_string::intern("BusyLampField"));
    document.attributes.set("xmlns", stable_string::intern(xsiNamespace));
    document.attributes.set("xmlns:xsi", stable_string::intern(schemaInstanceNamespace));
    if (!mListUri.empty())
        document.children.add(stable_string::intern("listURI"), stable_string::intern(mListUri));
    tree& list = document.children.add(stable_string::intern("monitoredUserList"));
    for (const User& user : mMonitoredUsers)
        list.children.add(stable_string::intern("userDetails"))
            .children.add(stable_string::intern("userId"), stable_string::intern(user.userId));
    request("PUT", "", document.to_pretty_string(2, 0, true), &Blf::storeDone);
}

void Blf::availableUsersDone(qor::auto_ptr<Hidden::Action> action)
{
    // Cleared before anything else, because this handler may start the next request, whose handle
    // must stay in mPendingRequest.
    mPendingRequest.reset();
    tree root;
    if (!readGood(root, *action, "AvailableUsers")) {
        setState(State::Failed);
        return;
    }
    qor::array<User> users = readUsers(root);
    if (differ(users, mAvailableUsers)) {
        mAvailableUsers = std::move(users);
        mAvailableUsersChanged.notify();
    }
    if (mShared->settings().blfAvailableUsers)
        fetchList();
}

void Blf::listDone(qor::auto_ptr<Hidden::Action> action)
{
    mPendingRequest.reset();
    tree root;
    if (!readGood(root, *action, "BusyLampField")) {
        setState(State::Failed);
        return;
    }
    mListUri = root.children.get("listURI").text.view();
    qor::array<User> users = readUsers(root.children.get("monitoredUserList"));
    // Local edits are replayed on the fresh answer: with "a", "b" from the server, "b" pending
    // removal and "c" pending addition, the result is "a", "c". An added user the server already
    // lists keeps its details.
    for (const string& id : mPendingRemovals) {
        const int32_t at = findId(users, id, userIdOf);
        if (at < users.size())
            users.erase(at);
    }
    for (const string& id : mPendingAdditions) {
        User user;
        user.userId = id;
        insertUser(users, std::move(user));
    }
    if (differ(users, mMonitoredUsers)) {
        mMonitoredUsers = std::move(users);
        mMonitoredUsersChanged.notify();
    }
    if (mState != State::Loaded)
        setState(State::Loaded);
    if (!mPendingAdditions.empty() || !mPendingRemovals.empty()) {
        // Emptied before the PUT, so whatever is in these lists when storeDone() runs was changed
        // meanwhile and needs another cycle.
        mPendingAdditions.clear();
        mPendingRemovals.clear();
        storeList();
    } else {
        armSync();
    }
}

void Blf::storeDone(qor::auto_ptr<Hidden::Action> action)
{
    mPendingRequest.reset();
    if (!isSuccess(action->statusCode)) {
        setState(State::Failed);
        return;
    }
    // A user without details was added locally by id alone; fetching the list again lets the
    // server supply them.
    bool undescribed = false;
    for (const User& user : mMonitoredUsers)
        undescribed = undescribed || user.details.size() == 0;
    if (!mPendingAdditions.empty() || !mPendingRemovals.empty() || undescribed)
        fetchList();
    else
        armSync();
}

void Blf::addMonitoredUsers(const qor::array<string>& ids)
{
    for (int32_t i = ids.size(); i-- > 0;) {
        User user;
        user.userId = ids[i];
        insertUser(mMonitoredUsers, std::move(user));
        // The id leaves the opposite pending list, so a later request replaces an earlier one for
        // the same id.
        removeId(mPendingRemovals, ids[i]);
        insertId(mPendingAdditions, ids[i]);
        mMonitoredUsersChanged.notify();
        // Starts a cycle if the sync is armed. During a running cycle the pending lists carry the
        // change, and listDone() or storeDone() picks it up.
        mSyncNeeded.notify();
    }
}

void Blf::removeMonitoredUsers(const qor::array<string>& ids)
{
    for (int32_t i = ids.size(); i-- > 0;) {
        const int32_t at = findId(mMonitoredUsers, ids[i], userIdOf);
        if (at < mMonitoredUsers.size())
            mMonitoredUsers.erase(at);
        removeId(mPendingAdditions, ids[i]);
        insertId(mPendingRemovals, ids[i]);
        mMonitoredUsersChanged.notify();
        mSyncNeeded.notify();
    }
}
} // namespace Broadsoft::Xsi
