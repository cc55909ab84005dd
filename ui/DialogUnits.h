#pragma once

#include <QRect>

// The dialogs are laid out in dialog units of the 8-point dialog font at
// 96 dpi: one unit is 1.5 pixels across and 1.625 pixels down. Each value is
// converted on its own and halves round up, as the dialog templates were.
inline constexpr int DialogUnitsX(int units)
{
    return (units * 6 + 2) / 4;
}

inline constexpr int DialogUnitsY(int units)
{
    return (units * 13 + 4) / 8;
}

inline QRect DialogUnitsRect(int x, int y, int width, int height)
{
    return QRect(DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(width), DialogUnitsY(height));
}

// The point size the dialog unit sizes were made for.
inline constexpr int DialogFontPointSize = 8;
