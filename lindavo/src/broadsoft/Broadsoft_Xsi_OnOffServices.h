// The 22 XSI user services switched by an "active" element, with their few extra settings: read and written.
#pragma once

#include "broadsoft/Broadsoft_Xsi_Shared.h"
#include "broadsoft/Broadsoft_Xsi_UserServices.h"

#include "core/qor_array.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Broadsoft::Xsi
{
// The user services switched by an "active" element, read and written. Runs on the engine's loop thread; a member of
// the account's XSI features.
class OnOffServicesManager
{
public:
    enum class State : int32_t
    {
        Unloaded = 0,
        Loading = 1,
        Saving = 2,
        Ready = 3,
    };
    enum Status : uint8_t
    {
        NotRead = 0,
        On = 1,
        Off = 2,
        Error = 3,
        ErrorCode4410 = 4,
    };
    static constexpr int32_t serviceCount = 22;

    // What the server said of the services. A value.
    struct Data
    {
        uint8_t status[serviceCount] = {};
        int32_t recallTimerSeconds = 60;
        qor::string alwaysForwardTo;
        bool alwaysRingSplash = false;
        qor::string busyForwardTo;
        qor::string noAnswerForwardTo;
        int32_t noAnswerNumberOfRings = 5;
        qor::string notReachableForwardTo;
        bool doNotDisturbRingSplash = false;
        qor::string faxPhoneNumber;
        qor::string faxExtension;
        qor::string mobilePhoneNumber;
        qor::string remoteOfficeNumber;
    };

    // The extra settings of one service. A value.
    struct ExtraFields
    {
        bool (*equal)(const Data& a, const Data& b);
        void (*copy)(Data& to, const Data& from);
        void (*write)(qor::xml::tree& element, const Data& data);
        void (*read)(Data& data, const qor::xml::tree& element);
    };
    // One service of the table. A constant of the table.
    struct ServiceEntry
    {
        int32_t index;
        const char* pathSuffix;
        KnownUserService service;
        const char* element;
        const ExtraFields* extra;
    };
    static const ServiceEntry services[serviceCount];
    // The status that a GET's answer gives the row's service (NotRead aside), the extra settings read into the
    // data when the service is On or Off.
    static uint8_t readAnswer(const ServiceEntry& entry, const Hidden::Action& action, Data& data);

    explicit OnOffServicesManager(Hidden::Shared::Reference shared);
    OnOffServicesManager(const OnOffServicesManager&) = delete;
    OnOffServicesManager& operator=(const OnOffServicesManager&) = delete;
    ~OnOffServicesManager();

    // Admits only the services of the set; ignored while Loading or Saving.
    void setServiceFilter(qor::array<KnownUserService> services);
    void load();
    // Writes every admitted service whose wanted status or extra settings differ.
    void save(const Data& wanted);

    State state() const noexcept { return mState; }
    State previousState() const noexcept { return mPreviousState; }
    const Data& data() const noexcept { return mData; }

    // Posted on every state change.
    qor::message::notifier mStateChanged;

private:
    bool admits(const ServiceEntry& entry) const;
    void become(State next);
    // The first row whose suffix ends the path.
    static const ServiceEntry* rowOf(const Hidden::Action& action);
    void queue(const ServiceEntry& entry, const char* method, qor::string body, bool reading);
    void loadDone(qor::auto_ptr<Hidden::Action> action);
    void saveDone(qor::auto_ptr<Hidden::Action> action);

    Hidden::Shared::Reference mShared;
    State mPreviousState = State::Unloaded;
    State mState = State::Unloaded;
    Data mData;
    qor::callback<bool(KnownUserService)> mFilter;
    Hidden::PendingRequests mPendingRequests;
};
} // namespace Broadsoft::Xsi
