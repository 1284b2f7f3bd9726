#include "Quintrel/Quintrel_CountryCodeDetector.h"

#include "CountryCode/CountryCode_Formats.h"

#include <utility>

namespace Softphone::CountryCode::Quintrel
{
const DialingPrefix CountryCodeDetector::ordinaryRow = {"050", "", "", "", groups344Pattern};
const DialingPrefix CountryCodeDetector::freeRow = {"050f", "", "FREE|quintrel_free.png", "FREE", groups344Pattern};

CountryCodeDetector::CountryCodeDetector(qor::shared_ptr<Softphone::Quintrel::FreeNumberChecker> checker,
                                         const NumberRewriting::Rewriter& rewriter,
                                         const qor::small_string_map<>& iddFormattingMap)
    : DefaultDetector(rewriter, iddFormattingMap), mChecker(std::move(checker))
{
}

bool CountryCodeDetector::detect(qor::array_const_ref<char> number, CountryInfo& info,
                                 const NumberRewriting::Context* context)
{
    if (number.size() <= 2 || number.slice(0, 3) != qor::array_const_ref<char>("050"))
        return DefaultDetector::detect(number, info, context);
    const DialingPrefix& row = mChecker && mChecker->isFree(number) ? freeRow : ordinaryRow;
    info.name = qor::string(row.name);
    info.prefix = qor::string(row.prefix);
    info.iso2 = qor::string(row.prefix);
    info.iso3 = qor::string(row.iso3);
    info.formatted = formatNumber(number, row, {});
    info.international = qor::string(number);
    return true;
}
} // namespace Softphone::CountryCode::Quintrel
