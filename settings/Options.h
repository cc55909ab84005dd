#pragma once

#include <QString>
#include <cstdint>

class QSettings;
class QWidget;

// The user's choices that persist between starts. One record exists while
// the main window lives; everything else reaches it through g_pOptions.
class COptions
{
public:
    COptions();
    virtual ~COptions();

    QString m_strOutputPath;
    int32_t m_nPageWidth = 0;
    int32_t m_nPageHeight = 0;
    // The folder the last Add took its files from.
    QString m_strSourcePath;
};

extern COptions *g_pOptions;

// The per-user store: organization "Quenbrook", application = the
// executable's file name without extension.
QString SettingsApplicationName();

void LoadOptions();
void SaveOptions();
void SaveWindowState(QWidget *mainWindow);
void RestoreWindowState(QWidget *mainWindow);
