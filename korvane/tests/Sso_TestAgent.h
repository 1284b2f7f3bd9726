// A single sign-on agent for tests: each request hands out its next token (or fails) from a message of its own, or
// when the test says so.
#pragma once

#include "SSO/Sso_AgentBase.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_message_loop.h"

#include <deque>
#include <string>

namespace Softphone::Sso::test
{
// Runs on the test's loop; the engine context owns it once set there.
class ScriptedAgent : public AgentBase
{
public:
    ~ScriptedAgent() override { qor::message_loop::cancel_all_for(this); }
    bool requestToken() override
    {
        ++requests;
        setState(State::Pending);
        if (automatic)
            qor::message_loop::post_callback(qor::callback<void()>([this] { finish(); }), this, nullptr);
        return true;
    }
    void renewToken() override { requestToken(); }
    // The request ends: the next token, if any, then the outcome.
    void finish()
    {
        if (!tokens.empty()) {
            const std::string& next = tokens.front();
            setToken(qor::array_const_ref<char>(next.data(), int32_t(next.size())), 0);
            tokens.pop_front();
        }
        setState(outcome);
    }

    std::deque<std::string> tokens;
    State outcome = State::Valid;
    bool automatic = true;
    int requests = 0;
};
} // namespace Softphone::Sso::test
