/*
 * Makes the SDK root over an engine context, takes it down again, and replaces the application's
 * two objects even while one of them is being called. `start` joins the living context or makes
 * and initialises one, then passes its hold to the constructor, which builds the sub-interfaces
 * and registers the root as the running one last. Both setters go through `replace`, which sets
 * old objects aside during adapter calls for `deleteReplaced` to remove.
 */
#include "Interface/Softphone_Implementation.h"

#include "core/qor_current_instance.h"

#include <new>

namespace Softphone
{
namespace
{
// The engine context that `Implementation::create` made, until the last hold on it lets it go. Main thread.
Context* gMadeContext = nullptr;
} // namespace

Context::Instance::Instance(Context& context) noexcept : mContext(context)
{
    mContext.addRef();
}

Context::Instance::~Instance()
{
    mContext.release();
    // Only the context made in `start` is deleted with its last hold; any other just loses a
    // reference. The pointer is cleared first, so a hold that comes and goes during the deletion
    // cannot delete it again.
    if (&mContext == gMadeContext && mContext.refCount() == 0) {
        gMadeContext = nullptr;
        delete &mContext;
    }
}

// When the probe throws here, this base's destructor does not run, so that sub-interface is not
// reported as destroyed.
Implementation::SubInterface::SubInterface(Implementation& root, const char* name) : mRoot(root), mName(name)
{
    if (lifeProbe)
        lifeProbe(mName, true);
}

Implementation::SubInterface::~SubInterface()
{
    if (lifeProbe)
        lifeProbe(mName, false);
}

qor::auto_ptr<Implementation> Implementation::start(qor::callback<qor::auto_ptr<Context>()> make,
                                                    const qor::xml::tree& document, PreferencesCallback preferences)
{
    qor::auto_ptr<Context::Instance> hold;
    qor::auto_ptr<Preferences> made;
    // With a living context, `make`, the document and the callback stay unused and `made` stays
    // null.
    if (Context* running = Context::current()) {
        hold = qor::auto_ptr<Context::Instance>(new Context::Instance(*running));
    } else {
        qor::auto_ptr<Context> context = make();
        Context& engine = *context;
        // The hold is made while `context` still owns the object, so a failed allocation here does
        // not leak it.
        hold = qor::auto_ptr<Context::Instance>(new Context::Instance(engine));
        // From here the hold deletes it, also when its initialisation throws.
        gMadeContext = context.release();
        // The factory refers to this function's own parameter, so it may run only until `start`
        // returns.
        engine.setPreferencesFactory([&preferences, &engine] {
            qor::auto_ptr<Preferences> view;
            // The catalogue is made over the settings document, and only when there is one.
            if (PreferenceKeys::Keys* keys = engine.getPreferenceKeys()) {
                view = qor::auto_ptr<Preferences>(new Preferences(*keys));
                if (preferences)
                    preferences(*view);
            }
            return view;
        });
        engine.init(document);
        made = engine.takePreferences();
    }
    // If this allocation gives null, the moves are not evaluated and `hold` lets the context go as
    // the throw unwinds. Exceptions from the constructor pass through unchanged.
    qor::auto_ptr<Implementation> root(new (std::nothrow) Implementation(std::move(hold), std::move(made)));
    if (!root)
        qor::throw_out_of_memory_exception(QOR_LOCATION);
    return root;
}

Implementation::Implementation(qor::auto_ptr<Context::Instance> context, qor::auto_ptr<Preferences> preferences)
{
    // Comes first because the sub-interfaces find the engine through this holder, some already
    // while being constructed.
    contextHolder = std::move(context);
    state = qor::auto_ptr<Instance::State>(new State(*this));
    system = qor::auto_ptr<Instance::System>(new System(*this));
    network = qor::auto_ptr<Instance::Network>(new Network(*this));
    registration = qor::auto_ptr<Instance::Registration>(new Registration(*this));
    calls = qor::auto_ptr<Instance::Calls>(new Calls(*this));
    contacts = qor::auto_ptr<Instance::Contacts>(new Contacts(*this));
    audio = qor::auto_ptr<Instance::Audio>(new Audio(*this));
    log = qor::auto_ptr<Instance::Log>(new Log(*this));
    settings = qor::auto_ptr<Instance::Settings>(new Settings(*this, std::move(preferences)));
    dns = qor::auto_ptr<Instance::DNS>(new DNS(*this));
    events = qor::auto_ptr<Instance::Events>(new Events(*this));
    groupManagement = qor::auto_ptr<Instance::GroupManagement>(new GroupManagement(*this));
    notifications = qor::auto_ptr<Instance::Notifications>(new Notifications(*this));
    security = qor::auto_ptr<Instance::Security>(new Security(*this));
    video = qor::auto_ptr<Instance::Video>(new Video(*this));
    voiceUnitMonitor = qor::auto_ptr<Instance::VoiceUnitMonitor>(new VoiceUnitMonitor(*this));
    playback = qor::auto_ptr<Instance::Playback>(new Playback(*this));
    recording = qor::auto_ptr<Instance::Recording>(new Recording(*this));
    dnd = qor::auto_ptr<Instance::DND>(new DND(*this));
    permissions = qor::auto_ptr<Instance::Permissions>(new Permissions(*this));
    // Comes last because a constructor that throws gets no destructor call, and so no `leave`.
    qor::current_instance<Implementation>::take(this);
}

Implementation::~Implementation()
{
    mThread.check("Softphone::Implementation::~Implementation");
    // Leaves first, so that code run by the two resets no longer finds this root through
    // `instance()`. The sub-interfaces are members of the base and still exist at that point.
    qor::current_instance<Implementation>::leave(this);
    mAppInterface.reset();
    mObserver.reset();
}

Implementation* Implementation::instance() noexcept
{
    return qor::current_instance<Implementation>::get();
}

Observer* Implementation::observer()
{
    mThread.check("Softphone::Implementation::observer");
    return mObserver.get();
}

void Implementation::setObserver(Observer* observer)
{
    mThread.check("Softphone::Implementation::setObserver");
    replace(mObserver, mReplacedObservers, observer);
}

AppInterface* Implementation::appInterface()
{
    mThread.check("Softphone::Implementation::appInterface");
    return mAppInterface.get();
}

void Implementation::setAppInterface(AppInterface* appInterface)
{
    mThread.check("Softphone::Implementation::setAppInterface");
    replace(mAppInterface, mReplacedAppInterfaces, appInterface);
}

template <typename T>
void Implementation::replace(qor::auto_ptr<T>& current, qor::auto_ptr_array<T>& replaced, T* next)
{
    // Without this, registering the current object again would delete the very object just stored.
    if (current.get() == next)
        return;
    // One replaced under an adapter call and registered again before that ended is taken back, not deleted.
    for (int32_t i = 0; i < replaced.size(); ++i)
        if (replaced[i] == next) {
            // If A is replaced by B during a call and then set again, A leaves the list to become
            // current and B is set aside in its place.
            next = replaced.take(i).release();
            break;
        }
    // Takes the old object out before the reset, so that it dies, if it may, only after the new
    // one is in place.
    qor::auto_ptr<T> previous(current.release());
    current.reset(next);
    // Its own call may be under way: it goes when the outermost one returns.
    if (mReaching > 0 && previous)
        replaced.push_back(std::move(previous));
}

// Runs when the count of adapter calls falls to zero: a nested call ending takes it from 2 to 1
// and deletes nothing.
void Implementation::deleteReplaced() noexcept
{
    // Out of the members first: a destructor that registers again finds them empty.
    qor::auto_ptr_array<AppInterface> appInterfaces(std::move(mReplacedAppInterfaces));
    qor::auto_ptr_array<Observer> observers(std::move(mReplacedObservers));
    // Cleared by hand to delete the application interfaces before the observers, as the destructor
    // does; leaving it to the locals would reverse that.
    appInterfaces.clear();
    observers.clear();
}
} // namespace Softphone
