/*
 * Shows a cell's text as a tooltip when the width its size hint asks for exceeds the cell's; other
 * events take the base class's path.
 */
#include "ElidedTextTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

bool ElidedTextTips::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                               const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.data(Qt::ToolTipRole).toString().isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty() || sizeHint(option, index).width() <= option.rect.width())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Given the cell's rectangle, Qt hides the tip once the mouse leaves it.
    QToolTip::showText(event->globalPos(), text, view, option.rect);
    return true;
}
