// A contact index in a test folder: the index classes with the contact analyzer, contact records made into its
// documents, and the texts of query results.
#pragma once

#include "Index/Index_Analyzer.h"
#include "Index/Index_Document.h"
#include "Index/Index_Lucene.h"
#include "core/qor_format.h"
#include "qor_test_incidents.h"
#include "text/qor_icu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Softphone::Index::test
{
inline qor::filesystem2::path pathOf(const std::filesystem::path& where)
{
    const std::string native = where.string();
    qor::filesystem2::path out;
    out.parse_utf8(qor::array_const_ref<char>(native.data(), int32_t(native.size())));
    return out;
}

inline qor::json::dict recordOf(const std::string& json)
{
    qor::json::dict out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size())))) << json;
    return out;
}

// The writable index with the contact fields' analyzer; counts the creation hook's calls made after construction.
class ContactTestIndex : public Lucene
{
public:
    using Lucene::Lucene;
    int created = 0;

protected:
    void onIndexCreated() override { ++created; }
    lucene::analysis::Analyzer* createAnalyzer() override { return lucene::analysis::createContactAnalyzer(); }
};

// Writes the documents with one writer, appending.
inline void addDocuments(Lucene& index, const std::vector<Document>& documents)
{
    qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(false);
    ASSERT_TRUE(writer);
    for (const Document& document : documents)
        ASSERT_TRUE(writer->doAddDocument(document, false));
    writer->close();
}

// Writes the documents into the folder as the index did before the entries had their infix companion: a new index
// when `create`, else appended.
inline void addDocumentsWithoutInfixes(const Lucene& index, const std::vector<Document>& documents, bool create)
{
    const std::unique_ptr<lucene::analysis::Analyzer> analyzer(lucene::analysis::createContactAnalyzer());
    lucene::index::IndexWriter writer(index.pathText().c_str(), analyzer.get(), create);
    const std::wstring companion = LuceneText::fromUtf8(ContactFields::contactEntriesInfixes);
    for (const Document& document : documents) {
        lucene::document::Document library;
        buildLuceneDocument(document, library);
        library.removeFields(companion.c_str());
        writer.addDocument(&library);
    }
    writer.close();
}

// The document of a contact record in JSON.
inline Document contactDocument(const std::string& json)
{
    static thread_local qor::icu::transliterator transliterator(keypadTransformId, true);
    return buildDocument(recordOf(json), transliterator);
}

// A contact of `source` with the name and one tel entry per number.
inline Document contactOf(const std::string& id, const std::string& name, const std::vector<std::string>& numbers,
                          const char* source = "ws")
{
    std::string entries;
    for (size_t i = 0; i < numbers.size(); ++i)
        entries += std::string(i ? "," : "") + R"({"entryId":"e)" + std::to_string(i + 1) +
                   R"(","type":"tel","uri":"tel:)" + numbers[i] + R"("})";
    return contactDocument(R"({"contactId":")" + id + R"(","displayName":")" + name + R"(","src":")" + source +
                           R"(","contactEntries":[)" + entries + "]}");
}

// The "[LuceneIndex]" lines recorded, in order.
inline std::vector<std::string> luceneLines(const qor_test::incident_recorder& recorder)
{
    std::vector<std::string> out;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message.rfind("[LuceneIndex]", 0) == 0)
            out.push_back(entry.message);
    return out;
}

// The keys of the results, in order.
inline std::vector<std::string> keysOf(const qor::array<Result>& results)
{
    std::vector<std::string> out;
    for (const Result& result : results)
        out.emplace_back(result.document.key.c_str());
    return out;
}
} // namespace Softphone::Index::test
