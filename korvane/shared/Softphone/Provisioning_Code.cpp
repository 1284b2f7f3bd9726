#include "Softphone/Provisioning_Code.h"

namespace Softphone::Provisioning
{
namespace
{
qor::string upperCased(qor::array_const_ref<char> text)
{
    qor::string out;
    out.reserve(text.size());
    for (const char c : text)
        out.push_back(c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c);
    return out;
}
} // namespace

Code Code::fromText(qor::array_const_ref<char> text)
{
    Code out;
    out.text = text;
    const int32_t question = out.text.find('?');
    const qor::array_const_ref<char> codePart = question == qor::npos ? text : text.slice(0, question);
    if (question != qor::npos)
        out.user = text.slice(question + 1);
    out.code = upperCased(codePart);
    const int32_t asterisk = out.code.find('*');
    out.hasAsterisk = asterisk != qor::npos;
    out.prefix = asterisk == qor::npos ? out.code : qor::string(out.code, 0, asterisk);
    return out;
}
} // namespace Softphone::Provisioning
