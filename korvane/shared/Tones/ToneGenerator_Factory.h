// Tone descriptions such as "periodic(sine(500ms,2000,400Hz),silence(500ms))" turned into trees of generators.
#pragma once

#include "Tones/ToneGenerator_Base.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace ToneGenerator
{
// The folder with a relative path of "/"-separated components appended one by one; false, the folder as it was,
// when the path is empty, absolute, or has an empty or ".." component: outside input never leaves the folder.
bool appendRelativePath(qor::filesystem2::path& folder, qor::array_const_ref<char> relative);

// Reads a description in one pass, checking its syntax, cutting its words and building the tree as it goes; the
// open groups are kept on a stack of its own, so that nesting costs no native stack. Every failure is silent: an
// invalid text gives no tree and a leaf with bad arguments is left out of its group. Stateless; made on the stack for
// one conversion, on any one thread.
class FactoryBase
{
public:
    FactoryBase() = default;
    FactoryBase(const FactoryBase&) = delete;
    FactoryBase& operator=(const FactoryBase&) = delete;
    virtual ~FactoryBase() = default;

    // The generator of a sound-file leaf token such as wav("busy.wav"); null when none can be made.
    virtual qor::auto_ptr<Base> createWav(int32_t sampleRate, qor::array_const_ref<char> token) = 0;

    // The tree at the rate, its groups ramped over rate / 64 samples; null for an invalid or empty text.
    qor::auto_ptr<Base> parse(qor::array_const_ref<char> text, int32_t sampleRate);
    // Every "(" follows a known name and the parentheses balance; the empty text is valid.
    static bool isValid(qor::array_const_ref<char> text) noexcept;
    // The tokens: group names, "(", ")", "*", leaves with their arguments as one token, and other words.
    static qor::array<qor::array_const_ref<char>> tokenize(qor::array_const_ref<char> text);
    // A sine leaf: duration, amplitude (negative: dB of full scale) and one or more frequencies.
    static qor::auto_ptr<Base> parseSine(qor::array_const_ref<char> token, int32_t sampleRate);
    // A silence leaf of at least 1 ms.
    static qor::auto_ptr<Base> parseSilence(qor::array_const_ref<char> token);
    // The file name between the quotes of a sound-file leaf, of one name and one extension; empty otherwise.
    static qor::string wavFileName(qor::array_const_ref<char> token);
};

// The desktop's factory: a sound-file leaf names a file in the user's data folder, else in the installation
// folder. A name with a folder part that would leave them (an absolute path, "..", an empty component) gives
// nothing. Made on the stack for one conversion, on the main thread.
class Factory final : public FactoryBase
{
public:
    explicit Factory(qor::stable_string applicationId) noexcept : mApplicationId(std::move(applicationId)) {}

    // Not looping; its duration is the file's length.
    qor::auto_ptr<Base> createWav(int32_t sampleRate, qor::array_const_ref<char> token) override;

private:
    qor::stable_string mApplicationId;
};
} // namespace ToneGenerator
