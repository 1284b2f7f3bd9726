#include "Softphone/Softphone_PathTemplate.h"

#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;

// The folder a placeholder names, as text; false for a name the engine has no folder for.
bool placeholderValue(view name, qor::string& out)
{
    const Engine* engine = Engine::current();
    if (!engine || name != view("downloads"))
        return false;
    const qor::filesystem2::path folder = Folders::attachments(engine->getApplicationId());
    if (folder.empty())
        return false;
    folder.format_utf8(out, folder.components.size());
    return true;
}
} // namespace

bool expandPathTemplate(view text, qor::string& out)
{
    out.clear();
    for (int32_t at = 0; at < text.size();) {
        if (text[at] != '%') {
            out.push_back(text[at++]);
            continue;
        }
        if (at + 1 < text.size() && text[at + 1] == '%') {
            out.push_back('%');
            at += 2;
            continue;
        }
        // A name, an optional argument in parentheses, then the closing "%".
        int32_t end = at + 1;
        while (end < text.size() && text[end] != '%' && text[end] != '(')
            ++end;
        const view name = text.slice(at + 1, end - at - 1);
        if (end < text.size() && text[end] == '(') {
            while (end + 1 < text.size() && !(text[end] == ')' && text[end + 1] == '%'))
                ++end;
            ++end;
        }
        if (end >= text.size() || text[end] != '%' || !placeholderValue(name, out)) {
            out.clear();
            return false;
        }
        at = end + 1;
    }
    return true;
}

qor::string& appendTemplateLiteral(qor::string& out, view text)
{
    for (const char c : text) {
        out.push_back(c);
        if (c == '%')
            out.push_back('%');
    }
    return out;
}
} // namespace Softphone
