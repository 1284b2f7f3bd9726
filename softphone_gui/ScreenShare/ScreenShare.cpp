/*
 * Lists screens and windows as capture sources, holds them in a table model and hands the chosen
 * one to the web engine. The engine is reached through a function looked up by name in the loaded
 * library, so picking a source depends on that symbol being there. pickSource checks this first,
 * then runs the dialog, which calls enumerateSources through its tabs and setCaptureDevice on
 * Share. Two replaceable functions, empty by default, can stand in for the lister and the engine
 * call.
 */
#include "ScreenShare/ScreenShare.h"

#include "Linux/DesktopSources.h"
#include "ScreenShare/DesktopPicker.h"
#include "Utils/GuiTranslate.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSize>
#include <QtDebug>

#include <dlfcn.h>

namespace
{
// The web engine library whose patched build exports the capture-device setting.
constexpr const char* engineLibrary = "libQt6WebEngineCore.so.6";

using EngineHook = void (*)(int, size_t);

// Returned by reference so that setCaptureHook can assign it; an empty function means the engine's
// own is used.
std::function<void(int, size_t)>& testHook()
{
    static std::function<void(int, size_t)> hook;
    return hook;
}

std::function<void(int, QList<ScreenShare::DesktopSource>&)>& testLister()
{
    static std::function<void(int, QList<ScreenShare::DesktopSource>&)> lister;
    return lister;
}

// Looked up in the loaded library until found, then kept.
EngineHook engineHook()
{
    // A failed lookup is not remembered, so a library loaded later is still found by a following
    // call.
    static EngineHook found = nullptr;
    if (found)
        return found;
    // RTLD_NOLOAD yields a handle just when the library is already in the process and never loads
    // it. The handle still counts as a reference, which dlclose gives back; whoever loaded the
    // library keeps it mapped, and with it the function pointer.
    if (void* library = ::dlopen(engineLibrary, RTLD_NOW | RTLD_NOLOAD)) {
        // The C name, or the C++ one of setDefaultCaptureDevice(int, unsigned long).
        for (const char* name : {"setDefaultCaptureDevice", "_Z23setDefaultCaptureDeviceim"})
            if (!found)
                found = reinterpret_cast<EngineHook>(::dlsym(library, name));
        ::dlclose(library);
    }
    if (!found)
        qDebug().nospace().noquote() << "Use of "
                                     << "setDefaultCaptureDevice"
                                     << "(int,size_t) requires a patched version of " << engineLibrary << ".";
    return found;
}

QString translated(const QString& text)
{
    return GuiTranslate::translate(text.toUtf8().constData());
}

// Without a list the screens are written to the debug output instead.
void listScreens(QList<ScreenShare::DesktopSource>* sources)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        const QRect area = screen->geometry();
        if (!sources) {
            // QRect's right and bottom are inclusive, so a screen 1920 wide at 0 has right() 1919
            // and is printed as 1920.
            qDebug().nospace().noquote() << "\tScreen:" << screen->name() << "\t"
                                         << "rcMonitor: (" << area.left() << "," << area.top() << ","
                                         << area.right() + 1 << "," << area.bottom() + 1 << ")"
                                         << (screen == QGuiApplication::primaryScreen() ? ", Primary" : "");
            continue;
        }
        ScreenShare::DesktopSource source;
        // The id is the position in the list, counted from 0, while the name counts from 1: the
        // first screen is id 0 and "Screen 1". The number is put in before translation, so it is
        // part of the looked-up text.
        source.id = qulonglong(sources->size());
        source.name =
            translated(QStringLiteral("Screen %0").replace(QLatin1String("%0"), QString::number(sources->size() + 1)));
        source.thumbnail = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        sources->append(source);
    }
}

void listWindows(QList<ScreenShare::DesktopSource>* sources)
{
    for (const DesktopSources::Window& window : DesktopSources::listWindows()) {
        if (!sources) {
            qDebug().nospace().noquote() << "\t0x" << QString::number(window.id, 16) << "\t" << window.title;
            continue;
        }
        sources->append({qulonglong(window.id), translated(window.title), window.icon});
    }
}
} // namespace

namespace ScreenShare
{
// At least one column, because setSources divides by the count.
Model::Model(int columns, QObject* parent) : QAbstractTableModel(parent), mColumns(std::max(columns, 1)) {}

void Model::setSources(const QList<DesktopSource>& sources)
{
    beginResetModel();
    mSources = sources;
    // Rounds up, so a partly filled last row counts: 3 sources in 2 columns give (3 + 1) / 2 = 2
    // rows, and none give 0.
    mRows = int((mSources.size() + mColumns - 1) / mColumns);
    endResetModel();
}

// Sources fill the rows from left to right. With 3 sources in 2 columns, row 1 column 1 is
// position 3 and therefore not valid, though the table has that cell.
bool Model::isValidCell(int row, int column) const
{
    return row >= 0 && column >= 0 && row < mRows && column < mColumns && row * mColumns + column < mSources.size();
}

int Model::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : mRows;
}

int Model::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : mColumns;
}

QVariant Model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !isValidCell(index.row(), index.column()))
        return {};
    const DesktopSource& source = mSources[index.row() * mColumns + index.column()];
    switch (role) {
    case Qt::DisplayRole:
        return source.name;
    case Qt::DecorationRole:
        return source.thumbnail;
    case Qt::UserRole:
        return source.id;
    default:
        return {};
    }
}

// Empty cells get no flags: they cannot be selected, and the delegate skips them.
Qt::ItemFlags Model::flags(const QModelIndex& index) const
{
    return index.isValid() && isValidCell(index.row(), index.column()) ? QAbstractTableModel::flags(index)
                                                                       : Qt::NoItemFlags;
}

// A tiny size hint keeps the hidden headers from widening the cells.
QVariant Model::headerData(int, Qt::Orientation, int role) const
{
    return role == Qt::SizeHintRole ? QVariant(QSize(1, 1)) : QVariant();
}

// Appends to the list without clearing it. Type 0 means screens, any other value windows.
void enumerateSources(int type, QList<DesktopSource>* sources)
{
    if (testLister()) {
        QList<DesktopSource> scripted;
        testLister()(type, scripted);
        for (DesktopSource& source : scripted)
            source.name = translated(source.name);
        if (sources)
            sources->append(scripted);
        return;
    }
    if (type == 0)
        listScreens(sources);
    else
        listWindows(sources);
}

// A negative type is a probe: it tells whether the setting can be reached and changes nothing.
bool setCaptureDevice(int type, size_t id)
{
    if (testHook()) {
        if (type >= 0)
            testHook()(type, id);
        return true;
    }
    const EngineHook hook = engineHook();
    if (!hook)
        return false;
    if (type >= 0)
        hook(type, id);
    return true;
}

bool pickSource()
{
    // Probes first, so the user is not asked for a choice that could not be delivered.
    if (!setCaptureDevice(-1, 0))
        return false;
    auto* picker = new DesktopPicker(nullptr);
    // The dialog has Qt::WA_DeleteOnClose, so exec() deletes it before returning; the pointer must
    // not be used after this.
    return picker->exec() == QDialog::Accepted;
}

void setCaptureHook(std::function<void(int type, size_t id)> hook)
{
    testHook() = std::move(hook);
}

void setSourceLister(std::function<void(int type, QList<DesktopSource>& sources)> lister)
{
    testLister() = std::move(lister);
}
} // namespace ScreenShare
