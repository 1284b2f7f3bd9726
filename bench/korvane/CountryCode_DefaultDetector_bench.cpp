// A dialled number's country and display form with the default detector (the default IDD map, a rewriter without
// rules), beside libphonenumber parsing the number, finding its region and formatting it internationally.
#include "qor_bench_pair.h"

#include "CountryCode/CountryCode_CallingCodes.h"
#include "CountryCode/CountryCode_DefaultDetector.h"
#include "CountryCode/CountryCode_NumberInfo.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include <benchmark/benchmark.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::CountryCode;

// 10^5 international numbers of the countries callers reach most, subscriber digits drawn at random.
std::vector<std::string> mixedNumbers()
{
    static const char* const leads[] = {
        "1202",  "1415", "1212",  "4420",  "447700", "4930", "49170", "331",  "3906", "3491",
        "813",   "8610", "9122",  "612",   "7495",   "5511", "4202",  "4144", "3120", "468",
        "4822",  "3531", "9723",  "2711",  "4131",   "431",  "3222",  "4532", "3582", "3021",
        "35121", "3612", "40213", "90212", "97143",  "6563", "8522",  "8862", "6421", "5255",
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<size_t> lead(0, std::size(leads) - 1);
    std::vector<std::string> out;
    out.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        std::string number = std::string("+") + leads[lead(random)];
        while (number.size() < 12)
            number.push_back(char('0' + digit(random)));
        out.push_back(std::move(number));
    }
    return out;
}

void NumberInfo_mixed_vs_libphonenumber(benchmark::State& state)
{
    const std::vector<std::string> numbers = mixedNumbers();
    const NumberRewriting::Rewriter rewriter;
    DefaultDetector detector(rewriter, defaultIddFormattingMap());
    const i18n::phonenumbers::PhoneNumberUtil& util = *i18n::phonenumbers::PhoneNumberUtil::GetInstance();
    const auto ours = [&](const std::string& text) {
        return NumberInfo(qor::array_const_ref<char>(text.data(), int32_t(text.size())), &detector);
    };
    // Both must see a country in most numbers, or the pair would compare failures.
    int oursFound = 0;
    int theirsFound = 0;
    for (size_t i = 0; i < numbers.size(); i += 97) {
        oursFound += ours(numbers[i]).hasCountry() ? 1 : 0;
        i18n::phonenumbers::PhoneNumber parsed;
        std::string region;
        if (util.Parse(numbers[i], "ZZ", &parsed) == i18n::phonenumbers::PhoneNumberUtil::NO_PARSING_ERROR) {
            util.GetRegionCodeForNumber(parsed, &region);
            theirsFound += region != "ZZ" ? 1 : 0;
        }
    }
    if (oursFound * 10 < int(numbers.size() / 97) * 9 || theirsFound * 10 < int(numbers.size() / 97) * 9) {
        state.SkipWithError("too few numbers reach a country");
        return;
    }
    size_t oursAt = 0;
    size_t theirsAt = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const NumberInfo info = ours(numbers[oursAt]);
            benchmark::DoNotOptimize(info.country().formatted.size());
            oursAt = oursAt + 1 == numbers.size() ? 0 : oursAt + 1;
        },
        [&] {
            i18n::phonenumbers::PhoneNumber parsed;
            std::string region;
            std::string formatted;
            util.Parse(numbers[theirsAt], "ZZ", &parsed);
            util.GetRegionCodeForNumber(parsed, &region);
            util.Format(parsed, i18n::phonenumbers::PhoneNumberUtil::INTERNATIONAL, &formatted);
            benchmark::DoNotOptimize(formatted.size());
            theirsAt = theirsAt + 1 == numbers.size() ? 0 : theirsAt + 1;
        },
        1.0);
}
BENCHMARK(NumberInfo_mixed_vs_libphonenumber);
} // namespace
