// The engine's verdict on a TLS server's certificate chain: the user's stored exceptions, then the platform's check.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_fixed_string.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "net/qor_net_communicator2.h"

namespace Security::Certificates
{
// DER encodings in the order the server sent them, its own certificate first.
using Chain = qor::network::communicator2::certificate_chain;

// Accepts a chain that the user accepted before for the server (a TLS exception, by the chain's fingerprint), or one
// the platform's check validates; a refused chain is reported once to the failure callback. Made by the engine
// context's createCertificateVerifier and owned by it; used on the main thread, where the communicator asks it.
class VerifierBase
{
public:
    // Server name (lower case when added here) -> its accepted fingerprints, sorted and without duplicates.
    using Exceptions = qor::array_map<qor::string, qor::array<qor::string>>;
    using FailureCallback = qor::callback<void(const qor::string& serverName, const qor::string& fingerprint)>;

    // The one made last is the engine's until it goes.
    explicit VerifierBase(bool verifyEnabled);
    VerifierBase(const VerifierBase&) = delete;
    VerifierBase& operator=(const VerifierBase&) = delete;
    virtual ~VerifierBase();

    // The engine's verifier, for the parts below the context; null when there is none.
    static VerifierBase* current() noexcept;

    // True without any check while verification is off; then an exception for the server name (any case) holding
    // the chain's fingerprint; otherwise the platform's answer, a refusal reported to the failure callback.
    bool verify(const qor::network::address& server, const Chain& chain);
    // SHA-1 over every certificate's DER followed by ":", as 40 lower-case hexadecimal digits.
    static qor::string fingerprint(const Chain& chain);

    // Each lower-cases the server name first. Changing the list does not save it.
    void addException(qor::array_const_ref<char> serverName, qor::array_const_ref<char> fingerprint);
    bool hasException(qor::array_const_ref<char> serverName, qor::array_const_ref<char> fingerprint) const;
    // A server whose last fingerprint goes is removed.
    void removeException(qor::array_const_ref<char> serverName, qor::array_const_ref<char> fingerprint);
    void removeExceptions(qor::array_const_ref<char> serverName);
    // Whether the list holds the server name, compared as it is written.
    bool hasExceptionsFor(qor::array_const_ref<char> serverName) const noexcept;
    const Exceptions& exceptions() const noexcept { return mExceptions; }

    bool isVerifyEnabled() const noexcept { return mVerifyEnabled; }
    void setVerifyEnabled(bool enabled) noexcept { mVerifyEnabled = enabled; }
    void setFailureCallback(FailureCallback callback) { mFailureCallback = std::move(callback); }

    // Merges the stored exceptions into the list: the newer of "ssl.exceptions" (AES-128 block by block) and its
    // successor "ssl.exceptions2" (AES-128-GCM), a successor whose tag fails giving none. False, the list
    // unchanged, when the file to read cannot be read.
    virtual bool loadExceptions();
    // Writes both files, each replaced whole, the successor last; whether the successor was written.
    virtual bool saveExceptions();
    // The stores' AES key: here a build constant bound to the application identifier, made at every call.
    virtual qor::fixed_bytes<16> storageKey() const;
    // "ssl.exceptions" in the data folder.
    virtual qor::filesystem2::path storagePath() const;

protected:
    // The platform's check of a chain for the server name; `fingerprint` is the chain's.
    virtual bool platformVerify(const qor::network::address& server, qor::array_const_ref<char> serverName,
                                const Chain& chain, qor::array_const_ref<char> fingerprint) = 0;

private:
    void mergeExceptions(qor::array_const_ref<char> text);

    bool mVerifyEnabled;
    Exceptions mExceptions;
    FailureCallback mFailureCallback;
};

// The engine's own verifier where no platform supplies one: a chain the store's trusted certificates validate for
// the server, or one the exception list names; exceptions kept in memory only. Owned like the base.
class DummyVerifier : public VerifierBase
{
public:
    // Without a store only the exceptions accept a chain.
    DummyVerifier(bool verifyEnabled, qor::shared_ptr<qor::network::communicator2::guarded_store> store);

    bool loadExceptions() override { return true; }
    bool saveExceptions() override { return true; }

protected:
    bool platformVerify(const qor::network::address& server, qor::array_const_ref<char> serverName, const Chain& chain,
                        qor::array_const_ref<char> fingerprint) override;

private:
    qor::shared_ptr<qor::network::communicator2::guarded_store> mStore;
};
} // namespace Security::Certificates
