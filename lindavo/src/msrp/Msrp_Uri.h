// MSRP URIs (RFC 4975), paths of them and Byte-Range values, read and written as text.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace Msrp::Core
{
class Uri
{
public:
    struct Parameter
    {
        qor::string name;
        // Empty for a parameter without "=".
        qor::string value;
    };

    // Provided, so that the URIs that paths make in place are not zeroed before their members are set.
    Uri() noexcept {}

    // The URI proper is the text before the first ";"; the transport and any parameters follow it. False,
    // leaving the URI alone, on malformed text.
    bool parse(qor::array_const_ref<char> text);
    qor::string& format(qor::string& out) const;
    // Scheme, host, port, session id and transport; userinfo and parameters are not compared.
    friend bool operator==(const Uri& a, const Uri& b) noexcept;

    // "msrps" compares ignoring ASCII case.
    bool secure() const noexcept;
    // As written.
    qor::array_const_ref<char> scheme() const noexcept
    {
        return mScheme.empty() ? qor::array_const_ref<char>("msrp") : qor::array_const_ref<char>(mScheme);
    }
    // The host (a name, an IPv4 or an IPv6 value) and the port; 0 when the URI has none.
    const qor::network::address& address() const noexcept { return mAddress; }
    qor::array_const_ref<char> userInfo() const noexcept { return mUserInfo; }
    qor::array_const_ref<char> sessionId() const noexcept { return mSessionId; }
    qor::array_const_ref<char> transport() const noexcept { return mTransport; }
    // Sorted by name ignoring ASCII case, one entry per name.
    qor::array_const_ref<Parameter> parameters() const noexcept { return mParameters; }

    void setScheme(qor::array_const_ref<char> scheme) { mScheme = scheme; }
    void setAddress(const qor::network::address& address) { mAddress = address; }
    void setSessionId(qor::array_const_ref<char> id) { mSessionId = id; }
    void setTransport(qor::array_const_ref<char> transport) { mTransport = transport; }

private:
    friend struct Path;
    // Parses into a URI that is still empty; false leaves it partly filled.
    bool parseFresh(qor::array_const_ref<char> text);
    // The common "msrp://host:port/session;tcp" shape read in one pass, into a URI that is still empty; false,
    // leaving it empty, for any other text.
    bool parseCommon(qor::array_const_ref<char> text);

    // Empty reads as "msrp", and "msrp" as written is kept so.
    qor::string mScheme;
    qor::string mUserInfo;
    qor::network::address mAddress;
    qor::string mSessionId;
    qor::string mTransport;
    qor::array<Parameter> mParameters;
};

// URIs in wire order, first element first: To-Path, From-Path, Use-Path and the SDP "path".
struct Path
{
    // Space-separated URIs, at least one; the path is replaced only when every one parses.
    bool parse(qor::array_const_ref<char> text);
    // The URIs separated by one space; nothing for an empty path.
    qor::string& format(qor::string& out) const;
    friend bool operator==(const Path& a, const Path& b) noexcept;

    qor::array<Uri> uris;
};

// "start-end/total" with 1-based positions; -1 in end or total stands for "*".
struct ByteRange
{
    bool parse(qor::array_const_ref<char> text);
    // Nothing when start is below 1.
    qor::string& format(qor::string& out) const;

    int64_t start = 0;
    int64_t end = 0;
    int64_t total = 0;
};
} // namespace Msrp::Core
