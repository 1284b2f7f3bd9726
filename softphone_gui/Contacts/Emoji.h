// One emoji of the picker: its text, its shortcode and the picker group it is shown in.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// The value of one emoji table entry or favourite; travels in a QVariant under the meta type "Emoji", its group under
// "Emoji::Group" (printed by name, streamed as an int). A plain value: any thread, owned by whoever holds it.
class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortName MEMBER shortName)
    Q_PROPERTY(Emoji::Group group MEMBER group)

public:
    // The picker's groups in strip order; `Favorites` is the user's list, never a table entry's group.
    enum class Group : int
    {
        Invalid = -1,
        Favorites = 0,
        People = 1,
        Nature = 2,
        Food = 3,
        Activity = 4,
        Travel = 5,
        Objects = 6,
        Symbols = 7,
        Flags = 8,
    };
    Q_ENUM(Group)

    Emoji() = default;
    Emoji(const QString& text, const QString& code, Group inGroup);

    // Registers "Emoji" and "Emoji::Group" by name with the meta-type system; once per process is enough.
    static void registerMetaTypes();

    QString unicode;
    QString shortName;
    Group group = Group::Invalid;
};
Q_DECLARE_METATYPE(Emoji)
