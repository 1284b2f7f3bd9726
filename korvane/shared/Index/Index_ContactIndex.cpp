/*
 * Keeps the full-text index of contacts in step with the storage, one source at a time. Change
 * notices and the startup pass compare a source's checksum with the recorded one and queue the
 * source when they differ; a single background job then deletes its documents and adds them anew.
 * Two maps carry the state: mChecksums holds what was last queued, mIndexedChecksums what a
 * finished job has written, and only the latter is stored in the preferences. A job's completion
 * settles both maps, tells the listeners and starts the next in the queue.
 */
#include "Index/Index_ContactIndex.h"

#include "Contacts/Contacts_Block.h"
#include "Contacts/Contacts_Listeners.h"
#include "Contacts/Contacts_Storage.h"
#include "Index/Index_Analyzer.h"
#include "Index/Index_Document.h"
#include "Index/Index_InfixTerms.h"
#include "Index/Index_LuceneErrors.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "core/qor_integer_text.h"
#include "core/qor_message_loop.h"
#include "core/qor_str_utils.h"
#include "core/qor_thread.h"
#include "text/qor_icu.h"

#include <atomic>
#include <utility>

namespace Softphone::Index
{
namespace
{
using view = qor::array_const_ref<char>;

// The job and the clean-up of vanished sources both delete by this field, with the source's id as
// its text.
constexpr char sourceField[] = "source";

bool contains(const qor::array<qor::string>& ids, view id) noexcept
{
    for (const qor::string& known : ids)
        if (view(known) == id)
            return true;
    return false;
}

// The object without the key's entry.
qor::json::dict without(const qor::json::dict& object, view key)
{
    qor::json::dict out;
    for (const qor::json::dict::entry& entry : object)
        if (view(entry.key) != key)
            out[entry.key] = qor::json::value(entry.value);
    return out;
}

qor::string textOf(const qor::json::dict& object, view key)
{
    return object.get(key).get_string();
}
} // namespace

// Held by the index and the job together, so that either can go first. The event is reset by hand
// and stays set, so a wait that begins after the writer has gone returns at once.
struct ContactIndex::JobShared
{
    std::atomic<bool> stop{false};
    // Set once the job's writer is closed and deleted, on whichever thread the job went.
    qor::posix::event writerGone{qor::posix::event::manual_reset, qor::posix::event::not_signalled};
};

// Rebuilds one source's documents in the background. It owns the index's writer for as long as it
// lives, which is why a second job cannot run beside it.
class ContactIndex::Job
{
public:
    Job(qor::string id, Contacts::Storage& storage, qor::auto_ptr<Lucene::IndexWriter> writer,
        qor::shared_ptr<JobShared> shared, DocumentHook hook)
        : mId(std::move(id)),
          mStorage(&storage),
          mWriter(std::move(writer)),
          mShared(std::move(shared)),
          mHook(std::move(hook))
    {
    }
    // The shared state is taken out of the other job, not copied: otherwise the destructor of the
    // emptied job would signal that the writer is gone while this one still holds it.
    Job(Job&& other) noexcept
        : mId(std::move(other.mId)),
          mStorage(other.mStorage),
          mWriter(std::move(other.mWriter)),
          mShared(std::exchange(other.mShared, {})),
          mHook(std::move(other.mHook))
    {
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    Job& operator=(Job&&) = delete;
    // The writer of a stopped job is closed here, before the index that waits for it goes on.
    ~Job()
    {
        // The writer has to be gone before the event is set, since the index's destructor takes
        // the event as word that the folder is free.
        mWriter.reset();
        if (mShared)
            mShared->writerGone.set();
    }

    // The source's id once every contact was handed to the writer and the writer closed; empty when stopped.
    qor::string operator()()
    {
        // The source's old documents go first, so that contacts since removed do not stay and the
        // others are not doubled.
        mWriter->deleteDocuments({sourceField, mId});
        qor::icu::transliterator transliterator(keypadTransformId, true);
        const int32_t bits = mStorage->blockBitsIfRegistered(mId);
        // The source is read block by block: 3 bits give 8 blocks, with values 0 to 7, and 0 bits
        // give a single block.
        const uint32_t blocks = uint32_t(1) << bits;
        for (uint32_t value = 0; value < blocks; ++value) {
            const qor::auto_ptr<Contacts::ContactBlock> block =
                mStorage->copyBlock(mId, Contacts::ContactBlockId{value, bits});
            if (!block)
                continue;
            for (const qor::json::dict& contact : block->contacts) {
                // Asked before each contact, so that a stopping index does not wait for the whole
                // source. The empty result tells reportFinishedJob() that the source is
                // incomplete.
                if (mShared->stop.load(std::memory_order_acquire))
                    return {};
                // A document that cannot be made, or that the writer refuses, is skipped.
                try {
                    Document document = buildDocument(contact, transliterator);
                    if (mHook)
                        mHook(document);
                    mWriter->doAddDocument(document, false);
                } catch (...) {
                }
            }
        }
        mWriter->close();
        return mId;
    }

private:
    qor::string mId;
    Contacts::Storage* mStorage;
    qor::auto_ptr<Lucene::IndexWriter> mWriter;
    qor::shared_ptr<JobShared> mShared;
    DocumentHook mHook;
};

ContactIndex::ContactIndex(qor::filesystem2::path path, Contacts::Storage& storage,
                           PreferenceKeys::Key<qor::string>& checksumKey,
                           const PreferenceKeys::ROKey<int32_t>& requiredVersionKey,
                           PreferenceKeys::Key<int32_t>& currentVersionKey,
                           PreferenceKeys::Key<qor::string>& knownSourcesKey,
                           const PreferenceKeys::ROKey<bool>* loggingKey)
    : Lucene(std::move(path), loggingKey),
      mStorage(storage),
      mChecksumKey(checksumKey),
      mRequiredVersionKey(requiredVersionKey),
      mCurrentVersionKey(currentVersionKey),
      mKnownSourcesKey(knownSourcesKey)
{
    const qor::stable_string stored = mChecksumKey.getString();
    // Checksums that cannot be parsed count as none, so the startup pass finds the sources changed
    // and indexes them again.
    if (!mChecksums.parse(stored))
        mChecksums = {};
    // At the start nothing is queued, so what is recorded and what is indexed are the same.
    mIndexedChecksums = mChecksums;
    mStorage.addContactsListener(this, SourceIndexedListener(this, &ContactIndex::onContactsChanged));
    bool emptied = false;
    const int64_t required = mRequiredVersionKey.get();
    if (qor::parse_int64_or_zero(mCurrentVersionKey.getString()) != required) {
        // The version is only recorded once the folder really holds an empty index of it.
        emptied = openWriter(true) != nullptr;
        if (emptied)
            mCurrentVersionKey.set(int32_t(required));
    } else if (!coversInfixes()) {
        // Written before the entries had their infix companion, which searches read where every document has it.
        emptied = openWriter(true) != nullptr;
    }
    if (madeEmptyIndex() || emptied) {
        // Checksums kept for an emptied index would make the startup pass skip unchanged sources
        // and leave them out of searches.
        mChecksums = {};
        mIndexedChecksums = {};
        writeIndexedChecksums();
    }
    // Posted and not called, so that the pass runs from the message loop; the destructor cancels
    // it if it has not run by then.
    qor::message_loop::post_callback(qor::callback<void()>(this, &ContactIndex::runStartupPass), this, nullptr);
}

ContactIndex::~ContactIndex()
{
    // The listener and the waiting messages go before the job is stopped, so that no notice or
    // completion can start another job in the meantime.
    mStorage.removeContactsListener(this);
    mSourceIndexedListeners = {};
    mChangeListeners = {};
    qor::message_loop::cancel_all_for(this);
    if (mJobShared)
        mJobShared->stop.store(true, std::memory_order_release);
    mJob.reset();
    // The library's lock goes with the writer: the folder is free for the next index once this returns.
    if (mJobShared)
        mJobShared->writerGone.wait();
}

bool ContactIndex::coversInfixes()
{
    // Stays true unless the check ran and found otherwise, so an error while reading does not
    // empty the index. An index without a reader counts as covered too.
    bool covered = true;
    const std::wstring companion = LuceneText::fromUtf8(ContactFields::contactEntriesInfixes);
    guarded([this](view line) { logLine(line); }, "ContactIndex::coversInfixes()", OtherErrors::log,
            [&] { covered = !hasReader() || InfixTerms::covers(*mIndexReader, companion); });
    return covered;
}

lucene::analysis::Analyzer* ContactIndex::createAnalyzer()
{
    return lucene::analysis::createContactAnalyzer();
}

void ContactIndex::setSourceIndexedListener(const void* owner, SourceIndexedListener listener)
{
    mSourceIndexedListeners.set(owner, std::move(listener));
}

void ContactIndex::removeSourceIndexedListener(const void* owner)
{
    mSourceIndexedListeners.erase(owner);
}

// The terms are alternatives: a contact that matches one of them is a hit. The query owns the
// leaves made here, and documents of another type are passed over.
qor::array<ContactIndex::Hit> ContactIndex::search(const qor::array<Term>& terms)
{
    Query::Or query;
    for (const Term& term : terms) {
        Query* leaf = term.kind == Term::prefix ? static_cast<Query*>(new Query::Prefix(term.field, term.text))
                                                : new Query::Exact(term.field, term.text);
        query.add(qor::auto_ptr<Query>(leaf));
    }
    qor::array<Hit> hits;
    for (const Result& result : Lucene::search(query, 0, true)) {
        if (!(view(result.document.type) == view(ContactFields::type)))
            continue;
        Hit hit;
        hit.contactId = result.document.key;
        for (const auto& field : result.document.fields)
            hit.fields.set(field.key, field.value.value);
        bool nameMatched = false;
        matchedEntryIds(result, nameMatched, hit.matchedEntryIds);
        for (const auto& field : result.matchedSpans) {
            qor::array<qor::string>& texts = hit.matchedTexts[field.key];
            for (const Span& span : field.value)
                texts.push_back(span.text);
        }
        hits.push_back(std::move(hit));
    }
    return hits;
}

void ContactIndex::onIndexCreated()
{
    // The folder is empty: nothing is indexed any more.
    mIndexedChecksums = {};
    writeIndexedChecksums();
    // The ids are copied because starting a job may first report a finished one, whose listeners
    // run between two steps of this loop. The sources are queued without comparing checksums, as
    // the index holds none of them.
    for (const qor::string& id : qor::array<qor::string>(mStorage.sourceIds())) {
        qor::string checksum;
        try {
            // A checksum that cannot be read stays empty, and the source is queued all the same.
            checksum = mStorage.storageChecksum(id);
        } catch (...) {
        }
        mChecksums[id] = qor::json::value(checksum);
        mQueue.push_back({id, std::move(checksum)});
        attemptStartIndexJob();
    }
}

void ContactIndex::onContactsChanged(const qor::string& id)
{
    if (!mStorage.source(id))
        return;
    try {
        qor::string current;
        // Without an index there is nothing to compare with: the checksum stays empty and the
        // source is queued whatever was recorded.
        if (exists()) {
            current = mStorage.storageChecksum(id);
            // Compared with the queued checksum, not the indexed one, so that a second notice of
            // the same contents does not queue the source twice while its job waits or runs.
            if (view(mChecksums[id].get_string()) == view(current))
                return;
        }
        // Recorded before the job may start, so that a job that gets no writer can put back the indexed one.
        mChecksums[id] = qor::json::value(current);
        mQueue.push_back({id, std::move(current)});
        attemptStartIndexJob();
    } catch (...) {
    }
}

void ContactIndex::runStartupPass()
{
    // Before any job can hold the only writer.
    deleteVanishedSources();
    // An unchanged source costs only the comparison of its checksum here.
    for (const qor::string& id : qor::array<qor::string>(mStorage.sourceIds()))
        onContactsChanged(id);
    qor::string known;
    for (const qor::string& id : mStorage.sourceIds()) {
        if (!known.empty())
            known.push_back(',');
        known.append(id);
    }
    // Written last, since deleteVanishedSources() needs the list as the previous run left it.
    mKnownSourcesKey.setString(known);
}

void ContactIndex::deleteVanishedSources()
{
    // If the stored list is "a,b,c" and the storage now has a and c, then b has vanished. Without
    // such a source no writer is opened.
    const qor::array<qor::string> known = qor::split(mKnownSourcesKey.getString(), ",", -1, true);
    qor::array<qor::string> vanished;
    for (const qor::string& id : known)
        if (!id.empty() && !contains(mStorage.sourceIds(), id) && !contains(vanished, id))
            vanished.push_back(id);
    if (vanished.empty())
        return;
    if (qor::auto_ptr<IndexWriter> writer = openWriter(false))
        for (const qor::string& id : vanished)
            writer->deleteDocuments({sourceField, id});
    for (const qor::string& id : vanished) {
        // With its checksums dropped, a source that comes back counts as changed and is indexed
        // again.
        mChecksums = without(mChecksums, id);
        mIndexedChecksums = without(mIndexedChecksums, id);
    }
    writeIndexedChecksums();
}

// Returns true only when it launched a job. It can be called at any time: a running job or an
// empty queue makes it do nothing.
bool ContactIndex::attemptStartIndexJob()
{
    if (mJob && !mJob->completed())
        return false;
    // A finished job whose completion has not run yet is recorded now; its listeners may start the next job.
    if (mJob && !mJobReported) {
        reportFinishedJob();
        // A listener called by the report may have come back here and launched a job already.
        if (mJob && !mJob->completed())
            return false;
    }
    if (mQueue.empty())
        return false;
    Queued next = std::move(mQueue[0]);
    mQueue.erase(0);
    qor::auto_ptr<IndexWriter> writer = openWriter(false);
    // A new index only where there is none: the library lets a creating writer past another one's lock, and would
    // empty the folder under it.
    if (!writer && !exists())
        writer = openWriter(true);
    if (!writer) {
        Logging::log("ContactIndex::attemptStartIndexJob() - failed to get index!\n");
        // Not indexed: the next notice with this checksum, or the next start, rebuilds it.
        mChecksums[next.id] = qor::json::value(textOf(mIndexedChecksums, next.id));
        return false;
    }
    // Made anew for each job, as the event of the last one stays set.
    qor::shared_ptr<JobShared> shared = qor::make_shared<JobShared>();
    mJobShared = shared;
    // Kept for the report, as the job hands back only an id. The checksum is the one from the time
    // of queuing; contacts that change during the job bring a new notice and a new entry in the
    // queue.
    mJobSource = std::move(next);
    mJobReported = false;
    ++mStartedJobs;
    mJob = qor::hidden::background_work_launcher::launch(
        QOR_LOCATION, Job(mJobSource.id, mStorage, std::move(writer), std::move(shared), mDocumentHook));
    mJob->set_continuation(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &ContactIndex::onJobFinished)));
    return true;
}

void ContactIndex::onJobFinished()
{
    // attemptStartIndexJob() may have reported this job already and launched another, so both the
    // completion and the flag are checked before anything is recorded.
    if (mJob && mJob->completed() && !mJobReported)
        reportFinishedJob();
    attemptStartIndexJob();
}

void ContactIndex::reportFinishedJob()
{
    // Set before the listeners run, since one of them may lead back to attemptStartIndexJob(),
    // which would report the same job again.
    mJobReported = true;
    // A copy, because a job started by a listener overwrites the member while the id is still in
    // use below.
    const Queued source = mJobSource;
    const bool finished = !mJob->take_result().empty();
    if (!mStorage.source(source.id)) {
        // Its documents are gone; should it come back, it is rebuilt.
        mChecksums = without(mChecksums, source.id);
        mIndexedChecksums = without(mIndexedChecksums, source.id);
        writeIndexedChecksums();
    } else if (finished) {
        // Only the indexed checksum changes here; a newer one recorded during the job stays, with
        // its own entry in the queue.
        mIndexedChecksums[source.id] = qor::json::value(source.checksum);
        writeIndexedChecksums();
    } else {
        // With "a" indexed and "b" recorded, a stopped job puts "a" back, so the next notice with
        // "b" differs and queues the source again.
        mChecksums[source.id] = qor::json::value(textOf(mIndexedChecksums, source.id));
    }
    notifyChanged();
    Contacts::notifyEach(mSourceIndexedListeners, source.id);
}

// Storing only what is indexed means that a source whose job never finished is found changed at
// the next start. A failure to store is dropped, and the map in memory stays as it is.
void ContactIndex::writeIndexedChecksums()
{
    try {
        mChecksumKey.setString(qor::json::writer(mIndexedChecksums, view()).text());
    } catch (...) {
    }
}
} // namespace Softphone::Index
