#pragma once

#include <QObject>

class QWidget;

// Calls check once for a top-level window, when the window is first exposed
// on the screen, by which time the window manager has framed it. It lives as
// the window's child and goes when it has called.
class FirstExposeCheck : public QObject
{
public:
    using Check = void (*)(QWidget *window);

    FirstExposeCheck(QWidget *window, Check check);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    Check m_check;
};
