#include "WebService/SoapEnvelope.h"

namespace Softphone
{
SoapEnvelope::SoapEnvelope(qor::array_const_ref<char> serviceNamespace)
    : mEnvelope(qor::stable_string::intern("soap:Envelope")), mServiceNamespace(serviceNamespace)
{
    mEnvelope.attributes["xmlns:xsi"] = qor::stable_string::intern(schemaInstanceNamespace);
    mEnvelope.attributes["xmlns:xsd"] = qor::stable_string::intern(schemaNamespace);
    mEnvelope.attributes["xmlns:soap"] = qor::stable_string::intern(envelopeNamespace);
}

qor::string SoapEnvelope::build(qor::array_const_ref<char> operation, const qor::xml::trees& parameters) const
{
    qor::xml::tree envelope = mEnvelope;
    qor::xml::tree& call = envelope.children.add(qor::stable_string::intern("soap:Body"))
                               .children.add(qor::stable_string::intern(operation));
    call.attributes["xmlns"] = qor::stable_string::intern(mServiceNamespace);
    for (const qor::xml::tree& parameter : parameters)
        call.children.add(parameter);
    qor::string out("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    out.append(envelope.to_string(true));
    return out;
}

void SoapEnvelope::addParameter(qor::xml::trees& parameters, qor::array_const_ref<char> name,
                                qor::array_const_ref<char> type, qor::array_const_ref<char> value)
{
    parameters.add(qor::stable_string::intern(name), qor::stable_string::intern(value)).attributes["xsi:type"] =
        qor::stable_string::intern(type);
}
} // namespace Softphone
