#include "TessalyApp.h"

#include "AppIcons.h"
#include "Options.h"
#include "StopSignals.h"
#include "TessalyDlg.h"

CTessalyApp::CTessalyApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

int CTessalyApp::InitInstance()
{
    // Must precede the main window, which loads the settings.
    setOrganizationName(QStringLiteral("Quenbrook"));
    setApplicationName(SettingsApplicationName());
    setDesktopFileName(QStringLiteral("tessaly"));
    setWindowIcon(LoadAppIcon());

    int endSignal = 0;
    {
        // SIGINT, SIGTERM and SIGHUP end a run and the window as the end of
        // the desktop session does; until the window is gone, a second one
        // only waits its turn.
        StopSignals stopSignals;
        CTessalyDlg dlg;
        connect(&stopSignals, &StopSignals::Received, &dlg, &CTessalyDlg::EndSession);
        dlg.exec();
        endSignal = dlg.EndSignal();
    }
    if (endSignal != 0)
        EndBySignal(endSignal);
    return 0;
}
