#include "rtp/Rtp_NetworkZrtp.h"

#include "core/qor_string.h"

namespace Rtp::Zrtp
{
namespace
{
struct CodeText
{
    int32_t code;
    const char* text;
};

constexpr CodeText errorTexts[] = {
    {0x00, "None"},
    {0x10, "Malformed Packet"},
    {0x20, "Critical Software Error"},
    {0x30, "Unsupported ZRTP Version"},
    {0x40, "Hello Components Mismatch"},
    {0x51, "Hash Type Not Supported"},
    {0x52, "Cipher Type Not Supported"},
    {0x53, "Public Key Exchange Not Supported"},
    {0x54, "SRTP Authentication Not Supported"},
    {0x55, "SAS Rendering Scheme Not Supported"},
    {0x56, "No Shared Secret Available"},
    {0x61, "Bad Pvi or Pvr"},
    {0x62, "Bad Hvi"},
    {0x63, "Received Relayed SAS From Untrusted MitM"},
    {0x70, "Bad Confirm Packet MAC"},
    {0x80, "Nonce Reuse"},
    {0x90, "Equal ZIDs In Hello"},
    {0x91, "SSRC Collision"},
    {0xA0, "Service Unavailable"},
    {0xB0, "Protocol Timeout Error"},
    {0x100, "GoClear Message Received But Not Allowed"},
};

void describe(qor::string& out, int32_t code)
{
    for (const CodeText& entry : errorTexts)
        if (entry.code == code) {
            out.append(entry.text);
            return;
        }
    out.append("Unknown Error Code");
}
} // namespace

namespace Private
{
constinit const qor::table_error_domain errorDomain("ZRTP", describe);
} // namespace Private
} // namespace Rtp::Zrtp
