#include "TessalyDlg.h"

#include "DesktopNotice.h"
#include "MessageBox.h"
#include "Trace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

namespace {

// The status cell's text for an item state; nullptr leaves the cell as it is.
const char *StatusText(int32_t state)
{
    switch (static_cast<ItemState>(state)) {
    case ItemState::Running:
        return QT_TRANSLATE_NOOP("CTessalyDlg", "Running...");
    case ItemState::Stopped:
        return QT_TRANSLATE_NOOP("CTessalyDlg", "Stopped");
    case ItemState::Finished:
        return QT_TRANSLATE_NOOP("CTessalyDlg", "Finished");
    case ItemState::Failed:
        return QT_TRANSLATE_NOOP("CTessalyDlg", "Failed");
    default:
        return nullptr;
    }
}

bool EndsItem(int32_t state)
{
    const auto itemState = static_cast<ItemState>(state);
    return itemState == ItemState::Stopped || itemState == ItemState::Finished
        || itemState == ItemState::Failed;
}

} // namespace

void CTessalyDlg::OnBnClickedConvert()
{
    if (m_bEnding)
        return;
    // A command after a close request means the user has changed their mind.
    m_closeTimer->stop();
    // A folder too long for the system has been reported; it cannot be
    // converted into either.
    if (!UpdateData(true))
        return;
    if (m_lcFiles->rowCount() == 0) {
        ShowMessage(this, tr("Please add source files."));
        return;
    }
    if (!QFileInfo(m_strOutputPath).isDir()) {
        ShowMessage(this, tr("The output folder doesn't exist."));
        return;
    }
    // The last run's worker may still be handing its final notification to
    // this thread; Start() joins it, so let it finish first.
    while (m_engine.IsWorkerActive()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(1);
    }
    m_nOverwriteAll = QMessageBox::NoButton;
    m_nRunningRow = -1;
    m_bFollowRun = true;
    m_engine.SetCallback(&CTessalyDlg::EngineNotify, this);
    m_engine.SetOutputFolder(m_strOutputPath);
    m_engine.Start();
    // A worker that could not be created has ended the run already.
    if (m_engine.IsWorkerActive())
        SetRunningArrangement(true);
}

void CTessalyDlg::OnBnClickedStop()
{
    const int answer = ShowMessage(this, tr("Are you sure that you want to stop?"),
                                   QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        m_engine.RequestStop();
}

void CTessalyDlg::SetRunningArrangement(bool running)
{
    QWidget *commands[] = {m_btnAdd,  m_btnRemove,    m_btnClear,    m_btnBrowse,
                           m_btnOpen, m_edOutputPath, m_btnPageSetup};
    for (QWidget *control : commands)
        control->setEnabled(!running);
    m_btnConvert->setVisible(!running);
    m_btnStop->setVisible(running);
    if (!running) {
        setWindowTitle(tr("Norlit"));
        m_nRunningRow = -1;
    }
}

// Notifications from the worker are carried out on the UI thread while the
// worker waits, so their effects happen in order and are complete on return.
int32_t CTessalyDlg::EngineNotify(void *userData, int32_t kind, int32_t index, int32_t value)
{
    auto *dlg = static_cast<CTessalyDlg *>(userData);
    if (!dlg)
        return 0;
    if (QThread::currentThread() == dlg->thread())
        return dlg->OnEngineEvent(kind, index, value);
    int32_t result = 0;
    QMetaObject::invokeMethod(
        dlg, [&] { result = dlg->OnEngineEvent(kind, index, value); },
        Qt::BlockingQueuedConnection);
    return result;
}

int32_t CTessalyDlg::OnEngineEvent(int32_t kind, int32_t index, int32_t value)
{
    switch (static_cast<EngineEvent>(kind)) {
    case EngineEvent::OverwriteQuery:
        return AskOverwrite(index);
    case EngineEvent::EngineStateChanged:
        OnEngineStateChanged(value);
        return 0;
    case EngineEvent::ItemStateChanged:
        OnItemStateChanged(index, value);
        return 0;
    }
    return 0;
}

int32_t CTessalyDlg::AskOverwrite(int32_t index)
{
    if (m_bEnding)
        return 0;
    // "Yes to All" and "No to All" answer for the rest of the run.
    if (m_nOverwriteAll != QMessageBox::NoButton)
        return m_nOverwriteAll == QMessageBox::YesToAll ? 1 : 0;
    const ConvertItem item = m_engine.GetItem(index);
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (index < m_lcFiles->rowCount() - 1)
        buttons |= QMessageBox::YesToAll | QMessageBox::NoToAll;
    const int answer =
        ShowMessage(this, tr("'%1' already exists.\nDo you want to replace it?").arg(item.destination),
                    buttons);
    if (answer == QMessageBox::YesToAll || answer == QMessageBox::NoToAll)
        m_nOverwriteAll = answer;
    return answer == QMessageBox::Yes || answer == QMessageBox::YesToAll ? 1 : 0;
}

void CTessalyDlg::OnEngineStateChanged(int32_t state)
{
    Trace(QStringLiteral("Convert "));
    switch (static_cast<EngineState>(state)) {
    case EngineState::Running:
        Trace(QStringLiteral("started..."));
        break;
    case EngineState::Stopping:
        Trace(QStringLiteral("pausing..."));
        break;
    case EngineState::Finished:
        Trace(QStringLiteral("finished..."));
        AnnounceRunEnd(false);
        break;
    case EngineState::Stopped:
        Trace(QStringLiteral("stopped..."));
        AnnounceRunEnd(true);
        if (!m_bEnding)
            ShowMessage(this, tr("The converting stopped."));
        SetRunningArrangement(false);
        break;
    default:
        break;
    }
    Trace(QStringLiteral("\n"));
}

void CTessalyDlg::OnItemStateChanged(int32_t index, int32_t state)
{
    ConvertItem item = m_engine.GetItem(index);
    item.state = state;
    const QString traceText = ShowOutcome(index, item);
    if (state == static_cast<int32_t>(ItemState::Running)) {
        setWindowTitle(tr("Norlit – %1 of %2").arg(index + 1).arg(m_lcFiles->rowCount()));
        m_nRunningRow = index;
        FollowRunningRow();
    }
    if (EndsItem(state)) {
        QueueChanged();
        if (index == m_lcFiles->rowCount() - 1)
            SetRunningArrangement(false);
    }
    Trace(QStringLiteral("Item %1 state : %2\n").arg(index).arg(traceText));
}

// Writes the row's status cell for the item's state, and returns the text
// of its trace line. A failed row says why in a few words; the whole reason
// is its tooltip, as the column may be too narrow for it. A finished row
// tells on hover what its PDF differs in from what was asked (a Print
// Replica book's own page size, pictures drawn smaller), a stopped one why
// it was not converted (its existing PDF was kept, or appeared meanwhile).
QString CTessalyDlg::ShowOutcome(int32_t row, const ConvertItem &item)
{
    const char *status = StatusText(item.state);
    QString traceText = QLatin1String(status ? status : "Waiting...");
    switch (static_cast<ItemState>(item.state)) {
    case ItemState::Failed:
        if (!item.reason.isEmpty()) {
            SetStatusText(row, tr("Failed: %1").arg(item.reason), item.reason);
            traceText += QStringLiteral(": ") + item.reason;
        } else {
            SetStatusText(row, tr(status));
        }
        break;
    case ItemState::Finished:
        SetStatusText(row, tr(status), item.note);
        if (!item.note.isEmpty())
            traceText += QStringLiteral(": ") + QString(item.note).replace(u'\n', QStringLiteral("; "));
        break;
    case ItemState::Stopped:
        SetStatusText(row, tr(status), item.reason);
        if (!item.reason.isEmpty())
            traceText += QStringLiteral(": ") + item.reason;
        break;
    default:
        if (status)
            SetStatusText(row, tr(status));
        break;
    }
    return traceText;
}

// Keeps the running row in view, in the middle of the list when it has to
// scroll, unless the user has scrolled away from it during the run. Once the
// running row is in view again, by the user's scrolling or its own way down
// into the rows they look at, the list follows it again.
void CTessalyDlg::FollowRunningRow()
{
    if (m_nRunningRow < 0 || m_nRunningRow >= m_lcFiles->rowCount())
        return;
    if (!m_bFollowRun && IsRowInView(m_nRunningRow))
        m_bFollowRun = true;
    if (!m_bFollowRun)
        return;
    const QModelIndex running = m_lcFiles->model()->index(m_nRunningRow, ColIndex);
    if (!m_lcFiles->viewport()->rect().contains(m_lcFiles->visualRect(running)))
        m_lcFiles->scrollTo(running, QAbstractItemView::PositionAtCenter);
}

void CTessalyDlg::OnUserScrolled()
{
    if (m_nRunningRow >= 0)
        m_bFollowRun = IsRowInView(m_nRunningRow);
}

// Some of the row shows in the list.
bool CTessalyDlg::IsRowInView(int row) const
{
    const QRect rect = m_lcFiles->visualRect(m_lcFiles->model()->index(row, ColIndex));
    return rect.isValid() && m_lcFiles->viewport()->rect().intersects(rect);
}

void CTessalyDlg::SetStatusText(int32_t row, const QString &text, const QString &toolTip)
{
    if (QTableWidgetItem *cell = m_lcFiles->item(row, ColStatus)) {
        cell->setText(text);
        cell->setToolTip(toolTip);
        FitStatusColumn(text);
    }
}

// A user who turned to something else during a long run learns that it has
// ended: the window asks for attention and the desktop shows a notification.
void CTessalyDlg::AnnounceRunEnd(bool stopped)
{
    if (m_bEnding || isActiveWindow())
        return;
    int converted = 0;
    int failed = 0;
    int notConverted = 0;
    for (int32_t i = 0; i < m_engine.ItemCount(); ++i) {
        switch (static_cast<ItemState>(m_engine.GetItem(i).state)) {
        case ItemState::Finished:
            ++converted;
            break;
        case ItemState::Failed:
            ++failed;
            break;
        default:
            ++notConverted;
            break;
        }
    }
    QApplication::alert(this);
    QString body;
    if (stopped)
        body = tr("The converting stopped.");
    else if (notConverted > 0)
        body = tr("%n skipped", nullptr, notConverted);
    NotifyDesktop(tr("Norlit: %1 converted, %2 failed").arg(converted).arg(failed), body);
}
