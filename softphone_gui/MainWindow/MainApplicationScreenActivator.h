// What brings the main window to the front, for the parts that must not know the window itself.
#pragma once

// The main window registers itself while it lives and clears the pointer when it goes; read and set on the main
// thread. The registered object stays its implementer's.
class MainApplicationScreenActivator
{
public:
    // Shows, raises and activates the window, then its settings window when one is open.
    virtual void activate() = 0;

    // The registered activator, or null.
    static MainApplicationScreenActivator* instance();
    static void setInstance(MainApplicationScreenActivator* activator);

protected:
    ~MainApplicationScreenActivator() = default;
};
