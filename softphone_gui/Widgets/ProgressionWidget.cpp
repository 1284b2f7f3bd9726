#include "Widgets/ProgressionWidget.h"

#include "Utils/WidgetUtils.h"
#include "Widgets/ThemedLabel.h"

#include <QHBoxLayout>

ProgressionWidget::ProgressionWidget(QWidget* parent) : QWidget(parent), mLayout(new QHBoxLayout(this))
{
    mLayout->setObjectName(QStringLiteral("horizontalLayout"));
    mLayout->setSpacing(10);
    mLayout->setContentsMargins(0, 0, 0, 0);
    connect(this, &ProgressionWidget::styleSheetChanged, this, &ProgressionWidget::applyImages);
}

void ProgressionWidget::setNormalImagePath(const QString& path)
{
    if (path == mNormalImagePath)
        return;
    mNormalImagePath = path;
    emit styleSheetChanged();
}

void ProgressionWidget::setSelectedImagePath(const QString& path)
{
    if (path == mSelectedImagePath)
        return;
    mSelectedImagePath = path;
    emit styleSheetChanged();
}

void ProgressionWidget::setDotCount(int count)
{
    for (int i = 0; i < count; ++i) {
        auto* dot = new ThemedLabel(false, this);
        dot->setMinimumSize(10, 10);
        dot->setAlignment(Qt::AlignCenter);
        mDots.append(dot);
        mLayout->addWidget(dot);
    }
}

void ProgressionWidget::setCurrentIndex(int index)
{
    for (int i = 0; i < mDots.size(); ++i)
        WidgetUtils::setSelected(mDots.at(i), i == index);
}

void ProgressionWidget::applyImages()
{
    if (mNormalImagePath.isEmpty() || mSelectedImagePath.isEmpty())
        return;
    for (ThemedLabel* dot : std::as_const(mDots))
        dot->setImagePaths(mNormalImagePath, mSelectedImagePath);
}
