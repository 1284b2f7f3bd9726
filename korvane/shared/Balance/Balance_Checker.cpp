#include "Balance/Balance_Checker.h"

#include "Balance/Balance_GenericChecker.h"

namespace Balance
{
Record::Record(const Record& other)
    : valid(other.valid),
      text(other.text),
      amount(other.amount),
      details(other.details ? new qor::xml::tree(*other.details) : nullptr)
{
}

Record& Record::operator=(const Record& other)
{
    if (this == &other)
        return *this;
    valid = other.valid;
    text = other.text;
    amount = other.amount;
    if (other.details)
        details = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(*other.details));
    return *this;
}

Record::~Record() = default;

bool Record::sameValue(const Record& other) const noexcept
{
    // Ordered comparisons, so that a NaN on either side reads as a change.
    const bool sameAmount = !(amount < other.amount) && !(other.amount < amount) && amount == amount;
    return valid == other.valid && sameAmount && text == other.text;
}

Checker::~Checker() = default;

CheckerFactories& checkerFactories()
{
    static const CheckerFactories::Registration generic{0, nullptr, &Checkers::GenericChecker::make};
    static CheckerFactories factories = [] {
        CheckerFactories made;
        made.add(generic);
        return made;
    }();
    return factories;
}
} // namespace Balance
