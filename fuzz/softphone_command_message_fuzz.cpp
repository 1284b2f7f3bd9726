// Fuzzes the check and unpacking of a command message from another instance. The input is a message's body (from the
// id on) and is sealed with its digest, so that the unpacking is reached; the first input byte's low bit instead
// keeps the bytes as they came, digest and all. An accepted message holds at most 100 arguments and is packed again
// into its own first bytes: nothing is read past an argument, and bytes after the last one are all that is ignored.
#include "qor_fuzz_support.h"

#include "Linux/ExternalCommandSource.h"
#include "crypto/qor_hash_sha1.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool raw = (data[0] & 1) != 0;
    const qor::array_const_ref<unsigned char> body(data + 1, int32_t(size - 1));
    qor::array<unsigned char> message;
    if (raw) {
        message.append(body);
    } else {
        const qor::hash::sha1::digest digest = qor::hash::sha1::computer_optimized().update(body).finish();
        message.append(digest.view());
        message.append(body);
    }
    std::vector<std::string> arguments;
    const qor::array_const_ref<unsigned char> view(message.data(), message.size());
    const CommandMessageCheck check = readCommandMessage(view, arguments);
    if (check != CommandMessageCheck::accepted) {
        QOR_FUZZ_CHECK(arguments.empty());
        return 0;
    }
    QOR_FUZZ_CHECK(arguments.size() <= 100);
    const qor::array<unsigned char> again = commandMessage(arguments);
    QOR_FUZZ_CHECK(again.size() <= message.size());
    QOR_FUZZ_CHECK(std::memcmp(again.data() + 20, message.data() + 20, size_t(again.size() - 20)) == 0);
    return 0;
}
