// How the index classes turn the library's errors into results, error reports and "[LuceneIndex]" lines, and the
// library terms they make.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_format.h"

#include <CLucene.h>

#include <string>

namespace Softphone::Index
{
// An incident of level Error with the tracking code "Error" from "korvane/shared/Index/LuceneIndex", made
// whether logging is on or not.
void reportLuceneError(qor::array_const_ref<char> text);

// What becomes of an error that is not the library's.
enum class OtherErrors
{
    passOn,
    log,
    logAndReport,
};

// Runs the library calls of one operation: a library error is logged as "<operation>, Lucene Error: <text>" and
// reported; any other is passed on, or logged as "<operation>, Unknown Error" and reported when asked. Whether the
// call completed.
template <typename LogLine, typename Call>
bool guarded(const LogLine& logLine, const char* operation, OtherErrors others, Call&& call)
{
    try {
        call();
        return true;
    } catch (CLuceneError& error) {
        const char* what = error.what();
        const qor::array_const_ref<char> text = what ? qor::array_const_ref<char>(what) : qor::array_const_ref<char>();
        logLine(qor::formatted("[LuceneIndex] %{}, Lucene Error: %{}\n", operation, text));
        reportLuceneError(text);
    } catch (...) {
        if (others == OtherErrors::passOn)
            throw;
        logLine(qor::formatted("[LuceneIndex] %{}, Unknown Error\n", operation));
        if (others == OtherErrors::logAndReport)
            reportLuceneError({});
    }
    return false;
}
// A library term of (field, text), given back to the library's reference count when the scope ends.
class LibraryTerm
{
public:
    LibraryTerm(const std::wstring& field, const std::wstring& text)
        : mTerm(_CLNEW lucene::index::Term(field.c_str(), text.c_str()))
    {
    }
    LibraryTerm(const LibraryTerm&) = delete;
    LibraryTerm& operator=(const LibraryTerm&) = delete;
    ~LibraryTerm() { _CLDECDELETE(mTerm); }

    lucene::index::Term* get() const noexcept { return mTerm; }

private:
    lucene::index::Term* mTerm;
};
} // namespace Softphone::Index
