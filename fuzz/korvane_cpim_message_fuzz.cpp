// Fuzzes the CPIM reader: the input is a message body. A parsed message answers its lookups and content type, its
// name-address values parse or fail, and one whose names and values hold no control bytes (nor anything that reads
// differently on the wire) is written and parsed again into the same headers and content.
#include "qor_fuzz_support.h"

#include "Messaging/Messaging_Cpim.h"

#include <cstdint>

namespace
{
using namespace Softphone::Messaging::Cpim;
using View = qor::array_const_ref<char>;

bool hasControlByte(View text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

int32_t indexOf(View text, char wanted)
{
    for (int32_t i = 0; i < text.size(); ++i)
        if (text[i] == wanted)
            return i;
    return -1;
}

// A header that the wire gives back as it is: a value without control bytes, and a name with nothing to unescape,
// trim or cut, no declaration, and a prefix (if any) that the declarations written before it give back.
bool writesBack(const Header& header)
{
    const View name = header.name;
    if (hasControlByte(header.value) || hasControlByte(name) || indexOf(name, ':') >= 0 || indexOf(name, '\\') >= 0 ||
        !(name.trim() == name) || name == "NS")
        return false;
    const int32_t dot = indexOf(name, '.');
    return dot < 0 || name.slice(0, dot) == "imdn" || name.slice(0, dot) == "unknown";
}

bool allWriteBack(const qor::array<Header>& headers)
{
    for (const Header& header : headers)
        if (!writesBack(header))
            return false;
    return true;
}

bool same(const qor::array<Header>& a, const qor::array<Header>& b)
{
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!(a[i].name == b[i].name) || !(a[i].value == b[i].value))
            return false;
    return true;
}

// The declarations that give the canonical prefixes back.
void declare(qor::array<Header>& headers)
{
    headers.insert(0, Header::fromWire("NS", "imdn <urn:ietf:params:imdn>"));
    headers.insert(1, Header::fromWire("NS", "unknown <urn:x-fuzz:unknown>"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const View input = qor_fuzz::as_text(data, size);
    Message message;
    if (!message.parse(input)) {
        QOR_FUZZ_CHECK(message.headers.empty() && message.content.empty());
        return 0;
    }
    QOR_FUZZ_CHECK(message.content.size() <= input.size());
    for (const Header& header : message.headers) {
        QOR_FUZZ_CHECK(View(header.value).trim() == View(header.value));
        QOR_FUZZ_CHECK(message.findHeader(header.name) != nullptr);
        QOR_FUZZ_CHECK(!message.headersNamed(header.name).empty());
        const qor::string plain = header.plainValue();
        QOR_FUZZ_CHECK(plain.size() <= header.value.size());
        NameAddress address;
        if (parseNameAddress(plain, address))
            QOR_FUZZ_CHECK(address.displayName.size() + address.uri.size() + 2 <= plain.size());
        QOR_FUZZ_CHECK(escapeValue(header.toLine()) == escapeValue(escapeValue(header.toLine())));
    }
    (void)message.contentType();

    const bool contentInHeaders = message.findHeader("Content-type") != nullptr;
    if (!allWriteBack(message.headers) || !allWriteBack(message.contentHeaders) ||
        (!contentInHeaders && message.contentHeaders.empty()))
        return 0;
    Message written = message;
    declare(written.headers);
    if (!written.contentHeaders.empty())
        declare(written.contentHeaders);
    Message back;
    QOR_FUZZ_CHECK(back.parse(written.serialize()));
    QOR_FUZZ_CHECK(same(back.headers, message.headers));
    QOR_FUZZ_CHECK(same(back.contentHeaders, message.contentHeaders));
    QOR_FUZZ_CHECK(back.content == message.content);
    return 0;
}
