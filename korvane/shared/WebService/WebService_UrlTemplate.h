// The language of provider templates (URLs, bodies, headers): placeholders between two "%" (value encoded for the
// target) or two "*" (value as it is), account properties, named and computed values, filters, and masked secrets.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::WebService
{
// Extra placeholder values by exact name.
using Parameters = qor::small_string_map<>;

// What a "%" placeholder's value is encoded as.
enum class Encoding : int32_t
{
    None = 0,
    Url = 1,
    Xml = 2,
    Json = 3,
};

// Adds the "param" children of the tree's "params" child as values by their "name" attribute (those without one are
// left out); a later one replaces an earlier value of the same name.
void addTreeParameters(Parameters& values, const qor::xml::tree& parameters);

// What a secret reads as when it is not revealed.
inline constexpr const char* secretMask = "*****";

// The element pretty-printed for a log line: the text of every element below it that qor::secrets calls secret
// (by its name, by secure="1" or for the private key it holds) reads "*****".
qor::string withSecretsMasked(const qor::xml::tree& element);

// One value encoded: URL keeps letters, digits and "-_.!~*'():@"; XML escapes the five markup characters and
// 0x7F, and writes U+FFFD for the control bytes it forbids; JSON writes string content without quotes. None (or an
// unknown value) copies.
qor::string encodeParameter(Encoding encoding, qor::array_const_ref<char> value);

// The template that expands to the text as it stands: every "%" and "*" doubled, so that an address, a token or a
// provisioned value is never read as a placeholder.
qor::string literalTemplate(qor::array_const_ref<char> text);

namespace UrlProcessor
{
// Values computed when a template asks for them. Runs on the thread of the expansion; its maker owns it.
class ProceduralMap
{
public:
    virtual ~ProceduralMap() = default;
    // Appends the value of a name it knows and answers true; false for any other name.
    virtual bool lookup(qor::string& out, qor::array_const_ref<char> name) = 0;
};

// The state of one top-level expansion, passed down by reference. One thread; the caller owns it.
struct Expansion
{
    Expansion(const qor::xml::tree& element, const Parameters* named, ProceduralMap* computed, Parameters& scratch,
              Encoding target) noexcept
        : account(element), parameters(named), procedural(computed), store(scratch), encoding(target)
    {
    }

    // Deeper expansions (through "replace" or nested arguments) come back as written.
    static constexpr int32_t maxDepth = 16;
    // Bytes one top-level expansion may write in all; what would go beyond is dropped, so that values doubling
    // through "store", "load" and "replace" cannot exhaust memory.
    static constexpr int64_t maxOutput = 8 << 20;

    // The element whose children "%<name>[key]%" reads; never absent, maybe empty.
    const qor::xml::tree& account;
    const Parameters* parameters;
    ProceduralMap* procedural;
    // Written by "store", read by "load".
    Parameters& store;
    Encoding encoding;
    int32_t depth = 0;
    int64_t written = 0;
};

// The text with its placeholders replaced; values of "%" placeholders are encoded as `encoding` asks.
qor::string expand(bool reveal, Encoding encoding, qor::array_const_ref<char> text, Expansion& context);
// The value of one placeholder, delimiters included, appended to `out`; false when nothing answers to it.
bool evaluatePlaceholder(bool reveal, qor::string& out, qor::array_const_ref<char> placeholder, Expansion& context);
} // namespace UrlProcessor

// A template expanded with the account's properties, the parameters and a new empty store; no computed values.
// Secrets (names holding "password", properties marked secure="1") read "*****" unless `secure`.
qor::string replaceUrlParameters(qor::array_const_ref<char> text, bool secure, Encoding encoding,
                                 const qor::xml::tree& account, const Parameters* parameters);
// The same with computed values (may be null) and the caller's store, which keeps what "store" writes.
qor::string replaceUrlParameters(qor::array_const_ref<char> text, bool secure, Encoding encoding,
                                 const qor::xml::tree& account, const Parameters* parameters,
                                 UrlProcessor::ProceduralMap* procedural, Parameters& store);
} // namespace Softphone::WebService
