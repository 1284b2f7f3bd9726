#include "Emoji/EmojiTable.h"

#include <iterator>
#include <string>

namespace
{
// One row as written in the source: the shortcode as UTF-16 text kept in the program image, the emoji as UTF-8.
struct Row
{
    const char16_t* shortName;
    const char* unicode;
    Emoji::Group group;
};

using G = Emoji::Group;

const Row rows[] = {
    {u":grinning:", "\U0001F600", G::People},
    {u":grin:", "\U0001F601", G::People},
    {u":joy:", "\U0001F602", G::People},
    {u":see_no_evil:", "\U0001F648", G::Nature},
    {u":hear_no_evil:", "\U0001F649", G::Nature},
    {u":speak_no_evil:", "\U0001F64A", G::Nature},
    {u":grapes:", "\U0001F347", G::Food},
    {u":melon:", "\U0001F348", G::Food},
    {u":watermelon:", "\U0001F349", G::Food},
    {u":space_invader:", "\U0001F47E", G::Activity},
    {u":levitate:", "\U0001F574", G::Activity},
    {u":fencer:", "\U0001F93A", G::Activity},
    {u":race_car:", "\U0001F3CE", G::Travel},
    {u":motorcycle:", "\U0001F3CD", G::Travel},
    {u":japan:", "\U0001F5FE", G::Travel},
    {u":skull_crossbones:", "\u2620", G::Objects},
    {u":love_letter:", "\U0001F48C", G::Objects},
    {u":bomb:", "\U0001F4A3", G::Objects},
    {u":eye_in_speech_bubble:", "\U0001F441\U0001F5E8", G::Symbols},
    {u":cupid:", "\U0001F498", G::Symbols},
    {u":heart:", "\u2764", G::Symbols},
    {u":flag_ac:", "\U0001F1E6\U0001F1E8", G::Flags},
    {u":flag_ad:", "\U0001F1E6\U0001F1E9", G::Flags},
    {u":flag_ae:", "\U0001F1E6\U0001F1EA", G::Flags},
};

QList<Emoji> buildList()
{
    QList<Emoji> list;
    list.reserve(qsizetype(std::size(rows)));
    for (const Row& row : rows) {
        // The shortcode is used in place; only the emoji text is decoded.
        const QString shortName = QString::fromRawData(reinterpret_cast<const QChar*>(row.shortName),
                                                       qsizetype(std::char_traits<char16_t>::length(row.shortName)));
        list.append(Emoji(QString::fromUtf8(row.unicode), shortName, row.group));
    }
    return list;
}
} // namespace

const QList<Emoji> emojiList = buildList();
