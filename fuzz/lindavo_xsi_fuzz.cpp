// Fuzzes the BroadSoft readers: the first byte chooses the part. Answer bodies go into every XSI feature's reader
// (Anywhere, user services, each on/off service and the busy-lamp field's user lists),
// message-summary bodies into their parser, and event-channel bytes into the streamed body parser in the chunk
// sizes the input picks; events it queues are whole elements.
#include "qor_fuzz_support.h"

#include "broadsoft/Broadsoft_Xsi_Anywhere.h"
#include "broadsoft/Broadsoft_Xsi_Blf.h"
#include "broadsoft/Broadsoft_Xsi_OnOffServices.h"
#include "broadsoft/Broadsoft_Xsi_Shared.h"
#include "broadsoft/Broadsoft_Xsi_UserServices.h"
#include "broadsoft/Sip_MessageSummary.h"

#include <cstdint>

namespace
{
void answers(qor_fuzz::input_cursor& input)
{
    Broadsoft::Xsi::Hidden::Action action;
    action.statusCode = "200";
    const qor::array_const_ref<char> body = input.rest_text();
    action.setBody(body);
    Broadsoft::Xsi::Anywhere::readServiceSettings(action);
    Broadsoft::Xsi::Anywhere::readLocationSettings(action);

    qor::array<Broadsoft::Xsi::UserServices::Service> services;
    if (Broadsoft::Xsi::UserServices::readServices(action, services))
        for (int32_t i = 1; i < services.size(); ++i)
            QOR_FUZZ_CHECK(
                qor::array_const_ref<char>::compare_nocase(services[i - 1].name.view(), services[i].name.view()) < 0);
    Broadsoft::Xsi::UserServices::knownServices(services);

    using OnOff = Broadsoft::Xsi::OnOffServicesManager;
    OnOff::Data data;
    for (const OnOff::ServiceEntry& entry : OnOff::services) {
        const uint8_t status = OnOff::readAnswer(entry, action, data);
        QOR_FUZZ_CHECK(status > OnOff::NotRead && status <= OnOff::ErrorCode4410);
    }

    qor::xml::tree root;
    if (root.parse(body)) {
        using Broadsoft::Xsi::Blf;
        for (const qor::xml::tree* list :
             {static_cast<const qor::xml::tree*>(&root), &root.children.get("monitoredUserList")}) {
            const qor::array<Blf::User> users = Blf::readUsers(*list);
            for (int32_t i = 1; i < users.size(); ++i)
                QOR_FUZZ_CHECK(Blf::compareIds(users[i - 1].userId, users[i].userId) <= 0);
        }
    }
}

void summary(qor_fuzz::input_cursor& input)
{
    Sip::MessageSummary parsed;
    QOR_FUZZ_CHECK(parsed.parse(input.rest_text()));
}

void events(qor_fuzz::input_cursor& input)
{
    Broadsoft::Xsi::Hidden::EventChannel::BodyParser parser(nullptr);
    while (!input.empty()) {
        const size_t slice = size_t(input.take_byte()) + 1;
        if (!parser.feed(input.take_until('\0', slice)))
            break;
        while (qor::auto_ptr<qor::xml::tree> event = parser.takeEvent())
            QOR_FUZZ_CHECK(!event->name.view().empty());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    switch (input.take_byte() % 3) {
    case 0:
        answers(input);
        break;
    case 1:
        summary(input);
        break;
    default:
        events(input);
        break;
    }
    return 0;
}
