// The settings row that orders the codecs an account offers.
#pragma once

#include "Settings/Items/SettingsItemOrderableWidget.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class CodecsItemDelegate;
class CodecsListModel;
class DropIndicatorCustomStyle;

// The account's "codecOrder" (codec identifiers joined by ",") as an enabled list in that order and a disabled list of
// the other supported codecs; dragging between and within the lists rewrites and saves the order at each change of
// the enabled list. The lists are read once, at construction. Main thread; owned as its base.
class CodecsOrderableWidget : public SettingsItemOrderableWidget
{
    Q_OBJECT

public:
    explicit CodecsOrderableWidget(StorageReference storage, QWidget* parent = nullptr);
    ~CodecsOrderableWidget() override;

    CodecsListModel* enabledModel() const { return mEnabledModel; }
    CodecsListModel* disabledModel() const { return mDisabledModel; }
    CodecsItemDelegate* itemDelegate() const { return mDelegate; }

signals:
    void isDragging(bool dragging);

public slots:
    void onEnabledRowsUpdated();
    void onDisabledRowsUpdated();

private:
    void loadCodecOrder();
    void saveCodecOrder();
    void fitHeight(QWidget* view, int rows);

    CodecsListModel* mEnabledModel;
    CodecsListModel* mDisabledModel;
    CodecsItemDelegate* mDelegate = nullptr;
    // Display name and identifier of each supported audio codec, in the engine's order.
    QList<QPair<QString, QString>> mCodecs;
    std::unique_ptr<DropIndicatorCustomStyle> mDropStyle;
    int mSpacing = 0;
};
