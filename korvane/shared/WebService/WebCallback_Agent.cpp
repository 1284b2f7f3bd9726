#include "WebService/WebCallback_Agent.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_HttpClient.h"
#include "WebService/SoapEnvelope.h"
#include "core/qor_array_map.h"
#include "text/qor_xml_parser.h"

namespace Softphone::WebCallback
{
namespace
{
using text = qor::array_const_ref<char>;

// The tree builder that also keeps the raw text of the root's first "result" child: the tree's texts are trimmed,
// and the page's answer must be exactly "success".
class ResultTextBuilder final : public qor::xml::tree_builder
{
public:
    bool on_start_element(text name) override
    {
        ++mDepth;
        mCapturing = mDepth == 2 && !mFound && name == text("result");
        mFound = mFound || mCapturing;
        return tree_builder::on_start_element(name);
    }
    // A named end reaches this through the builder's own check of the name.
    bool on_end_element() override
    {
        leave();
        return tree_builder::on_end_element();
    }
    bool on_char(char byte) override
    {
        if (mCapturing && mDepth == 2)
            mResult.append(byte, 1);
        return tree_builder::on_char(byte);
    }
    int32_t on_chars(text bytes) override
    {
        const int32_t taken = tree_builder::on_chars(bytes);
        if (mCapturing && mDepth == 2)
            mResult.append(bytes.slice(0, taken));
        return taken;
    }

    bool found() const noexcept { return mFound; }
    const qor::string& result() const noexcept { return mResult; }

private:
    void leave() noexcept
    {
        if (mDepth == 2)
            mCapturing = false;
        --mDepth;
    }

    int32_t mDepth = 0;
    bool mCapturing = false;
    bool mFound = false;
    qor::string mResult;
};
} // namespace

Agent::~Agent() = default;

text providerNumber(text number) noexcept
{
    if (!number.empty() && number[0] == '+')
        return number.slice(1);
    if (number.size() >= 2 && number[0] == '0' && number[1] == '0')
        return number.slice(2);
    return number;
}

bool isBetamaxSuccess(text body)
{
    ResultTextBuilder builder;
    qor::xml::parser lexer(builder);
    return lexer.feed(body) && builder.root() && builder.found() && builder.result() == text("success");
}

bool readPennytelAnswer(text body, qor::string& fault)
{
    fault.clear();
    qor::xml::tree answer;
    if (!answer.parse(body))
        return false;
    qor::array_map<qor::string, qor::string> prefixes;
    prefixes.set(qor::string(SoapEnvelope::envelopeNamespace), qor::string("soap"));
    answer.normalize_namespaces(prefixes);
    if (const qor::xml::tree* found = answer.children.find_path("soap:Body", "soap:Fault", "faultstring"))
        fault = found->text;
    return true;
}

namespace Agents
{
ProviderAgent::ProviderAgent(Softphone::Engine& engine, text accountId) : mEngine(engine), mAccountId(accountId) {}

ProviderAgent::~ProviderAgent() = default;

void ProviderAgent::cancel()
{
    mClient.reset();
    mCompletion = {};
}

const qor::xml::tree* ProviderAgent::startable(text number) const
{
    if (mClient || number.empty())
        return nullptr;
    PreferenceKeys::Settings* settings = mEngine.getSettings();
    return settings ? settings->findAccount(mAccountId) : nullptr;
}

void ProviderAgent::retireClient()
{
    retireHttpClient(mRetired, mClient);
}

void ProviderAgent::complete(bool ok, const qor::string& words)
{
    // Moved out first: the owner may replace this agent from inside its completion.
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (completion)
        completion(ok, words);
}
} // namespace Agents
} // namespace Softphone::WebCallback
