/*
 * Keeps one pointer to the verifier constructed last and, in each verifier, the host names whose
 * certificates the user accepted. A name is compared byte for byte and stored once, so a repeated
 * acceptance leaves the list unchanged.
 */
#include "Softphone/Security_CertificateVerifier.h"

#include <algorithm>

namespace Security::Certificates
{
namespace
{
// Main thread only, like the verifier.
VerifierBase* currentVerifier = nullptr;
} // namespace

VerifierBase::VerifierBase() noexcept
{
    currentVerifier = this;
}

VerifierBase::~VerifierBase()
{
    // A verifier destroyed after a newer one was made leaves the newer one's pointer alone.
    if (currentVerifier == this)
        currentVerifier = nullptr;
}

VerifierBase* VerifierBase::current() noexcept
{
    return currentVerifier;
}

bool VerifierBase::hasException(qor::array_const_ref<char> host) const noexcept
{
    return std::any_of(mExceptionHosts.begin(), mExceptionHosts.end(),
                       [host](const qor::string& known) { return qor::array_const_ref<char>(known) == host; });
}

void VerifierBase::addException(qor::array_const_ref<char> host)
{
    if (!hasException(host))
        mExceptionHosts.push_back(qor::string(host));
}
} // namespace Security::Certificates
