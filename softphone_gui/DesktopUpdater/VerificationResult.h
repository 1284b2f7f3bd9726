// The outcome of an update's signature verification.
#pragma once

#include "core/qor_string_enum.h"

namespace Softphone::Updater
{
struct VerificationResultTraits
{
    static constexpr char type[] = "VerificationResult";
    static constexpr qor::StringEnum::entry entries[] = {{0, "Success"},
                                                         {1, "Failure"},
                                                         {2, "SigningCertificatesDifferent"},
                                                         {3, "SigningCertificatesDifferentInstall"},
                                                         {4, "SigningCertificatesDifferentUserIgnored"},
                                                         {5, "SigningCertificatesDifferentDeleteDownload"}};
};

// A verification's result code with its name. A value; any thread.
using VerificationResult = qor::StringEnum::string_enum<VerificationResultTraits>;
} // namespace Softphone::Updater
