// The record of one SIP text message: its remote party, time, content type, headers, body and relay times.
#pragma once

#include "sipua/Sip_Settings.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "text/qor_charset.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The record of one text message under the names of its log form. A value, handed between the text message manager and
// its owner.
struct TextMessage
{
    // What the push relay adds: its send time and forward time (decimal seconds, maybe with a fraction). A value of the
    // record.
    struct NuvelTimes
    {
        qor::string Timestamp;
        qor::string TimestampNow;
        qor::string Serial;
    };

    // The sender of a received message, the target of one being sent.
    UriParts Contact;
    // Microseconds since 1970-01-01 UTC.
    int64_t Timestamp = 0;
    Sip::ContentType ContentType;
    // A copy of a received request's "Headers"; for one being sent, extra headers to add.
    qor::xml::tree Headers{qor::stable_string::intern("Headers")};
    // The bytes as carried.
    qor::string Body;
    NuvelTimes Nuvel;

    // Every text and the address empty, no time, no content type, no headers.
    static qor::auto_ptr<TextMessage> make();
    // The `charset` parameter of the content type; "UTF-8" when there is none.
    qor::array_const_ref<char> charset() const noexcept;
    // The body becomes the text converted into `target`, the type "text/plain" with that charset; returns how
    // many characters the target lacks (0: converted whole).
    int32_t setText(qor::charset::kind target, qor::array_const_ref<char> text, qor::charset::kind source);
    void toLogTree(qor::xml::tree& element) const;
};
} // namespace Sip
