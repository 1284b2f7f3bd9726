// The network and certificates sub-interfaces over the test engine: the network type and the meter's conditions, the
// four callbacks the network part installs and takes away again, the interfaces the observer reorders, and the
// exceptions and verdicts of the engine's certificate verifier.
#include "Interface_TestEngine.h"
#include "Security_TestChain.h"

#include "Interface/Softphone_Implementation.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "net/qor_net_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Security::Certificates::Chain;
using Security::Certificates::VerifierBase;
using Security::test::HeldChain;
using Softphone::test::Journal;
using Softphone::test::RecordingObserver;
using Softphone::test::SdkEngine;
using Softphone::test::text;

// The platform's answer is the test's; it notes the server names it is asked about.
struct AnsweringVerifier final : VerifierBase
{
    AnsweringVerifier() : VerifierBase(true) {}
    bool platformVerify(const qor::network::address&, qor::array_const_ref<char> serverName, const Chain&,
                        qor::array_const_ref<char>) override
    {
        asked.push_back(text(serverName));
        return answer;
    }
    bool answer = false;
    std::vector<std::string> asked;
};

// The context's verifier slot, for a test's verifier.
struct VerifierSlot : Registrator::test::TestContext
{
    static auto slot() { return &VerifierSlot::mCertificateVerifier; }
};

// A meter whose last conditions the test sets.
struct FixedMeter final : Softphone::NetworkMeter::Base
{
    bool measure(const void*, Completion) override { return false; }
    qor::optional<Softphone::NetworkConditions> networkConditions() const override { return conditions; }
    void setLocalAddress(const qor::network::address&) override {}
    qor::optional<Softphone::NetworkConditions> conditions;
};

// Reverses the interfaces it is shown.
struct ReorderingObserver final : RecordingObserver
{
    using RecordingObserver::RecordingObserver;
    void overrideNetworkPriorities(qor::network::interface_snapshot& interfaces) override
    {
        RecordingObserver::overrideNetworkPriorities(interfaces);
        std::reverse(interfaces.begin(), interfaces.end());
    }
};

std::vector<std::string> namesOf(const qor::network::interface_snapshot& interfaces)
{
    std::vector<std::string> names;
    for (const qor::network::interface_info& entry : interfaces)
        names.push_back(text(entry.name));
    return names;
}

// The engine with a test verifier, the root made over both.
struct SoftphoneImplementationNetwork : ::testing::Test
{
    SoftphoneImplementationNetwork()
    {
        verifier = new AnsweringVerifier;
        sdk.engine.context.*VerifierSlot::slot() = qor::auto_ptr<VerifierBase>(verifier);
        sdk.remakeRoot();
        sdk.journal.clear();
    }
    Softphone::Instance::Network& network() { return *sdk.root->network; }
    Softphone::Instance::Network::Certificates& certificates() { return *network().certificates; }
    static qor::network::address server(const char* host) { return qor::network::address::parse(host, 443); }

    SdkEngine sdk;
    AnsweringVerifier* verifier = nullptr;
    HeldChain chain{{"leaf certificate", "intermediate certificate"}};
    HeldChain reversed{{"intermediate certificate", "leaf certificate"}};
};

TEST_F(SoftphoneImplementationNetwork, TheTypeIsTheContextsAndTheConditionsTheMetersLast)
{
    sdk.engine.context.reachability = 2;
    EXPECT_EQ(network().networkType(), Softphone::Network::Type::WiFi);
    sdk.engine.context.reachability = 0;
    EXPECT_EQ(network().networkType(), Softphone::Network::Type::None);

    EXPECT_FALSE(network().networkConditions()) << "no meter";
    FixedMeter* meter = new FixedMeter;
    sdk.engine.context.setNetworkMeter(qor::auto_ptr<Softphone::NetworkMeter::Base>(meter));
    EXPECT_FALSE(network().networkConditions()) << "nothing measured yet";
    meter->conditions = Softphone::NetworkConditions{15, 4, 8};
    ASSERT_TRUE(network().networkConditions());
    EXPECT_EQ(network().networkConditions()->roundtripMean, 15);
    EXPECT_EQ(network().networkConditions()->packetLossPercentage, 8);
}

TEST_F(SoftphoneImplementationNetwork, TheEnginesNetworkEventsReachTheObserverUntilTheRootGoes)
{
    Registrator::test::TestContext& context = sdk.engine.context;
    const int32_t listeners = context.networkChangeListenerCount();
    EXPECT_GE(listeners, 1);
    Softphone::CapturedSipMessage message;
    message.text = "OPTIONS sip:a@example.com SIP/2.0";
    ASSERT_TRUE(context.getSipMessageCapture().callback);
    context.getSipMessageCapture().callback(message);
    EXPECT_FALSE(verifier->verify(server("tls.example.com"), chain.chain));
    const std::string fingerprint = text(VerifierBase::fingerprint(chain.chain));
    // A change of the interfaces is a network change.
    context.addInterface(qor::network::interface_kind::cable);
    context.dispatchNetworkParametersChanged();
    EXPECT_EQ(sdk.journal, (Journal{"observer onNetworkEvent OPTIONS sip:a@example.com SIP/2.0",
                                    "observer onNetworkCertificateVerificationFailed tls.example.com " + fingerprint,
                                    "observer onNetworkChangeDetected " + std::to_string(context.reachability)}));

    // The observer may reorder what the context's own look at the machine's interfaces finds.
    sdk.root->setObserver(new ReorderingObserver(sdk.journal));
    sdk.journal.clear();
    std::vector<std::string> expected =
        namesOf(qor::network::make_platform_interface_detector()->do_get_all_interfaces());
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(namesOf(context.Softphone::Context::getNetworkInterfaces()), expected);
    EXPECT_EQ(sdk.journal, (Journal{"observer overrideNetworkPriorities " + std::to_string(expected.size())}));

    sdk.root = {};
    sdk.journal.clear();
    EXPECT_EQ(context.networkChangeListenerCount(), 0);
    EXPECT_FALSE(context.getSipMessageCapture().callback);
    // Nothing installed is left to reach the root that went.
    EXPECT_FALSE(verifier->verify(server("tls.example.com"), chain.chain));
    EXPECT_EQ(namesOf(context.Softphone::Context::getNetworkInterfaces()).size(), expected.size());
    EXPECT_TRUE(sdk.journal.empty());
}

TEST_F(SoftphoneImplementationNetwork, ExceptionsAndVerdictsAreTheVerifiers)
{
    const std::string fingerprint = text(VerifierBase::fingerprint(chain.chain));
    EXPECT_EQ(fingerprint.size(), 40u);
    EXPECT_NE(fingerprint, text(VerifierBase::fingerprint(reversed.chain))) << "the order is part of the chain";

    certificates().addException(qor::string("TLS.Example.COM"), chain.chain);
    EXPECT_TRUE(certificates().hasException("tls.example.com", qor::array_const_ref<char>(fingerprint.c_str())));
    EXPECT_TRUE(certificates().hasException("tls.example.com", chain.chain));
    EXPECT_FALSE(certificates().hasException("tls.example.com", reversed.chain));
    EXPECT_TRUE(certificates().verify(server("tls.example.com"), chain.chain));
    EXPECT_TRUE(verifier->asked.empty()) << "a stored fingerprint needs no platform";
    EXPECT_EQ(&certificates().exceptions(), &verifier->exceptions()) << "the verifier's store, no copy";

    certificates().addException(qor::string("tls.example.com"), qor::array_const_ref<char>(fingerprint.c_str()));
    ASSERT_EQ(certificates().exceptions().size(), 1);
    EXPECT_EQ(certificates().exceptions().find("tls.example.com").size(), 1) << "kept once";
    certificates().removeException("tls.example.com", chain.chain);
    EXPECT_EQ(certificates().exceptions().size(), 0) << "removed once, the host goes";

    EXPECT_TRUE(certificates().isVerificationEnabled());
    certificates().setVerificationEnabled(false);
    EXPECT_FALSE(verifier->isVerifyEnabled());
    EXPECT_TRUE(certificates().verify(server("tls.example.com"), reversed.chain));
    EXPECT_TRUE(verifier->asked.empty());
    EXPECT_TRUE(sdk.journal.empty()) << "nothing refused";
    certificates().setVerificationEnabled(true);

    sdk.root->setObserver(nullptr);
    sdk.journal.clear();
    EXPECT_FALSE(certificates().verify(server("tls.example.com"), reversed.chain)) << "refused without an observer";
    EXPECT_EQ(verifier->asked, (std::vector<std::string>{"tls.example.com"}));
    EXPECT_TRUE(sdk.journal.empty());
}

TEST_F(SoftphoneImplementationNetwork, SavedExceptionsLoadAgain)
{
    certificates().addException(qor::string("a.example.com"), chain.chain);
    certificates().addException(qor::string("b.example.com"), reversed.chain);
    ASSERT_TRUE(certificates().saveExceptions());
    certificates().removeExceptions("a.example.com");
    certificates().removeExceptions("b.example.com");
    EXPECT_EQ(certificates().exceptions().size(), 0);
    ASSERT_TRUE(certificates().loadExceptions());
    EXPECT_TRUE(certificates().hasException("a.example.com", chain.chain));
    EXPECT_TRUE(certificates().hasException("b.example.com", reversed.chain));
    EXPECT_FALSE(certificates().hasException("a.example.com", reversed.chain));
}
} // namespace
