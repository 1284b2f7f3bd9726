// SOAP 1.1 request documents for one service: an operation and its parameter elements in the service's namespace.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace Softphone
{
// Builds the request text of each call of one service, to be posted as "text/xml; charset=utf-8"; keeps no state
// between calls. Any thread; its owner owns it.
class SoapEnvelope
{
public:
    // The XML Schema instance, XML Schema and SOAP 1.1 envelope namespaces.
    static constexpr char schemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
    static constexpr char schemaNamespace[] = "http://www.w3.org/2001/XMLSchema";
    static constexpr char envelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

    explicit SoapEnvelope(qor::array_const_ref<char> serviceNamespace);

    // The XML declaration, a line feed, then the compact envelope whose body holds the operation element with
    // copies of the parameters (complete elements: name, attributes such as "xsi:type", text), in order.
    qor::string build(qor::array_const_ref<char> operation, const qor::xml::trees& parameters) const;
    // Appends a parameter element: its name, its "xsi:type" and its text.
    static void addParameter(qor::xml::trees& parameters, qor::array_const_ref<char> name,
                             qor::array_const_ref<char> type, qor::array_const_ref<char> value);

private:
    qor::xml::tree mEnvelope;
    qor::string mServiceNamespace;
};
} // namespace Softphone
