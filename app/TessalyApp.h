#pragma once

#include <QApplication>

// The program: names the settings key and runs the main window until it
// closes. Command-line arguments are left to Qt; the program reads none.
class CTessalyApp : public QApplication
{
    Q_OBJECT
public:
    CTessalyApp(int &argc, char **argv);

    // Runs the main window modally; the process ends when it returns. After
    // a stop signal has ended the window, the process ends by that signal
    // instead, once the window has cleaned up.
    int InitInstance();
};
