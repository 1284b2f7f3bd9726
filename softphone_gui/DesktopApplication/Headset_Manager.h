// The headset manager: the vendor routines at its start and end, and the handlers it tells of the application's
// activation.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <QPointer>

class CallManager;

namespace Softphone::Headset
{
// A back end of one kind of headset, as the manager reaches it. Main thread; the manager owns it.
class Handler
{
public:
    Handler() noexcept = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    virtual ~Handler();

    // The application window became the active application.
    virtual void onApplicationActivated() {}
};

// A vendor's start-up or shut-down step; the manager deletes what it returns at once.
using Routine = qor::callback<qor::auto_ptr<qor::handle>()>;

// The vendors' start-up and shut-down routines, run in list order; the vendor back ends append to them while the
// program starts. Process-wide, main thread.
qor::array<Routine>& headsetStartupRoutines();
qor::array<Routine>& headsetShutdownRoutines();

// The one hub of the headset back ends: it runs the vendors' routines at its start and end, keeps the handlers by
// their back end's key and follows the call group the user looks at (the application's call manager tells it, from
// its making until it goes). Main thread; the application object owns it, from the engine's start (or the welcome
// wizard's end) to the application's quit.
class Manager
{
public:
    Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    ~Manager();

    // The process's manager; null when none exists.
    static Manager* instance() noexcept;

    // Keeps the handler under the key, in place of one already kept there.
    void addHandler(const qor::string& key, qor::auto_ptr<Handler> handler);
    // Tells every handler that the application became the active application.
    void onApplicationActivated();
    // The call group that the user looks at, as the call manager last told; empty before.
    const qor::string& visibleCallGroupId() const noexcept { return m_visibleCallGroupId; }

private:
    qor::array_map<qor::string, qor::shared_ptr<Handler>> m_handlers;
    QPointer<CallManager> m_callManager;
    qor::string m_visibleCallGroupId;
};
} // namespace Softphone::Headset
