#include "FirstExposeCheck.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

FirstExposeCheck::FirstExposeCheck(QWidget *window, Check check)
    : QObject(window), m_window(window), m_check(check)
{
    window->installEventFilter(this);
}

// The window's platform window exists from its first Show on; exposure is
// reported there, not to the widget.
bool FirstExposeCheck::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Show) {
            m_window->removeEventFilter(this);
            if (QWindow *handle = m_window->windowHandle())
                handle->installEventFilter(this);
        }
    } else if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
        watched->removeEventFilter(this);
        m_check(m_window);
        deleteLater();
    }
    return false;
}
