// The GUI layers of the engine context over any platform layer: their key sets, the URL commands and the basic
// provisioning they own, and the call handler's application interface they give the engine.
#pragma once

#include "Context/GuiMigration.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_GuiTranslations.h"
#include "Interface/Softphone_DefaultCallHandlerAppInterface.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Provisioning/Provisioning_BasicProvisioning.h"
#include "UrlCommand/UrlCommand_Processor.h"
#include "WebService/WebService_Request.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_exception.h"
#include "core/qor_location.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <new>
#include <utility>

namespace Softphone
{
namespace Gui
{
#define GUI_KEY(table, T, name, value, validator) PreferenceKeys::Key<T> name;
#define GUI_RO_KEY(table, T, name, value) PreferenceKeys::ROKey<T> name;

// The engine's catalogue with the keys of the first GUI layer and its call survey. Engine loop thread; the engine
// context owns it, over the settings that outlive it.
class PrefKeysBase : public PreferenceKeys::Keys
{
public:
    explicit PrefKeysBase(PreferenceKeys::Container& container);
    // The call survey's web request from the survey keys as they stand; the post data keeps its placeholders for
    // the sender to fill.
    virtual WebService::Request callSurveyRequest() const;

#define GUI_LAYER 1
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
};

// The first GUI layer's whole key set: the provider's addresses added. Engine loop thread; owned by the engine
// context.
class PrefKeys : public PrefKeysBase
{
public:
    explicit PrefKeys(PreferenceKeys::Container& container);

#define GUI_LAYER 2
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
};

// The platform's GUI key set: the theme added. Engine loop thread; owned by the engine context.
class PlatformPrefKeys : public PrefKeys
{
public:
    explicit PlatformPrefKeys(PreferenceKeys::Container& container);

#define GUI_LAYER 3
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
};
} // namespace Gui

namespace SoftphoneGui
{
// The second GUI layer's key set: tab pages, call history and call screen options. Engine loop thread; owned by
// the engine context.
class PrefKeys : public Gui::PlatformPrefKeys
{
public:
    explicit PrefKeys(PreferenceKeys::Container& container);

#define GUI_LAYER 4
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
};

// The platform's second key set: the tab order and the last switches. Engine loop thread; owned by the engine
// context.
class PlatformPrefKeys : public PrefKeys
{
public:
    explicit PlatformPrefKeys(PreferenceKeys::Container& container);

#define GUI_LAYER 5
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
};
} // namespace SoftphoneGui

#undef GUI_KEY
#undef GUI_RO_KEY

namespace Gui
{
// The GUI layers' objects are made through this: a failed allocation raises the out-of-memory exception at the
// caller's place. `allocationFails`, empty in the program, lets a test fail the allocation of a named part.
struct Allocation
{
    static inline qor::callback<bool(const char* part)> allocationFails;

    template <typename T, typename... Arguments>
    static qor::auto_ptr<T> make(const char* part, const qor::location& where, Arguments&&... arguments)
    {
        T* made = allocationFails && allocationFails(part) ? nullptr
                                                           : new (std::nothrow)
                                                                 T(std::forward<Arguments>(arguments)...);
        if (!made)
            qor::throw_out_of_memory_exception(where);
        return qor::auto_ptr<T>(made);
    }
};

// The first GUI layer over a platform layer: it owns the basic provisioning, the URL-command processor and the
// processor's application interface, made after the engine's initialisation, and puts its key set in when no
// more-derived layer did. Main thread; the process's one context object is of a class derived from it, and the SDK
// root's hold owns that.
template <typename Base>
class Context : public Base
{
public:
    using PrefKeysBase = Gui::PrefKeysBase;
    using PrefKeys = Gui::PrefKeys;

    using Base::Base;

    // The platform's initialisation, then the basic provisioning, the URL commands' application interface and the
    // processor over that interface, in this order. What the platform's answers stays the answer.
    bool init(const qor::xml::tree& document = qor::xml::tree()) override
    {
        const bool loaded = Base::init(document);
        createProvisioning();
        createUrlCommandAppInterface();
        createUrlCommandProcessor();
        return loaded;
    }
    // This layer's key set when no layer made one, then the engine's step.
    void createPreferenceKeys() override
    {
        makeKeys<PrefKeys>();
        Base::createPreferenceKeys();
    }
    // The engine's table and the GUI layers' two; a more-derived layer adds its own after them.
    void loadTranslationsBaseline() override
    {
        Gui::addTranslationBaseline(Gui::guiTranslationTables(Gui::bundleTables()));
    }
    // The engine's migrations, then the GUI layers' own.
    void runMigrations() override
    {
        Base::runMigrations();
        if (this->mSettings)
            Gui::runMigrations(*this->mSettings);
    }

    // A downloaded theme archive for the provisioning code's prefix: none applied here.
    virtual bool applyThemeFile(qor::array_const_ref<char> /*codePrefix*/, const qor::filesystem2::path& /*archive*/)
    {
        return false;
    }
    // No screen to tell here.
    virtual void onThemeUpdated(qor::array_const_ref<char> /*codePrefix*/) {}
    // A notification with the title and the text; no screen shows it here.
    virtual void showNotification(qor::array_const_ref<char> /*title*/, qor::array_const_ref<char> /*text*/) {}
    // Each makes its member when it is empty.
    virtual void createUrlCommandAppInterface()
    {
        if (!mUrlCommandAppInterface)
            mUrlCommandAppInterface =
                Allocation::make<UrlCommand::ProcessorAppInterfacePlatform>("urlCommandAppInterface", QOR_LOCATION);
    }
    // Over this context, bound to the application interface there is now.
    virtual void createUrlCommandProcessor()
    {
        if (!mUrlCommandProcessor)
            mUrlCommandProcessor = Allocation::make<UrlCommand::Processor>("urlCommandProcessor", QOR_LOCATION,
                                                                           static_cast<Softphone::Context&>(*this),
                                                                           mUrlCommandAppInterface.get());
    }
    virtual void createProvisioning()
    {
        if (!mProvisioning)
            mProvisioning = Allocation::make<Provisioning::BasicProvisioning>("provisioning", QOR_LOCATION);
    }

    // Null until init made them.
    UrlCommand::Processor* getUrlCommandProcessor() noexcept { return mUrlCommandProcessor.get(); }
    UrlCommand::ProcessorAppInterfacePlatform* getUrlCommandAppInterface() noexcept
    {
        return mUrlCommandAppInterface.get();
    }
    Provisioning::BasicProvisioning* getProvisioning() noexcept { return mProvisioning.get(); }

protected:
    // The key set of class K over the settings, unless there is a key set already or no settings.
    template <typename K>
    void makeKeys()
    {
        if (!this->mPreferenceKeys && this->mSettings)
            this->mPreferenceKeys = Allocation::make<K>("preferenceKeys", QOR_LOCATION, *this->mSettings);
    }

    // Destroyed in the reverse order: the interface, the processor over it, then the provisioning.
    qor::auto_ptr<Provisioning::BasicProvisioning> mProvisioning;
    qor::auto_ptr<UrlCommand::Processor> mUrlCommandProcessor;
    qor::auto_ptr<UrlCommand::ProcessorAppInterfacePlatform> mUrlCommandAppInterface;
};
} // namespace Gui

namespace SoftphoneGui
{
// The second GUI layer: its key set when no more-derived layer made one, and the application interface of the
// call handler that forwards to the SDK root's application. Main thread; owned like the first layer.
template <typename Base>
class Context : public Base
{
public:
    using PrefKeys = SoftphoneGui::PrefKeys;

    using Base::Base;

    void createPreferenceKeys() override
    {
        this->template makeKeys<PrefKeys>();
        Base::createPreferenceKeys();
    }
    // The platform's call handler is made over this interface.
    void createCallHandlerAppInterface() override
    {
        if (!this->mCallHandlerAppInterface)
            this->mCallHandlerAppInterface =
                Allocation::make<DefaultCallHandlerAppInterface>("callHandlerAppInterface", QOR_LOCATION);
    }

private:
    using Allocation = Gui::Allocation;
};
} // namespace SoftphoneGui
} // namespace Softphone
