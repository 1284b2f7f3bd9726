#include "Mergeable/Mergeable_Condition.h"

#include <gtest/gtest.h>

namespace
{
using Softphone::Provisioning::matchesCondition;

// SHA-1 of "abc", from FIPS 180-2 appendix A.1.
#define ABC_DIGEST "a9993e364706816aba3e25717850c26c9cd0d89d"
#define ABC_DIGEST_UPPER "A9993E364706816ABA3E25717850C26C9CD0D89D"

TEST(ProvisioningCondition, EachConditionAgainstAValue)
{
    const struct
    {
        const char* condition;
        const char* value;
        bool holds;
    } cases[] = {
        {"", "", true},
        {"", "x", true},
        {"a", "a", true},
        {"a", "ab", false},
        {"a", "A", false},
        {"  a  ", "a", true},
        {"empty:", "", true},
        {"empty:", "a", false},
        {"!empty:", "a", true},
        {"!empty:", "", true},
        {"a|", "", true},
        {"a|", "x", false},
        {"starts:x", "xy", true},
        {"starts:x", "yx", false},
        {"starts:ab|starts:cd", "cde", true},
        {"starts:ab|starts:cd", "abe", true},
        {"starts:ab|starts:cd", "bcd", false},
        {"ends:y", "xy", true},
        {"!ends:y", "xy", false},
        {"!ends:y", "yx", true},
        {"starts:a & !ends:z", "abc", true},
        {"starts:a & !ends:z", "abz", false},
        {"a&starts:a|x", "a", true},
        {"a&starts:a|x", "x", true},
        {"a&starts:a|x", "ab", false},
        {"contains:", "", false},
        {"contains:", "a", true},
        {"contains:b:c", "ab:cd", true},
        {"contains:bc", "abd", false},
        {"!contains:bc", "abd", true},
        {"has:b", "a, b, c", true},
        {"has:b", "a, b ,c", true},
        {"has:b", "a,b,c", true},
        {"has:b", "bc", false},
        {"has:", "a,,c", true},
        {"has:", "a", false},
        {"hash:" ABC_DIGEST, "abc", true},
        {"hash:" ABC_DIGEST_UPPER, "abc", true},
        {"hash:" ABC_DIGEST, "abd", false},
        {"!hash:" ABC_DIGEST, "abd", true},
        {"hash:", "", false},
        {"hostEndsWith:.com", "x.com:5060", true},
        {"hostEndsWith:.com", "x.com", true},
        {"hostEndsWith:.com", "x.COM", false},
        {"hostEndsWith:.com", "x.com:0", true},
        {"hostEndsWith:.com", "x.com:65535", true},
        {"hostEndsWith:.com", "x.com:65536", false},
        {"hostEndsWith:.com", "x.com:70000", false},
        {"hostEndsWith:.com", "x.com:", false},
        {"hostEndsWith:.com", "x.com:word", false},
        {"!hostEndsWith:.com", "x.com:word", false},
        {"!hostEndsWith:.com", "x.com:70000", false},
        {"!hostEndsWith:.com", "x.org:5060", true},
        {"hostEndsWith:com", "x.com:1:5060", false},
        {"hostEndsWith:1", "x.com:1:5060", true},
        {"unknown:x", "y", true},
        {"!unknown:x", "y", true},
        {"unknown:x & a", "b", false},
        {"!:a", "b", true},
        {"!:a", "a", false},
        {"!a", "!a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesCondition(c.condition, c.value), c.holds) << "'" << c.condition << "' on '" << c.value << "'";
}

TEST(ProvisioningCondition, TheValueIsDigestedOnceForEveryHashTerm)
{
    const int64_t before = Softphone::Provisioning::conditionDigestCount();
    EXPECT_TRUE(matchesCondition("hash:0000 & starts:a | hash:" ABC_DIGEST_UPPER " & hash:" ABC_DIGEST, "abc"));
    EXPECT_EQ(Softphone::Provisioning::conditionDigestCount() - before, 1);
    EXPECT_TRUE(matchesCondition("starts:a", "abc"));
    EXPECT_EQ(Softphone::Provisioning::conditionDigestCount() - before, 1) << "no hash term, no digest";
}
} // namespace
