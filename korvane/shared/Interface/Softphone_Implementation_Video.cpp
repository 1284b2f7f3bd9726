// The root's video sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Video::Video(Implementation& root) : SubInterface(root, "video") {}
} // namespace Softphone
