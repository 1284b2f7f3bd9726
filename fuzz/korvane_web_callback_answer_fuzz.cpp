// Fuzzes the web callback providers' answers: the body read as the callback page's "result" and as the SOAP
// service's fault. The page succeeds only for XML whose root's first "result" child is exactly "success"; the SOAP
// reading is XML exactly when the tree parses, and its fault text is that tree's "faultstring" under the
// envelope's "Body" and "Fault".
#include "qor_fuzz_support.h"

#include "WebService/WebCallback_Agent.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const qor::array_const_ref<char> body(reinterpret_cast<const char*>(data), int32_t(size));
    qor::xml::tree tree;
    const bool xml = tree.parse(body);

    if (Softphone::WebCallback::isBetamaxSuccess(body)) {
        QOR_FUZZ_CHECK(xml);
        QOR_FUZZ_CHECK(tree.children.get("result").text.view() == qor::array_const_ref<char>("success"));
    }

    qor::string fault;
    QOR_FUZZ_CHECK(Softphone::WebCallback::readPennytelAnswer(body, fault) == xml);
    if (!xml)
        QOR_FUZZ_CHECK(fault.empty());
    return 0;
}
