/*
 * Finds the country of a phone number and a grouped form of the number for display. The
 * constructor turns the dialing-prefix table into a trie with one level per digit, and find walks
 * it for the longest prefix. detect looks the country up in the rewritten number, then groups the
 * characters as dialled, either by the first international prefix that fits them or by the
 * country's national formats.
 */
#include "CountryCode/CountryCode_DefaultDetector.h"

#include "CountryCode/CountryCode_Formats.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Softphone/Softphone_Engine.h"

namespace Softphone::CountryCode
{
namespace
{
bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool beginsWith(qor::array_const_ref<char> text, qor::array_const_ref<char> prefix) noexcept
{
    return prefix.size() <= text.size() && text.slice(0, prefix.size()) == prefix;
}

const NumberRewriting::Context& currentRewritingContext() noexcept
{
    static const NumberRewriting::EmptyContext none;
    Engine* engine = Engine::current();
    return engine ? engine->getNumberRewritingContext() : none;
}
} // namespace

DefaultDetector::DefaultDetector(const NumberRewriting::Rewriter& rewriter,
                                 const qor::small_string_map<>& iddFormattingMap)
    : mRewriter(rewriter), mIddFormattingMap(iddFormattingMap)
{
    mRoot = newNode();
    for (const DialingPrefix* row = dialingPrefixes; row->prefix; ++row) {
        Node* node = mRoot;
        const char* c = row->prefix;
        for (; isDigit(*c); ++c) {
            Node*& child = node->children[*c - '0'];
            if (!child)
                child = newNode();
            node = child;
        }
        // A prefix with a character other than a digit ends the walk early and gets no row. A
        // repeated prefix overwrites the earlier row.
        if (!*c)
            node->row = row;
    }
}

DefaultDetector::~DefaultDetector() = default;

DefaultDetector::Node* DefaultDetector::newNode()
{
    // The array form of make_unique zeroes the nodes, so children and rows start as null. Growing
    // the pool moves only the owning pointers, so the nodes keep their addresses.
    if (mFreeInBlock == 0) {
        mNodePool.push_back(std::make_unique<Node[]>(nodesPerBlock));
        mFreeInBlock = nodesPerBlock;
    }
    // Counts up through the block: with 256 left the index is 0, with 1 left it is 255.
    return &mNodePool.back()[size_t(nodesPerBlock - mFreeInBlock--)];
}

const DialingPrefix* DefaultDetector::find(qor::array_const_ref<char> digits) const noexcept
{
    const DialingPrefix* found = nullptr;
    const Node* node = mRoot;
    for (int32_t i = 0; i < digits.size() && isDigit(digits[i]); ++i) {
        node = node->children[digits[i] - '0'];
        if (!node)
            break;
        // Keeps the last row passed: with just the rows "1" and "1684", the digits 16851 give "1".
        if (node->row)
            found = node->row;
    }
    return found;
}

bool DefaultDetector::detect(qor::array_const_ref<char> number, CountryInfo& info,
                             const NumberRewriting::Context* context)
{
    const qor::string rewritten = mRewriter.rewrite(number, context ? *context : currentRewritingContext()).number;
    const qor::small_string_map_entry* idd = nullptr;
    for (const qor::small_string_map_entry& entry : mIddFormattingMap) {
        if (beginsWith(number, entry.key)) {
            idd = &entry;
            break;
        }
    }
    if (rewritten.size() < 2 || rewritten[0] != '+')
        return false;
    const DialingPrefix* row = find(qor::array_const_ref<char>(rewritten).slice(1));
    if (!row)
        return false;
    // Nothing has touched info up to here, as a false result requires.
    info.name = row->name;
    info.prefix = row->prefix;
    info.iso2 = row->iso2;
    info.iso3 = row->iso3;
    info.international = rewritten;
    // The display form comes from the characters as dialled, the country from the rewritten number.
    if (idd) {
        // The lookup starts right behind the international prefix and stops at a non-digit. When
        // it finds no row, formatted stays as the caller passed it.
        if (const DialingPrefix* shown = find(number.slice(idd->key.size())))
            info.formatted = formatNumber(number, *shown, idd->value);
    } else if (const qor::array<DialingPrefix>* national = getNationalFormats(row->iso2)) {
        for (const DialingPrefix& nationalRow : *national) {
            if (beginsWith(number, nationalRow.prefix)) {
                info.formatted = formatNumber(number, nationalRow, {});
                break;
            }
        }
    }
    return true;
}
} // namespace Softphone::CountryCode
