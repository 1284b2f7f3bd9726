// The Snom headsets' report layouts over the scripted hidapi: input reports of both products as events with the
// off-hook cache, refused reports with their Warnings, the output reports of the cache, a failed write, the setters
// without a device, and a product without layout.
#include "qor_test_incidents.h"

#include "Headset_ScriptedHidapi.h"
#include "Headsets/HIDSnom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::Headset::Event;
using Softphone::Headset::HIDSnom;
using softphone_test::ScriptedHidapi;

// The scripted hidapi with the telephony interfaces of the Snom 402 and 509.
class HeadsetHidSnomTest : public ::testing::Test
{
protected:
    // The scripted hidapi is one shared instance, so interfaces, results and journal entries of an
    // earlier test have to go first. Product 0x0258 gets an interface although it has no layout,
    // which keeps "no layout" apart from "no device".
    HeadsetHidSnomTest()
    {
        ScriptedHidapi::instance().reset();
        ScriptedHidapi::instance().addInterface({0x251C, 0x0192, 11, "snom402"});
        ScriptedHidapi::instance().addInterface({0x251C, 0x01FD, 11, "snom509"});
        ScriptedHidapi::instance().addInterface({0x251C, 0x0258, 11, "snom600"});
    }
    ~HeadsetHidSnomTest() override { ScriptedHidapi::instance().reset(); }

    // The report is built from a pointer and a size into the vector. Taking the vector by value
    // keeps the bytes alive until the event has been worked out.
    static Event event(HIDSnom& snom, std::vector<unsigned char> bytes)
    {
        return snom.inputReportToEvent(HIDSnom::Report(bytes.data(), int32_t(bytes.size())));
    }
    // Returns the warnings since the last clear() in logged order, so comparing the whole list
    // also rejects additional ones.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.level == qor::incident::level::warning)
                out.push_back(entry.message);
        return out;
    }

    qor_test::incident_recorder incidents;
};

TEST_F(HeadsetHidSnomTest, InputReportsMeanMuteOrTalkByTheProductsBitsAndTheOffHookCache)
{
    struct Case
    {
        uint16_t product;
        std::vector<unsigned char> report;
        // The off-hook cache before the report arrives; the talk bit is compared with it.
        bool offHook;
        Event event;
        std::vector<std::string> warned;
    };
    // For the 402, byte 0 must be 0x02, bit 0x01 is mute and bit 0x02 is off-hook. Talk means a
    // change: 0x02 with the cache off gives Talk, with the cache on None, and 0x00 with the cache
    // on gives Talk again. In 0x03 both bits are set and mute wins. The 509 uses ID 0x04 with bits
    // 0x08 and 0x01.
    const std::vector<Case> cases = {
        {0x0192, {0x02, 0x01}, false, Event::ToggleMute, {}},
        {0x0192, {0x02, 0x02}, false, Event::Talk, {}},
        {0x0192, {0x02, 0x02}, true, Event::None, {}},
        {0x0192, {0x02, 0x00}, true, Event::Talk, {}},
        {0x0192, {0x02, 0x03}, false, Event::ToggleMute, {}},
        {0x01FD, {0x04, 0x08}, false, Event::ToggleMute, {}},
        {0x01FD, {0x04, 0x01}, false, Event::Talk, {}},
        {0x0192, {0x02, 0x02, 0x00}, false, Event::None, {"HIDSnom::inputReportToEvent wrong report size 3"}},
        {0x0192, {0x03, 0x02}, false, Event::None, {"HIDSnom::inputReportToEvent wrong report input ID 3"}},
        {0x0258, {0x02, 0x02}, false, Event::None, {"HIDSnom::inputReportToEvent wrong report size 2"}},
        {0x0192, {}, false, Event::None, {"HIDSnom::inputReportToEvent wrong report size 0"}},
    };
    for (const Case& row : cases) {
        HIDSnom snom(row.product);
        snom.setOffHook(row.offHook);
        // Cleared after construction, because a product without layout already logs a warning in
        // its constructor, which would add to the row's list.
        incidents.clear();
        EXPECT_EQ(event(snom, row.report), row.event) << row.product << " " << row.report.size();
        EXPECT_EQ(warnings(), row.warned) << row.product;
    }
}

TEST_F(HeadsetHidSnomTest, TheCacheIsWrittenInTheProductsLayoutAndAFailedWriteIsOnlyLogged)
{
    struct Case
    {
        uint16_t product;
        const char* path;
        bool muted;
        bool offHook;
        bool ringer;
        std::string written;
    };
    // The 402 packs its flags into one byte: mute 0x01 and off-hook 0x02 give 03, the ringer alone
    // gives 04. The 509 spreads them over two: muted and off-hook give 01 40, the ringer alone 00
    // 80. Hold is set in every row and adds no bit in either layout.
    const std::vector<Case> cases = {
        {0x0192, "snom402", true, true, false, "04 03"},
        {0x01FD, "snom509", true, true, false, "04 01 40 00"},
        {0x01FD, "snom509", false, false, true, "04 00 80 00"},
        {0x0192, "snom402", false, false, true, "04 04"},
    };
    for (const Case& row : cases) {
        HIDSnom snom(row.product);
        snom.setMuteState(row.muted ? 1 : 0);
        snom.setOffHook(row.offHook);
        snom.SetRinger(row.ringer);
        snom.setHold(true);
        // The setters above fill the cache without writing. The single entry expected below shows
        // that this call alone sends, and sends everything at once.
        snom.sendOutputReport();
        EXPECT_EQ(ScriptedHidapi::instance().writes(row.path), std::vector<std::string>{row.written}) << row.written;
        // Empties the journal, since the last row uses the 402 again and would otherwise find the
        // write of the first row too.
        ScriptedHidapi::instance().takeJournal();
    }

    HIDSnom refused(0x0192);
    // Set after construction so that only the write is refused. The attempt is journalled all the
    // same, which lets the size of 1 show that there was no second try.
    ScriptedHidapi::instance().writeResult = -1;
    incidents.clear();
    refused.sendOutputReport();
    EXPECT_EQ(ScriptedHidapi::instance().writes("snom402").size(), 1u) << "not retried";
    EXPECT_EQ(warnings(), std::vector<std::string>{"HIDSnom::sendOutputReport unable to send output report"});

    incidents.clear();
    // 0x0258 is 600 in decimal, the form used in the warning. The interface exists, so the missing
    // write below comes from the missing layout.
    HIDSnom unknown(0x0258);
    EXPECT_EQ(warnings(), std::vector<std::string>{"HIDSnom unknown product ID 600"});
    EXPECT_EQ(unknown.name(), "Snom");
    unknown.sendOutputReport();
    EXPECT_TRUE(ScriptedHidapi::instance().writes("snom600").empty());
}

TEST_F(HeadsetHidSnomTest, TheSettersWithoutADeviceOnlyLog)
{
    // Removes the interfaces added by the fixture, so the constructor finds nothing to open.
    ScriptedHidapi::instance().reset();
    HIDSnom snom(0x0192);
    EXPECT_FALSE(snom.hasDevice());
    // Drops what the failed opening logged, leaving just the messages of the three setters.
    incidents.clear();
    snom.setOffHook(true);
    snom.SetRinger(true);
    snom.setMuteState(1);
    std::vector<std::string> debug;
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.level == qor::incident::level::debug)
            debug.push_back(entry.message);
    EXPECT_EQ(debug, (std::vector<std::string>{"HIDSnom::setOffHook no device available",
                                               "HIDSnom::SetRinger no device available",
                                               "HIDSnom::setMuteState no device available"}));
    // The report still has the two bytes of the 402's layout, but the flags byte is 0: without a
    // device the setters leave the cache alone as well.
    EXPECT_EQ(snom.outputReport().size(), 2);
    EXPECT_EQ(snom.outputReport()[1], 0) << "nothing stored";
}
} // namespace
