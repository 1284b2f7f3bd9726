#include "EngineBridge/SoftphoneDelegate.h"

#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"

bool SoftphoneDelegate::engineCanQuit()
{
    return true;
}

bool SoftphoneDelegate::engineIsTerminating()
{
    return false;
}

void SoftphoneDelegate::quitAfterEngineTermination(qor::auto_ptr<qor::message> quit, int32_t)
{
    qor::message_loop::post(std::move(quit), 0, 0, nullptr, nullptr);
}

void SoftphoneDelegate::finalize() {}

bool SoftphoneDelegate::setApplicationState(int32_t state)
{
    Softphone::Implementation* sdk = Softphone::Implementation::instance();
    if (!sdk || !sdk->state)
        return false;
    sdk->state->set(state);
    return true;
}
