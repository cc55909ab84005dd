#pragma once

#include <QList>

class QLabel;
class QPushButton;
class QWidget;

// The dialogs are laid out in dialog units made for one font; the desktop's
// font may need more room. These give labels and push buttons the width
// their whole text needs with their own font and style, never less than
// they were given. Check boxes and combo boxes (for their longest item) grow
// the same way.

// The width at which the whole text (and a button's icon) shows.
int WidthForText(const QLabel *label);
int WidthForText(const QPushButton *button);

// Widens a label or push button to WidthForText, a check box or combo box to
// its size hint, keeping its left edge, and makes a label or check box tall
// enough for its lines, keeping its middle; other controls are left alone.
// Returns how many pixels wider it became.
int WidenToText(QWidget *control);

// Widens the controls of one row, left to right, each moving right by what
// the controls before it grew, so the row keeps its gaps. Returns the growth
// of the whole row.
int FitRowToText(const QList<QWidget *> &row);
