#pragma once

#include <QStyledItemDelegate>

// Draws the list's cells as usual (a text too long for its column ends in
// "…") and gives such a cell its whole text as tooltip. A cell with a
// tooltip of its own keeps that one.
class ElidedTextTips : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};
