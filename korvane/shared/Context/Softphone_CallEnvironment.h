// The call model's view of the engine: preference keys, tones, accounts, the call handler, the media bridge, the
// recorder factory and the push processor of the current engine context.
#pragma once

#include "Call/Call_Base.h"

namespace Softphone
{
class Context;

// Answers each question of the call repository and its calls through the engine context current at the time of the
// call, so the repository can be made before the context that will own it; with no context current, once detached,
// or without the part a question needs, the answer is the neutral one. Used on the main thread; owned by whoever
// makes the call repository (the engine context for its own), and it outlives that repository.
class CallEnvironment final : public Call::Environment
{
public:
    qor::stable_string preference(qor::array_const_ref<char> name) override;
    void setPreference(qor::array_const_ref<char> name, qor::array_const_ref<char> text) override;
    qor::string toneFile(qor::array_const_ref<char> name) override;
    qor::auto_ptr<ToneGenerator::Base> fileTone(qor::array_const_ref<char> path, int32_t sampleRate) override;
    void sendDtmf(Call::Group::Base& group, char digit) override;
    void stopDtmfTone() override;
    const Registrator::Account* account(qor::array_const_ref<char> accountId) override;
    bool accountProperty(qor::array_const_ref<char> accountId, qor::array_const_ref<char> name,
                         qor::string& out) override;
    qor::string pagingAudioDevice(qor::array_const_ref<char> accountId) override;
    // The device becomes the media bridge's output; none keeps the output the user chose.
    void setAudioRoute(qor::array_const_ref<char> device) override;
    // The context's recorder factory.
    Recorder::Factory* recorderFactory() override;
    // The context's push processor remembers the call's event under the id.
    void pushCallIdentified(qor::array_const_ref<char> pushCallId, const Call::CallEventPointer& event) override;
    ::CallHandler* callHandler() override;
    bool isApplicationActive() override;
    int32_t admitIncomingCall(const Call::Base& call, qor::string& reason) override;
    void callChanged(Call::Base& call) override;
    // The cache the context's phone environment was lent.
    Rtp::Bridge::Zrtp::ICache* zrtpCache() override;
    void updateAgent(qor::array_const_ref<char> accountId) override;
    // The agent's own parse of the event's first address: a regular agent's or a push agent's; null for other kinds.
    qor::auto_ptr<::Sip::UriParts> targetAddress(qor::array_const_ref<char> agentId,
                                                 const Softphone::EventHistory::CallEvent& target) override;
    bool networkView(qor::array_const_ref<char> accountId, const Rtp::HintAddresses::SignallingChannel& channel,
                     Call::NetworkView& out) override;
    void reportError(qor::array_const_ref<char> title, qor::array_const_ref<char> text) override;
    void deleteEvent(const Call::CallEventPointer& event) override;
    // The context's processor; the call model's own while there is none.
    Softphone::EventHistory::EventProcessor& eventProcessor() override;
    void playDtmf(int32_t flags, char digit, qor::array_const_ref<char> groupId) override;
    int32_t networkType() override;
    // The account's automatic-receive-video choice for the context's network.
    bool autoReceiveVideo(qor::array_const_ref<char> accountId) override;
    // The tone factory's ringing tone of the account.
    qor::auto_ptr<ToneGenerator::Base> ringBackTone(qor::array_const_ref<char> accountId, int32_t sampleRate) override;

    // Neutral answers from then on: the context that owns it detaches it as its destruction begins, so that the
    // calls deleted with its repository reach none of the parts going before them.
    void detach() noexcept { mDetached = true; }

private:
    Context* context() const;

    bool mDetached = false;
};

// The in-call keypad's digit to the current call group of the current context's repository (the media bridge alone
// while there is none); `mark` records it as the group's last digit. Main thread.
void sendDtmf(char digit, bool mark);
// The same to the group with the id.
void sendDtmfToGroup(qor::array_const_ref<char> groupId, char digit, bool mark);
} // namespace Softphone
