// The engine's public interface as the application holds it: the root with its sub-interfaces, and the root's hold on
// the engine context.
#pragma once

#include "Context/Softphone_Context.h"
#include "core/qor_auto_ptr.h"

namespace Softphone
{
class AppInterface;
class Observer;
class Preferences;

// Keeps the engine context referenced: one reference from its making to its destruction. The last hold on a context
// that `Implementation::create` made deletes that context; a context made elsewhere stays its maker's. Main thread;
// owned by the SDK root.
class Context::Instance
{
public:
    explicit Instance(Context& context) noexcept;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    virtual ~Instance();

    Context& context() const noexcept { return mContext; }

private:
    Context& mContext;
};

// The one object through which an application drives the engine: the application's observer and application
// interface registered with it, and one sub-interface per area, which the application reads as public members. Main
// thread; the application owns it (Implementation::create makes it).
class Instance
{
public:
    // The sub-interfaces, one per area; the implementation of each is `Implementation::<Area>`. Main thread; owned by
    // the root (those marked by their parent).
    class Audio
    {
    public:
        virtual ~Audio() = default;
    };
    class Calls
    {
    public:
        // Owned by the calls sub-interface.
        class Conferences
        {
        public:
            virtual ~Conferences() = default;
        };

        virtual ~Calls() = default;

        qor::auto_ptr<Conferences> conferences;
    };
    class Contacts
    {
    public:
        // Both owned by the contacts sub-interface.
        class NumberRewriting
        {
        public:
            virtual ~NumberRewriting() = default;
        };
        class Smart
        {
        public:
            virtual ~Smart() = default;
        };

        virtual ~Contacts() = default;

        qor::auto_ptr<NumberRewriting> numberRewriting;
        qor::auto_ptr<Smart> smart;
    };
    class DNS
    {
    public:
        virtual ~DNS() = default;
    };
    class Events
    {
    public:
        virtual ~Events() = default;
    };
    class GroupManagement
    {
    public:
        virtual ~GroupManagement() = default;
    };
    class Log
    {
    public:
        virtual ~Log() = default;
    };
    class DND
    {
    public:
        virtual ~DND() = default;
    };
    class Network
    {
    public:
        // Owned by the network sub-interface.
        class Certificates
        {
        public:
            virtual ~Certificates() = default;
        };

        virtual ~Network() = default;

        qor::auto_ptr<Certificates> certificates;
    };
    class Notifications
    {
    public:
        // Owned by the notifications sub-interface.
        class Push
        {
        public:
            virtual ~Push() = default;
        };

        virtual ~Notifications() = default;

        qor::auto_ptr<Push> push;
    };
    class Playback
    {
    public:
        virtual ~Playback() = default;
    };
    class Recording
    {
    public:
        virtual ~Recording() = default;
    };
    class Registration
    {
    public:
        virtual ~Registration() = default;
    };
    class Security
    {
    public:
        // Owned by the security sub-interface.
        class ZRTP
        {
        public:
            virtual ~ZRTP() = default;
        };

        virtual ~Security() = default;

        qor::auto_ptr<ZRTP> zrtp;
    };
    class Settings
    {
    public:
        virtual ~Settings() = default;
        // The preferences view the root was made with; null when the engine ran before the root.
        virtual Preferences* preferences() = 0;
    };
    class State
    {
    public:
        virtual ~State() = default;
    };
    class System
    {
    public:
        virtual ~System() = default;
    };
    class VoiceUnitMonitor
    {
    public:
        virtual ~VoiceUnitMonitor() = default;
    };
    class Permissions
    {
    public:
        virtual ~Permissions() = default;
    };
    class Video
    {
    public:
        virtual ~Video() = default;
    };

    Instance() noexcept = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    // The members go in the reverse of their order, the context's hold last.
    virtual ~Instance() = default;

    // The registered objects, or null. A setter stores the new object and deletes the one before unless it is the
    // same; null unregisters. The root owns what is registered.
    virtual Observer* observer() = 0;
    virtual void setObserver(Observer* observer) = 0;
    virtual AppInterface* appInterface() = 0;
    virtual void setAppInterface(AppInterface* appInterface) = 0;

    qor::auto_ptr<Context::Instance> contextHolder;
    qor::auto_ptr<Audio> audio;
    qor::auto_ptr<Calls> calls;
    qor::auto_ptr<Contacts> contacts;
    qor::auto_ptr<DNS> dns;
    qor::auto_ptr<Events> events;
    qor::auto_ptr<GroupManagement> groupManagement;
    qor::auto_ptr<Log> log;
    qor::auto_ptr<DND> dnd;
    qor::auto_ptr<Network> network;
    qor::auto_ptr<Notifications> notifications;
    qor::auto_ptr<Playback> playback;
    qor::auto_ptr<Recording> recording;
    qor::auto_ptr<Registration> registration;
    qor::auto_ptr<Security> security;
    qor::auto_ptr<Settings> settings;
    qor::auto_ptr<State> state;
    qor::auto_ptr<System> system;
    qor::auto_ptr<VoiceUnitMonitor> voiceUnitMonitor;
    qor::auto_ptr<Permissions> permissions;
    qor::auto_ptr<Video> video;
};
} // namespace Softphone
