// Account records of provisioning ("initProv.xml", device profiles) made into stored accounts.
#pragma once

#include "core/qor_array_ref.h"
#include "text/qor_xml_tree.h"

namespace Softphone
{
class Engine;
}

namespace SipinfoManagement
{
// Turns one account record into a stored account. Made once by the engine context's createSipinfoManagement and
// owned by it; used on the engine's loop thread.
class Interface
{
public:
    virtual ~Interface() = default;
    // The record (one element whose "type" names the account type, its children the account's properties) is
    // refused when an account of its type has its "username" and "host"; otherwise it becomes a new account from
    // the type's defaults, validated when asked. False only when the text is not XML.
    virtual bool applyAccountRecord(qor::array_const_ref<char> recordXml, bool validate) = 0;
};

// The engine's implementation, over the living engine; it keeps nothing.
class Default : public Interface
{
public:
    bool applyAccountRecord(qor::array_const_ref<char> recordXml, bool validate) override;
    // The same over the given engine.
    static bool applyAccountRecord(Softphone::Engine& engine, qor::array_const_ref<char> recordXml, bool validate);
};

// The busy-lamp list of a record's "blf" element: `target` emptied, then one "entry" with its "uri" for each child
// of the record's list (its "uri" child, else its own text; blank ones skipped). True when it holds an entry.
bool readRecordBlf(const qor::xml::tree& recordBlf, qor::xml::tree& target);
} // namespace SipinfoManagement
