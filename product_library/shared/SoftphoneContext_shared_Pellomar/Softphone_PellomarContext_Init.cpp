#include "SoftphoneContext_shared_Pellomar/Softphone_PellomarContext.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_InitialDocuments.h"
#include "Provisioning/Provisioning_PortalType.h"
#include "Provisioning/Provisioning_ResetMarker.h"
#include "Provisioning/SipinfoManagement.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_integer_text.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

namespace Softphone::Pellomar
{
namespace
{
namespace fs = qor::filesystem2;

bool isFile(const fs::path& file)
{
    const qor::string native = file.to_native();
    return !native.empty() && fs::get_entry_type(native) == fs::entry_type::file;
}

fs::path inTemp(qor::array_const_ref<char16_t> name)
{
    const fs::path folder = Folders::temp(Platform::applicationId());
    return folder.empty() ? folder : folder / name;
}

// A number of seconds as the whole 64-bit number the text holds, cut to 32 bits; 0 for any other text.
int32_t seconds(const qor::stable_string& text)
{
    return int32_t(uint32_t(uint64_t(qor::parse_int64_or_zero(text))));
}
} // namespace

template <typename Base>
Context<Base>::~Context() = default;

template <typename Base>
bool Context<Base>::init(const qor::xml::tree& document)
{
    Provisioning::clearResetMarker();
    const bool loaded = Base::init(document);
    installDnsPreprocessor();
    startDnsProxyUpdater();
    alignCurrentTheme();
    createUpdater();
    mPendingProvisioning = isFile(Provisioning::tempProvisioningPath());
    mPendingGlobalProvisioning = isFile(Provisioning::tempGlobalProvisioningPath());
    return loaded;
}

template <typename Base>
void Context<Base>::installDnsPreprocessor()
{
    if (!mDnsPreprocessor) {
        const PrefKeys* keys = productKeys();
        mDnsPreprocessor = qor::make_shared<Provisioning::DnsPreprocessor>(
            keys ? keys->cloudPortalAddresses.getString().view() : qor::array_const_ref<char>());
    }
    this->getAgentContext().set_preprocessor(mDnsPreprocessor);
}

template <typename Base>
void Context<Base>::startDnsProxyUpdater()
{
    const PrefKeys* keys = productKeys();
    if (!keys || keys->cloudPortalAddresses.getString().empty())
        return;
    mDnsProxyUpdater =
        qor::auto_ptr<Provisioning::DnsProxyUpdater>(new Provisioning::DnsProxyUpdater(this->getAgentContext()));
    if (!mDnsProxyUpdater->start(
            [this](bool success, qor::string addresses) { onDnsProxyUpdated(success, std::move(addresses)); }))
        mDnsProxyUpdater.reset();
}

template <typename Base>
void Context<Base>::onDnsProxyUpdated(bool success, qor::string addresses)
{
    // The updater's client goes on a message of its own, so the updater may go here.
    const qor::auto_ptr<Provisioning::DnsProxyUpdater> finished = std::move(mDnsProxyUpdater);
    if (!success)
        return;
    if (PrefKeys* keys = productKeys())
        keys->cloudPortalAddresses.setString(addresses);
    mDnsPreprocessor->setProxies(addresses);
}

template <typename Base>
void Context<Base>::createUpdater()
{
    const PrefKeys* keys = productKeys();
    if (!keys)
        return;
    mUpdater = qor::auto_ptr<Provisioning::Updater>(
        new Provisioning::Updater(*this, Provisioning::parsePortalType(keys->vqWebPortalType.getString()),
                                  keys->provCode.get().code, keys->themeCode.get().code, 0, 0, 0));
    loadUpdaterPeriods();
    mUpdater->mOnProvisioningResult = [this](Provisioning::Result result) { onProvisioningDownloaded(result); };
    mUpdater->mOnGlobalProvisioningResult = [this](Provisioning::Result result) {
        onGlobalProvisioningDownloaded(result);
    };
    mUpdater->mOnThemeResult = [this](const qor::filesystem2::path& archive, Provisioning::Result result) {
        onThemeDownloaded(archive, result);
    };
}

template <typename Base>
void Context<Base>::loadUpdaterPeriods()
{
    const PrefKeys* keys = productKeys();
    if (!keys || !mUpdater)
        return;
    mUpdater->mProvisioningPeriod = seconds(keys->cloudReprovisioningPeriod.getString());
    mUpdater->mGlobalPeriod = seconds(keys->cloudGlobalReprovisioningPeriod.getString());
    mUpdater->mThemePeriod = seconds(keys->cloudReThemingPeriod.getString());
}

template <typename Base>
int32_t Context<Base>::maxAccounts()
{
    return this->mPreferenceKeys ? this->mPreferenceKeys->maxAccounts.get() : Base::maxAccounts();
}

template <typename Base>
bool Context<Base>::isIdle()
{
    if (mUpdater && mUpdater->isBusy())
        return false;
    return Base::isIdle();
}

template <typename Base>
void Context<Base>::addUrlParameters(qor::small_string_map<>& parameters)
{
    Base::addUrlParameters(parameters);
    const PrefKeys* keys = productKeys();
    if (!keys)
        return;
    const Provisioning::Code code = keys->provCode.get();
    parameters.set("fullcode", qor::stable_string::intern(code.code));
    parameters.set("usercode", qor::stable_string::intern(code.user));
}

template class Context<SoftphoneGui::PlatformContext>;

bool PlatformContext::init(const qor::xml::tree& document)
{
    const bool loaded = Context::init(document);
    const fs::path initial = inTemp(u"initProv.xml");
    if (!isFile(initial))
        return loaded;
    Logging::log("Processing initial provisioning");
    qor::string text;
    const qor::string native = initial.to_native();
    if (qor::file::read_all(native, text))
        if (SipinfoManagement::Interface* records = getSipinfoManagement())
            records->applyAccountRecord(text, true);
    fs::remove_file(native);
    return loaded;
}

void PlatformContext::applyInitialProvisioning()
{
    if (SipinfoManagement::Interface* records = getSipinfoManagement())
        records->applyAccountRecord(Provisioning::initialExtProvisioning().to_string(true), true);
    qor::xml::tree global = Provisioning::initialGlobalExtProvisioning();
    const bool empty =
        global.name.empty() && global.text.empty() && global.attributes.empty() && global.children.empty();
    if (empty && isFile(Provisioning::dataGlobalProvisioningPath()) &&
        !global.load_file(Provisioning::dataGlobalProvisioningPath()))
        global = qor::xml::tree();
    applyGlobalProvisioning(global);
}
} // namespace Softphone::Pellomar
