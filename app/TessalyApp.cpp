#include "TessalyApp.h"

#include "AppIcons.h"
#include "Options.h"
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
    setDesktopFileName(QStringLiteral("com.quenbrook.Norlit"));
    setWindowIcon(LoadAppIcon());

    CTessalyDlg dlg;
    dlg.exec();
    return 0;
}
