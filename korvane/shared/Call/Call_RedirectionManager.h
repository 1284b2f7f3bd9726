// The one redirect flow of the engine: forwarding a ringing call, a blind transfer, or an attended transfer to a
// second call, checked step by step and followed through the call repository.
#pragma once

#include "Call/Call_Redirection.h"
#include "core/qor_callback.h"
#include "core/qor_service_provider.h"

#include <map>

namespace Call
{
class Repository;

namespace Redirection
{
// What the application and the call handler ask of the redirect flow. Main thread.
class IRedirectionManager
{
public:
    virtual ~IRedirectionManager() = default;
    virtual RedirectState getState() const = 0;
    virtual RedirectType getType() const = 0;
    // True unless the flow is in progress.
    virtual bool canCancel() const = 0;
    virtual RedirectCapabilities getCapabilities(const CallEventPointer& event) const = 0;
    // Null when none.
    virtual CallEventPointer getSource() const = 0;
    virtual CallEventPointer getTarget() const = 0;
    virtual void setBlindTransferSource(const CallEventPointer& event) = 0;
    virtual void setForwardSource(const CallEventPointer& event) = 0;
    virtual void setAttendedTransferSource(const CallEventPointer& event) = 0;
    virtual void setAttendedTransferTarget(const CallEventPointer& event) = 0;
    // Cancels the current flow, resuming a source held for it.
    virtual void cancel() = 0;
    virtual bool isBlindTransferSource(const CallEventPointer& event) const = 0;
    virtual bool isBlindTransferTarget(const CallEventPointer& event) const = 0;
    virtual bool isForwardSource(const CallEventPointer& event) const = 0;
    // Source or target of the current flow, whatever its type.
    virtual bool isParticipant(const CallEventPointer& event) const = 0;
    virtual bool isAttendedTransferSource(const CallEventPointer& event) const = 0;
    virtual bool isAttendedTransferTarget(const CallEventPointer& event) const = 0;
    virtual void completeBlindTransfer(const CallEventPointer& target) = 0;
    virtual void completeForward(const CallEventPointer& target) = 0;
    // Transfers the assigned source to the assigned target.
    virtual void completeAttendedTransfer() = 0;
    // At once, without assigning first.
    virtual void attendedTransfer(const CallEventPointer& source, const CallEventPointer& target) = 0;
};

// Runs at most one redirect flow over the repository it is attached to: each step is checked against the flow's
// state (a refusal is logged and changes nothing), a transfer's source is held while it is prepared, and the calls'
// states and transfer results decide success, failure or cancellation; observers hear of every change. A process
// service made once and found through the service registry; attached to the living engine's repository and used on
// the main thread.
class Manager : public qor::service_base, public IRedirectionManager
{
public:
    using RedirectStateHolder = Redirection::RedirectStateHolder;
    using ParticipantObserver = qor::callback<void(RedirectType, const CallEventPointer&)>;
    using StateObserver = qor::callback<void(RedirectType, RedirectState)>;

    Manager() noexcept = default;
    ~Manager() override;

    // Follows the repository (null: none) from now on; the flow of an earlier one is dropped unannounced.
    void attach(Repository* repository);
    Repository* repository() const noexcept { return mRepository; }

    // One of each per owner; an add replaces the owner's earlier observer.
    void addSourceObserver(const void* owner, ParticipantObserver observer);
    void addTargetObserver(const void* owner, ParticipantObserver observer);
    void addStateObserver(const void* owner, StateObserver observer);
    void removeObservers(const void* owner);

    RedirectState getState() const override { return mFlow.state; }
    RedirectType getType() const override { return mFlow.type; }
    bool canCancel() const override { return !(mFlow.state == RedirectState::InProgress); }
    RedirectCapabilities getCapabilities(const CallEventPointer& event) const override;
    CallEventPointer getSource() const override { return mFlow.source; }
    CallEventPointer getTarget() const override { return mFlow.target; }
    void setBlindTransferSource(const CallEventPointer& event) override;
    void setForwardSource(const CallEventPointer& event) override;
    void setAttendedTransferSource(const CallEventPointer& event) override;
    void setAttendedTransferTarget(const CallEventPointer& event) override;
    void cancel() override;
    bool isBlindTransferSource(const CallEventPointer& event) const override;
    bool isBlindTransferTarget(const CallEventPointer& event) const override;
    bool isForwardSource(const CallEventPointer& event) const override;
    bool isParticipant(const CallEventPointer& event) const override;
    bool isAttendedTransferSource(const CallEventPointer& event) const override;
    bool isAttendedTransferTarget(const CallEventPointer& event) const override;
    void completeBlindTransfer(const CallEventPointer& target) override;
    void completeForward(const CallEventPointer& target) override;
    void completeAttendedTransfer() override;
    void attendedTransfer(const CallEventPointer& source, const CallEventPointer& target) override;

private:
    template <typename Observer>
    using Observers = std::map<const void*, Observer, std::less<>>;

    Base* find(const CallEventPointer& event) const;
    bool isGone(const CallEventPointer& event) const { return !find(event); }
    int32_t totalCalls() const;
    bool isRole(RedirectType type, RedirectionParticipantType role, const CallEventPointer& event) const;
    void apply(RedirectStateHolder next);
    void assignSource(RedirectType type, const CallEventPointer& event);
    void complete(RedirectType type, const CallEventPointer& target);
    void perform(RedirectType type, const CallEventPointer& source, const CallEventPointer& target);
    void cancel(RedirectType type, bool resume);
    void finish(bool succeeded);
    // Through the call handler where there is one.
    void setHeld(const CallEventPointer& event, bool held);

    void callsChanged();
    void callStateChanged(const CallEventPointer& event, State::Type state);
    void transferResult(const CallEventPointer& event, bool succeeded);

    Repository* mRepository = nullptr;
    Observers<ParticipantObserver> mSourceObservers;
    Observers<ParticipantObserver> mTargetObservers;
    Observers<StateObserver> mStateObservers;
    RedirectStateHolder mFlow;
};
} // namespace Redirection
} // namespace Call
