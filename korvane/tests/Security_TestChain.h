// A certificate chain that the verifier tests hold: the DER bytes and the views over them that the verifier takes.
#pragma once

#include "Security/Security_Certificates_VerifierBase.h"

#include <string>
#include <utility>
#include <vector>

namespace Security::test
{
// The bytes stay with the chain, so that its views stay valid.
struct HeldChain
{
    explicit HeldChain(std::vector<std::string> ders) : bytes(std::move(ders))
    {
        for (const std::string& der : bytes)
            chain.push_back(qor::array_const_ptr<unsigned char>(reinterpret_cast<const unsigned char*>(der.data()),
                                                                int32_t(der.size())));
    }
    HeldChain(const HeldChain&) = delete;
    HeldChain& operator=(const HeldChain&) = delete;

    std::vector<std::string> bytes;
    Certificates::Chain chain;
};

inline std::string text(qor::array_const_ref<char> view)
{
    return std::string(view.data(), size_t(view.size()));
}
} // namespace Security::test
