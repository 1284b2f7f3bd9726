// A country-code detector that knows the numbers of a table.
#pragma once

#include "CountryCode/CountryCode_Detector.h"

#include <map>
#include <string>
#include <utility>

namespace Softphone::CountryCode::test
{
// Gives each number of its table the international form beside it; on the test's thread, owned by the test or the
// context it is handed to.
class TableDetector final : public Detector
{
public:
    explicit TableDetector(std::map<std::string, std::string> international) : mInternational(std::move(international))
    {
    }
    bool detect(qor::array_const_ref<char> number, CountryInfo& info, const NumberRewriting::Context*) override
    {
        const auto found = mInternational.find(std::string(number.data(), size_t(number.size())));
        if (found == mInternational.end())
            return false;
        info.international = qor::string(qor::array_const_ref<char>(found->second.c_str()));
        return true;
    }

private:
    std::map<std::string, std::string> mInternational;
};
} // namespace Softphone::CountryCode::test
