// The rate query of a call destination: what a call to a number costs on an account.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Rate
{
// The answer of a rate query: the price text as the service gives it (empty when it has none), and the parts the
// service reports, each present or absent.
struct Record
{
    // Three numeric words and two texts, as the service gives them.
    struct CallRate
    {
        int64_t words[3] = {};
        qor::string texts[2];
    };
    // One numeric word and two texts.
    struct MessageRate
    {
        int64_t word = 0;
        qor::string texts[2];
    };

    qor::string rate;
    qor::optional<CallRate> callRate;
    qor::optional<MessageRate> messageRate;
    qor::optional<CallRate> smartCallRate;
    qor::optional<MessageRate> smartMessageRate;
};

// One query of an account's rate service. Made by the rate checker factories for an account that has a rate
// service, owned by whoever asked for it (the engine context's pending check); used on the main thread.
class Checker
{
public:
    using Callback = qor::callback<void(const Record&)>;

    virtual ~Checker() = default;
    // True when the query went out: the callback is then taken from the caller and called once with the answer.
    // False leaves the callback with the caller.
    virtual bool start(qor::array_const_ref<char> destination, Callback& callback) = 0;
};

using CheckerFactories = Registrator::FactoryList<Checker, const Registrator::Account&>;
// The process's list, filled by the rate services; an account none of them accepts has no rate checker.
CheckerFactories& checkerFactories();
} // namespace Rate
