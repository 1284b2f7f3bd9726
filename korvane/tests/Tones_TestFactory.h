// A description factory for the tests and benchmarks that serves no sound file and notes the leaves it was asked for.
#pragma once

#include "Tones/ToneGenerator_Factory.h"

#include <string>
#include <vector>

namespace Tones::test
{
class NoFiles final : public ToneGenerator::FactoryBase
{
public:
    qor::auto_ptr<ToneGenerator::Base> createWav(int32_t, qor::array_const_ref<char> token) override
    {
        asked.emplace_back(token.data(), size_t(token.size()));
        return {};
    }
    std::vector<std::string> asked;
};
} // namespace Tones::test
