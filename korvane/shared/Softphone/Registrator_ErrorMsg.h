// A one-shot message that carries a text: its poster writes the text in, its handler receives it.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_string.h"

#include <utility>

namespace Registrator
{
// A one-shot message that carries a text: its poster writes the text in, its handler receives it on the loop it is
// posted to. Whoever prepares it owns it until it is posted; the loop then runs it once and deletes it.
class ErrorMsg final : public qor::message
{
public:
    using Handler = qor::callback<void(const qor::string& text)>;

    explicit ErrorMsg(Handler handler, qor::location where = qor::location()) noexcept
        : qor::message(where), mHandler(std::move(handler))
    {
    }
    void run() override
    {
        if (!mHandler.empty())
            mHandler(text);
    }

    qor::string text;

private:
    Handler mHandler;
};
} // namespace Registrator
