#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The main window's place and size, kept in the settings store beside the
// record (values Left, Top, Right, Bottom and Maximized). The edges are
// those of the window's inside (its geometry, without the frame the window
// manager adds), in Qt's device-independent pixels, so that they read back
// the same whatever the frame and the screen's scale.
void SaveWindowState(QWidget *mainWindow);
// Restores the stored place, wholly on the present screen nearest to it,
// and once the window is first shown, checks again with its real frame.
void RestoreWindowState(QWidget *mainWindow);

// Places a dialog's inside centred on the owner's inside, and wholly on a
// screen (its frame taken to be as deep as the owner's). Placed anew before
// every opening, it opens at the same place each time, where the window
// manager would otherwise move it by its own frame from the second opening on.
void PlaceCentredOn(QWidget *dialog, const QWidget *owner);

// Where a window whose inside is client and whose frame adds frame goes so
// that it lies wholly in one of areas (the screens' available rectangles):
// the one it overlaps most, or the nearest when it overlaps none. It keeps
// its size where it fits, shrinks to fit (not below minimum) where not, and
// moves no further than it must.
QRect FitOnScreens(const QRect &client, const QMargins &frame, const QSize &minimum,
                   const QList<QRect> &areas);
