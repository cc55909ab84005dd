#include "TessalyDlg.h"

#include <QApplication>
#include <QTimer>

int CTessalyDlg::EndSignal() const
{
    return m_nEndSignal;
}

void CTessalyDlg::EndSession(int signalNumber)
{
    if (m_bEnding || m_bDestroyed)
        return;
    m_bEnding = true;
    m_nEndSignal = signalNumber;
    m_engine.RequestStop();
    CloseOpenDialogs();
    // Closes once the worker has ended and the cancelled dialogs have
    // returned from their own event loops.
    m_nCloseResult = Rejected;
    m_closeTimer->start();
}

// The session manager's order to quit. Taken here rather than by Qt, which
// would try to close the window, and a close is refused during a run.
bool CTessalyDlg::IsSessionEnd(QEvent *event)
{
    if (event->type() != QEvent::Quit || m_bDestroyed)
        return false;
    EndSession(0);
    return true;
}

// Every question is answered as by its close box: the overwrite question and
// the stop question with No, the others with what they would do anyway.
void CTessalyDlg::CloseOpenDialogs()
{
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(window);
        if (dialog && dialog != this && dialog->isVisible())
            dialog->reject();
    }
}

bool CTessalyDlg::HasOpenDialog() const
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != this && qobject_cast<QDialog *>(window) && window->isVisible())
            return true;
    }
    return false;
}
