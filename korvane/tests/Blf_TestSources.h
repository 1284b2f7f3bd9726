// The busy-lamp list of an account written as one line, for the tests that check which sources keep which URI watched.
#pragma once

#include "Registrator_TestAccount.h"

#include "text/qor_xml_tree.h"

#include <string>

namespace Softphone::BlfSources::test
{
// Each entry as "uri[type:id type]" (an absent "id" written without the colon), the entries joined by spaces.
inline std::string describe(const qor::xml::tree& blf)
{
    using Registrator::test::text;
    std::string out;
    for (const qor::xml::tree& entry : blf.children) {
        if (entry.name != "entry")
            continue;
        out += (out.empty() ? "" : " ") + text(entry.children.get("uri").text) + "[";
        bool first = true;
        for (const qor::xml::tree& source : entry.children.get("sources").children) {
            out += (first ? "" : " ") + text(source.attributes.get("type").value);
            if (source.attributes.find_index("id") < source.attributes.size())
                out += ":" + text(source.attributes.get("id").value);
            first = false;
        }
        out += "]";
    }
    return out;
}
} // namespace Softphone::BlfSources::test
