// The provisioning document's account templates, handed to the engine's account factory.
#pragma once

#include "text/qor_xml_tree.h"

namespace Softphone
{
class Context;

// Each "account" element's template, with its type's validators and filter rules, given to the context's account
// factory in document order; a later element of a type replaces an earlier one. Main thread.
void registerAccountTemplates(Context& context, const qor::xml::tree& document);
} // namespace Softphone
