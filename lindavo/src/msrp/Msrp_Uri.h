// MSRP URIs (RFC 4975), paths of them and Byte-Range values, read and written as text.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace Msrp::Core
{
// An MSRP URI, read and written as text. A value.
class Uri
{
public:
    // One parameter of a URI. A value of its URI.
    struct Parameter
    {
        qor::string name;
        // Empty for a parameter without "=".
        qor::string value;
    };

    // Provided, so that the URIs that paths make in place leave their text storage alone until it is set.
    Uri() noexcept {}
    Uri(const Uri& other);
    Uri(Uri&& other) noexcept;
    Uri& operator=(const Uri& other);
    Uri& operator=(Uri&& other) noexcept;
    ~Uri();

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
        const qor::array_const_ref<char> written = part(Scheme);
        return written.empty() ? qor::array_const_ref<char>("msrp") : written;
    }
    // The host (a name, an IPv4 or an IPv6 value) and the port; 0 when the URI has none.
    qor::network::address address() const;
    qor::array_const_ref<char> userInfo() const noexcept { return part(UserInfo); }
    qor::array_const_ref<char> sessionId() const noexcept { return part(SessionId); }
    qor::array_const_ref<char> transport() const noexcept { return part(Transport); }
    // Sorted by name ignoring ASCII case, one entry per name.
    qor::array_const_ref<Parameter> parameters() const noexcept { return mParameters; }

    void setScheme(qor::array_const_ref<char> scheme) { setPart(Scheme, scheme); }
    // The host name, the numeric values and the port; a second text has no place in a URI.
    void setAddress(const qor::network::address& address);
    void setSessionId(qor::array_const_ref<char> id) { setPart(SessionId, id); }
    void setTransport(qor::array_const_ref<char> transport) { setPart(Transport, transport); }

private:
    friend struct Path;

    // The texts a URI keeps, in the order they are stored. An empty scheme reads as "msrp", and "msrp" as
    // written is kept so; the host is the name, empty for a numeric host.
    enum Part : int32_t
    {
        Scheme,
        UserInfo,
        Host,
        SessionId,
        Transport,
        partCount,
    };
    // The texts of a usual URI fit the URI itself: no allocation for them.
    static constexpr int32_t shortCapacity = 32;

    // Parses into a URI that is still empty; false leaves it partly filled.
    bool parseFresh(qor::array_const_ref<char> text);
    // The common "msrp://host:port/session;tcp" shape read in one pass, into a URI that is still empty; false,
    // leaving it empty, for any other text.
    bool parseCommon(qor::array_const_ref<char> text);

    qor::array_const_ref<char> part(Part p) const noexcept
    {
        const int32_t from = p == 0 ? 0 : mEnds[p - 1];
        return qor::array_const_ref<char>(texts() + from, mEnds[p] - from);
    }
    const char* texts() const noexcept { return mEnds[partCount - 1] <= shortCapacity ? mShort : mLong.data(); }
    // Replaces all the texts at once; they may not point into this URI.
    void setTexts(const qor::array_const_ref<char> (&parts)[partCount]);
    void setPart(Part p, qor::array_const_ref<char> text);
    void copyTexts(const Uri& other);

    // The texts one after another, in the short buffer when they fit, else in the long one; each part ends
    // where its entry says.
    char mShort[shortCapacity];
    qor::string mLong;
    int32_t mEnds[partCount] = {};
    uint32_t mIpv4 = 0;
    qor::network::ipv6_address mIpv6;
    uint16_t mPort = 0;
    qor::array<Parameter> mParameters;
};

// URIs in wire order, first element first: To-Path, From-Path, Use-Path and the SDP "path". A value.
struct Path
{
    // Space-separated URIs, at least one; the path is replaced only when every one parses.
    bool parse(qor::array_const_ref<char> text);
    // The URIs separated by one space; nothing for an empty path.
    qor::string& format(qor::string& out) const;
    friend bool operator==(const Path& a, const Path& b) noexcept;

    qor::array<Uri> uris;
};

// "start-end/total" with 1-based positions; -1 in end or total stands for "*". A value.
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
