// A presence document made mostly of namespace declarations, as a hostile NOTIFY body may be.
#pragma once

#include <cstddef>
#include <string>

namespace qor_test
{
// About `bytes` bytes: half of them the root's declarations of prefixes "p0", "p1", ... for namespaces
// "urn:flood:0", ..., the other half spread over a chain of `depth` nested elements, each binding "h" to
// "urn:level:N" and declaring prefixes "qN_0", ... of their own. The root binds "h" to "urn:level:root" and
// names its one tuple ("t1", open, marked with "p7:mark") through "t", declared last. The chain ends in
// "h:leaf" with "h:k" and "p1:k"; "h:after" follows the chain.
inline std::string pidf_declaration_flood(size_t bytes, int depth = 200)
{
    std::string out = "<presence xmlns='urn:ietf:params:xml:ns:pidf' entity='sip:flood@example.com' "
                      "xmlns:h='urn:level:root'";
    for (int i = 0; out.size() < bytes / 2 || i < 8; ++i)
        out += " xmlns:p" + std::to_string(i) + "='urn:flood:" + std::to_string(i) + "'";
    out += " xmlns:t='urn:ietf:params:xml:ns:pidf'><t:tuple id='t1' p7:mark='x'><t:status><t:basic>open</t:basic>"
           "</t:status></t:tuple>";
    const size_t per_level = (bytes - out.size()) / size_t(depth);
    for (int level = 0; level < depth; ++level) {
        const std::string n = std::to_string(level);
        const size_t end = out.size() + per_level;
        out += "<p0:level xmlns:h='urn:level:" + n + "'";
        for (int j = 0; out.size() < end; ++j)
            out += " xmlns:q" + n + "_" + std::to_string(j) + "='urn:q:" + std::to_string(j) + "'";
        out += ">";
    }
    out += "<h:leaf h:k='v' p1:k='w'/>";
    for (int level = 0; level < depth; ++level)
        out += "</p0:level>";
    return out + "<h:after/></presence>";
}
} // namespace qor_test
