#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>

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
    // The body text size in points; 0 lets the page design choose.
    int32_t m_nTextSize = 0;
    // Page numbers and running heads on the pages.
    bool m_bPageNumbers = true;
    // The folder the last Add took its files from.
    QString m_strSourcePath;
};

extern COptions *g_pOptions;

// Body text sizes that may be chosen, in points (0 stands for automatic).
inline constexpr int32_t MinTextSize = 6;
inline constexpr int32_t MaxTextSize = 72;
bool IsTextSize(int32_t points);

// The per-user store: organization "Quenbrook", application = the
// executable's file name without extension.
QString SettingsApplicationName();

void LoadOptions();
void SaveOptions();

// The store itself, for what keeps more than the record (the window's place).
QSettings OpenStore();
// A stored number; anything that is not a decimal 32-bit number reads as
// fallback.
int32_t ReadInt(const QSettings &store, const QString &name, int32_t fallback);
