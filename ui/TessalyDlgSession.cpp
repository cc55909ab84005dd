#include "TessalyDlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <functional>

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

namespace {

// Hands the application's Quit event to a function instead of to Qt, which
// would try to close the window, and a close is refused during a run.
class QuitFilter : public QObject
{
public:
    QuitFilter(QObject *parent, std::function<bool()> onQuit)
        : QObject(parent), onQuit(std::move(onQuit))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            return onQuit();
        return false;
    }

private:
    std::function<bool()> onQuit;
};

} // namespace

// The desktop session's end: its request to save comes as commitData, its
// order to quit (the session manager's "die") as a Quit event.
void CTessalyDlg::WatchSessionEnd()
{
    QCoreApplication::instance()->installEventFilter(new QuitFilter(this, [this] {
        if (m_bDestroyed)
            return false;
        EndSession(0);
        return true;
    }));
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this] {
            if (!m_bDestroyed)
                SaveSettings();
        });
    }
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
