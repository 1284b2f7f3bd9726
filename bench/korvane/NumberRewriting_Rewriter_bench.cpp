// A dial plan of 50 rules rewriting 10 000 dialled numbers, beside PCRE2 (JIT) matching the same conditions as
// anchored literal patterns, one after the other, and substituting the first that matches.
#define PCRE2_CODE_UNIT_WIDTH 8

#include "qor_bench_pair.h"

#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int ruleCount = 50;
constexpr int numberLength = 11;

// Rule i: the number starts with "0" and the two digits 10 + i; every odd rule also asks for 11 digits. It
// replaces the prefix and prepends a mark.
// A mark followed by the number, built by appending (g++ 12 warns wrongly about a literal joined to a temporary).
std::string marked(char mark, int number)
{
    std::string out(1, mark);
    out += std::to_string(number);
    return out;
}
std::string prefixOf(int rule)
{
    return marked('0', 10 + rule);
}
std::string replacementOf(int rule)
{
    return marked('+', 30 + rule);
}
std::string prependedOf(int rule)
{
    return rule % 2 ? "*" : "#";
}

NumberRewriting::Rewriter dialPlan()
{
    NumberRewriting::Rewriter plan;
    for (int i = 0; i < ruleCount; ++i) {
        NumberRewriting::Rewriter::Rule& rule = plan.appendRule();
        rule.conditions.push_back({NumberRewriting::Rewriter::startsWith, prefixOf(i).c_str()});
        if (i % 2)
            rule.conditions.push_back({NumberRewriting::Rewriter::lengthEquals, std::to_string(numberLength).c_str()});
        rule.actions.push_back({NumberRewriting::Rewriter::replace, replacementOf(i).c_str(), {}});
        rule.actions.push_back({NumberRewriting::Rewriter::prepend, prependedOf(i).c_str(), {}});
    }
    return plan;
}

// Numbers under the rules' prefixes, spread evenly, with one in ten that no rule takes, a tenth of them shorter.
std::vector<std::string> dialledNumbers()
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> rule(0, ruleCount - 1);
    std::vector<std::string> out;
    for (int i = 0; i < 10'000; ++i) {
        std::string number = i % 10 == 9 ? "07" : prefixOf(rule(random));
        const size_t length = i % 10 == 3 ? numberLength - 1 : numberLength;
        while (number.size() < length)
            number.push_back(char('0' + digit(random)));
        out.push_back(std::move(number));
    }
    return out;
}

// The same plan as PCRE2 patterns: "^" and the prefix, with a look-ahead for the length where the rule has
// one; the replacement puts the mark before the new prefix.
class RegexPlan
{
public:
    RegexPlan()
    {
        for (int i = 0; i < ruleCount; ++i) {
            std::string pattern(1, '^');
            pattern += prefixOf(i);
            if (i % 2) {
                pattern += "(?=.{";
                pattern += std::to_string(numberLength - 3);
                pattern += "}$)";
            }
            int error = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                                             PCRE2_DOTALL, &error, &offset, nullptr);
            if (!code || pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0)
                mFailed = true;
            mCodes.push_back(code);
            std::string replacement = prependedOf(i);
            replacement += replacementOf(i);
            mReplacements.push_back(std::move(replacement));
        }
        mMatch = pcre2_match_data_create(4, nullptr);
    }
    RegexPlan(const RegexPlan&) = delete;
    RegexPlan& operator=(const RegexPlan&) = delete;
    ~RegexPlan()
    {
        pcre2_match_data_free(mMatch);
        for (pcre2_code* code : mCodes)
            pcre2_code_free(code);
    }

    bool failed() const { return mFailed; }

    std::string rewrite(const std::string& number)
    {
        const auto subject = reinterpret_cast<PCRE2_SPTR>(number.data());
        for (size_t i = 0; i < mCodes.size(); ++i) {
            if (pcre2_jit_match(mCodes[i], subject, number.size(), 0, 0, mMatch, nullptr) < 0)
                continue;
            PCRE2_UCHAR out[64];
            PCRE2_SIZE outLength = sizeof(out);
            const auto replacement = reinterpret_cast<PCRE2_SPTR>(mReplacements[i].data());
            if (pcre2_substitute(mCodes[i], subject, number.size(), 0, PCRE2_SUBSTITUTE_MATCHED, mMatch, nullptr,
                                 replacement, mReplacements[i].size(), out, &outLength) < 0)
                return {};
            return std::string(reinterpret_cast<const char*>(out), outLength);
        }
        return number;
    }

private:
    std::vector<pcre2_code*> mCodes;
    std::vector<std::string> mReplacements;
    pcre2_match_data* mMatch = nullptr;
    bool mFailed = false;
};

void NumberRewriting_rewrite_vs_pcre2(benchmark::State& state)
{
    const NumberRewriting::Rewriter plan = dialPlan();
    const NumberRewriting::EmptyContext context;
    RegexPlan regexes;
    if (regexes.failed()) {
        state.SkipWithError("PCRE2 could not compile the plan with JIT");
        return;
    }
    const std::vector<std::string> numbers = dialledNumbers();
    const auto ours = [&](const std::string& number) {
        const qor::string rewritten =
            plan.rewrite(qor::array_const_ref<char>(number.data(), int32_t(number.size())), context).number;
        return std::string(rewritten.data(), size_t(rewritten.size()));
    };
    // Both sides must make the same numbers, or the pair would compare different work.
    for (const std::string& number : numbers)
        if (ours(number) != regexes.rewrite(number)) {
            state.SkipWithError((std::string("the two plans differ on ") += number).c_str());
            return;
        }
    // Each side walks the numbers round and round on its own count.
    size_t oursCalls = 0;
    size_t theirCalls = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const std::string& number = numbers[oursCalls++ % numbers.size()];
            benchmark::DoNotOptimize(
                plan.rewrite(qor::array_const_ref<char>(number.data(), int32_t(number.size())), context).number.size());
        },
        [&] { benchmark::DoNotOptimize(regexes.rewrite(numbers[theirCalls++ % numbers.size()]).size()); }, 1.0);
}
BENCHMARK(NumberRewriting_rewrite_vs_pcre2);
} // namespace
