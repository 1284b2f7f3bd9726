// Merge sources of account values: a name and a priority; a weaker source never replaces a stronger one's value.
#pragma once

#include "core/qor_stable_string.h"

#include <cstdint>

namespace Softphone::Mergeable
{
// Where a value came from: a name and a priority; a weaker source never replaces a stronger one's value. A value,
// recorded beside the values it wrote.
struct Source
{
    qor::stable_string name;
    int32_t priority = 0;

    static Source byDefault() { return {qor::stable_string::intern("default"), 0}; }
    static Source legacy() { return {qor::stable_string::intern("legacy"), 1}; }
    static Source addonInit() { return {qor::stable_string::intern("addonInit"), 5}; }
    static Source provisioning() { return {qor::stable_string::intern("provisioning"), 10}; }
    static Source extProv() { return {qor::stable_string::intern("extProv"), 20}; }
    static Source gui() { return {qor::stable_string::intern("gui"), 40}; }
    static Source broadsoft() { return {qor::stable_string::intern("broadsoft"), 40}; }
    static Source system() { return {qor::stable_string::intern("system"), 100}; }
};
} // namespace Softphone::Mergeable
