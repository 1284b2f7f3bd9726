// The account's registration with the push relay's registration service: the field table, its checksum, the form
// body (sealed for a relay on this machine) and the one HTTP post.
#pragma once

#include "Account/Registrator_Account.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_string.h"

namespace qor::network::http
{
class client;
}

namespace Softphone
{
class Engine;
}

namespace Softphone::Nuvel
{
// One post of an account to the relay's "/nuvel/register". Runs on the engine's loop thread; made by the relay client
// for one post and dropped by it once the completion has returned.
class Registrar
{
public:
    // What a field's value is made of.
    struct Inputs
    {
        const Registrator::Account& account;
        Engine& engine;
    };
    // One row of the field table: its key, its value (false when the field is absent), whether the checksum
    // covers it.
    struct Field
    {
        const char* key;
        bool (*value)(const Inputs& in, qor::string& out);
        bool inChecksum;
    };
    using Completion = qor::callback<void(bool succeeded)>;

    // The response body as the log shows it, at most this long.
    static constexpr int32_t loggedResponseBytes = 512;

    // The 46 rows in the relay's order.
    static qor::array_const_ref<Field> fields() noexcept;
    // SHA-1 over "key=value:" of the present rows the checksum covers, as 40 upper-case hexadecimal digits.
    static qor::string checksum(Engine& engine, const Registrator::Account& account);
    // The form with the checksum last; sealed when a key is given, and empty when the key cannot seal it.
    static qor::array<unsigned char> buildBody(Engine& engine, const Registrator::Account& account,
                                               qor::array_const_ref<char> checksum,
                                               qor::array_const_ref<unsigned char> protectionKey);
    // The body a post of the account would carry.
    static qor::array<unsigned char> registrationBody(Engine& engine, const Registrator::Account& account);
    // The key of a relay on this machine: the preference's bytes; none for a remote relay.
    static qor::array<unsigned char> protectionKey(Engine& engine, const Registrator::Account& account);

    explicit Registrar(Engine& engine);
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;
    // An exchange still running is abandoned; its completion never runs.
    ~Registrar();

    // Starts the post; false, dropping the completion unseen, when no body can be made or the client refuses it.
    bool registerAccount(const Registrator::Account& account, Completion completion);
    // The completion is not called any more; the exchange runs on until the registrar goes.
    void silence() noexcept { mCompletion = {}; }
    // The checksum of the account as posted.
    const qor::string& postedChecksum() const noexcept { return mChecksum; }
    // The errors of a failed post.
    const qor::array<qor::error_stack::entry>& errors() const noexcept { return mErrors; }

private:
    void onPostDone(qor::network::http::client& client);

    Engine& mEngine;
    qor::auto_ptr<qor::network::http::client> mClient;
    Completion mCompletion;
    qor::string mChecksum;
    qor::array<qor::error_stack::entry> mErrors;
};
} // namespace Softphone::Nuvel
