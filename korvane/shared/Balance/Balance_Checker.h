// The account balance: its record, the checkers that fetch it and the process-wide list of checker kinds.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace Registrator
{
struct Account;
}
namespace Softphone
{
class Engine;
}

namespace Balance
{
// The account balance as the provider last reported it. A value: the balance part of the agent keeps the last one and
// hands out copies.
struct Record
{
    Record() = default;
    Record(const Record& other);
    // Details are taken only when the source has some: a report without them keeps the ones known.
    Record& operator=(const Record& other);
    ~Record();

    // Valid, text and amount alike; an amount that is NaN never equals another.
    bool sameValue(const Record& other) const noexcept;

    bool valid = false;
    qor::string text;
    float amount = 0;
    qor::auto_ptr<qor::xml::tree> details;
};

// Fetches the balance of one account. Runs on the engine's loop thread; the balance part of the account's agent owns
// it.
class Checker
{
public:
    using Completion = qor::callback<void(const qor::string& accountId, const Record& record)>;

    Checker() = default;
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;
    virtual ~Checker();

    // The completion runs later, on the loop, with a new record; a failed check never runs it.
    virtual void check(Completion completion) = 0;
};

using CheckerFactories = Softphone::FactoryRegistry<Checker, Softphone::Engine&, const Registrator::Account&>;
// One list for the process; it holds the generic web-service checker.
CheckerFactories& checkerFactories();
} // namespace Balance
