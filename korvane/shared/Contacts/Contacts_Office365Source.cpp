// The Office 365 source's sign-in, its clones and pulls into the repository, and its answers.
#include "Contacts/Contacts_Office365Source.h"

#include "Contacts/Contacts_SourceShared.h"
#include "Logging/Logging_Facility.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"
#include "files/qor_filesystem2_common.h"

#include <utility>

namespace Softphone::Contacts::Source
{
namespace
{
using ::Softphone::WebService::Agent;
using ::Softphone::WebService::Request;

// Makes the "contacts" array if it is missing, so a null document gives an empty list. The
// reference is valid only as long as the document.
qor::json::array& contactsOf(qor::json::value& document)
{
    return document.as_dict()["contacts"].as_array();
}
} // namespace

// The communicator reports its results to this object and gets its agents through the lambda, so
// that its requests have the body limit set in createAgent().
Office365::Office365(OAuth::Office365AccountManager& manager)
    : Base("office365"),
      mManager(manager),
      mCommunicator(manager, *this,
                    [this](const Request& request, qor::array_const_ref<char> accountId) {
                        return createAgent(request, accountId);
                    }),
      mProcessor(manager.fieldMap()),
      mRepository(Folders::data(manager.engine().getApplicationId()) / u"office365Contacts.bson"),
      mTimer([this] { onRefreshTimer(); }, manager.settings().refreshPeriod)
{
    // Set directly and not through setLoginState(), which would notify and start a download during
    // construction.
    mLoginState = hasStoredToken() ? signedIn : signedOut;
    mManager.addSettingsListener(this, [this] { onAccountSettingsChanged(); });
}

// Cuts the ways back into this object before its members go: the settings listener, the liveness
// that doHandleQueries() tests, posted messages and the communicator's requests. Waiting callbacks
// are dropped without being called.
Office365::~Office365()
{
    mManager.removeSettingsListener(this);
    mLiveness.reset();
    mSender.cancel_all();
    mCountCallback = {};
    mChecksumsCallback = {};
    mBlocksCallback = {};
    mCommunicator.resetState();
}

qor::auto_ptr<Agent> Office365::createAgent(const Request& request, qor::array_const_ref<char> accountId)
{
    qor::auto_ptr<Agent> agent(new Agent(mManager.engine().getAgentContext(), request, accountId));
    // A contact list: tens of MiB.
    agent->mMaxBodySize = Agent::listMaxBodySize;
    return agent;
}

// Tells that a token is stored, not that it is still accepted.
bool Office365::hasStoredToken() const
{
    return !mManager.settings().accessToken.empty();
}

// Either mark is enough, the delta links or the flag, which is why forgetClone() clears both.
bool Office365::isCloned() const
{
    if (mManager.getContactsDeltaLinks().size() > 0)
        return true;
    const PreferenceKeys::Keys* keys = mManager.engine().getPreferenceKeys();
    return keys && keys->office365.office365IsCloned.get();
}

// The new state is stored before the notification, so a listener that asks sees it; a repeated
// state does nothing. Signing in starts a download, and if no query waits for its answer, a
// contact change is announced at once.
void Office365::setLoginState(LoginState state)
{
    if (mLoginState == state)
        return;
    mLoginState = state;
    notifyLoginStateChanged();
    if (state == signedIn) {
        fetchContacts(false);
        if (!anyWaiting())
            notifyContactsChanged(false);
    }
}

void Office365::commitSettings()
{
    if (PreferenceKeys::Settings* store = mManager.engine().getSettings())
        store->scheduleSettingsCommit();
}

// A posted answer counts too, as the communicator may already be idle while doHandleQueries() is
// still to run.
bool Office365::isRequestPending() const
{
    return mManager.isTokenRequestRunning() || mCommunicator.isBusy() || anyWaiting() || mAnswerMessage != 0;
}

// Drops the waiting callbacks without calling them. The message number must go back to zero,
// because postHandleQueries() posts nothing while it is set.
void Office365::cancelRequest()
{
    Logging::log("Source::Office365::cancelRequest\n");
    if (mAnswerMessage != 0) {
        qor::message_loop::cancel(mAnswerMessage);
        mAnswerMessage = 0;
    }
    mCountCallback = {};
    mChecksumsCallback = {};
    mBlocksCallback = {};
    mCommunicator.resetState();
    setState(done);
}

void Office365::setActive(bool active)
{
    mManager.setRefreshTimerActive(active);
    if (active)
        mTimer.resume();
    else
        mTimer.pause();
}

void Office365::stopDownload()
{
    mCommunicator.resetState();
    // The dropped pass reports nothing: a state left at fetching would refuse every later download.
    if (state() == fetching)
        setState(done);
}

void Office365::login()
{
    stopDownload();
    mManager.ensureAuthentication();
    setLoginState(signingIn);
    commitSettings();
}

void Office365::forgetClone()
{
    mManager.resetContactsDeltaLinks();
    if (PreferenceKeys::Keys* keys = mManager.engine().getPreferenceKeys())
        keys->office365.office365IsCloned.set(false);
}

// The repository file is not touched here, but without a stored token doHandleQueries() does not
// read it and answers with an empty list. With the clone forgotten, the next download fetches the
// whole list.
void Office365::logout()
{
    stopDownload();
    forgetClone();
    mManager.logout();
    setLoginState(signedOut);
    commitSettings();
}

// After a failure, new settings are a reason to try the download again. Otherwise only a sign-in
// with a busy communicator is acted on, by going back to signed out.
void Office365::settingsChanged()
{
    Logging::log("Source::Office365::settingsChanged\n");
    if (state() == failed) {
        fetchContacts(false);
        return;
    }
    if (mCommunicator.isBusy() && mLoginState == signingIn)
        setLoginState(signedOut);
}

// Starts a pull if the source is cloned and full is false, else a clone. Waiting queries are
// answered later through postHandleQueries(). A call during a download starts nothing: the query
// has stored its callback already and is served by the running one.
void Office365::fetchContacts(bool full)
{
    if (state() == fetching)
        return;
    const OAuth::AccountSettings& settings = mManager.settings();
    if (settings.accessToken.empty() && !settings.askForLogin) {
        setLoginState(signedOut);
        setState(fetching);
        // Having no account is a success with zero contacts. It is posted, so that the state
        // passes through fetching to done as with a real download.
        mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                               setState(done);
                                               mLastResult = RequestResult::success;
                                               postHandleQueries();
                                           })));
        return;
    }
    if (settings.clientId.empty() || settings.redirectUri.empty()) {
        Logging::log("Source::Office365::fetchContacts - account settings are not valid");
        return;
    }
    // Waiting callbacks are kept; setLoginState(signedIn) calls this method again.
    if (mManager.getLoginState() != OAuth::AccountManager::LoggedIn) {
        Logging::log("Source::Office365::fetchContacts - account is not logged in\n");
        return;
    }
    setState(fetching);
    // Answers of a pass that ended early would be taken for this pass's folders.
    if (mCommunicator.isBusy())
        mCommunicator.resetState();
    // A pull brings only the changes since the stored links, so it needs the saved list to apply
    // them to.
    if (isCloned() && !full) {
        Logging::log("Source::Office365::fetchContacts - pulling\n");
        mCommunicator.pull();
    } else {
        Logging::log("Source::Office365::fetchContacts - cloning\n");
        mCommunicator.clone();
    }
}

bool Office365::saveRepository(qor::json::dict&& list)
{
    return qor::filesystem2::file::save_atomically(mRepository.to_native(),
                                                   Office365ContactProcessor::serialize(std::move(list)));
}

// The state is left alone here; doHandleQueries() sets it to failed when it answers.
void Office365::onRequestFailed(bool unauthorized)
{
    mLastResult = unauthorized ? RequestResult::unauthorized : RequestResult::failure;
    postHandleQueries();
}

void Office365::onCloneResult(const qor::json::dict& result)
{
    Logging::log("Source::Office365::onCloneResult\n");
    // Saved before the flag is set, because a source marked as cloned must have a file for later
    // pulls.
    if (!saveRepository(mProcessor.process(result, rewritingRules()))) {
        // The stored links would pull onto the old file: the next download clones again.
        Logging::log("Source::Office365::onCloneResult - Error while trying to save local repository\n");
        forgetClone();
        mLastResult = RequestResult::failure;
        postHandleQueries();
        return;
    }
    if (PreferenceKeys::Keys* keys = mManager.engine().getPreferenceKeys())
        keys->office365.office365IsCloned.set(true);
    mChanged = true;
    mLastResult = RequestResult::success;
    postHandleQueries();
}

void Office365::onPullResult(const qor::json::dict& result)
{
    Logging::log("Source::Office365::onPullResult\n");
    // The communicator has stored the new links already: changes not applied here would never come again, so a
    // pull that fails leaves the source to clone.
    qor::json::value document;
    if (!readCacheFile(mRepository, document)) {
        Logging::log("Source::Office365::onPullResult - Error while trying to parse local repository\n");
        forgetClone();
        mLastResult = RequestResult::failure;
        postHandleQueries();
        return;
    }
    qor::json::dict list =
        document.kind() == qor::json::value_kind::dict ? std::move(document.as_dict()) : qor::json::dict();
    const bool changed = mProcessor.processDiff(result, list, rewritingRules());
    if (!saveRepository(std::move(list))) {
        Logging::log("Source::Office365::onPullResult - Error while trying to save local repository\n");
        forgetClone();
        mLastResult = RequestResult::failure;
        postHandleQueries();
        return;
    }
    // A change not yet announced must survive a later pull that brings none, so true is not
    // overwritten by false.
    mChanged = mChanged || changed;
    mLastResult = RequestResult::success;
    postHandleQueries();
}

// One posted answer serves all three kinds of query: a count and a blocks query made in a row
// share one reading of the file. The callbacks run from the message loop and not inside the query
// that set them.
void Office365::postHandleQueries()
{
    if (mAnswerMessage != 0)
        return;
    mAnswerMessage =
        mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { doHandleQueries(); })));
}

void Office365::doHandleQueries()
{
    Logging::log("Source::Office365::doHandleQueries\n");
    // Cleared first, so that a query made from a callback below can post the next answer.
    mAnswerMessage = 0;
    qor::json::value document;
    // Without a token the file is not read and the document stays null, which gives a count of 0
    // with success. An unreadable file turns success into failure before the state is set from it.
    if (mLastResult == RequestResult::success && hasStoredToken() && !readCacheFile(mRepository, document)) {
        Logging::log("Source::Office365::doHandleQueries - Error while trying to parse local repository\n");
        mLastResult = RequestResult::failure;
    }
    const qor::json::array& contacts = contactsOf(document);
    const bool success = mLastResult == RequestResult::success;
    setState(success ? done : failed);
    // A copy, as a callback may change mLastResult through a new query or destroy it with this
    // object.
    const RequestResult result{mLastResult};
    // The callbacks leave their places and the answers are built before the first call: a call may ask again or
    // end this source.
    const CountCallback count = std::move(mCountCallback);
    // Emptied explicitly, because a move need not leave the callback empty, and a filled place
    // makes the next query return false.
    mCountCallback = {};
    const ChecksumsCallback checksums = std::move(mChecksumsCallback);
    mChecksumsCallback = {};
    const BlocksCallback blocks = std::move(mBlocksCallback);
    mBlocksCallback = {};
    // After a failure the answers stay null; the callbacks are still called and learn the reason
    // from the result.
    qor::auto_ptr<ContactBlockChecksums> checksumsAnswer;
    if (checksums && success)
        checksumsAnswer.reset(new ContactBlockChecksums(buildContactBlockSet(mChecksumIds, contacts).checksums()));
    qor::auto_ptr<ContactBlockSet> blocksAnswer;
    if (blocks && success)
        blocksAnswer.reset(new ContactBlockSet(buildContactBlockSet(mBlockIds, contacts)));
    const int32_t total = contacts.size();
    // Expires when the destructor resets mLiveness, so a callback that deletes this source stops
    // the ones after it.
    const qor::weak_ptr<Office365*> alive(mLiveness);
    if (count)
        count(this, result, total);
    if (checksums && !alive.expired())
        checksums(this, result, std::move(checksumsAnswer));
    if (blocks && !alive.expired())
        blocks(this, result, std::move(blocksAnswer));
    if (!alive.expired() && mChanged) {
        notifyContactsChanged(false);
        mChanged = false;
    }
}

// Answers from the repository if the source is cloned and the last result was a success, else
// after a download. One count callback waits at a time: a second query gets false and leaves the
// first in place.
bool Office365::queryTotalContactCount(const ContactBlockChecksums&, CountCallback callback)
{
    Logging::log("Source::Office365::queryTotalContactCount\n");
    if (mCountCallback) {
        Logging::log("Source::Office365::queryTotalContactCount, rq already pending and callback is set\n");
        return false;
    }
    mCountCallback = std::move(callback);
    if (isCloned() && mLastResult == RequestResult::success)
        postHandleQueries();
    else
        fetchContacts(false);
    return true;
}

bool Office365::queryContactChecksums(const ContactBlockChecksums&, const ContactBlockIds& ids,
                                      ChecksumsCallback callback)
{
    Logging::log("Source::Office365::queryContactChecksums\n");
    if (mChecksumsCallback) {
        Logging::log("Source::Office365::queryContactChecksums, rq already pending and callback is set\n");
        return false;
    }
    // Stored only after the test above, because a refused query must not change the ids of the
    // waiting one; they are read when the answer is built.
    mChecksumIds = ids;
    mChecksumsCallback = std::move(callback);
    // Each refresh of the store pulls the changes once, here.
    fetchContacts(false);
    return true;
}

bool Office365::queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback)
{
    Logging::log("Source::Office365::queryContactBlocks\n");
    if (mBlocksCallback) {
        Logging::log("Source::Office365::queryContactBlocks, rq already pending and callback is set\n");
        return false;
    }
    mBlockIds = ids;
    mBlocksCallback = std::move(callback);
    // Before the first download there is no result to answer with.
    if (isCloned() && mLastResult == RequestResult::success)
        postHandleQueries();
    else
        fetchContacts(false);
    return true;
}

// False tells that the query is not taken, and the callback is not called.
bool Office365::queryAvatar(const qor::json::dict&, AvatarCallback)
{
    return false;
}

// A login state other than LoggedIn counts as signed out. If the state is unchanged,
// setLoginState() does nothing and only the timer's period is set.
void Office365::onAccountSettingsChanged()
{
    setLoginState(mManager.getLoginState() == OAuth::AccountManager::LoggedIn ? signedIn : signedOut);
    mTimer.setInterval(mManager.settings().refreshPeriod);
}

// A tick during a pending request is skipped and not made up for; a later tick tries again.
void Office365::onRefreshTimer()
{
    if (!isRequestPending())
        fetchContacts(false);
}
} // namespace Softphone::Contacts::Source
