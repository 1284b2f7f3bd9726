// The interface through which the contact store drives every contact source: four queries answered later, the
// cancellations, the periodic refresh switch, sign-in, and three owner callbacks that tell of changes.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Contacts::Source
{
// The activity of a source's back end.
enum State : int32_t
{
    idle = 1,
    fetching = 2,
    done = 3,
    failed = 4,
};

// What a query's answer carries. A value, handed to the query's callback on the loop thread.
struct RequestResult
{
    enum Code : int32_t
    {
        success = 1,
        // HTTP 401, or a refused access token.
        unauthorized = 2,
        failure = 3,
    };

    int32_t code = failure;
};

// The sign-in of the sources that have one; the others are notApplicable.
enum LoginState : int32_t
{
    notApplicable = 0,
    signedOut = 1,
    signingIn = 2,
    signedIn = 3,
};

// One contact source, made and owned by the contact store, on the loop's thread only. A query that returns true is
// answered exactly once, later, from the loop (never from inside the call), and the answer's payload passes to the
// callee; one that returns false never calls its callback. A source keeps at most one pending answer per query
// kind. Destroying a source cancels every notification it has posted.
class Base
{
public:
    using CountCallback = qor::callback<void(Base*, RequestResult, int32_t)>;
    using ChecksumsCallback = qor::callback<void(Base*, RequestResult, qor::auto_ptr<ContactBlockChecksums>)>;
    using BlocksCallback = qor::callback<void(Base*, RequestResult, qor::auto_ptr<ContactBlockSet>)>;
    // The contact's "contactId" and its small and large pictures, either of which may be null.
    using AvatarCallback = qor::callback<void(Base*, RequestResult, const qor::string&, qor::auto_ptr<AvatarImage>,
                                              qor::auto_ptr<AvatarImage>)>;
    using OwnerCallback = qor::callback<void(Base*)>;

    // The name keys the source everywhere: "ws", "broadsoft", "dav", "google", "office365", "mockup".
    explicit Base(const qor::string& name);
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base();

    const qor::string& name() const noexcept { return mName; }
    State state() const noexcept { return mState; }
    // Stores the state and returns the previous one; a change posts one stateChanged call when that is set.
    State setState(State state);
    // False without a contactsChanged callback; otherwise calls it now (synchronous) or posts the call.
    bool notifyContactsChanged(bool synchronous);

    // The owner sets its callbacks before it first calls the source; an empty one silences that notice.
    void setOwnerCallbacks(OwnerCallback contactsChanged, OwnerCallback stateChanged, OwnerCallback loginStateChanged);

    // The "rewriting" rules for the source's phone numbers, empty until the store sets them.
    const qor::xml::tree& rewritingRules() const noexcept { return mRewritingRules; }
    void setRewritingRules(qor::xml::tree rules) { mRewritingRules = std::move(rules); }

    // `known` holds the checksums of the blocks the store has (every id of its division, "" for one it lacks).
    virtual bool queryTotalContactCount(const ContactBlockChecksums& known, CountCallback callback) = 0;
    // Checksums and blocks divide the contacts by the bits of the requested ids; blocks carry their checksums.
    virtual bool queryContactChecksums(const ContactBlockChecksums& known, const ContactBlockIds& ids,
                                       ChecksumsCallback callback) = 0;
    virtual bool queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback) = 0;
    // Answers success when at least one picture arrived, else failure.
    virtual bool queryAvatar(const qor::json::dict& contact, AvatarCallback callback) = 0;
    // Both drop what they abandon without an answer.
    virtual void cancelRequest() = 0;
    virtual void cancelAvatarRequests() = 0;
    // A count, checksum or block request, or a picture download, is under way.
    virtual bool isRequestPending() const = 0;
    virtual bool isAvatarRequestPending() const = 0;
    // Resumes or pauses the periodic refresh.
    virtual void setActive(bool active) = 0;
    virtual void login() {}
    virtual void logout() {}
    virtual LoginState loginState() const { return notApplicable; }
    // Pauses the refresh, then cancels the request and the picture downloads that are under way.
    virtual void suspend();
    // The source reads its settings again and refreshes when they changed.
    virtual void settingsChanged() {}

protected:
    // Calls loginStateChanged at once, when it is set.
    void notifyLoginStateChanged();
    // Posts work to run later on the loop, cancelled with the source.
    void post(qor::callback<void()> work);

private:
    // Declared first so that it is released last.
    qor::message_loop mLoop;
    qor::string mName;
    State mState = idle;
    OwnerCallback mContactsChanged;
    OwnerCallback mStateChanged;
    OwnerCallback mLoginStateChanged;
    qor::xml::tree mRewritingRules;
    // Declared last: destroyed first, it cancels what is still waiting before anything it calls goes.
    qor::message::sender mSender;
};
} // namespace Softphone::Contacts::Source
