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
    if (!engine || (name != view("downloads") && name != view("previews") && name != view("data")))
        return false;
    const qor::filesystem2::path data = Folders::data(engine->getApplicationId());
    const qor::filesystem2::path folder = name == view("downloads") ? Folders::attachments(engine->getApplicationId())
                                          : name == view("data")    ? data
                                                                    : data / u"previews";
    if (folder.empty())
        return false;
    folder.format_utf8(out, folder.components.size());
    return true;
}

// The index of the next "%" outside parentheses from `from`, or -1.
int32_t closingSign(view text, int32_t from) noexcept
{
    int32_t depth = 0;
    for (int32_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && depth == 0)
            return i;
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
    }
    return -1;
}

// The pieces between the commas outside parentheses.
qor::array<view> splitArguments(view all)
{
    qor::array<view> pieces;
    int32_t depth = 0;
    int32_t start = 0;
    for (int32_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            pieces.push_back(all.slice(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(all.slice(start));
    return pieces;
}

int32_t indexOf(view text, char c, int32_t from) noexcept
{
    for (int32_t i = from; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return -1;
}
} // namespace

bool expandPlaceholders(view text, const PlaceholderFolders& folders, qor::string& out)
{
    bool known = true;
    int32_t at = 0;
    while (at < text.size()) {
        const int32_t open = indexOf(text, '%', at);
        if (open < 0) {
            out.append(text.slice(at));
            break;
        }
        out.append(text.slice(at, open - at));
        const int32_t close = closingSign(text, open + 1);
        if (close < 0) {
            out.append(text.slice(open));
            return false;
        }
        at = close + 1;
        if (close == open + 1) {
            out.push_back('%');
            continue;
        }
        const view body = text.slice(open + 1, close - open - 1);
        const int32_t parenthesis = indexOf(body, '(', 0);
        qor::array<qor::string> arguments;
        view name = body;
        if (parenthesis >= 0 && body[body.size() - 1] == ')') {
            name = body.slice(0, parenthesis);
            const qor::array<view> pieces = splitArguments(body.slice(parenthesis + 1, body.size() - parenthesis - 2));
            for (int32_t i = 0; i < pieces.size(); ++i) {
                qor::string& argument = arguments.emplace_back();
                known = expandPlaceholders(i + 1 < pieces.size() ? pieces[i].trim() : pieces[i], folders, argument) &&
                        known;
            }
        }
        known = folders(name, arguments, out) && known;
    }
    return known;
}

bool expandPathTemplate(view text, qor::string& out)
{
    out.clear();
    const PlaceholderFolders folders(
        [](view name, const qor::array<qor::string>&, qor::string& path) { return placeholderValue(name, path); });
    if (expandPlaceholders(text, folders, out))
        return true;
    out.clear();
    return false;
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
