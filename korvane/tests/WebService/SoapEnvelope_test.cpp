// SOAP 1.1 request documents: the envelope's namespaces, the operation in the service's namespace, the parameters
// copied in order and escaped by the XML writer, and builds that share nothing.
#include "WebService/SoapEnvelope.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::SoapEnvelope;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
const std::string tail = "</soap:Body></soap:Envelope>";

void addParameter(qor::xml::trees& parameters, const char* name, const char* type, const char* value)
{
    parameters.add(qor::stable_string::intern(name), qor::stable_string::intern(value)).attributes["xsi:type"] =
        qor::stable_string::intern(type);
}

TEST(SoapEnvelope, AnOperationWithoutParametersIsClosedAtOnce)
{
    const SoapEnvelope builder("urn:service");
    EXPECT_EQ(text(builder.build("ping", {})), head + "<ping xmlns=\"urn:service\"/>" + tail);
}

TEST(SoapEnvelope, ParametersAreCopiedInOrderAndEscapedAndEachBuildStandsAlone)
{
    const SoapEnvelope builder("http://ws.example/a?b&c");
    qor::xml::trees first;
    addParameter(first, "id", "xsd:string", "a<b & c>\"d\"");
    addParameter(first, "date", "xsd:dateTime", "2000-01-01T00:00:00");
    first.add(qor::stable_string::intern("empty"));
    const std::string one = text(builder.build("triggerCallback", first));
    EXPECT_EQ(one, head +
                       "<triggerCallback xmlns=\"http://ws.example/a?b&amp;c\">"
                       "<id xsi:type=\"xsd:string\">a&lt;b &amp; c&gt;&quot;d&quot;</id>"
                       "<date xsi:type=\"xsd:dateTime\">2000-01-01T00:00:00</date><empty/></triggerCallback>" +
                       tail);

    qor::xml::trees second;
    addParameter(second, "leg2", "xsd:string", "4930");
    const std::string two = text(builder.build("other", second));
    EXPECT_EQ(two, head +
                       "<other xmlns=\"http://ws.example/a?b&amp;c\"><leg2 xsi:type=\"xsd:string\">4930</leg2>"
                       "</other>" +
                       tail);
    // The parameters stay the caller's, and the builder unchanged: the first call again gives the same text.
    EXPECT_EQ(first.size(), 3);
    EXPECT_EQ(text(builder.build("triggerCallback", first)), one);

    // What a reader makes of it: the operation and its parameters in the service's namespace.
    qor::xml::tree read;
    ASSERT_TRUE(read.parse(qor::array_const_ref<char>(one.data(), int32_t(one.size()))));
    const qor::xml::tree* id = read.children.find_path("soap:Body", "triggerCallback", "id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(text(id->text), "a<b & c>\"d\"");
}
} // namespace
