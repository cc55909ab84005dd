/*
 * Measures how wide a control must be to show its text and grows it to that width, without ever
 * narrowing it. WidenToText picks the measurement by the control's type, resizes the control and
 * returns the growth; FitRowToText adds up those returns to push the later controls of a row
 * aside.
 */
#include "TextFit.h"

#include <QCheckBox>
#include <QComboBox>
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
    // A wrapped or empty label reports its present width, so WidenToText finds no growth for it.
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
    // With TextShowMnemonic the ampersand that marks a shortcut key is not measured as a
    // character.
    int needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
    if (!button->icon().isNull())
        needed += button->iconSize().width() + (button->text().isEmpty() ? 0 : IconTextGap);
    // The style's own margins are the button's width less its contents: 75 wide with contents of
    // 65 and a text of 80 gives 80 + 75 - 65 = 90.
    return needed + button->width() - contents.width();
}

namespace {

// Makes control at least height tall, keeping its middle.
void GrowToHeight(QWidget *control, int height)
{
    if (height > control->height()) {
        // Half of the added height goes above: 20 tall at y 10, grown to 26, moves to y 7.
        control->setGeometry(control->x(), control->y() - (height - control->height()) / 2,
                             control->width(), height);
    }
}

} // namespace

int WidenToText(QWidget *control)
{
    int width = control->width();
    if (const auto *button = qobject_cast<QPushButton *>(control)) {
        width = WidthForText(button);
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        width = WidthForText(label);
        GrowToHeight(label, label->wordWrap() ? label->height() : label->sizeHint().height());
    } else if (auto *box = qobject_cast<QCheckBox *>(control)) {
        width = box->sizeHint().width();
        GrowToHeight(box, box->sizeHint().height());
    } else if (const auto *combo = qobject_cast<QComboBox *>(control)) {
        width = combo->sizeHint().width();
    }
    const int growth = qMax(0, width - control->width());
    if (growth > 0)
        control->resize(control->width() + growth, control->height());
    return growth;
}

int FitRowToText(const QList<QWidget *> &row)
{
    int shift = 0;
    for (QWidget *control : row) {
        control->move(control->x() + shift, control->y());
        shift += WidenToText(control);
    }
    return shift;
}
