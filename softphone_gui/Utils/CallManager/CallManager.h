// The call group the user looks at, with the parties told of its changes, and whether web conferencing is offered.
#pragma once

#include <QObject>

#ifndef Q_MOC_RUN
#include "core/qor_array.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#endif

// Remembers the visible call group, which the call screens set when they switch to another call or conference, and
// calls the registered listeners (one per owner, in ascending owner address) after each setting. An owner removes
// itself before it goes. Main thread; the application object owns the one instance, made on first use.
class CallManager : public QObject
{
    Q_OBJECT

public:
    using Listener = qor::callback<void(const qor::string&)>;

    explicit CallManager(QObject* parent = nullptr);
    ~CallManager() override;

    // Nothing checks that the group exists.
    const qor::string& visibleCallGroupId() const noexcept { return mVisibleCallGroupId; }
    // Logs the old and the new id, stores the new one and calls every listener with it, also when it did not change.
    void setVisibleCallGroupId(const qor::string& id);
    // The owner's callback, in place of one it registered before.
    void addVisibleCallGroupListener(const void* owner, Listener callback);
    // The owner is not called again; an owner that registered nothing changes nothing.
    void removeVisibleCallGroupListener(const void* owner);

    // Web conferencing may be offered: "conferencingEnabled" on, no enabled account with its "conferencingEnabled"
    // off, an active account, and "conferencingType" "chime" or "jitsi" in any letter case.
    static bool isConferencingAvailable();

private:
    struct Entry
    {
        const void* owner = nullptr;
        Listener callback;
    };
    // The place of the owner's entry, or where it would go.
    int32_t lowerBound(const void* owner) const noexcept;

    qor::string mVisibleCallGroupId;
    qor::array<Entry> mListeners;
};
