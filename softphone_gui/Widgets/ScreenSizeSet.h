// One widget size for each tier of screen height.
#pragma once

#include <QSize>

#include <cmath>

// A size for large screens (at least 1080 pixels high) and the two sizes made from it for medium screens (720 to 1079
// pixels) and small ones (below 720), each dimension scaled and rounded to the nearest pixel, halves away from zero.
// A plain value; any thread.
struct ScreenSizeSet
{
    // The height from which a screen is large, and the one from which it is medium.
    static constexpr int largeScreenHeight = 1080;
    static constexpr int mediumScreenHeight = 720;

    QSize large;
    QSize medium;
    QSize small;
    double firstFactor = 1;
    double secondFactor = 1;

    ScreenSizeSet() = default;
    ScreenSizeSet(QSize base, double first, double second)
        : large(base),
          medium(scaled(base, first)),
          small(scaled(base, second)),
          firstFactor(first),
          secondFactor(second)
    {
    }

    // The size for a screen of the height.
    QSize forScreenHeight(int height) const
    {
        if (height >= largeScreenHeight)
            return large;
        return height < mediumScreenHeight ? small : medium;
    }

    static QSize scaled(QSize base, double factor)
    {
        return {static_cast<int>(std::round(base.width() * factor)),
                static_cast<int>(std::round(base.height() * factor))};
    }
};
