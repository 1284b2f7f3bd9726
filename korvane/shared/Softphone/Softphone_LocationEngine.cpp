/*
 * Defines the base's virtual destructor out of line, through which derived engines are destroyed.
 */
#include "Softphone/Softphone_LocationEngine.h"

namespace Softphone
{
LocationEngine::~LocationEngine() = default;
} // namespace Softphone
