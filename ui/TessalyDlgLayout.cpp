#include "TessalyDlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTableWidget>

namespace {

constexpr int ListBottomMargin = 113;
constexpr int LabelFromBottom = 60;
constexpr int EditFromBottom = 37;
constexpr int ButtonsFromBottom = 36;
constexpr int ColumnUnits = 13;

void MoveTop(QWidget *control, int top)
{
    if (control)
        control->move(control->x(), top);
}

} // namespace

void CTessalyDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The window's own size, not the event's: during a maximise the event
    // can carry an intermediate size that is already out of date.
    OnSize(width(), height());
}

// The list follows the window's size, the output folder row its bottom edge;
// Stop always takes Convert's place.
void CTessalyDlg::OnSize(int cx, int cy)
{
    if (!m_lcFiles)
        return;
    const int left = m_lcFiles->x();
    m_lcFiles->setGeometry(left, m_lcFiles->y(), cx - 2 * left, cy - ListBottomMargin);
    MoveTop(m_edOutputPath, cy - EditFromBottom);
    MoveTop(m_btnBrowse, cy - ButtonsFromBottom);
    MoveTop(m_btnOpen, cy - ButtonsFromBottom);
    MoveTop(m_stOutputFolder, cy - LabelFromBottom);
    MoveTop(m_btnPageSetup, cy - ButtonsFromBottom);
    SetColumnWidths(ListClientWidth());
    if (m_btnStop && m_btnConvert)
        m_btnStop->setGeometry(m_btnConvert->geometry());
}

// Worked out from the list's own geometry rather than its viewport, which a
// hidden window lays out only when it is shown.
int CTessalyDlg::ListClientWidth() const
{
    int width = m_lcFiles->maximumViewportSize().width();
    const QScrollBar *bar = m_lcFiles->verticalScrollBar();
    if (m_lcFiles->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn && bar->isVisibleTo(m_lcFiles))
        width -= bar->sizeHint().width();
    return width;
}

// Widths u, 4u, 2u, 4u and what is left, u being a thirteenth; columns that
// do not exist yet are left alone.
void CTessalyDlg::SetColumnWidths(int clientWidth)
{
    const int unit = clientWidth / ColumnUnits;
    const int widths[ColumnCount] = {unit, 4 * unit, 2 * unit, 4 * unit, clientWidth - 11 * unit};
    for (int column = 0; column < m_lcFiles->columnCount() && column < ColumnCount; ++column)
        m_lcFiles->setColumnWidth(column, widths[column]);
}
