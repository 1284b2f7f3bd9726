// The account's own value checks (ports, bind port, RTP range, no port) beside the generic ones.
#pragma once

#include "Mergeable/Mergeable_Validator.h"

namespace Softphone::Account::Validator
{
// "port", "bindport", "rtpRange" and "portNotAllowed" here; every other type is the generic kinds'.
qor::shared_ptr<Mergeable::Validator::Base> create(const qor::xml::tree& element);
} // namespace Softphone::Account::Validator
