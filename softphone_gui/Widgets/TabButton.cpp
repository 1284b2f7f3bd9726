#include "Widgets/TabButton.h"

#include "ui_TabButton.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Theme/Resources.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "WebService/WebService_UrlTemplate.h"
#include "Widgets/ThemedProperty.h"

#include <QEvent>
#include <QMouseEvent>

namespace
{
constexpr int keypadKind = 8;

QString resolvedImage(const QString& key)
{
    return Resources::instance().iconUrl(key, QString());
}
} // namespace

QString tabKindName(int kind)
{
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        return QStringLiteral("browser");
    case 6:
        return QStringLiteral("conferencing");
    case 7:
        return QStringLiteral("contacts");
    case keypadKind:
        return QStringLiteral("keypad");
    case 9:
        return QStringLiteral("history");
    case 10:
        return QStringLiteral("messages");
    default:
        return QStringLiteral("invalid");
    }
}

TabButton::TabButton(int index, const QString& name, const QString& title, const QString& urlTemplate, QWidget* parent)
    : TabButton(0, name, title, urlTemplate, parent, QStringLiteral("browser%1Tab").arg(index))
{
}

TabButton::TabButton(int kind, const QString& name, const QString& title, QWidget* parent)
    : TabButton(kind, name, title, QString(), parent, tabKindName(kind) + QStringLiteral("Tab"))
{
}

TabButton::TabButton(int kind, const QString& name, const QString& title, const QString& urlTemplate, QWidget* parent,
                     const QString& objectName)
    : QWidget(parent), ui(new Ui::TabButton()), mKind(kind), mUrlTemplate(urlTemplate), mName(name)
{
    ui->setupUi(this);
    setObjectName(objectName);
    // The selected look's highlight is the tab's own style-sheet background.
    setAttribute(Qt::WA_StyledBackground);
    ui->title->setText(title);
    ui->button->setAccessibleName(title);
    connect(this, &TabButton::styleSheetChanged, this, &TabButton::applyImages);
    ui->notificationsCountLabel->setText(QString());
    ui->notificationsCountLabel->hide();
    connect(ui->notificationsCountLabel, &ActionPortraitLabel::onUserClicked, this, &TabButton::buttonClicked);
    applyThemeColors();
    if (mKind == keypadKind) {
        for (QWidget* container :
             {static_cast<QWidget*>(ui->buttonAndNotificationCountContainer), ui->buttonContainer}) {
            container->setMinimumHeight(62);
            container->setMaximumHeight(62);
        }
        setFixedHeight(97);
    }
}

TabButton::~TabButton()
{
    delete ui;
    ui = nullptr;
}

QString TabButton::title() const
{
    return ui->title->text();
}

bool TabButton::isSelected() const
{
    return WidgetUtils::isSelected(ui->button);
}

void TabButton::setSelected(bool selected)
{
    if (selected == isSelected())
        return;
    WidgetUtils::setSelected(ui->button, selected);
    if (selected)
        applySelectedLook();
    else
        applyDefaultLook();
}

void TabButton::setNotificationText(const QString& text)
{
    ui->notificationsCountLabel->setText(text);
    ui->notificationsCountLabel->setVisible(!text.isEmpty());
}

QUrl TabButton::url() const
{
    QString address = mUrlTemplate;
    Softphone::Context* context = Softphone::Context::current();
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    const qor::stable_string accountId = settings ? settings->getActiveAccountId() : qor::stable_string();
    if (const qor::xml::tree* account = accountId.empty() ? nullptr : settings->findAccount(accountId))
        address = QtText::fromUtf8(context->replaceUrlParameters(
            QtText::toUtf8(mUrlTemplate), true, Softphone::WebService::Encoding::Url, *account, nullptr));
    return QUrl(address, QUrl::TolerantMode);
}

void TabButton::setImageWidth(int width)
{
    ThemedProperty::write(this, mImageWidth, width, &TabButton::styleSheetChanged);
}

void TabButton::setImageHeight(int height)
{
    ThemedProperty::write(this, mImageHeight, height, &TabButton::styleSheetChanged);
}

void TabButton::setDefaultImageKey(const QString& key)
{
    ThemedProperty::write(this, mDefaultImageKey, key, &TabButton::styleSheetChanged);
}

void TabButton::setHoverImageKey(const QString& key)
{
    ThemedProperty::write(this, mHoverImageKey, key, &TabButton::styleSheetChanged);
}

void TabButton::setSelectedImageKey(const QString& key)
{
    ThemedProperty::write(this, mSelectedImageKey, key, &TabButton::styleSheetChanged);
}

void TabButton::applyImages()
{
    ui->button->setFixedSize(mImageWidth, mImageHeight);
    if (mDefaultImageKey.isEmpty() || mHoverImageKey.isEmpty() || mSelectedImageKey.isEmpty())
        return;
    mDefaultImage = resolvedImage(mDefaultImageKey);
    mHoverImage = resolvedImage(mHoverImageKey);
    mSelectedImage = resolvedImage(mSelectedImageKey);
    applyThemeColors();
}

void TabButton::applyThemeColors()
{
    const Resources& resources = Resources::instance();
    const bool keypad = mKind == keypadKind;
    const QString highlight =
        resources.colorValue(keypad ? QStringLiteral("desktopth_color_side_panel_tab_dialpad_highlight")
                                    : QStringLiteral("desktopth_color_side_panel_tab_other_highlight"));
    const QString normal =
        resources.colorValue(keypad ? QStringLiteral("desktopth_color_side_panel_tab_dialpad_default")
                                    : QStringLiteral("desktopth_color_side_panel_tab_other_default"));
    const QString hovered =
        resources.colorValue(keypad ? QStringLiteral("desktopth_color_side_panel_tab_dialpad_hovered")
                                    : QStringLiteral("desktopth_color_side_panel_tab_other_hovered"));
    const QString selected =
        resources.colorValue(keypad ? QStringLiteral("desktopth_color_side_panel_tab_dialpad_selected")
                                    : QStringLiteral("desktopth_color_side_panel_tab_other_selected"));
    const QString badge = resources.colorValue(QStringLiteral("desktopth_color_badge_count_bg"));
    const auto titleSheet = [](const QString& colour) { return QStringLiteral("QLabel {color:") + colour + ";}"; };
    mTabSheet = QStringLiteral("QWidget {border-radius: 8px; background-color: transparent;}");
    mTabSelectedSheet = QStringLiteral("QWidget {border-radius: 8px; background-color:") + highlight + ";}";
    mTitleDefaultSheet = titleSheet(normal);
    mTitleHoverSheet = titleSheet(hovered);
    mTitleSelectedSheet = titleSheet(selected);
    mBadgeSheet = QStringLiteral("QLabel {background-color:") + badge +
                  "; border-radius: 12px; min-height: 24px; min-width: 24px;}";
}

void TabButton::applyLook(const QString* tabSheet, const QString& titleSheet, const QString& image)
{
    if (tabSheet)
        setStyleSheet(*tabSheet);
    ui->title->setStyleSheet(titleSheet);
    WidgetUtils::applyButtonImageStyle(ui->button, image, QString(), QString(), QString());
    ui->notificationsCountLabel->setStyleSheet(mBadgeSheet);
}

void TabButton::applyDefaultLook()
{
    applyLook(&mTabSheet, mTitleDefaultSheet, mDefaultImage);
}

void TabButton::applySelectedLook()
{
    applyLook(&mTabSelectedSheet, mTitleSelectedSheet, mSelectedImage);
}

void TabButton::applyHoverLook()
{
    // The tab's own sheet stays as it is.
    applyLook(nullptr, mTitleHoverSheet, mHoverImage);
}

void TabButton::onApplicationThemeUpdated()
{
    applyThemeColors();
    if (isSelected())
        applySelectedLook();
    else
        applyDefaultLook();
}

bool TabButton::event(QEvent* event)
{
    // Events arrive while the form is built and while the children go.
    if (!ui || !ui->button)
        return QWidget::event(event);
    const bool selected = isSelected();
    switch (event->type()) {
    case QEvent::Show:
        if (selected)
            applySelectedLook();
        else
            applyDefaultLook();
        return true;
    case QEvent::Leave:
        if (selected)
            break;
        applyDefaultLook();
        return true;
    case QEvent::Enter:
        if (selected)
            break;
        applyHoverLook();
        return true;
    case QEvent::MouseButtonRelease: {
        if (selected)
            break;
        // A press on the badge was the click already; its release reaches the tab as well.
        const auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() == Qt::LeftButton &&
            childAt(release->position().toPoint()) != ui->notificationsCountLabel)
            emit buttonClicked();
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void TabButton::on_button_clicked()
{
    emit buttonClicked();
}
