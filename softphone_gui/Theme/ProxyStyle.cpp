#include "Theme/ProxyStyle.h"

ProxyStyle::ProxyStyle() = default;
