// The engine's country-code detector: rewrites a number to international form, finds its row by longest prefix and
// formats it for display.
#pragma once

#include "CountryCode/CountryCode_Detector.h"
#include "CountryCode/CountryCode_DialingPrefixes.h"
#include "core/qor_array.h"
#include "core/qor_small_string_map.h"

#include <memory>

namespace NumberRewriting
{
class Rewriter;
}

namespace Softphone::CountryCode
{
// Detects over a digit trie of the dialing-prefix table, built once in the constructor; the IDD formatting map
// gives the display form of numbers dialled with an international prefix. Runs on the engine's loop thread; the
// engine context (or a screen, for a private one) owns it. The rewriter must outlive it.
class DefaultDetector : public Detector
{
public:
    DefaultDetector(const NumberRewriting::Rewriter& rewriter, const qor::small_string_map<>& iddFormattingMap);
    ~DefaultDetector() override;

    bool detect(qor::array_const_ref<char> number, CountryInfo& info, const NumberRewriting::Context* context) override;

private:
    struct Node
    {
        Node* children[10];
        const DialingPrefix* row;
    };
    static constexpr int32_t nodesPerBlock = 256;

    Node* newNode();
    // The row of the longest prefix of the leading digits; null when none.
    const DialingPrefix* find(qor::array_const_ref<char> digits) const noexcept;

    Node* mRoot = nullptr;
    // Nodes come from blocks and go only with the detector.
    qor::array<std::unique_ptr<Node[]>> mNodePool;
    int32_t mFreeInBlock = 0;
    const NumberRewriting::Rewriter& mRewriter;
    qor::small_string_map<> mIddFormattingMap;
};
} // namespace Softphone::CountryCode
