// Accounts of ours on the scripted sockets and manual clock of one world, logged in as node@localhost/Tessaron,
// that record what they write as stanza trees; two of them are joined back to back as a server joins them,
// stamping each stanza's `from`.
#pragma once

#include "Xmpp_TestAccount.h"

#include "xmpp/Xmpp.h"

#include "protocols/qor_sdp.h"
#include "text/qor_xml_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

namespace Xmpp::Test
{
// SDP written with line feeds, read by the landed parser.
inline qor::sdp::session_description sdpOf(const std::string& lines)
{
    std::string text;
    for (char c : lines) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    qor::sdp::session_description sdp;
    EXPECT_TRUE(qor::sdp::parse(sdp, qor::array_const_ref<char>(text.data(), int32_t(text.size())))) << lines;
    return sdp;
}

// Our accounts write each stanza in the pretty form from the first column, every nested line indented: a
// line that starts with an opening tag starts a stanza. Its `from` is set to `sender` there, as a server
// stamps it, without the stanza being parsed and written again.
inline std::string withSender(const std::string& text, const std::string& sender)
{
    std::string out;
    out.reserve(text.size() + 64);
    for (size_t at = 0; at < text.size();) {
        const size_t next = std::min(text.find('\n', at), text.size() - 1) + 1;
        if (text[at] != '<' || next - at < 2 || text[at + 1] == '/') {
            out.append(text, at, next - at);
            at = next;
            continue;
        }
        // The start tag ends at the first '>' outside a value; a value never holds a raw quote.
        size_t tagEnd = at;
        for (bool quoted = false; tagEnd < text.size() && (quoted || text[tagEnd] != '>'); ++tagEnd)
            quoted = quoted != (text[tagEnd] == '"');
        const size_t nameEnd = std::min(text.find_first_of(" \n/>", at + 1), tagEnd);
        out.append(text, at, nameEnd - at).append(" from=\"").append(sender).append("\"");
        size_t rest = nameEnd;
        for (size_t found = text.find("from=\"", nameEnd); found < tagEnd; found = text.find("from=\"", rest)) {
            const size_t valueEnd = text.find('"', found + 6) + 1;
            if (text[found - 1] == ' ' || text[found - 1] == '\n') {
                out.append(text, rest, found - rest);
                rest = valueEnd;
                break;
            }
            out.append(text, rest, valueEnd - rest);
            rest = valueEnd;
        }
        out.append(text, rest, tagEnd - rest);
        at = tagEnd;
    }
    return out;
}

class RecordingCore
{
public:
    RecordingCore(qor_test::sip::scripted_world& world, const std::string& node)
        : scripted(world, node, node), jid(node + "@localhost/Tessaron"), mParser(mStanzas)
    {
        const std::string header = "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
                                   "xmlns='jabber:client'>";
        mParser.feed(qor::array_const_ref<char>(header.data(), int32_t(header.size())));
    }

    bool login()
    {
        const bool in = scripted.login();
        written.clear();
        mRaw.clear();
        return in;
    }
    Shared& account() { return *scripted.account; }
    Jingle& jingle() { return scripted.account->mJingle; }

    // What the account wrote since, appended to `written` (normalised to the fixed prefixes) and kept raw for
    // relaying; returns how many stanzas came. Unrecorded, the text is kept as written, for relaying as text.
    int collect()
    {
        std::string text = scripted.take();
        if (!recording) {
            if (!text.empty())
                mUnparsed.push_back(std::move(text));
            return 0;
        }
        mParser.feed(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
        int count = 0;
        for (; !mStanzas.mStanzas.empty(); ++count) {
            qor::auto_ptr<qor::xml::tree> raw = mStanzas.mStanzas.take();
            if (recording) {
                qor::xml::tree normal(*raw);
                normal.normalize_namespaces(namespacePrefixes());
                written.push_back(std::move(normal));
            }
            mRaw.push_back(std::move(raw));
        }
        return count;
    }
    // The server's stanza from `from` to this account.
    void say(const std::string& from, qor::xml::tree stanza)
    {
        stanza.attributes.set(
            "from", qor::stable_string::intern(qor::array_const_ref<char>(from.data(), int32_t(from.size()))));
        const qor::string text = stanza.to_string(true);
        scripted.say(std::string(text.data(), size_t(text.size())));
    }
    void say(const std::string& text) { scripted.say(text); }

    // The oldest stanza not yet relayed, null when none waits.
    qor::auto_ptr<qor::xml::tree> takeRaw()
    {
        if (mRaw.empty())
            return {};
        qor::auto_ptr<qor::xml::tree> first = std::move(mRaw.front());
        mRaw.pop_front();
        return first;
    }
    void dropRaw()
    {
        mRaw.clear();
        mUnparsed.clear();
    }
    // The server's move of what this account wrote unrecorded, stamped with its `from`, to `to`; false when
    // nothing waited.
    bool relayUnparsed(RecordingCore& to)
    {
        if (mUnparsed.empty())
            return false;
        for (const std::string& text : mUnparsed)
            to.say(withSender(text, jid));
        mUnparsed.clear();
        return true;
    }

    ScriptedAccount scripted;
    const std::string jid;
    std::deque<qor::xml::tree> written;
    // Off for benchmarks: stanzas are still relayed, but `written` stays empty.
    bool recording = true;

private:
    Stream::Xml mStanzas;
    qor::xml::parser mParser;
    std::deque<qor::auto_ptr<qor::xml::tree>> mRaw;
    std::deque<std::string> mUnparsed;
};

// Moves every stanza each side wrote to the other, `from` stamped, until both are quiet; what went over stays in
// the sides' `written`. Returns the number of stanzas moved.
inline int relay(RecordingCore& a, RecordingCore& b)
{
    int moved = 0;
    for (;;) {
        a.collect();
        b.collect();
        bool any = false;
        while (qor::auto_ptr<qor::xml::tree> stanza = a.takeRaw())
            b.say(a.jid, std::move(*stanza)), any = true, ++moved;
        while (qor::auto_ptr<qor::xml::tree> stanza = b.takeRaw())
            a.say(b.jid, std::move(*stanza)), any = true, ++moved;
        any = a.relayUnparsed(b) || any;
        any = b.relayUnparsed(a) || any;
        if (!any)
            return moved;
    }
}
} // namespace Xmpp::Test
