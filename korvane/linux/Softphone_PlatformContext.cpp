// The desktop's parts of the engine context.
#include "Bridge/Rtp_Bridge_Controller_Linux.h"
#include "Context/Call_DefaultCallHandler.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_EngineContactMatcher.h"
#include "Context/Softphone_GuiTranslate.h"
#include "EventHistory/EventHistory_EmptyStorage.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Recorder/Recorder_FileStorage.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_LocationEngine_Linux.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_incident.h"
#include "core/qor_time_platform.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_json.h"

#include <utility>

namespace Softphone
{
qor::incident::filter PlatformContext::IncidentConsumer::createFilter(bool detailed)
{
    const qor::incident::level threshold = detailed ? qor::incident::level::debug : qor::incident::level::info;
    return qor::incident::make_filter([threshold](const qor::incident::filter_input& input) {
        const bool logged =
            input.code.domain == &qor::incident::general::domain() || input.code.domain == &Incident::domain();
        return logged && int32_t(input.level) >= int32_t(threshold) ? qor::incident::wanted_for_log
                                                                    : qor::incident::not_wanted;
    });
}

bool PlatformContext::init(const qor::xml::tree& document)
{
    const int64_t started = qor::time::performance_counter();
    const bool loaded = Context::init(document);
    createLocationEngine();
    createRecorderStorage();
    applyLogFile();
    if (mPreferenceKeys)
        mIncidentConsumer.updateFilter(mPreferenceKeys->sipTrafficLogging.get());
    // The controller's tones come from the factory, made here unless the start made it.
    createTonesFactory();
    qor::throw_general_exception_if(!mSettings || !mTonesFactory,
                                    "the media bridge controller needs the settings and tones", QOR_LOCATION);
    mBridgeController = {};
    mBridgeController = qor::auto_ptr<Rtp::Bridge::ControllerBase>(new Rtp::Bridge::Controller(
        *mSettings, *getCallRepository(), *mTonesFactory,
        Rtp::Bridge::Controller::HostFactory(
            [this](Rtp::Bridge::SubControllerHost& controller, Rtp::Bridge::ControllerComponents& components) {
                makeBridgeControllerParts(controller, components);
            })));
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("Softphone::PlatformContext::init\nInitialization")
            .attribute_formatted("Duration", "%{} ms",
                                 qor::time::counter_to_milliseconds(qor::time::performance_counter() - started));
    if (!getNumberRewriter().reload())
        Incident::report("Unable to load the rewriting rules", qor::incident::level::error,
                         getNumberRewriter().loadFailure());
    mSettings->migrateLegacyRewriting(getNumberRewriter());
    if (!getIncomingCallRewriter().reload())
        Incident::report("Unable to load the incoming-call rewriting rules", qor::incident::level::error,
                         getIncomingCallRewriter().loadFailure());
    applicationWillEnterForeground();
    return loaded;
}

bool PlatformContext::createSettings()
{
    if (!mSettings)
        mSettings = qor::auto_ptr<PreferenceKeys::Settings>(
            new PreferenceKeys::PlatformSettings(Folders::data(getApplicationId()), getApplicationId()));
    return Context::createSettings();
}

void PlatformContext::createLocationEngine()
{
    if (mLocationEngine)
        return;
    // Without the keys nothing asks for location yet; the next call decides once they exist.
    const bool needed =
        mPreferenceKeys && (mPreferenceKeys->locationPolicy.getString() != "none" ||
                            mPreferenceKeys->regLocationPolicy.getString() != "none" || rewritersNeedLocation());
    if (!needed) {
        Context::createLocationEngine();
        return;
    }
    LocationEngine_Linux::Settings settings;
    settings.desktopId = qor::string(getApplicationId());
    setLocationEngine(qor::auto_ptr<LocationEngine>(new LocationEngine_Linux(std::move(settings))));
}

void PlatformContext::createCallHandler()
{
    if (mCallHandler)
        return;
    createCallHandlerAppInterface();
    mCallHandler = qor::auto_ptr<CallHandler>(new DefaultCallHandlerPlatform(*this, *mCallHandlerAppInterface));
}

void PlatformContext::createEventHistoryStorage()
{
    if (!mSettings)
        return;
    const qor::stable_string type = PreferenceKeys::keyValue(*mSettings, "historyStorageType");
    const bool legacyStream = PreferenceKeys::isKeyOn(*mSettings, "useLegacyStream");
    const qor::filesystem2::path data = Folders::data(getApplicationId());
    qor::auto_ptr<EventHistory::Storage> storage;
    if (type == "sql") {
        storage = qor::auto_ptr<EventHistory::Storage>(new EventHistory::SqlStorage(
            data / u"eventHistory.db", legacyStream, true, {}, Folders::temp(getApplicationId())));
    } else if (type == "confidentialsql") {
        qor::filesystem2::remove_file((data / u"eventHistory.db").to_native(), nullptr);
        unsigned char key[16];
        deriveStorageKey("EventHistory", key);
        const qor::string keyText = qor::to_hex_string(key, true);
        storage = qor::auto_ptr<EventHistory::Storage>(new EventHistory::SqlStorage(
            data / u"eventHistory.sdb", legacyStream, true, keyText, Folders::temp(getApplicationId())));
    } else {
        storage = qor::auto_ptr<EventHistory::Storage>(new EventHistory::EmptyStorage(legacyStream));
    }
    replaceEventHistoryStorage(std::move(storage));
}

void PlatformContext::createContactMatcher()
{
    if (!mContactMatcher)
        mContactMatcher = qor::auto_ptr<EventHistory::ContactMatcher>(new EngineContactMatcher(*this));
}

void PlatformContext::createCertificateVerifier()
{
    mCertificateVerifier = {};
    mCertificateVerifier = qor::auto_ptr<Security::Certificates::VerifierBase>(
        new Security::Certificates::CertificateVerifier_Linux(!mPreferenceKeys || mPreferenceKeys->verifyCerts.get()));
}

void PlatformContext::notifyTranslationsChanged()
{
    if (Implementation* sdk = Implementation::instance())
        sdk->toAppInterface(
            QOR_LOCATION,
            [](AppInterface& application) {
                application.showRestartPrompt(Gui::translate("new_translations_available"));
            },
            [] {}, "asking the application for a restart after new translations");
}

qor::auto_ptr<ToneGenerator::Base> PlatformContext::createToneGenerator(const qor::filesystem2::path& soundFile,
                                                                        int32_t sampleRate, bool loop)
{
    return qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::WAVFileToneGenerator2(sampleRate, soundFile, loop));
}

void PlatformContext::makeBridgeControllerParts(Rtp::Bridge::SubControllerHost& controller,
                                                Rtp::Bridge::ControllerComponents& components)
{
    Rtp::Bridge::Controller::makeSubControllers(controller, components);
}

qor::array<qor::auto_ptr<Rtp::Codec::AudioInfo>> PlatformContext::createAudioCodecs(qor::array_const_ref<char> numbers)
{
    return Rtp::Codec::createAudioCodecInfos(numbers);
}

void PlatformContext::deriveStorageKey(qor::array_const_ref<char> label, qor::array_ref<unsigned char> key)
{
    deriveMachineKey(key, label);
}

void PlatformContext::applyLogFile()
{
    if (!mPreferenceKeys)
        return;
    Logging::FileLogging published;
    published.on = mPreferenceKeys->sipTrafficLogging.get();
    published.maxSize = mPreferenceKeys->maxApplicationLogSize.get();
    published.folder = Folders::logs(getApplicationId()).to_native();
    // The description's values are the living context's, read here on its thread for the logging threads; only while
    // the files are written, as reading them obtains the installation's identifier.
    if (published.on)
        for (const qor::json::dict::entry& value : makeDeviceDescription())
            published.deviceInfo.append(
                qor::formatted("%{}: %{}\n", qor::array_const_ref<char>(value.key), value.value.get_string()));
    published.folders["Data"] = Folders::data(getApplicationId()).to_native();
    published.folders["Bundle"] = Folders::bundle(getApplicationId()).to_native();
    published.folders["Temp"] = Folders::temp(getApplicationId()).to_native();
    published.folders["Cache"] = Folders::cache(getApplicationId()).to_native();
    Logging::setFileLogging(std::move(published));
}

void PlatformContext::applyChangedSettings()
{
    Context::applyChangedSettings();
    if (!mPreferenceKeys)
        return;
    if (mPreferenceKeys->sipTrafficLogging.isChanged() || mPreferenceKeys->maxApplicationLogSize.isChanged())
        applyLogFile();
    if (mPreferenceKeys->sipTrafficLogging.isChanged())
        mIncidentConsumer.updateFilter(mPreferenceKeys->sipTrafficLogging.get());
}

void PlatformContext::createRecorderStorage()
{
    if (!mRecorderStorage)
        mRecorderStorage =
            qor::auto_ptr<Recorder::FileStorage>(new Recorder::FileStorage(Folders::shared(getApplicationId())));
}

qor::string PlatformContext::folderNames(qor::array_const_ref<char> name, const qor::array<qor::string>& arguments,
                                         uint32_t flags)
{
    if (name == "shared" || name == "downloads" || name == "recording")
        return Folders::folderName(getApplicationId(), name,
                                   arguments.empty() ? qor::array_const_ref<char>()
                                                     : qor::array_const_ref<char>(arguments[0]));
    return Context::folderNames(name, arguments, flags);
}
} // namespace Softphone
