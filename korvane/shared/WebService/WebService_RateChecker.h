// The rate query of a call destination: what a call to a number costs on an account.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

namespace Rate
{
// The answer of a rate query: the price text as the service gives it; empty when it has none.
struct Record
{
    qor::string rate;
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
