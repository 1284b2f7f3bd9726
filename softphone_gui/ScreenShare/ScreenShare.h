// What a web page may capture of the desktop: the screens and the other applications' windows, the web engine's
// capture-device hook, and the picker that lets the user choose.
#pragma once

#include <QAbstractTableModel>
#include <QImage>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>

namespace ScreenShare
{
// A screen (its id the position among the screens) or a window (its id the window's X id), with its name and its
// picture: the screen's copy at full size or the window's icon. A plain value.
struct DesktopSource
{
    qulonglong id = 0;
    QString name;
    QImage thumbnail;
};

// The sources laid out over a table of `columns` columns, row by row; the cells after the last source are empty and
// cannot be selected. Main thread; owned by its view.
class Model : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit Model(int columns, QObject* parent = nullptr);

    // Resets the model over the sources.
    void setSources(const QList<DesktopSource>& sources);
    const QList<DesktopSource>& sources() const { return mSources; }
    // Whether the cell holds a source.
    bool isValidCell(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The name, the picture and (user role) the id of a source's cell.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int mColumns;
    int mRows = 0;
    QList<DesktopSource> mSources;
};

// Appends the screens (type 0) or the windows (any other type) to the list; with no list, writes one debug line per
// source. Main thread.
void enumerateSources(int type, QList<DesktopSource>* sources);
// Hands the source to the web engine for its next desktop capture: false when the engine lacks the hook; a negative
// type only asks whether it has it. Main thread.
bool setCaptureDevice(int type, size_t id);
// Lets the user choose a source in the picker, modally: true when one was shared; false, showing nothing, when the
// engine lacks the hook. Main thread.
bool pickSource();

// For tests: the hook in the web engine's place (empty: the engine's own again), and the sources in the desktop's
// place (empty: the desktop's again).
void setCaptureHook(std::function<void(int type, size_t id)> hook);
void setSourceLister(std::function<void(int type, QList<DesktopSource>& sources)> lister);
} // namespace ScreenShare
