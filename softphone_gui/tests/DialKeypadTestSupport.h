// What the dial keypad's tests share: a country-code detector that formats North American numbers, a contact
// matcher over a table of numbers and names, the SDK's audio journalling the local key tones, the engine with all
// three in place, and an agent whose voicemail summary the test sets.
#pragma once

#include "CallScreensTestSupport.h"

#include "CountryCode/CountryCode_Detector.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Interface/Softphone_Instance.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace softphone_test
{
// A number of digits that begins with 1 (a "+" before it allowed) is American: "+1 " and the rest in groups of
// three, three and the remainder, joined by "-", the region being `region`. On the test's thread; owned by the
// engine context it is handed to.
class AmericanDetector final : public Softphone::CountryCode::Detector
{
public:
    bool detect(qor::array_const_ref<char> number, Softphone::CountryCode::CountryInfo& info,
                const NumberRewriting::Context*) override
    {
        std::string digits(number.data(), size_t(number.size()));
        if (!digits.empty() && digits[0] == '+')
            digits.erase(0, 1);
        if (digits.size() < 2 || digits[0] != '1' || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const std::string rest = digits.substr(1);
        std::string formatted = "+1 " + rest.substr(0, 3);
        if (rest.size() > 3)
            formatted += "-" + rest.substr(3, 3);
        if (rest.size() > 6)
            formatted += "-" + rest.substr(6);
        info.name = qor::string(qor::array_const_ref<char>(region.c_str()));
        info.iso3 = "USA";
        info.iso2 = "US";
        info.prefix = "1";
        info.formatted = qor::string(qor::array_const_ref<char>(formatted.c_str()));
        info.international = qor::string(qor::array_const_ref<char>(("+" + digits).c_str()));
        return true;
    }

    std::string region = "USA, New Jersey";
};

// The contacts of its table, by number ("+" and digits; a number without its "+" is the same one). On the test's
// thread; owned by the engine context it is handed to.
class TableContacts final : public Softphone::EventHistory::ContactMatcher
{
public:
    explicit TableContacts(std::map<std::string, std::string> names) : mNames(std::move(names)) {}

protected:
    bool matchContacts(Softphone::EventHistory::StreamParty& party, qor::array_const_ref<char>, bool) override
    {
        std::string number = Softphone::test::text(party.currentTransportUri);
        if (!number.empty() && number[0] != '+')
            number.insert(0, "+");
        const auto found = mNames.find(number);
        if (found == mNames.end())
            return false;
        party.displayName = qor::string(qor::array_const_ref<char>(found->second.c_str()));
        party.contactId = "c1";
        party.contactSource = "ab";
        return true;
    }

private:
    std::map<std::string, std::string> mNames;
};

// The SDK's audio, every local key tone journalled ("tone <key>", "stop") before it is passed on. Main thread; owned
// by the SDK root.
class JournalAudio final : public Softphone::Instance::Audio
{
public:
    JournalAudio(qor::auto_ptr<Audio> real, std::vector<std::string>& journal)
        : mReal(std::move(real)), mJournal(journal)
    {
    }

    void sendDtmf(char key, bool record) override { mReal->sendDtmf(key, record); }
    void startDtmfTone(char key) override
    {
        mJournal.push_back(std::string("tone ") + key);
        mReal->startDtmfTone(key);
    }
    uint32_t stopDtmfTone() override
    {
        mJournal.push_back("stop");
        return mReal->stopDtmfTone();
    }
    bool setMute(Softphone::Microphone::Type type, bool mute) override { return mReal->setMute(type, mute); }
    bool isMuted(Softphone::Microphone::Type type) override { return mReal->isMuted(type); }
    void setAudioDevice(qor::array_const_ref<char> name, bool output) override { mReal->setAudioDevice(name, output); }
    Softphone::AudioDevice currentAudioDevice(bool output) override { return mReal->currentAudioDevice(output); }
    Softphone::AudioDeviceSnapshot availableAudioDevices() override { return mReal->availableAudioDevices(); }
    bool isRingerSilent() override { return mReal->isRingerSilent(); }

private:
    qor::auto_ptr<Audio> mReal;
    std::vector<std::string>& mJournal;
};

// An account's agent whose voicemail summary is the test's. Main thread; owned by the test.
class VoicemailAgent final : public Call::test::CallingAgent
{
public:
    using CallingAgent::CallingAgent;
    Voicemail::Record* getVoicemailRecord() override { return &summary; }

    Voicemail::Record summary;
};

// "vmcheck" is read-only: its default is its value.
inline void setVoicemailCheck(bool on)
{
    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(qor::array_const_ref<char>("vmcheck"));
    ASSERT_NE(key, nullptr);
    PreferenceKeys::setKeyDefaultOn(*key, on);
}

// The call screens' engine with account a1 (active) unless the test adds its own, the American detector, Bob's contact
// at "+12015550100" and the key tones journalled in `keyTones`. Made after the application object.
struct KeypadEngine : CallScreenEngine
{
    explicit KeypadEngine(bool withAccount = true) : CallScreenEngine(withAccount)
    {
        detector = new AmericanDetector;
        sdk.engine.context.setCountryCodeDetector(qor::auto_ptr<Softphone::CountryCode::Detector>(detector));
        sdk.engine.context.setContactMatcher(qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(
            new TableContacts(std::map<std::string, std::string>{{"+12015550100", "Bob"}})));
        sdk.root->audio =
            qor::auto_ptr<Softphone::Instance::Audio>(new JournalAudio(std::move(sdk.root->audio), keyTones));
    }

    // The key tones started and stopped since the last look.
    std::vector<std::string> takeTones() { return std::exchange(keyTones, {}); }

    AmericanDetector* detector = nullptr;
    std::vector<std::string> keyTones;
};
} // namespace softphone_test
