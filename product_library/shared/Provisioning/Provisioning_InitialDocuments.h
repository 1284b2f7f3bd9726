// The documents a successful first-run sign-in hands to the product context for its start.
#pragma once

#include "text/qor_xml_tree.h"

namespace Softphone::Provisioning
{
// The two trees a successful sign-in hands to the product context, which reads them when it initialises; each call
// replaces both. Main thread.
void setInitialExternalProvisioning(const qor::xml::tree& extProvisioning, const qor::xml::tree& globalExtProvisioning);
const qor::xml::tree& initialExtProvisioning();
const qor::xml::tree& initialGlobalExtProvisioning();
} // namespace Softphone::Provisioning
