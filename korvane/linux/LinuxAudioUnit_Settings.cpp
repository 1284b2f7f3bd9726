// The Linux voice unit's tuning from the preferences: the settings record, this platform's process-wide settings,
// applying a record at once, and the choice between that and a reset when the preferences change.
#include "VoiceUnit/LinuxAudioUnit.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "text/qor_xml_writer.h"

void LinuxAudioUnit::LinuxConfig::toXml(qor::xml::tree& element) const
{
    element.attributes[qor::array_const_ref<char>("UseMixerAudioFormat")] =
        UseMixerAudioFormat ? qor::array_const_ref<char>("Yes") : qor::array_const_ref<char>("No");
    element.attributes[qor::array_const_ref<char>("AudioPriorityMode")].assign(AudioPriorityMode.load());
    element.attributes[qor::array_const_ref<char>("SystemEnhancementsCapture")].assign(
        int32_t(SystemEnhancementsCapture ? 1 : 0));
    element.attributes[qor::array_const_ref<char>("SystemEnhancementsRender")].assign(
        int32_t(SystemEnhancementsRender ? 1 : 0));
}

LinuxAudioUnit::LinuxSettings LinuxAudioUnit::readAudioSettings() const
{
    LinuxSettings settings;
    Softphone::Engine* engine = Softphone::Engine::current();
    if (PreferenceKeys::Keys* keys = engine ? engine->getPreferenceKeys() : nullptr) {
        settings.Bna[0] = keys->bnaInput.get();
        settings.Bna[1] = keys->bnaOutput.get();
        settings.AecMode = keys->aecMode.get();
        settings.BypassEnhancements = keys->bypassEnhancements.get();
        settings.MsSoundCardI2OLatency = keys->msSoundCardI2OLatency.get();
        settings.AudioDebug = keys->audioDebug.get();
        settings.AudioClient2Features = keys->audioClient2Features.get();
        settings.UseSystemSampleRate = keys->useSystemSampleRate.get();
        settings.AudioBufferTimeout[0] = keys->inputAudioBufferTimeout.get();
        settings.AudioBufferTimeout[1] = keys->outputAudioBufferTimeout.get();
        settings.UseBNAFirst = keys->useBNAFirst.get();
        settings.useAudioCategories = keys->useAudioCategories.get();
        settings.captureGain = keys->volumeBoostMicrophone.get();
        settings.renderGain = keys->volumeBoostPlayback.get();
        settings.Linux.AudioPriorityMode = keys->audioThreadPriority.get();
        settings.Linux.SystemEnhancementsCapture = keys->inputSystemEnhancements.get();
        settings.Linux.SystemEnhancementsRender = keys->outputSystemEnhancements.get();
        settings.muteEveryoneElse = keys->muteEveryoneElse.get();
        settings.captureVolume = keys->volumeMicrophone.get();
        settings.renderVolume = mode() == AudioMode::Ringtone ? keys->volumeRingtone.get() : keys->volumePlayback.get();
        settings.captureBufferDuration = keys->audioBufferDurationCapture.get();
    }
    settings.captureDeviceUid = preferredDeviceUid(Direction::Capture);
    settings.renderDeviceUid = preferredDeviceUid(Direction::Render);
    if (mode() != AudioMode::Call)
        settings.BypassEnhancements = true;
    return settings;
}

void LinuxAudioUnit::updateSettings(const LinuxSettings& settings)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("LinuxAudioUnit::updateSettings");
    applySettings(settings);
    linuxConfig() = settings.Linux;
    linuxConfig(Direction::Capture).AudioBufferDuration = settings.captureBufferDuration;
    setVolume(Direction::Capture, settings.captureVolume);
    setVolume(Direction::Render, settings.renderVolume);
}

void LinuxAudioUnit::onSettingsChanged()
{
    Softphone::Engine* engine = Softphone::Engine::current();
    if (PreferenceKeys::Keys* keys = engine ? engine->getPreferenceKeys() : nullptr) {
        if (keys->preferredInputDeviceUid.isChanged() && mDefaultDeviceChanged)
            if (const Softphone::AudioDevice* device = selectedDevice(Direction::Capture))
                mDefaultDeviceChanged(*device, Softphone::AudioDeviceType::Input);
        if (keys->preferredOutputDeviceUid.isChanged() && mDefaultDeviceChanged)
            if (const Softphone::AudioDevice* device = selectedDevice(Direction::Render))
                mDefaultDeviceChanged(*device, Softphone::AudioDeviceType::Output);
    }
    const LinuxSettings settings = readAudioSettings();
    const LinuxConfig& current = linuxConfig();
    const bool resetRequired = needsReset(settings) ||
                               !(linuxConfig(Direction::Capture).DesiredDeviceId == settings.captureDeviceUid) ||
                               !(linuxConfig(Direction::Render).DesiredDeviceId == settings.renderDeviceUid) ||
                               settings.captureBufferDuration != linuxConfig(Direction::Capture).AudioBufferDuration ||
                               settings.Linux.SystemEnhancementsCapture != current.SystemEnhancementsCapture ||
                               settings.Linux.SystemEnhancementsRender != current.SystemEnhancementsRender ||
                               settings.Linux.AudioPriorityMode != current.AudioPriorityMode;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        qor::xml::tree platform(qor::stable_string::intern("WinConfig"));
        settings.Linux.toXml(platform);
        log.message("LinuxAudioUnit::onSettingsChanged")
            .attribute("New Input Device Id", settings.captureDeviceUid)
            .attribute("New Output Device Id", settings.renderDeviceUid)
            .attribute_formatted("New Windows Config", "%{pretty}", platform)
            .attribute_formatted("New Base Config", "%{pretty}", settings.toXml())
            .attribute("Reset required", resetRequired ? "Yes" : "No");
    }
    if (resetRequired)
        mResetManager.reset(0);
    else
        updateSettings(settings);
}
