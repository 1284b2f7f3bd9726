// The root's state sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
// Maps the application's numeric state onto the engine context's life-cycle steps. Nothing is
// stored here: reads, changes and termination requests go straight to the context, and a change
// starts from what get reports.
Implementation::State::State(Implementation& root) : SubInterface(root, "state") {}

int32_t Implementation::State::get()
{
    const Context& engine = context();
    if (engine.isInBackground())
        return background;
    return engine.isActive() ? active : inactive;
}

void Implementation::State::set(int32_t state)
{
    // 0 becomes 1 before the comparison, so asking for 0 while already in the background does
    // nothing.
    const int32_t requested = state == 0 ? background : state;
    const int32_t current = get();
    if (requested < background || requested > active || requested == current)
        return;
    Context& engine = context();
    if (requested == background) {
        if (current == active)
            engine.applicationWillResignActive();
        engine.applicationDidEnterBackground();
        return;
    }
    // Leaving the background takes the foreground step first: 1 to 3 enters the foreground, then
    // becomes active; 1 to 2 stops after entering.
    if (current == background)
        engine.applicationWillEnterForeground();
    if (requested == active)
        engine.applicationDidBecomeActive();
    else if (current == active)
        engine.applicationWillResignActive();
}

void Implementation::State::terminate(uint32_t graceSeconds)
{
    context().beginTermination(graceSeconds);
}

void Implementation::State::respawn()
{
    context().cancelTermination();
}

bool Implementation::State::isTerminating()
{
    return context().isTerminating();
}

bool Implementation::State::canQuit()
{
    return context().canQuit();
}
} // namespace Softphone
