#include "TessalyDlg.h"

#include "Paths.h"
#include "SavedQueue.h"
#include "Trace.h"

#include <QFileInfo>
#include <QSet>
#include <QTableWidget>
#include <QTimer>

// The queue of the last session comes back as it was: each row's book, and
// for a row that had ended, its status with what it ended with. A book that
// is no longer there keeps its row, marked so; a later Convert says what
// became of it.
void CTessalyDlg::RestoreSavedQueue()
{
    QString error;
    const QList<SavedRow> rows = ReadSavedQueue(error);
    if (!error.isEmpty()) {
        Trace(QStringLiteral("The saved queue %1 cannot be read (%2); the list starts empty.\n")
                  .arg(SavedQueuePath(), error));
        return;
    }
    QSet<QString> books;
    for (const SavedRow &saved : rows) {
        if (books.contains(saved.book))
            continue;
        books.insert(saved.book);
        const int row = m_lcFiles->rowCount();
        AddOneFile(FileNamePart(saved.book), saved.book);
        if (m_lcFiles->rowCount() == row)
            continue;
        if (!QFileInfo(saved.book).isFile()) {
            SetStatusText(row, tr("Missing"), tr("'%1' no longer exists.").arg(saved.book));
        } else if (saved.outcome.state != static_cast<int32_t>(ItemState::New)) {
            m_engine.RestoreItem(row, saved.outcome);
            ShowOutcome(row, saved.outcome);
        }
    }
    MeasureStatusColumn();
}

// Writes the queue beside the settings: at once when the window closes or
// the session ends, and a little after any change, so that a crash loses
// little of it.
void CTessalyDlg::SaveQueue()
{
    m_saveQueueTimer->stop();
    QList<SavedRow> rows;
    for (int32_t i = 0; i < m_engine.ItemCount(); ++i) {
        const ConvertItem item = m_engine.GetItem(i);
        rows.append({item.source, item});
    }
    const QString error = WriteSavedQueue(rows);
    if (!error.isEmpty())
        Trace(QStringLiteral("The queue cannot be saved into %1: %2\n").arg(SavedQueuePath(), error));
}

void CTessalyDlg::QueueChanged()
{
    if (!m_bDestroyed && !m_saveQueueTimer->isActive())
        m_saveQueueTimer->start();
}
