/*
 * Tests one text value against a condition written in a small language. matchesCondition splits
 * the condition into alternatives and these into terms, and gives the terms to a single Evaluation
 * that holds the value for the whole call. Evaluation separates operator, negation and operand,
 * and picks the comparison. Evaluation stops at the first failing term of an alternative and at
 * the first alternative that holds. Pieces and operands are views into the caller's texts, which
 * must therefore stay alive and unchanged during the call.
 */
#include "Mergeable/Mergeable_Condition.h"

#include "core/qor_str_utils.h"
#include "core/qor_string.h"
#include "crypto/qor_hash_sha1.h"
#include "net/qor_net_address.h"

#include <atomic>
#include <optional>

namespace Softphone::Provisioning
{
namespace
{
using Text = qor::array_const_ref<char>;

// Relaxed order is enough because this is only a count and publishes no other data between
// threads.
std::atomic<int64_t> digestCount{0};

bool startsWith(Text text, Text prefix)
{
    return text.size() >= prefix.size() && text.slice(0, prefix.size()) == prefix;
}

bool endsWith(Text text, Text suffix)
{
    return text.size() >= suffix.size() && text.slice(text.size() - suffix.size()) == suffix;
}

// An empty needle is found at once, even in an empty text; a needle longer than the text never
// enters the loop.
bool contains(Text text, Text needle)
{
    for (int32_t i = 0; i + needle.size() <= text.size(); ++i)
        if (text.slice(i, needle.size()) == needle)
            return true;
    return false;
}

bool hasPiece(Text value, Text operand)
{
    qor::array<Text> pieces;
    qor::str::split_to_refs(value, pieces, ",", -1, true);
    for (Text piece : pieces)
        if (piece == operand)
            return true;
    return false;
}

// Fails outright (nullopt) when a port is written but does not read.
std::optional<bool> hostEndsWith(Text value, Text operand)
{
    Text host = value;
    // The last colon separates the port, so "pbx.example.com:5060" is compared as
    // "pbx.example.com"; without a colon the whole value is the host.
    for (int32_t i = value.size() - 1; i >= 0; --i) {
        if (value[i] != ':')
            continue;
        uint16_t port = 0;
        if (!qor::network::parse_uint16(value.slice(i + 1), port))
            return std::nullopt;
        host = value.slice(0, i);
        break;
    }
    return endsWith(host, operand);
}

class Evaluation
{
public:
    explicit Evaluation(Text value) : mValue(value) {}

    bool term(Text text)
    {
        // Turned into an equality test with the empty text; left alone, "empty" would count as an
        // unknown operator and pass.
        if (text == "empty:")
            text = Text();
        Text op;
        Text operand = text;
        // Only the first colon splits, so "starts:sip:" has the operand "sip:". A term without a
        // colon is compared whole, including a leading "!".
        for (int32_t i = 0; i < text.size(); ++i) {
            if (text[i] == ':') {
                op = text.slice(0, i);
                operand = text.slice(i + 1);
                break;
            }
        }
        bool negated = false;
        if (!op.empty() && op[0] == '!') {
            negated = true;
            op = op.slice(1);
        }
        bool outcome = false;
        if (op.empty())
            outcome = mValue == operand;
        else if (op == "starts")
            outcome = startsWith(mValue, operand);
        else if (op == "ends")
            outcome = endsWith(mValue, operand);
        else if (op == "contains")
            outcome = operand.empty() ? !mValue.empty() : contains(mValue, operand);
        else if (op == "has")
            outcome = hasPiece(mValue, operand);
        else if (op == "hash")
            outcome = Text::equals_nocase(digest(), operand);
        else if (op == "hostEndsWith") {
            const std::optional<bool> ends = hostEndsWith(mValue, operand);
            // Returns before the negation is applied, so an unreadable port fails "!hostEndsWith:"
            // as well.
            if (!ends)
                return false;
            outcome = *ends;
        } else
            return true;
        return outcome != negated;
    }

private:
    // Computed once for all "hash" terms.
    Text digest()
    {
        // An empty digest means not computed yet; the finished one is hex text and never empty.
        if (mDigest.empty()) {
            digestCount.fetch_add(1, std::memory_order_relaxed);
            const auto bytes = qor::hash::sha1::computer_optimized()
                                   .update(qor::array_const_ref<unsigned char>(
                                       reinterpret_cast<const unsigned char*>(mValue.data()), mValue.size()))
                                   .finish();
            mDigest.append_hex(qor::array_const_ref<unsigned char>(bytes.data(), 20), true);
        }
        return mDigest;
    }

    Text mValue;
    qor::string mDigest;
};
} // namespace

int64_t conditionDigestCount() noexcept
{
    return digestCount.load(std::memory_order_relaxed);
}

bool matchesCondition(Text condition, Text value)
{
    if (condition.empty())
        return true;
    Evaluation evaluation(value);
    qor::array<Text> alternatives;
    qor::str::split_to_refs(condition, alternatives, "|", -1, true);
    for (Text alternative : alternatives) {
        qor::array<Text> terms;
        qor::str::split_to_refs(alternative, terms, "&", -1, true);
        bool all = true;
        for (Text term : terms) {
            if (!evaluation.term(term)) {
                all = false;
                break;
            }
        }
        if (all)
            return true;
    }
    return false;
}
} // namespace Softphone::Provisioning
