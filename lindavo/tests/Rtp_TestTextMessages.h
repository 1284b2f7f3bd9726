// Drives a session's text-message stream as stream control and its MSRP session do, on the tests' fakes.
#pragma once

#include "Rtp_TestSession.h"

namespace Rtp
{
struct TextMessageProbe
{
    static void setState(Session& s, Session::State state) { s.setState(state); }
    static void update(Session& s, bool answered, const char* theirUri)
    {
        qor::auto_ptr<Session::MessageStream::Info> info(new Session::MessageStream::Info);
        info->mediaIndex = 2;
        info->flag = answered;
        info->theirPath.push_back(Msrp::Core::Uri());
        EXPECT_TRUE(info->theirPath[0].parse(theirUri));
        s.updateTextMessageStream(info);
    }
    static void stop(Session& s) { s.stopTextMessageStream(); }
    static void stateChanged(Session& s) { s.textMessageStateChanged(); }
    static void tick(Session& s) { s.expireTextMessages(); }
    static bool hasMsrp(const Session& s) { return bool(s.mMsrpSession); }
    static int32_t assemblies(const Session& s) { return s.mIncomingAssemblies.size(); }
    // What the assemblies hold together.
    static int64_t assembledBytes(const Session& s)
    {
        int64_t held = 0;
        for (const auto& entry : s.mIncomingAssemblies)
            held += entry.value->heldBytes();
        return held;
    }
    static int32_t files(const Session& s) { return s.mIncomingFiles.size(); }
    static Msrp::Core::Session* msrp(const Session& s) { return s.mMsrpSession.get(); }
};
} // namespace Rtp

namespace rtp_test::text_message
{
inline Msrp::Core::Chunk chunk(const char* id, const char* data, int64_t offset, int64_t total,
                               Msrp::Core::Continuation end = Msrp::Core::Continuation::Complete,
                               const char* type = "text/plain")
{
    Msrp::Core::Chunk c;
    c.messageId = id;
    EXPECT_TRUE(c.contentType.parse(type));
    c.data = data;
    c.offset = offset;
    c.total = total;
    c.end = end;
    return c;
}

// A call in progress whose MSRP session is established and heard.
struct Call
{
    explicit Call(int32_t maxSize = 1048576)
    {
        qor::auto_ptr<Rtp::Settings> settings = defaultSettings();
        settings->msrp.maxTextMessageSizeInBytes = maxSize;
        s = f.make(std::move(settings));
        Rtp::TextMessageProbe::setState(*s, Rtp::Session::State::NotInTransaction);
        f.msrp->now = Msrp::Core::Session::State::Established;
        Rtp::TextMessageProbe::stateChanged(*s);
        s->setIncomingTextMessageNotification(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { ++notified; })));
    }

    qor::string send(const char* body)
    {
        qor::mime::content_type type;
        EXPECT_TRUE(type.parse("text/plain"));
        return s->sendTextMessage(type, body);
    }

    Fixture f;
    qor::auto_ptr<Rtp::Session> s;
    int notified = 0;
};
} // namespace rtp_test::text_message
