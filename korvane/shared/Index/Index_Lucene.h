// The index classes over CLucene: a read-only index on a folder, a writable one that makes an empty index when
// none opens, and the owning wrapper of the library's writer. No library error leaves them.
#pragma once

#include "Index/Index_Document.h"
#include "Index/Index_FolderLock.h"
#include "Index/Index_Query.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace lucene
{
namespace analysis
{
class Analyzer;
}
namespace document
{
class Document;
}
namespace search
{
class Query;
}
namespace index
{
class IndexReader;
class IndexWriter;
} // namespace index
} // namespace lucene

namespace PreferenceKeys
{
template <typename T>
class ROKey;
}

namespace Softphone::Index
{
// Text between the index's UTF-8 and the library's characters (`wchar_t`), which are UTF-16 code units: the
// library keeps only 16 bits of each character in its files, so a character above U+FFFF goes as its surrogate pair,
// and the library's offsets count UTF-16 code units, as callers do. Any thread.
class LuceneText
{
public:
    // Malformed UTF-8 becomes U+FFFD, one for each byte that starts no sequence, as do encoded surrogates.
    static std::wstring fromUtf8(qor::array_const_ref<char> text);
    // A surrogate pair becomes its character; a lone surrogate or a value above U+10FFFF becomes U+FFFD.
    static qor::string toUtf8(const wchar_t* text, int32_t length);
    // The UTF-16 length of the text's first `offset` characters (all of them when it is longer); a character above
    // U+FFFF, which `fromUtf8` never makes, counts two.
    static int32_t utf16Offset(const wchar_t* text, int32_t length, int32_t offset) noexcept;
};

// The library document of one of ours: its fields in name order, each followed by its infix companion where it has
// one (`InfixTerms`), then "__docType" and "__docUniqueKey", stored and not searchable. Raises the library's error
// for a field configuration it refuses.
void buildLuceneDocument(const Document& document, lucene::document::Document& out);

// Raises the library's limit of clauses in one boolean query, a setting of the whole process, to the largest it
// takes, so that a broad prefix over a large index rewrites into one clause per term instead of failing. Once; the
// index classes call it when first made.
void raiseClauseLimit();

// The base of the index classes, which searches go through; used and owned as the index that derives from it.
class Interface
{
public:
    Interface() = default;
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;
    virtual ~Interface();

    // The hits of the tree (kept by the caller) in rank order, at most `limit` of them (0 for all, none when
    // negative), with their matched spans when asked for. Empty when the index cannot be searched.
    virtual qor::array<Result> search(const Query& query, int32_t limit, bool withSpans) = 0;
};

// A read-only index over one folder, with the library's reader once opened. Used by one thread at a time; owned by
// whoever made it. Its "[LuceneIndex]" lines are written while the logging key is on, read at each line on the
// thread that uses the index.
class LuceneReadOnly : public Interface
{
public:
    // The key ("enableContactIndexLogging") outlives the index; without one no line is written.
    explicit LuceneReadOnly(qor::filesystem2::path path, const PreferenceKeys::ROKey<bool>* loggingKey = nullptr);
    // The reader is deleted without being closed.
    ~LuceneReadOnly() override;

    // Whether the library finds an index in the folder; false after an error.
    bool exists();
    // Opens the reader, replacing one held before; true when one was made. A library error gives false; any other
    // error reaches the caller.
    virtual bool open();
    // Closes and deletes the reader; true, also after an error.
    bool close();
    // A read-only index is never made anew: false.
    virtual bool forceRecreate() { return false; }
    // Opens the reader when there is none and re-opens it when the folder changed since.
    qor::array<Result> search(const Query& query, int32_t limit, bool withSpans) override;

    const qor::filesystem2::path& path() const noexcept { return mPath; }
    // The folder's path as the library and the log lines get it.
    const qor::string& pathText() const noexcept { return mPathText; }
    bool hasReader() const noexcept { return mIndexReader != nullptr; }

protected:
    bool isLogging() const;
    // One "[LuceneIndex]" line, while logging is on.
    void logLine(qor::array_const_ref<char> text) const;
    // The reader opened on the folder, replacing mIndexReader; whether one was made. Library errors are the caller's.
    bool openReader();
    // Closes the reader and opens it again; whether one was made.
    bool reOpen();
    // The matched spans of the span form of a query, by document number and field name, for the documents of the
    // hit set (sorted). A span whose collection fails is reported and skipped.
    using SpanMap = qor::array_map<int32_t, qor::array_map<qor::string, qor::array<Span>>>;
    void getMatchedSpans(lucene::search::Query& spanQuery, const qor::array<int32_t>& hitSet, SpanMap& out);
    // One search on the reader as it stands (opened or re-opened first when the folder changed).
    qor::array<Result> searchOnce(const Query& query, int32_t limit, bool withSpans);

    qor::filesystem2::path mPath;
    qor::string mPathText;
    // Owned.
    lucene::index::IndexReader* mIndexReader = nullptr;
    const PreferenceKeys::ROKey<bool>* mLoggingKey;
};

// A term of a field: the field's name and the exact text. A value.
struct Term
{
    qor::string field;
    qor::string text;
};

// A writable index: it makes an empty index when none opens, and gives out writers. Used by one thread at a time;
// owned by whoever made it. For its life it holds the system's exclusive lock on the file beside the folder named
// after it with ".lock" ("contactIndex.lock" for the contact index), so that it knows itself the only engine on the
// folder: while it holds it and none of its writers is open, a library write lock in the folder was left by an
// ended process, and it is released before a writer opens. The file is outside the folder, which re-creation
// empties.
class Lucene : public LuceneReadOnly
{
public:
    // Owns the library's writer and the analyzer it was opened with. Made by `openWriter` (or by a caller that opens
    // it with `doOpen`) and owned by whoever holds it; may move to another thread, used by one at a time. Its lines
    // follow the logging key as it was when the writer was made.
    class IndexWriter
    {
    public:
        explicit IndexWriter(bool logging = false);
        IndexWriter(const IndexWriter&) = delete;
        IndexWriter& operator=(const IndexWriter&) = delete;
        // Closes, then deletes the analyzer and the writer.
        ~IndexWriter();

        // Takes the analyzer and opens the library's writer on the folder: `create` starts a new, empty index, else
        // the existing one is appended to. False when this wrapper already holds a writer or an analyzer (the
        // analyzer given is then deleted) or the library refused.
        bool doOpen(const qor::filesystem2::path& path, lucene::analysis::Analyzer* analyzer, bool create);
        // Deletes every document holding the exact term, then flushes; false without a writer or after an error.
        bool deleteDocuments(const Term& term);
        // Adds the document through the writer's analyzer; false without a writer or after an error. `replace`
        // is only logged.
        bool doAddDocument(const Document& document, bool replace);
        // Flushes and closes the library's writer, once; later calls do nothing.
        void close();

        bool isOpen() const noexcept { return mIndexWriter != nullptr && !mClosed; }

    private:
        friend class Lucene;

        void logLine(qor::array_const_ref<char> text) const;

        lucene::index::IndexWriter* mIndexWriter = nullptr;
        lucene::analysis::Analyzer* mAnalyzer = nullptr;
        bool mClosed = false;
        bool mLogging;
        // The count of open writers of the index that made this one, which this one is in while it is open.
        qor::shared_ptr<std::atomic<int32_t>> mOpenWriters;
    };

    // Takes the system lock (when the folder's parent exists) and opens the index, making an empty one when none
    // opens.
    explicit Lucene(qor::filesystem2::path path, const PreferenceKeys::ROKey<bool>* loggingKey = nullptr);
    ~Lucene() override;

    // As the read-only open; when no reader opens, an empty index is written into the folder and opened, and
    // `onIndexCreated` runs.
    bool open() override;
    // A writer with the analyzer of `createAnalyzer` on the folder, or none. `create` starts a new, empty index;
    // otherwise it appends, and fails where there is no index.
    qor::auto_ptr<IndexWriter> openWriter(bool create);
    // Empties the folder, writes a new, empty index and opens it, then calls `onIndexCreated`.
    bool forceRecreate() override;

    // Whether this index holds the system lock on its folder.
    bool holdsFolder() const noexcept { return mFolderLock.isHeld(); }
    // Whether an opening found no index and wrote a new, empty one; the one made with the index tells a class
    // derived from it, whose creation hook it could not call yet.
    bool madeEmptyIndex() const noexcept { return mMadeEmptyIndex; }

protected:
    // After a new, empty index was made and opened.
    virtual void onIndexCreated() {}
    // A new analyzer for a writer; the library's standard analyzer here.
    virtual lucene::analysis::Analyzer* createAnalyzer();

private:
    // Takes the system lock when it is not held yet; whether it is held now.
    bool takeFolderLock();
    // Releases a library write lock that none of our writers holds, while the system lock is ours.
    void releaseStaleWriteLock();

    FolderLock mFolderLock;
    qor::shared_ptr<std::atomic<int32_t>> mOpenWriters;
    bool mMadeEmptyIndex = false;
};
} // namespace Softphone::Index
