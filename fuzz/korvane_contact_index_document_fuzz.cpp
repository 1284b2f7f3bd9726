// Fuzzes what a stored contact becomes in the index: the input is a contact record as the lenient reader takes it.
// Its document has every field, a keypad form of digits and spaces, entry texts forward and reversed of one length
// and positions inside them, and its library document, with the entries' infix companion, is written through the
// contact index's analyzer to an in-memory library index.
#include "qor_fuzz_support.h"

#include "Index/Index_Analyzer.h"
#include "Index/Index_Document.h"
#include "Index/Index_Lucene.h"
#include "Index_TestLibraryLeaks.h"
#include "text/qor_icu.h"

#include <CLucene.h>

#include <cstdint>
#include <memory>

namespace
{
using namespace Softphone::Index;

qor::array_const_ref<char> valueOf(const Document& document, const char* name)
{
    const Field* field = document.findField(name);
    QOR_FUZZ_CHECK(field != nullptr);
    return field ? qor::array_const_ref<char>(field->value) : qor::array_const_ref<char>();
}

void checkFields(const Document& document)
{
    QOR_FUZZ_CHECK(document.fields.size() == 9);
    for (const char c : valueOf(document, ContactFields::t9))
        QOR_FUZZ_CHECK(c == ' ' || (c >= '2' && c <= '9'));
    const qor::array_const_ref<char> entries = valueOf(document, ContactFields::contactEntries);
    QOR_FUZZ_CHECK(entries.size() == valueOf(document, ContactFields::contactEntriesReversed).size());
    qor::json::array positions;
    QOR_FUZZ_CHECK(positions.parse(valueOf(document, ContactFields::contactEntryPositions)));
    int64_t last = 0;
    for (const qor::json::value& position : positions) {
        const int64_t pos = position.get_dict().get("pos").get_int64();
        QOR_FUZZ_CHECK(pos >= last && pos < entries.size());
        last = pos;
    }
    const qor::array_const_ref<char> flag = valueOf(document, ContactFields::hasPhoneNumber);
    QOR_FUZZ_CHECK(flag == qor::array_const_ref<char>("0") || flag == qor::array_const_ref<char>("1"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const qor_fuzz::input_cursor in(data, size);
    qor::json::dict record;
    record.parse(in.rest_text());
    static qor::icu::transliterator transliterator(keypadTransformId, true);
    const Document document = buildDocument(record, transliterator);
    checkFields(document);

    lucene::store::RAMDirectory directory;
    static const std::unique_ptr<lucene::analysis::Analyzer> analyzer(lucene::analysis::createContactAnalyzer());
    lucene::index::IndexWriter writer(&directory, analyzer.get(), true);
    lucene::document::Document library;
    buildLuceneDocument(document, library);
    // The nine fields, the entries' companion and the two keys.
    QOR_FUZZ_CHECK(library.getFields()->size() == 12);
    writer.addDocument(&library, analyzer.get());
    QOR_FUZZ_CHECK(writer.docCount() == 1);
    writer.close();
    return 0;
}
