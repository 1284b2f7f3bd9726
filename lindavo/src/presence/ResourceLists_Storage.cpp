/*
 * Keeps one account's resource-lists and rls-services documents in mData and moves them between
 * the local file, the presence model and the XCAP channels. setPresence loads the file on first
 * use, hands the lists to the model and then attaches the callbacks. Changes in the model come
 * back through those callbacks and go on to mVariant, which handles them according to the kind of
 * storage. Writing the file and refreshing the model are deferred through mSaveNotifier and
 * mUpdateNotifier. The callbacks are detached whenever this class itself changes the model's
 * lists, so that its own changes do not return as edits.
 */
#include "presence/ResourceLists_Storage.h"

#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "crypto/qor_hash_sha1.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "presence/ResourceLists_Storage_Generic.h"
#include "presence/ResourceLists_Storage_Rcs.h"
#include "presence/ResourceLists_XcapStorage.h"

using qor::array_const_ref;
using qor::xml::tree;

namespace ResourceLists
{
namespace
{
using view = array_const_ref<char>;
namespace file = qor::filesystem2::file;

const qor::mime::content_type& resourceListsType()
{
    // Parsed once, on the first call, and shared from then on.
    static const qor::mime::content_type type = [] {
        qor::mime::content_type t;
        t.parse("application/resource-lists+xml");
        return t;
    }();
    return type;
}

view statusText(int32_t status) noexcept
{
    return status == 0 ? view("open") : view("closed");
}

// Without its own "display-name" child an entry has no display name, whatever the model shows for it.
qor::string ownDisplayName(const Presence::ListEntry& entry)
{
    // The model shows the URI where a name is missing, so a name equal to the URI is taken as
    // none.
    return entry.displayName == entry.uri ? qor::string() : entry.displayName;
}

// Decides whether an account id can serve as a file name as it stands: 1 to 64 ASCII letters,
// digits, underscores or hyphens, and none of the reserved names.
bool plainFileName(view id) noexcept
{
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    // The engine's own files live beside the lists.
    for (view taken :
         {view("settings"), view("quickdial"), view("provisioning"), view("cacheInfo"), view("buddyassets")})
        if (id == taken)
            return false;
    return true;
}

} // namespace

view Storage::sourceText(int32_t source) noexcept
{
    switch (source) {
    case SourceVolatileMemory:
        return "Volatile Memory";
    case SourceLocalStorage:
        return "Local Storage";
    case SourceXcapStorage:
        return "XCAP Storage";
    default:
        return "!!!";
    }
}

Storage::Config::~Config() = default;

qor::auto_ptr<Storage::XcapRequest> Storage::XcapRequest::get()
{
    return qor::auto_ptr<XcapRequest>(new XcapRequest);
}

qor::auto_ptr<Storage::XcapRequest> Storage::XcapRequest::put(qor::string nodeSelector, qor::string contentType,
                                                              qor::string body, qor::string query)
{
    qor::auto_ptr<XcapRequest> request(new XcapRequest);
    request->kind = Put;
    request->nodeSelector = std::move(nodeSelector);
    request->contentType = std::move(contentType);
    request->body = std::move(body);
    request->query = std::move(query);
    return request;
}

qor::auto_ptr<Storage::XcapRequest> Storage::XcapRequest::remove(qor::string nodeSelector, qor::string query)
{
    qor::auto_ptr<XcapRequest> request(new XcapRequest);
    request->kind = Delete;
    request->nodeSelector = std::move(nodeSelector);
    request->query = std::move(query);
    return request;
}

Storage::XcapChannel::XcapChannel() = default;
Storage::XcapChannel::~XcapChannel() = default;

// Puts the operation on the first line of the message and the text on the second; callers add
// further attributes afterwards.
void Storage::beginEntry(qor::incident::hidden::log& log, const qor::string& accountId, view operation, view message)
{
    log.attribute("Account Id", accountId);
    qor::string text(operation);
    text.append("\n").append(message);
    log.message(text);
}

// Account "alice-1" gives "alice-1.xml". An id with other characters such as a dot, an overlong
// one or a reserved one like "settings" gives "rl_", the SHA-1 digest in hex and ".xml", so the
// name stays valid and of fixed length.
qor::string Storage::localFileName(view accountId)
{
    qor::string name;
    if (plainFileName(accountId)) {
        name.append(accountId);
    } else {
        qor::hash::sha1::computer_optimized sha1;
        sha1.update(
            array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(accountId.data()), accountId.size()));
        name.append("rl_").append_hex(sha1.finish(), true);
    }
    return name.append(".xml");
}

// The local file

Storage::LocalFile::LocalFile(const qor::filesystem2::path& path) : mPath(path) {}

// The lock is a file of its own beside the data file, created when missing, and its handle stays
// in mLock, so later calls return at once. A missing folder is excused only if the caller says so;
// any other failure to open sets mFailed, after which load and save do nothing.
bool Storage::LocalFile::lock(bool folderMayBeMissing)
{
    if (mLock)
        return true;
    qor::string lockPath = mPath.to_native();
    lockPath.append(".lock");
    file::open_result::value result = file::open_result::success;
    mLock = file::open(lockPath, file::mode::open_always | file::mode::read | file::mode::write, &result);
    if (!mLock && !(folderMayBeMissing && result == file::open_result::not_found))
        mFailed = true;
    return bool(mLock);
}

// Data is replaced only after a complete parse; in all other cases the caller keeps what it had.
// mFailed tells a real failure from a file that is simply not there yet.
void Storage::LocalFile::load(tree& data)
{
    if (mFailed)
        return;
    // A file not written yet counts as loaded; its folder may not exist yet either.
    if (!lock(true))
        return;
    const qor::string native = mPath.to_native();
    const qor::filesystem2::entry_type type = qor::filesystem2::get_entry_type(native);
    if (type == qor::filesystem2::entry_type::not_found)
        return;
    if (type != qor::filesystem2::entry_type::file)
        return void(mFailed = true);
    qor::string text;
    if (!qor::file::read_all(native, text))
        return void(mFailed = true);
    // Parsing goes into a tree of its own, so broken text cannot leave data half filled.
    tree parsed;
    if (parsed.parse(text))
        data = std::move(parsed);
    else
        mKeepAside = true;
}

// Here a missing folder counts as a failure, unlike in load, because nothing could be written.
void Storage::LocalFile::save(const tree& data)
{
    if (mFailed || !lock(false))
        return;
    const qor::string native = mPath.to_native();
    // The old file is copied to a name such as "alice-1.xml.corrupt-" plus the current time stamp.
    // If it has vanished meanwhile there is nothing to keep; any other copy error stops the save,
    // so the old content is not overwritten.
    if (mKeepAside) {
        qor::string aside = native;
        aside.append(".corrupt-");
        qor::append_decimal(aside, int64_t(qor::time::unix_timestamp::now().value()));
        qor::filesystem2::transfer_result::value result = qor::filesystem2::transfer_result::success;
        qor::filesystem2::copy(native, aside, 0, &result);
        if (result != qor::filesystem2::transfer_result::success &&
            result != qor::filesystem2::transfer_result::not_found)
            return void(mFailed = true);
        // Cleared only after the copy, so later saves do not copy a file that is good by then.
        mKeepAside = false;
    }
    const qor::string text = data.to_pretty_string(2, 0, true);
    if (!file::save_atomically(
            native, array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size())))
        mFailed = true;
}

// The Storage

Storage::Storage(qor::network::communicator2* agentContext, qor::auto_ptr<Config>& config, view logOriginPrefix,
                 VariantFactory variantFactory)
    : mAgentContext(agentContext),
      mLogOrigin(logOriginPrefix),
      mConfig(std::move(config)),
      mData(qor::stable_string(view("ResourceListsData"))),
      mLocalFile(mConfig->localFile)
{
    mLogOrigin.append("RlStorage");
    qor::append_name_and_address(mLogOrigin, "", this);
    mSaveNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Storage::save)));
    mUpdateNotifier.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Storage::updatePresenceResourceLists)));
    // A factory may supply the variant; if there is none or it returns null, kind 1 selects
    // VariantRcs and every other kind VariantGeneric. The variant receives this object before the
    // documents below are filled, so its constructor cannot count on them.
    if (variantFactory)
        mVariant = variantFactory(*this, mConfig->variantKind);
    if (!mVariant && mConfig->variantKind == 1)
        mVariant.reset(new VariantRcs(*this));
    else if (!mVariant)
        mVariant.reset(new VariantGeneric(*this));

    tree& resourceLists = resourceListsDocument();
    Presence::makeResourceLists(resourceLists);
    mVariant->completeResourceLists(resourceLists);
    tree& rlsServices = rlsServicesDocument();
    Presence::makeRlsServices(rlsServices);
    // The variant may leave this null; the plain document made just above then stays.
    qor::auto_ptr<tree> defaultServices;
    mVariant->makeDefaultRlsServices(defaultServices);
    if (defaultServices)
        rlsServices = std::move(*defaultServices);

    // The callbacks are only stored here; they hear nothing until setPresence attaches a model.
    mPresenceList.myPresenceChanged = qor::callback<void()>(this, &Storage::presenceMyPresenceChanged);
    mPresenceList.listEntryCreated =
        qor::callback<void(const Presence::ListEntry::Path&)>(this, &Storage::presenceListEntryCreated);
    mPresenceList.listEntryChanged =
        qor::callback<void(const Presence::ListEntry::Path&)>(this, &Storage::presenceListEntryChanged);
    mPresenceList.listEntryDeleted =
        qor::callback<void(const Presence::ListEntry::Path&)>(this, &Storage::presenceListEntryDeleted);
    mPresenceList.watcherChanged =
        qor::callback<void(const qor::string&, const qor::string&)>(this, &Storage::presenceWatcherChanged);
}

// The model is released first, while the variant and the documents still exist. A save notifier
// that is no longer waiting has been notified without its save having run, so the save is made up
// for here. save() sets the notifier again, which is why both are cancelled last.
Storage::~Storage()
{
    setPresence(nullptr);
    if (!mSaveNotifier.waiting())
        save();
    mUpdateNotifier.cancel();
    mSaveNotifier.cancel();
}

// An empty path means no local file is used; a failed one stays unusable for the life of this
// object.
bool Storage::localStorageUsable() const noexcept
{
    return !mLocalFile.path().empty() && !mLocalFile.failed();
}

// Loading replaces the whole of mData, so the document is looked up on each call and a reference
// to it must not be kept across a load.
tree& Storage::resourceListsDocument()
{
    return mData["resource-lists"];
}

tree& Storage::rlsServicesDocument()
{
    return mData["rls-services"];
}

// Passing the present model again does nothing; null only releases it. The lists stay in mData, so
// the next model gets them without another read of the file.
void Storage::setPresence(Presence* presence)
{
    Presence* const current = mPresenceList.presence();
    if (presence == current)
        return;
    const qor::string& id = mConfig->accountId;
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
        beginEntry(log, id, "ResourceLists::Storage::setPresence", "Presence object changing.");
    if (current) {
        // Detached before the lists are taken out, so the removal is not reported back here.
        mPresenceList.attach(nullptr);
        current->processDocument(id, resourceListsType(), view());
        if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
            beginEntry(log, id, "ResourceLists::Storage::setPresence",
                       "Resource lists removed from current presence object.");
    }
    if (presence) {
        qor::string filePath;
        mLocalFile.path().format_utf8(filePath, mLocalFile.path().components.size());
        // The file is read only while the data has no other source yet; after a load, or once
        // another source is set, the data in memory is the newer one.
        if (mResourceListsSource == SourceVolatileMemory && localStorageUsable()) {
            mLocalFile.load(mData);
            // load() reports nothing, so its failure shows only here. A file that does not exist
            // yet passes as loaded, and the source becomes local storage all the same.
            if (!localStorageUsable()) {
                if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
                    beginEntry(log, id, "ResourceLists::Storage::setPresence",
                               "Failed to load resource lists from local storage.");
                    log.attribute("File Path", filePath);
                }
            } else {
                // The loaded tree has replaced the one completed in the constructor, so the
                // variant has to complete it again.
                mVariant->completeResourceLists(resourceListsDocument());
                if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
                    beginEntry(log, id, "ResourceLists::Storage::setPresence",
                               "Resource lists loaded from local storage.");
                    log.attribute("File Path", filePath).attribute("Data", mData.to_pretty_string(2, 0, true));
                }
                mResourceListsSource = SourceLocalStorage;
                mRlsServicesSource = SourceLocalStorage;
            }
        } else if (!localStorageUsable()) {
            if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
                beginEntry(log, id, "ResourceLists::Storage::setPresence", "Local storage is not available.");
        }
        // The lists go in before the callbacks are attached; otherwise every entry would arrive at
        // the variant as newly created.
        giveResourceLists(*presence);
        mPresenceList.attach(presence);
        if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
            beginEntry(log, id, "ResourceLists::Storage::setPresence",
                       "Resource lists added to the new presence object.");
        // Called by hand to take over the status of the new model at once, which may start the
        // XCAP channel.
        mPresenceList.myPresenceChanged();
    }
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
        beginEntry(log, id, "ResourceLists::Storage::setPresence", "Presence object changed.");
}

void Storage::giveResourceLists(Presence& presence)
{
    qor::auto_ptr<tree> lists;
    mVariant->makePresenceResourceLists(lists);
    presence.setDocument(mConfig->accountId, resourceListsType(), std::move(lists));
}

// Without a model the status is 1, closed. Closing shuts down all three channels; otherwise the
// resource-lists channel is started, unless the lists already come from XCAP, none is configured
// or a client exists.
void Storage::presenceMyPresenceChanged()
{
    Presence* const presence = mPresenceList.presence();
    const int32_t status = presence ? presence->myServiceStatus(mConfig->accountId) : 1;
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, "ResourceLists::Storage::presenceMyPresenceChanged",
                   "Service status changed.");
        log.attribute_formatted("Current Service Status", "%{} (was %{})", statusText(status),
                                statusText(mServiceStatus));
        log.attribute("Resource Lists Source", sourceText(mResourceListsSource));
        view state = "Not Configured";
        if (mConfig->resourceListsXcap)
            state =
                mResourceListsXcap.client ? XcapStorage::stateText(mResourceListsXcap.client->state()) : view("Null");
        log.attribute("XCAP Storage State", state);
    }
    // Stored only after the log entry, which shows the former status beside the new one.
    mServiceStatus = status;
    if (status == 1) {
        xcapResourceListsShutdown();
        xcapPresenceRulesShutdown();
        xcapRlsServicesShutdown();
        return;
    }
    if (mResourceListsSource == SourceXcapStorage || !mConfig->resourceListsXcap || mResourceListsXcap.client)
        return;
    startChannel(resourceListsKind());
}

// More than one component is required, so events about the account's own element are left out;
// only what lies below it counts.
bool Storage::ownsPath(const Presence::ListEntry::Path& path) const noexcept
{
    return path.components.size() > 1 && path.components[0] == mConfig->accountId;
}

// Common path of the created and changed callbacks. The entry is read back from the model, and
// nothing is passed on if it cannot be found or has no URI.
void Storage::listEntryNotified(const Presence::ListEntry::Path& path, bool created, qor::location where)
{
    Presence* const presence = mPresenceList.presence();
    if (!ownsPath(path) || !presence)
        return;
    Presence::ListEntry entry;
    if (!presence->getListEntry(path, entry) || entry.uri.empty())
        return;
    entry.displayName = ownDisplayName(entry);
    if (auto log = qor::incident::log_debug(where, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId,
                   created ? view("ResourceLists::Storage::presenceListEntryCreated")
                           : view("ResourceLists::Storage::presenceListEntryChanged"));
        log.attribute("Entry Path", path.toString());
    }
    if (created)
        mVariant->doPresenceListEntryCreated(path, entry);
    else
        mVariant->doPresenceListEntryChanged(path, entry);
}

void Storage::presenceListEntryCreated(const Presence::ListEntry::Path& path)
{
    listEntryNotified(path, true, QOR_LOCATION);
}

void Storage::presenceListEntryChanged(const Presence::ListEntry::Path& path)
{
    listEntryNotified(path, false, QOR_LOCATION);
}

// By now the element has left the model, so the variant gets the path alone and no lookup is
// tried.
void Storage::presenceListEntryDeleted(const Presence::ListEntry::Path& path)
{
    if (!ownsPath(path))
        return;
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, "ResourceLists::Storage::presenceListEntryDeleted");
        log.attribute("Entry Path", path.toString());
    }
    mVariant->doPresenceListEntryDeleted(path);
}

void Storage::presenceWatcherChanged(const qor::string& account, const qor::string& entity)
{
    if (account != mConfig->accountId)
        return;
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, "ResourceLists::Storage::presenceWatcherChanged");
        log.attribute("Entity", entity);
    }
    Presence* const presence = mPresenceList.presence();
    const Presence::Watcher* watcher =
        presence ? Presence::findWatcher(presence->watchers(mConfig->accountId), entity) : nullptr;
    // The pointer is null when the model has no watcher for the entity, so each variant has to
    // accept null.
    mVariant->doPresenceWatcherChanged(watcher);
}

// Runs from the notifier and from the destructor. The notifier is set again first, so a change
// made from now on can ask for another save. Data that is not consistent is not written, and
// nothing here tries again; that takes a further scheduleSave().
void Storage::save()
{
    mSaveNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Storage::save)));
    if (!localStorageUsable())
        return;
    if (consistent()) {
        mLocalFile.save(mData);
        if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
            beginEntry(log, mConfig->accountId, "ResourceLists::Storage::save",
                       localStorageUsable() ? view("Resource lists saved to local storage.")
                                            : view("Failed to save resource lists to local storage."));
        return;
    }
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, "ResourceLists::Storage::save",
                   "Didn't save resource lists to local storage.");
        log.attribute("Reason", "Data not in consistent state yet.");
    }
}

void Storage::updatePresenceResourceLists()
{
    // The notifier is set again only if its message has been used up; on a direct call it may
    // still be waiting.
    if (mUpdateNotifier.waiting() == false)
        mUpdateNotifier.set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Storage::updatePresenceResourceLists)));
    Presence* const presence = mPresenceList.presence();
    if (!presence)
        return;
    // Detached while the lists are replaced: the merge in the model would otherwise send the
    // differences back to the variant as if someone had edited them.
    mPresenceList.attach(nullptr);
    giveResourceLists(*presence);
    mPresenceList.attach(presence);
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
        beginEntry(log, mConfig->accountId, "ResourceLists::Storage::updatePresenceResourceLists",
                   "Updated resource lists in the current presence object.");
}

// Only asks for the write, which save() does later. Without a usable local file the request is
// dropped.
void Storage::scheduleSave()
{
    if (localStorageUsable())
        mSaveNotifier.notify();
}

void Storage::scheduleUpdatePresenceResourceLists()
{
    mUpdateNotifier.notify();
}
} // namespace ResourceLists
