#include "TessalyDlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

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
// do not exist yet are left alone. The status column first gets the room its
// texts ask for, up to half the list, so that reasons such as "Failed:
// DRM-protected" read whole (a longer one shows whole in its tooltip). That
// room comes from the path first (the same folder in most rows, and whole in
// its tooltip), then from the size, each down to what its heading needs,
// and then from the file name, down to half its width.
void CTessalyDlg::SetColumnWidths(int clientWidth)
{
    const int unit = clientWidth / ColumnUnits;
    int widths[ColumnCount] = {unit, 4 * unit, 2 * unit, 4 * unit, 0};
    int shortage = std::min(m_nStatusNeeds, clientWidth / 2) - (clientWidth - 11 * unit);
    const std::pair<int, int> givers[] = {{ColPath, HeadingWidth(ColPath)},
                                          {ColSize, HeadingWidth(ColSize)},
                                          {ColFileName, 2 * unit}};
    for (const auto &[column, least] : givers) {
        const int taken = std::clamp(shortage, 0, std::max(0, widths[column] - least));
        widths[column] -= taken;
        shortage -= taken;
    }
    widths[ColStatus] = clientWidth - (widths[ColIndex] + widths[ColFileName] + widths[ColSize] + widths[ColPath]);
    for (int column = 0; column < m_lcFiles->columnCount() && column < ColumnCount; ++column)
        m_lcFiles->setColumnWidth(column, widths[column]);
}

// What the column's heading needs to show whole.
int CTessalyDlg::HeadingWidth(int column) const
{
    return std::max(0, m_lcFiles->horizontalHeader()->sectionSizeHint(column));
}

// What a cell needs to show the text whole: the text and the margins the
// style keeps on both sides of it.
int CTessalyDlg::StatusTextWidth(const QString &text) const
{
    if (text.isEmpty())
        return 0;
    const int margin = m_lcFiles->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_lcFiles) + 1;
    return m_lcFiles->fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

// A status text wider than the column had room for widens it.
void CTessalyDlg::FitStatusColumn(const QString &text)
{
    const int needs = StatusTextWidth(text);
    if (needs <= m_nStatusNeeds)
        return;
    m_nStatusNeeds = needs;
    SetColumnWidths(ListClientWidth());
}

// After rows went: the room the texts left ask for.
void CTessalyDlg::MeasureStatusColumn()
{
    int needs = 0;
    for (int row = 0; row < m_lcFiles->rowCount(); ++row) {
        if (const QTableWidgetItem *cell = m_lcFiles->item(row, ColStatus))
            needs = std::max(needs, StatusTextWidth(cell->text()));
    }
    m_nStatusNeeds = needs;
    SetColumnWidths(ListClientWidth());
}
