#include "Utils/WidgetUtils.h"

#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/PortraitLabel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <initializer_list>

namespace WidgetUtils
{
void setBoolProperty(QWidget* widget, const char* name, bool value)
{
    if (!widget)
        return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void setStaysOnTop(QWidget* widget, bool onTop, bool show)
{
    if (!widget)
        return;
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (show)
        widget->show();
}

void setSelected(QWidget* widget, bool selected)
{
    setBoolProperty(widget, "selected", selected);
}

bool isSelected(const QWidget* widget)
{
    return widget && widget->property("selected").toBool();
}

namespace
{
// One rule of the selector with the declaration's picture, through the theme's icon lookup.
QString pictureRule(const char* selector, const char* declaration, const QString& picture)
{
    return QLatin1String(selector) + QStringLiteral(" {") + QLatin1String(declaration) + QStringLiteral(": ") +
           Resources::instance().iconUrl(picture, QString()) + QStringLiteral(";}");
}

struct PictureRule
{
    const char* selector;
    const QString& picture;
};

// The rules of the pictures given, the first always; each rule follows the one before it without a separator.
void applyPictureRules(QWidget* widget, const char* declaration, std::initializer_list<PictureRule> rules)
{
    if (!widget)
        return;
    QString sheet;
    bool first = true;
    for (const PictureRule& rule : rules) {
        if (first || !rule.picture.isEmpty())
            sheet += pictureRule(rule.selector, declaration, rule.picture);
        first = false;
    }
    widget->setStyleSheet(sheet);
}
} // namespace

void applyLabelImageStyle(QWidget* widget, const QString& normal, const QString& hover, const QString& selected)
{
    applyPictureRules(widget, "image",
                      {{"QLabel", normal}, {"QLabel:hover", hover}, {"QLabel[selected='true']", selected}});
}

void applyButtonImageStyle(QWidget* widget, const QString& normal, const QString& hover, const QString& selected,
                           const QString& hoverSelected)
{
    applyPictureRules(widget, "image",
                      {{"QPushButton", normal},
                       {"QPushButton:hover", hover},
                       {"QPushButton[selected='true']", selected},
                       {"QPushButton:hover[selected='true']", hoverSelected}});
}

void applyButtonIconStyle(QWidget* widget, const QString& normal, const QString& hover, const QString& pressed)
{
    applyPictureRules(widget, "icon",
                      {{"QPushButton", normal}, {"QPushButton:hover", hover}, {"QPushButton:pressed", pressed}});
}

void appendToolTipStyle(QWidget* widget)
{
    if (!widget)
        return;
    const Resources& theme = Resources::instance();
    widget->setStyleSheet(
        widget->styleSheet() + QStringLiteral("QToolTip {color: ") +
        theme.colorValue(QStringLiteral("desktopth_color_base_primary")) + QStringLiteral(";background-color: ") +
        theme.colorValue(QStringLiteral("desktopth_color_bg_main")) + QStringLiteral(";border: 0px;}"));
}

void setScaledPixmap(PortraitLabel* label, const QString& path, Qt::AspectRatioMode mode)
{
    if (!label)
        return;
    const QPixmap picture(path);
    label->setPixmap(
        picture.isNull() ? picture : picture.scaled(label->width(), label->height(), mode, Qt::SmoothTransformation));
}

int textWidth(const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(text);
    if (metrics.minLeftBearing() < 0)
        width -= metrics.minLeftBearing();
    if (metrics.minRightBearing() < 0)
        width -= metrics.minRightBearing();
    return width;
}

bool isAlwaysOnTopPreferred()
{
    const QString text = QtText::fromUtf8(PreferenceStorage().readString("applicationWindowAlwaysOnTop"));
    return text.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

void applyAlwaysOnTopPreference(QWidget* window)
{
    setStaysOnTop(window, isAlwaysOnTopPreferred(), true);
}
} // namespace WidgetUtils

namespace Utils
{
bool isDtmfKey(int key)
{
    return (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Asterisk || key == Qt::Key_NumberSign;
}
} // namespace Utils

namespace WidgetUtils
{
void selectRow(QAbstractItemView* view, const QModelIndex& index)
{
    if (view && view->selectionModel())
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void clearSelection(QAbstractItemView* view)
{
    if (view && view->selectionModel())
        view->selectionModel()->setCurrentIndex(view->selectionModel()->currentIndex(),
                                                QItemSelectionModel::Clear | QItemSelectionModel::Rows);
}

void setMuteButtonState(QWidget* button, bool muted)
{
    if (!button)
        return;
    setSelected(button, muted);
    button->setToolTip(GuiTranslate::translate(muted ? "unmute_call" : "mute_call"));
}

void setDimmedDisabled(QWidget* widget, bool dimmed)
{
    if (!widget)
        return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(dimmed ? 0.24 : 1.0);
    widget->setGraphicsEffect(effect);
    widget->setEnabled(!dimmed);
}
} // namespace WidgetUtils

namespace WidgetUtils
{
void setDropShadow(QWidget* widget, const QColor& color, qreal blurRadius, qreal xOffset, qreal yOffset)
{
    if (!widget)
        return;
    auto* effect = new QGraphicsDropShadowEffect(widget);
    effect->setColor(color);
    effect->setBlurRadius(blurRadius);
    effect->setOffset(xOffset, yOffset);
    widget->setGraphicsEffect(effect);
}
} // namespace WidgetUtils

namespace WidgetUtils
{
void fitComboBoxPopup(QComboBox* comboBox)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [box = QPointer<QComboBox>(comboBox)] {
            if (box)
                box->view()->setMinimumWidth(box->minimumSizeHint().width());
        },
        Qt::QueuedConnection);
}
} // namespace WidgetUtils

void WidgetUtils::showInformation(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, GuiTranslate::translate("info"), text, QMessageBox::Ok, parent);
    box.exec();
}

void WidgetUtils::setCustomSelected(QWidget* widget, bool selected)
{
    setBoolProperty(widget, "custom_selected", selected);
}

void WidgetUtils::keepSpaceWhenHidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}
