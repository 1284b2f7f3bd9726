// The base of every delegate interface: constructing an object registers it with its interface's registry.
#pragma once

#include "EngineBridge/DelegateRegistry.h"

// Registers the object, as its interface `Interface` sees it, from the end of this constructor to the start of this
// destructor. The registry holds this base's address, which is the interface's own: the interface derives from this
// base alone, and a downcast of an object still under construction is not made. Main thread; part of the object.
template <typename Interface>
class DelegateBase
{
public:
    DelegateBase(const DelegateBase&) = delete;
    DelegateBase& operator=(const DelegateBase&) = delete;
    virtual ~DelegateBase() { DelegateRegistry::of<Interface>().remove(this); }

protected:
    DelegateBase() { DelegateRegistry::of<Interface>().add(this); }
};
