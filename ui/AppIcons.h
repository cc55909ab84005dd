#pragma once

#include <QIcon>

// The five images of the main window's command buttons.
enum class ButtonImage { Add, Remove, Clear, Start, Stop };

// Side of the button images in pixels.
inline constexpr int ButtonImageSize = 24;

QIcon LoadAppIcon();

// The desktop theme's icon when the theme has one that can be drawn at the
// button size, otherwise the program's own, so a button never comes up blank.
QIcon LoadButtonImage(ButtonImage image);

// The freedesktop icon name of a button image, e.g. "list-add".
QString ButtonImageName(ButtonImage image);
