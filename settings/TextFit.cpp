/*
 * Measures the width a label or button needs for its text and grows the control to it, never
 * making it narrower. FitRowToText hands the growth on to the controls that follow. Positions and
 * sizes are set directly, so a layout managing the controls would override them.
 */
#include "TextFit.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// What the style draws between a button's icon and its text.
constexpr int IconTextGap = 4;

} // namespace

int WidthForText(const QLabel *label)
{
    // A wrapping label breaks its text to the width it has, so that width stands.
    if (label->wordWrap() || label->text().isEmpty())
        return label->width();
    return label->sizeHint().width();
}

int WidthForText(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (button->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    const QRect contents =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // TextShowMnemonic leaves the "&" that marks a shortcut out of the width.
    int needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
    if (!button->icon().isNull())
        needed += button->iconSize().width() + (button->text().isEmpty() ? 0 : IconTextGap);
    // The button's width less its contents is the style's border: text of 60 in a button of 75
    // with contents of 67 needs 60 + 75 - 67 = 68.
    return needed + button->width() - contents.width();
}

int WidenToText(QWidget *control)
{
    int width = control->width();
    if (const auto *button = qobject_cast<QPushButton *>(control)) {
        width = WidthForText(button);
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        width = WidthForText(label);
        const int height = label->wordWrap() ? label->height() : label->sizeHint().height();
        if (height > label->height()) {
            // Grows evenly about the middle: a label 13 high that needs 17 moves up by 2.
            label->setGeometry(label->x(), label->y() - (height - label->height()) / 2,
                               label->width(), height);
        }
    }
    const int growth = qMax(0, width - control->width());
    if (growth > 0)
        control->resize(control->width() + growth, control->height());
    return growth;
}

int FitRowToText(const QList<QWidget *> &row)
{
    // The row must be listed from left to right. Growths of 10, 0 and 5 move the second and third
    // controls by 10 each and return 15.
    int shift = 0;
    for (QWidget *control : row) {
        control->move(control->x() + shift, control->y());
        shift += WidenToText(control);
    }
    return shift;
}
