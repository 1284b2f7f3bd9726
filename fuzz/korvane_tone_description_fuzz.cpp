// Fuzzes the tone description grammar: the input is a description. Any text gives a tree or nothing; a text that
// fails the syntax check gives nothing; every tree plays one second at 8000 Hz in 20 ms blocks, and mixes one more.
#include "qor_fuzz_support.h"

#include "Tones/ToneGenerator_Factory.h"

#include <cstdint>
#include <vector>

namespace
{
// Sound-file leaves with a valid name play as silence for their nominal 100 ms, without touching the file system.
class SilentFiles final : public ToneGenerator::FactoryBase
{
public:
    qor::auto_ptr<ToneGenerator::Base> createWav(int32_t, qor::array_const_ref<char> token) override
    {
        if (wavFileName(token).empty())
            return {};
        qor::auto_ptr<ToneGenerator::Base> silence(new ToneGenerator::Silence);
        silence->mDurationMs = 100;
        return silence;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qor::array_const_ref<char> text = qor_fuzz::as_text(data, size);
    SilentFiles factory;
    qor::auto_ptr<ToneGenerator::Base> tree = factory.parse(text, 8000);
    if (!ToneGenerator::FactoryBase::isValid(text))
        QOR_FUZZ_CHECK(!tree);
    if (!tree)
        return 0;
    std::vector<int16_t> block(160);
    for (int32_t pass = 0; pass < 50; ++pass)
        QOR_FUZZ_CHECK(tree->generate(block.data(), 160) <= 160);
    tree->mix(block.data(), 160);
    return 0;
}
