// The value forms of the RTP records' diagnostic XML: attributes set by key, flags as "Yes"/"No".
#pragma once

#include "core/qor_array_ref.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Rtp::LoggingXml
{
inline void setText(qor::xml::tree& element, qor::array_const_ref<char> key, qor::array_const_ref<char> value)
{
    element.attributes[key] = value;
}

// A flag as the XML and the log entries write it.
inline qor::array_const_ref<char> yesNo(bool flag) noexcept
{
    return flag ? "Yes" : "No";
}

inline void setFlag(qor::xml::tree& element, qor::array_const_ref<char> key, bool flag)
{
    setText(element, key, yesNo(flag));
}

template <typename N>
void setNumber(qor::xml::tree& element, qor::array_const_ref<char> key, N number)
{
    element.attributes[key].assign(number);
}
} // namespace Rtp::LoggingXml
