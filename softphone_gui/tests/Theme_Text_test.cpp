// The theme's colour texts in Qt's form and the filling of a style sheet's placeholders: the colour forms,
// references, the font, unknown placeholders, and the over-long colours, cut to their first six digits or kept,
// each logged, but for the two keys that hold no single colour.
#include "Utils/SystemUtils.h"

#include "Logging/Logging_Facility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class CollectingSink final : public Logging::Sink
{
public:
    void log(qor::array_const_ref<char> text) override { texts.emplace_back(text.data(), size_t(text.size())); }
    std::vector<std::string> texts;
};

// The "Invalid color value" lines among the sink's entries.
std::vector<std::string> invalidColorLines(const CollectingSink& sink)
{
    std::vector<std::string> out;
    for (const std::string& entry : sink.texts)
        if (const size_t at = entry.find("Invalid color value"); at != std::string::npos)
            out.push_back(entry.substr(at, entry.find_last_not_of('\n') + 1 - at));
    return out;
}

TEST(ThemeText, CssColorsMoveTheirAlphaToTheFront)
{
    struct Row
    {
        const char* color;
        const char* qt;
    };
    for (const Row& row : {Row{"#60bc4eff", "#ff60bc4e"}, Row{"#abcd", "#dabc"}, Row{"#7C4EDF", "#7C4EDF"},
                           Row{"red", "red"}, Row{"", ""}, Row{"#12345", "#12345"}, Row{"x60bc4eff", "x60bc4eff"}}) {
        SCOPED_TRACE(row.color);
        EXPECT_EQ(SystemUtils::toQtColorOrder(QString::fromLatin1(row.color)).toStdString(), row.qt);
    }
}

TEST(ThemeText, PlaceholdersAreFilledWithColoursThenValuesAndOverLongColoursAreLoggedAndMended)
{
    Logging::setEnabled(true);
    auto* sink = new CollectingSink;
    Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    const QMap<QString, QString> colors = {
        {"desktopth_color_base_primary", "#7C4EDF"},
        {"desktopth_color_reference", "@desktopth_color_base_primary"},
        {"desktopth_color_alpha", "#7C4EDF80"},
        {"desktopth_color_named", "transparent"},
        {"desktopth_color_short_alpha", "#abcd"},
        {"desktopth_color_contact_initials", "[#DADBDC:#515354],[#A3E4CF:#0D5E44]"},
        {"DESKTOPTH_COLOR_CUSTOM_JSON", "{\"a\": \"#000000\"}"},
    };
    const QMap<QString, QString> values = {{"globalFont", "Roboto"}};
    struct Row
    {
        const char* sheet;
        const char* filled;
    };
    const std::vector<Row> rows = {
        {"a { color: %desktopth_color_base_primary%; }", "a { color: #7C4EDF; }"},
        {"%desktopth_color_base_primary%%desktopth_color_base_primary%", "#7C4EDF#7C4EDF"},
        {"a { color: %desktopth_color_reference%; }", "a { color: @desktopth_color_base_primary; }"},
        {"* { font-family: \"%globalFont%\"; }", "* { font-family: \"Roboto\"; }"},
        {"a { color: %desktopth_color_unknown%; }", "a { color: %desktopth_color_unknown%; }"},
        {"a { color: %DESKTOPTH_COLOR_BASE_PRIMARY%; }", "a { color: %DESKTOPTH_COLOR_BASE_PRIMARY%; }"},
        {"a { color: %desktopth_color_alpha%; }", "a { color: #7C4EDF; }"},
        {"a { color: %desktopth_color_named%; }", "a { color: transparent; }"},
        {"a { color: %desktopth_color_short_alpha%; }", "a { color: #dabc; }"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sheet);
        sink->texts.clear();
        StyleTemplate style(QString::fromLatin1(row.sheet));
        style.colors = colors;
        style.values = values;
        EXPECT_EQ(SystemUtils::fillStyleTemplate(style).toStdString(), row.filled);
        // Every colour is looked at on every filling, used or not, in key order; the two special keys are never
        // logged, a reference is.
        EXPECT_EQ(invalidColorLines(*sink),
                  (std::vector<std::string>{"Invalid color value: #7C4EDF80 specified for key: desktopth_color_alpha",
                                            "Invalid color value: transparent specified for key: desktopth_color_named",
                                            "Invalid color value: @desktopth_color_base_primary specified for key: "
                                            "desktopth_color_reference"}));
    }

    Logging::setCustomSink({});
}
} // namespace
