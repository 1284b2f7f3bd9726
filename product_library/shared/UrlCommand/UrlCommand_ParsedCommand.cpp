#include "UrlCommand/UrlCommand_ParsedCommand.h"

#include "text/qor_uri.h"

#include <cstdint>

namespace UrlCommand
{
namespace
{
enum class State : int8_t
{
    path,
    key,
    value,
    fragment,
};

qor::string decoded(qor::array_const_ref<char> text)
{
    qor::string out;
    qor::uri::encoding_options plusAsSpace;
    plusAsSpace.space_as_plus = true;
    return qor::uri::append_decoded(out, text, plusAsSpace);
}

struct Reader
{
    ParsedCommand& out;
    qor::string key;
    qor::string value;

    // At the end of the text a pair is stored even with an empty key; elsewhere only with a key.
    void store(bool atEnd)
    {
        if (atEnd || !key.empty())
            out.parameters.set(decoded(key), decoded(value));
        key.clear();
        value.clear();
    }
};
} // namespace

ParsedCommand parseCommand(qor::array_const_ref<char> text)
{
    ParsedCommand parsed;
    Reader reader{parsed, {}, {}};
    State state = State::path;
    for (const char c : text) {
        switch (state) {
        case State::path:
            if (c == '?')
                state = State::key;
            else
                parsed.path.push_back(c);
            break;
        case State::key:
            if (c == '=') {
                state = State::value;
            } else if (c == '&') {
                reader.store(false);
            } else if (c == '#') {
                reader.store(false);
                state = State::fragment;
            } else {
                reader.key.push_back(c);
            }
            break;
        case State::value:
            if (c == '&') {
                reader.store(false);
                state = State::key;
            } else if (c == '#') {
                reader.store(false);
                state = State::fragment;
            } else {
                reader.value.push_back(c);
            }
            break;
        case State::fragment:
            parsed.fragment.push_back(c);
            break;
        }
    }
    if (state == State::key || state == State::value)
        reader.store(true);
    parsed.success = true;
    return parsed;
}
} // namespace UrlCommand
