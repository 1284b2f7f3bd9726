// Fuzzes the PEM reader: it only ever appends well-formed blocks, and the certificate writer's text of the
// blocks it read, with either line separator, reads back to the same bytes.
#include "qor_fuzz_support.h"

#include "crypto/qor_pem.h"

#include <cstdint>

namespace
{
namespace pem = qor::public_key_cryptography::pem;
using qor::array;
using bytes_view = qor::array_const_ref<unsigned char>;
using view = qor::array_const_ref<char>;

void check_written(const pem::binary_data& read, view separator)
{
    array<array<unsigned char>> certificates;
    for (const pem::block& b : read.blocks)
        certificates.push_back(b.data);
    qor::string text;
    pem::append_certificates(text, certificates, separator);
    pem::binary_data again;
    again.read(text);
    QOR_FUZZ_CHECK(again.blocks.size() == read.blocks.size());
    for (int32_t i = 0; i < again.blocks.size(); ++i) {
        QOR_FUZZ_CHECK(view(again.blocks[i].label) == pem::labels::certificate);
        QOR_FUZZ_CHECK(bytes_view(again.blocks[i].data) == bytes_view(read.blocks[i].data));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return -1;
    const view text = qor_fuzz::as_text(data, size);

    pem::binary_data read;
    read.blocks.emplace_back().label.append("KEPT");
    read.read(text);
    QOR_FUZZ_CHECK(!read.blocks.empty() && view(read.blocks[0].label) == view("KEPT"));
    read.blocks.erase(0);
    for (const pem::block& b : read.blocks)
        QOR_FUZZ_CHECK(!b.data.empty());

    check_written(read, "\n");
    check_written(read, "\r\n");

    // One block alone, as the single-certificate writer makes it.
    if (!read.blocks.empty()) {
        qor::string one;
        pem::append_certificate(one, read.blocks[0].data, "\n");
        pem::binary_data again;
        again.read(one);
        QOR_FUZZ_CHECK(again.blocks.size() == 1 && bytes_view(again.blocks[0].data) == bytes_view(read.blocks[0].data));
    }
    return 0;
}
