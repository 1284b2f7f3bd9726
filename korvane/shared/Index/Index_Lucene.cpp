/*
 * Wraps the CLucene library for the rest of the program: text goes in and out as UTF-8, and
 * library calls mostly run inside guarded, so that failures come back as false or null. Lucene
 * takes a lock beside the index folder, opens a reader, and makes an empty index when none can be
 * opened. Changes go through an IndexWriter from openWriter, which first clears a write lock left
 * by an ended process. Index and writers share a count of open writers, which tells a lock in use
 * from a stale one.
 */
#include "Index/Index_Lucene.h"

#include "Index/Index_InfixTerms.h"
#include "Index/Index_LuceneErrors.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "Softphone/Softphone_Tracking.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_utf8.h"
#include "files/qor_filesystem2_platform.h"

#include <CLucene.h>

#include <limits>
#include <mutex>
#include <utility>

namespace Softphone::Index
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr char originText[] = "korvane/shared/Index/LuceneIndex";
constexpr qor::location origin(originText, int32_t(sizeof(originText) - 1), 0);

constexpr wchar_t replacement = 0xFFFD;

bool isCodePoint(uint32_t value) noexcept
{
    // Leaves out the surrogates 0xD800 to 0xDFFF, which are halves of UTF-16 pairs and no
    // characters of their own.
    return value < 0xD800 || (value > 0xDFFF && value <= 0x10FFFF);
}

// The library's configuration bits of a field.
int libraryConfiguration(const Field& field) noexcept
{
    using lucene::document::Field;
    // Inside this function Field means the library's class, so the program's own type has to be
    // written Index::Field.
    const int store = field.store == Index::Field::Store::Yes ? int(Field::STORE_YES) : int(Field::STORE_NO);
    const int index = field.index == Index::Field::Index::Tokenized     ? Field::INDEX_TOKENIZED
                      : field.index == Index::Field::Index::Untokenized ? Field::INDEX_UNTOKENIZED
                                                                        : Field::INDEX_NO;
    int termVector = Field::TERMVECTOR_NO;
    switch (field.termVector) {
    case Index::Field::TermVector::Yes:
        termVector = Field::TERMVECTOR_YES;
        break;
    case Index::Field::TermVector::WithPositions:
        termVector = Field::TERMVECTOR_WITH_POSITIONS;
        break;
    case Index::Field::TermVector::WithOffsets:
        termVector = Field::TERMVECTOR_WITH_OFFSETS;
        break;
    case Index::Field::TermVector::WithPositionsOffsets:
        termVector = Field::TERMVECTOR_WITH_POSITIONS_OFFSETS;
        break;
    default:
        break;
    }
    // Store, index and term vector settings use separate bits, so they combine into the one number
    // the library's field takes.
    return store | index | termVector;
}

void addLibraryField(lucene::document::Document& out, view name, view value, int configuration)
{
    const std::wstring wideName = LuceneText::fromUtf8(name);
    const std::wstring wideValue = LuceneText::fromUtf8(value);
    // The document owns its fields; the library copies both texts.
    out.add(*new lucene::document::Field(wideName.c_str(), wideValue.c_str(), configuration));
}

qor::string textOf(const qor::filesystem2::path& path)
{
    qor::string text;
    path.format_utf8(text, path.components.size());
    return text;
}

} // namespace

std::wstring LuceneText::fromUtf8(qor::array_const_ref<char> text)
{
    std::wstring out;
    // The byte count is enough room: a sequence of four bytes becomes two units, and shorter ones
    // become one.
    out.reserve(size_t(text.size()));
    for (int32_t i = 0; i < text.size();) {
        const unsigned char first = static_cast<unsigned char>(text[i]);
        if (first < 0x80) {
            out.push_back(wchar_t(first));
            ++i;
            continue;
        }
        uint32_t value = 0;
        const int32_t length = qor::utf8::decode(value, text.slice(i));
        // A byte that cannot be decoded is skipped alone and gives one replacement character, so
        // the loop moves on with broken input too.
        i += length != 0 ? length : 1;
        if (length == 0 || !isCodePoint(value)) {
            out.push_back(replacement);
        } else if (value > 0xFFFF) {
            // The library keeps 16 bits of each character in its files: a wider one goes as its surrogate pair.
            out.push_back(wchar_t(0xD800 + ((value - 0x10000) >> 10)));
            // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its lower ten bits
            // 0xDE00.
            out.push_back(wchar_t(0xDC00 + ((value - 0x10000) & 0x3FF)));
        } else {
            out.push_back(wchar_t(value));
        }
    }
    return out;
}

qor::string LuceneText::toUtf8(const wchar_t* text, int32_t length)
{
    qor::string out;
    out.reserve(length);
    for (int32_t i = 0; i < length; ++i) {
        uint32_t value = uint32_t(text[i]);
        if (value < 0x80) {
            out.push_back(char(value));
            continue;
        }
        // Joins a surrogate pair again: 0xD83D and 0xDE00 give 0x1F600. A half without its partner
        // fails isCodePoint below and becomes the replacement character.
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < length && uint32_t(text[i + 1]) >= 0xDC00 &&
            uint32_t(text[i + 1]) <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        qor::utf8::append_code_point(out, isCodePoint(value) ? value : uint32_t(replacement));
    }
    return out;
}

int32_t LuceneText::utf16Offset(const wchar_t* text, int32_t length, int32_t offset) noexcept
{
    // An offset past the end counts as the end.
    const int32_t count = offset < length ? offset : length;
    int32_t units = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t value = uint32_t(text[i]);
        // Matters where wchar_t has 32 bits: with the characters a, U+1F600 and b, offset 2
        // becomes 3. Surrogate halves already in the text count as one unit apiece.
        units += value > 0xFFFF && value <= 0x10FFFF ? 2 : 1;
    }
    return units;
}

void buildLuceneDocument(const Document& document, lucene::document::Document& out)
{
    // The companion is given the source field's own text. It is not stored, since the source field
    // can hold the readable copy.
    constexpr int companion = int(lucene::document::Field::STORE_NO) | int(lucene::document::Field::INDEX_TOKENIZED) |
                              int(lucene::document::Field::TERMVECTOR_NO);
    for (const auto& entry : document.fields) {
        addLibraryField(out, entry.key, entry.value.value, libraryConfiguration(entry.value));
        if (const char* infixes = InfixTerms::companionOf(entry.key))
            addLibraryField(out, infixes, entry.value.value, companion);
    }
    // Stored but not indexed: both values can be read back from a found document, but no search or
    // delete by term can match them.
    constexpr int hidden = int(lucene::document::Field::STORE_YES) | int(lucene::document::Field::INDEX_NO) |
                           int(lucene::document::Field::TERMVECTOR_NO);
    addLibraryField(out, "__docType", document.type, hidden);
    addLibraryField(out, "__docUniqueKey", document.key, hidden);
}

void reportLuceneError(view text)
{
    if (qor::incident::hidden::log log =
            qor::incident::log_error(origin, {}, Tracking::Incident::code(Tracking::Incident::Error));
        log.entry)
        log.message(text);
}

Interface::~Interface() = default;

void raiseClauseLimit()
{
    // The limit is one static of the library for the whole process, so setting it once is enough.
    // Queries that expand to many terms would otherwise fail with the library's too-many-clauses
    // error.
    static std::once_flag once;
    std::call_once(once, [] { lucene::search::BooleanQuery::setMaxClauseCount(std::numeric_limits<size_t>::max()); });
}

// The path text is made from mPath, because the parameter has already been moved from.
LuceneReadOnly::LuceneReadOnly(qor::filesystem2::path path, const PreferenceKeys::ROKey<bool>* loggingKey)
    : mPath(std::move(path)), mPathText(textOf(mPath)), mLoggingKey(loggingKey)
{
    raiseClauseLimit();
}

LuceneReadOnly::~LuceneReadOnly()
{
    delete mIndexReader;
}

bool LuceneReadOnly::isLogging() const
{
    // The key is read at each call, so a changed setting takes effect at once here, while a writer
    // keeps the value it was made with.
    return mLoggingKey && mLoggingKey->get();
}

void LuceneReadOnly::logLine(qor::array_const_ref<char> text) const
{
    if (isLogging())
        Logging::log(text);
}

bool LuceneReadOnly::exists()
{
    if (isLogging())
        Logging::log(qor::formatted("[LuceneIndex] LuceneReadOnly::exists(), check index at %{}\n", mPathText));
    // Stays false when the library raises an error, so a folder that cannot be asked counts as
    // having no index.
    bool found = false;
    guarded([this](view line) { logLine(line); }, "LuceneReadOnly::exists()", OtherErrors::log,
            [&] { found = lucene::index::IndexReader::indexExists(mPathText.c_str()); });
    return found;
}

bool LuceneReadOnly::openReader()
{
    // The new reader is opened before the old one is deleted: if opening throws, the old reader
    // stays usable. Callers wrap this in guarded, as it raises the library's errors itself.
    lucene::index::IndexReader* reader = lucene::index::IndexReader::open(mPathText.c_str());
    delete mIndexReader;
    mIndexReader = reader;
    return reader != nullptr;
}

bool LuceneReadOnly::open()
{
    if (isLogging())
        Logging::log(qor::formatted("[LuceneIndex] LuceneReadOnly::open(), open index at %{}\n", mPathText));
    bool made = false;
    guarded([this](view line) { logLine(line); }, "LuceneReadOnly::open()", OtherErrors::passOn,
            [&] { made = openReader(); });
    return made;
}

bool LuceneReadOnly::close()
{
    if (!mIndexReader) {
        logLine("[LuceneIndex] LuceneReadOnly::close(), mIndexReader.is_null()\n");
        return true;
    }
    guarded([this](view line) { logLine(line); }, "LuceneReadOnly::close()", OtherErrors::log,
            [&] { mIndexReader->close(); });
    // The reader goes even when closing it failed, so a second close finds null and does nothing.
    delete mIndexReader;
    mIndexReader = nullptr;
    return true;
}

Lucene::IndexWriter::IndexWriter(bool logging) : mLogging(logging) {}

Lucene::IndexWriter::~IndexWriter()
{
    // Pending changes are flushed while the library's writer and its analyzer still exist.
    close();
    // The writer goes before the analyzer it was made with.
    delete mIndexWriter;
    delete mAnalyzer;
}

void Lucene::IndexWriter::logLine(qor::array_const_ref<char> text) const
{
    if (mLogging)
        Logging::log(text);
}

bool Lucene::IndexWriter::doOpen(const qor::filesystem2::path& path, lucene::analysis::Analyzer* analyzer, bool create)
{
    // The analyzer belongs to this object from the call on, so a refused one is deleted here. A
    // failed opening also leaves mAnalyzer set, which means an IndexWriter gets one attempt.
    if (mIndexWriter || mAnalyzer) {
        delete analyzer;
        return false;
    }
    mAnalyzer = analyzer;
    const qor::string text = textOf(path);
    guarded([this](view line) { logLine(line); }, "Lucene::IndexWriter::doOpen()", OtherErrors::logAndReport,
            [&] { mIndexWriter = new lucene::index::IndexWriter(text.c_str(), mAnalyzer, create); });
    if (!mIndexWriter)
        return false;
    // Counted only after a successful opening; close lowers the count under the same condition, so
    // the two stay paired.
    if (mOpenWriters)
        mOpenWriters->fetch_add(1);
    return true;
}

bool Lucene::IndexWriter::deleteDocuments(const Term& term)
{
    if (!mIndexWriter)
        return false;
    return guarded([this](view line) { logLine(line); }, "Lucene::IndexWriter::deleteDocuments(term)",
                   OtherErrors::logAndReport,
                   [&] {
                       const LibraryTerm libraryTerm(LuceneText::fromUtf8(term.field), LuceneText::fromUtf8(term.text));
                       mIndexWriter->deleteDocuments(libraryTerm.get());
                       // Writes the buffered delete out now instead of leaving it for a later
                       // flush.
                       mIndexWriter->flush();
                   });
}

bool Lucene::IndexWriter::doAddDocument(const Document& document, bool replace)
{
    if (!mIndexWriter)
        return false;
    if (mLogging)
        Logging::log(
            qor::formatted("[LuceneIndex] Lucene::IndexWriter::doAddDocument(), replace: %{}\n", int32_t(replace)));
    return guarded([this](view line) { logLine(line); }, "Lucene::IndexWriter::doAddDocument()",
                   OtherErrors::logAndReport,
                   [&] {
                       lucene::document::Document libraryDocument;
                       buildLuceneDocument(document, libraryDocument);
                       mIndexWriter->addDocument(&libraryDocument, mAnalyzer);
                   });
}

void Lucene::IndexWriter::close()
{
    if (mClosed)
        return;
    // Closed also when the library fails: the writer is never used again.
    mClosed = true;
    if (!mIndexWriter)
        return;
    guarded([this](view line) { logLine(line); }, "Lucene::IndexWriter::close()", OtherErrors::log,
            [&] {
                mIndexWriter->flush();
                // The argument makes the library wait for its running merges before it closes.
                mIndexWriter->close(true);
            });
    // Lowered after the library has finished closing, so the lock of a writer still at work on
    // another thread is not taken for a stale one. It is lowered after a failed close too, which
    // lets the next openWriter clear a lock left behind.
    if (mOpenWriters)
        mOpenWriters->fetch_sub(1);
}

Lucene::Lucene(qor::filesystem2::path path, const PreferenceKeys::ROKey<bool>* loggingKey)
    : LuceneReadOnly(std::move(path), loggingKey), mOpenWriters(qor::make_shared<std::atomic<int32_t>>(0))
{
    // Opening goes on even when the lock is refused; releaseStaleWriteLock tries again later.
    // While this constructor runs, virtual calls reach Lucene's own versions, so the
    // createAnalyzer and onIndexCreated of a derived class are not used by this first open.
    takeFolderLock();
    Lucene::open();
}

Lucene::~Lucene() = default;

lucene::analysis::Analyzer* Lucene::createAnalyzer()
{
    // Ownership passes to the caller; openWriter hands it on to doOpen.
    return new lucene::analysis::standard::StandardAnalyzer();
}

bool Lucene::takeFolderLock()
{
    if (mFolderLock.isHeld())
        return true;
    if (mPath.components.empty())
        return false;
    qor::filesystem2::path lockPath = mPath;
    // The lock file lies beside the folder, not in it: a folder named Index gets Index.lock.
    // Removing the folder in forceRecreate therefore leaves the held lock file alone.
    lockPath.components.back().append(u".lock");
    return mFolderLock.take(lockPath.to_native());
}

void Lucene::releaseStaleWriteLock()
{
    // Holding the folder lock rules out other holders in the system, and a count of zero rules out
    // a writer of this index. A write lock found after both checks was left behind.
    if (!takeFolderLock() || mOpenWriters->load() != 0)
        return;
    bool released = false;
    // A folder that cannot be asked is left to the opening that follows, which reports it.
    try {
        if (lucene::index::IndexReader::isLocked(mPathText.c_str())) {
            lucene::index::IndexReader::unlock(mPathText.c_str());
            released = true;
        }
    } catch (...) {
    }
    if (!released)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("Lucene::openWriter\nreleased the write lock that an ended process left in ").message(mPathText);
}

qor::auto_ptr<Lucene::IndexWriter> Lucene::openWriter(bool create)
{
    // Has to come first, because the library's writer takes the write lock as it opens and fails
    // if it is already taken.
    releaseStaleWriteLock();
    qor::auto_ptr<IndexWriter> writer(new IndexWriter(isLogging()));
    // Set before doOpen, which raises the count. Sharing it lets the writer lower the count
    // without reaching back to the index object.
    writer->mOpenWriters = mOpenWriters;
    if (!writer->doOpen(mPath, createAnalyzer(), create))
        return nullptr;
    return writer;
}

bool Lucene::open()
{
    if (LuceneReadOnly::open())
        return true;
    // The writer is a temporary, destroyed at the end of this statement, so the empty index is
    // closed on disk before openReader looks for it.
    mMadeEmptyIndex = openWriter(true) != nullptr;
    if (isLogging())
        Logging::log(qor::formatted("[LuceneIndex] Lucene::open(), open index at %{}\n", mPathText));
    bool made = false;
    const bool completed = guarded([this](view line) { logLine(line); }, "Lucene::open()", OtherErrors::log,
                                   [&] {
                                       made = openReader();
                                       if (made)
                                           onIndexCreated();
                                   });
    return completed && made;
}

bool Lucene::forceRecreate()
{
    logLine("[LuceneIndex] Force re-create lucene index\n");
    // The reader lets go of its files before the folder is removed.
    close();
    qor::filesystem2::folder::remove_recursively(mPath, {});
    openWriter(true);
    const bool opened = open();
    // When open finds the empty index just made, it returns early without calling onIndexCreated,
    // so the call is made here.
    if (opened)
        onIndexCreated();
    return opened;
}
} // namespace Softphone::Index
