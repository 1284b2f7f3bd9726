// The full-text index over the contact store, rebuilt one source at a time in background jobs.
#pragma once

#include "Contacts/Contacts_ContactIndex.h"
#include "Index/Index_Lucene.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_background_work_launcher.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>

namespace Softphone::Contacts
{
class Storage;
}

namespace PreferenceKeys
{
template <typename T>
class Key;
}

namespace Softphone::Index
{
// Keeps the folder's documents in step with the store: a source whose stored checksum differs from the one it was
// last indexed with is queued, and one job at a time deletes its documents and adds one per contact. Made by the
// engine context while a contact store exists, which it outlives not; used on the loop thread, the jobs' bodies on
// pool threads. It answers the contact matcher's searches, and tells the change listeners after each job.
class ContactIndex final : public Lucene, public Contacts::ContactIndex
{
public:
    using SourceIndexedListener = qor::callback<void(const qor::string& sourceId)>;
    // Given each document a job built, on the job's thread, before it is added.
    using DocumentHook = qor::callback<void(Document& document)>;

    // The keys ("contactIndexChecksum", "reqContactIndexVersion", "curContactIndexVersion",
    // "lastKnownContactSources", "enableContactIndexLogging") and the store outlive the index. The start-up pass is
    // posted to the loop and runs after construction.
    ContactIndex(qor::filesystem2::path path, Contacts::Storage& storage, PreferenceKeys::Key<qor::string>& checksumKey,
                 const PreferenceKeys::ROKey<int32_t>& requiredVersionKey,
                 PreferenceKeys::Key<int32_t>& currentVersionKey, PreferenceKeys::Key<qor::string>& knownSourcesKey,
                 const PreferenceKeys::ROKey<bool>* loggingKey = nullptr);
    // Stops a running job before its next contact, calls no listener, and waits until the job's writer is closed.
    ~ContactIndex() override;

    // Starts the job of the first queued source when none runs; whether one started.
    bool attemptStartIndexJob();

    // One listener per owner, a second replacing the first; removed before its owner goes. Told after a source's
    // job ended, after the change listeners, in owner order.
    void setSourceIndexedListener(const void* owner, SourceIndexedListener listener);
    void removeSourceIndexedListener(const void* owner);

    using Lucene::search;
    // The contacts any term matches, in rank order, each with the ids of its entries that matched.
    qor::array<Hit> search(const qor::array<Term>& terms) override;

    // The jobs posted since the index was made.
    int32_t startedJobs() const noexcept { return mStartedJobs; }
    bool isJobRunning() const noexcept { return mJob && !mJob->completed(); }
    // No job runs, none waits for its completion, and no source is queued.
    bool isIdle() const noexcept { return (!mJob || mJobReported) && mQueue.empty(); }
    // For the jobs posted from now on; an empty hook changes nothing.
    void setDocumentHook(DocumentHook hook) { mDocumentHook = std::move(hook); }

protected:
    // Queues every source of the store.
    void onIndexCreated() override;
    lucene::analysis::Analyzer* createAnalyzer() override;

private:
    // A queued source with the checksum it had then.
    struct Queued
    {
        qor::string id;
        qor::string checksum;
    };
    // What a job and the index share: the stop asked of it, and the moment its writer was closed.
    struct JobShared;
    // The body of one job, run on a pool thread.
    class Job;

    // Whether every document of the folder holds the entries' infix companion; true without a reader, and after a
    // library error, which leaves the index as it is.
    bool coversInfixes();
    void onContactsChanged(const qor::string& id);
    void runStartupPass();
    void deleteVanishedSources();
    void onJobFinished();
    // Records the finished job's checksum and tells the listeners, once per job.
    void reportFinishedJob();
    void writeIndexedChecksums();

    Contacts::Storage& mStorage;
    PreferenceKeys::Key<qor::string>& mChecksumKey;
    // The checksum of each source when it was last queued: an equal notice queues nothing.
    qor::json::dict mChecksums;
    // The checksum of each source whose job is known to have finished; the key holds this.
    qor::json::dict mIndexedChecksums;
    const PreferenceKeys::ROKey<int32_t>& mRequiredVersionKey;
    PreferenceKeys::Key<int32_t>& mCurrentVersionKey;
    PreferenceKeys::Key<qor::string>& mKnownSourcesKey;
    qor::array<Queued> mQueue;
    // Its result is the source's id once every contact was handed to the writer and the writer closed.
    qor::auto_ptr<qor::background_work_handle<qor::string>> mJob;
    qor::shared_ptr<JobShared> mJobShared;
    Queued mJobSource;
    bool mJobReported = true;
    qor::owner_callback_map<void(const qor::string&)> mSourceIndexedListeners;
    DocumentHook mDocumentHook;
    int32_t mStartedJobs = 0;
};
} // namespace Softphone::Index
