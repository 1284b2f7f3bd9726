// The call-progress tones of an account: its own descriptions, the built-in ones in their place, the transfer
// beep's unchecked value, and every purpose at the engine's rates, heard sample by sample against the built-in text.
#include "Tones/Tones_Factory.h"

#include "Tones/ToneGenerator_Factory.h"

#include "PreferenceKeys_TestSettings.h"
#include "Tones_TestFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::SettingsFolder;
using Tones::Factory;

using Operation = qor::auto_ptr<ToneGenerator::Base> (Factory::*)(qor::array_const_ref<char>, int32_t);

struct Purpose
{
    Operation operation;
    const Factory::Purpose& purpose;
};

const Purpose purposes[] = {
    {&Factory::tryingTone, Factory::trying},
    {&Factory::ringingTone, Factory::ringing},
    {&Factory::endCallTone, Factory::endCall},
    {&Factory::busyTone, Factory::busy},
    {&Factory::callWaitingTone, Factory::callWaiting},
    {&Factory::transferBeepTone, Factory::transferBeep},
    {&Factory::switchedCallTone, Factory::switchedCall},
    {&Factory::zrtpHandshakeTone, Factory::zrtpHandshake},
};

using Tones::test::NoFiles;

// Two seconds of the tone; empty for none.
std::vector<int16_t> play(qor::auto_ptr<ToneGenerator::Base> tone, int32_t rate)
{
    if (!tone)
        return {};
    std::vector<int16_t> samples(size_t(rate) * 2);
    for (size_t at = 0; at < samples.size(); at += size_t(rate) / 50)
        tone->generate(samples.data() + at, rate / 50);
    return samples;
}

std::vector<int16_t> builtIn(qor::array_const_ref<char> text, int32_t rate)
{
    NoFiles factory;
    return play(factory.parse(text, rate), rate);
}

struct ToneFactory : ::testing::Test
{
    SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();

    // Accounts "own" and "bare" and "broken" with the values given.
    void accounts(const std::string& own, const std::string& broken)
    {
        qor::xml::tree document;
        const std::string text = "<settings><accounts active=\"own\"><account id=\"own\">" + own +
                                 "</account><account id=\"bare\"/><account id=\"broken\">" + broken +
                                 "</account></accounts></settings>";
        ASSERT_TRUE(document.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))));
        settings->replaceDocument(document);
    }
};

TEST_F(ToneFactory, AccountValuesAndTheBuiltInOnes)
{
    accounts("<busyTone>periodic(sine(500ms,2000,400Hz),silence(500ms))</busyTone>"
             "<ringingTone>periodic(sine(100ms,1000,700Hz),silence(100ms))</ringingTone>"
             "<tryingTone>silence(0ms)</tryingTone>",
             "<busyTone>periodic(sine(500ms,2000,400Hz),silence(500ms)</busyTone>"
             "<transferBeepTone>periodic(sine(400ms,2500,1600Hz)</transferBeepTone>"
             "<endCallTone>Periodic(silence(5ms))</endCallTone>");
    Factory factory(settings.get(), qor::stable_string::intern("test.tones"));
    const std::vector<int16_t> busy = builtIn(Factory::busy.builtIn, 8000);
    ASSERT_FALSE(busy.empty());
    // The default text, the value absent and an unbalanced value all give the built-in busy tone.
    EXPECT_EQ(play(factory.busyTone("own", 8000), 8000), busy);
    EXPECT_EQ(play(factory.busyTone("bare", 8000), 8000), busy);
    EXPECT_EQ(play(factory.busyTone("broken", 8000), 8000), busy);
    EXPECT_EQ(play(factory.endCallTone("broken", 8000), 8000), builtIn(Factory::endCall.builtIn, 8000));
    // The account's own tone.
    EXPECT_EQ(play(factory.ringingTone("own", 8000), 8000),
              builtIn("periodic(sine(100ms,1000,700Hz),silence(100ms))", 8000));
    EXPECT_NE(play(factory.ringingTone("own", 8000), 8000), builtIn(Factory::ringing.builtIn, 8000));
    // A valid text that yields nothing gives no tone; an unchecked transfer beep that is invalid gives none either.
    EXPECT_FALSE(factory.tryingTone("own", 8000));
    EXPECT_FALSE(factory.transferBeepTone("broken", 8000));
    EXPECT_TRUE(factory.transferBeepTone("bare", 8000));
}

// No account of that id, and no settings at all, give every built-in tone, at each of the engine's rates.
TEST_F(ToneFactory, EveryPurposeBuiltInAtEachRate)
{
    accounts("", "");
    Factory withSettings(settings.get(), qor::stable_string::intern("test.tones"));
    Factory withoutSettings(nullptr, qor::stable_string::intern("test.tones"));
    for (const Purpose& p : purposes) {
        for (const int32_t rate : {8000, 16000}) {
            SCOPED_TRACE(p.purpose.key);
            const std::vector<int16_t> expected = builtIn(p.purpose.builtIn, rate);
            ASSERT_EQ(expected.size(), size_t(rate) * 2);
            EXPECT_EQ(play((withSettings.*p.operation)("nobody", rate), rate), expected);
            EXPECT_EQ(play((withoutSettings.*p.operation)("own", rate), rate), expected);
            qor::auto_ptr<ToneGenerator::Base> tone = (withSettings.*p.operation)("bare", rate);
            ASSERT_TRUE(tone);
            EXPECT_EQ(tone->sampleRate(), float(rate));
        }
    }
}
} // namespace
