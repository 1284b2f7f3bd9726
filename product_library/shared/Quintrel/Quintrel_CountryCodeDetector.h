// The operator Quintrel's country-code detector: its "050" numbers as a pseudo-country of their own, free or not.
#pragma once

#include "CountryCode/CountryCode_DefaultDetector.h"
#include "CountryCode/CountryCode_DialingPrefixes.h"
#include "Quintrel/Quintrel_FreeNumberChecker.h"
#include "core/qor_shared_ptr.h"

namespace Softphone::CountryCode::Quintrel
{
// Detects "050" numbers as the ordinary row "050" or, for a free one, the row "050f" with the free marker; every other
// number as the engine's default detector does. Main thread; the engine context owns it, and the product context
// shares the checker with it.
class CountryCodeDetector final : public DefaultDetector
{
public:
    // The rows of the "050" numbers: prefix, two-letter code, three-letter code, name and the 3-4-4 pattern.
    static const DialingPrefix ordinaryRow;
    static const DialingPrefix freeRow;

    CountryCodeDetector(qor::shared_ptr<Softphone::Quintrel::FreeNumberChecker> checker,
                        const NumberRewriting::Rewriter& rewriter, const qor::small_string_map<>& iddFormattingMap);

    bool detect(qor::array_const_ref<char> number, CountryInfo& info, const NumberRewriting::Context* context) override;

private:
    qor::shared_ptr<Softphone::Quintrel::FreeNumberChecker> mChecker;
};
} // namespace Softphone::CountryCode::Quintrel
