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
// line that starts with an element's opening tag starts a stanza. Its `from` is set to `sender` there, as a
// server stamps it, without the stanza being parsed and written again; `stamped` counts the stanzas.
inline std::string withSender(const std::string& text, const std::string& sender, int* stamped = nullptr)
{
    const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    std::string out;
    out.reserve(text.size() + 64);
    for (size_t at = 0; at < text.size();) {
        const size_t next = std::min(text.find('\n', at), text.size() - 1) + 1;
        if (text[at] != '<' || next - at < 2 || text[at + 1] == '/' || text[at + 1] == '?' || text[at + 1] == '!') {
            out.append(text, at, next - at);
            at = next;
            continue;
        }
        size_t i = at + 1;
        while (i < text.size() && !space(text[i]) && text[i] != '/' && text[i] != '>')
            ++i;
        out.append(text, at, i - at).append(" from=\"").append(sender).append("\"");
        if (stamped)
            ++*stamped;
        // The attributes one pair at a time, each separator kept; the stanza's own `from` is left out.
        while (i < text.size() && text[i] != '>' && text[i] != '/') {
            const size_t separator = i;
            while (i < text.size() && space(text[i]))
                ++i;
            const size_t name = i;
            while (i < text.size() && text[i] != '=' && !space(text[i]) && text[i] != '>' && text[i] != '/')
                ++i;
            const size_t close = i + 1 < text.size() && text[i] == '=' && (text[i + 1] == '"' || text[i + 1] == '\'')
                                     ? text.find(text[i + 1], i + 2)
                                     : std::string::npos;
            if (name == i || close == std::string::npos) {
                // Not a pair, or a value without its end: the rest goes as written.
                out.append(text, separator, std::string::npos);
                return out;
            }
            out.append(text, separator, name - separator);
            if (text.compare(name, i - name, "from") != 0)
                out.append(text, name, close + 1 - name);
            i = close + 1;
        }
        at = i;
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
            qor::xml::tree normal(*raw);
            normal.normalize_namespaces(namespacePrefixes());
            written.push_back(std::move(normal));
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
    // The server's move of what this account wrote unrecorded, stamped with its `from`, to `to`; the number of
    // stanzas moved.
    int relayUnparsed(RecordingCore& to)
    {
        int stanzas = 0;
        for (const std::string& text : mUnparsed)
            to.say(withSender(text, jid, &stanzas));
        mUnparsed.clear();
        return stanzas;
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
        const int unparsed = a.relayUnparsed(b) + b.relayUnparsed(a);
        moved += unparsed;
        any = any || unparsed > 0;
        if (!any)
            return moved;
    }
}
} // namespace Xmpp::Test
