/*
 * Moves the settings record behind g_pOptions to and from the per-user store. LoadOptions reads
 * each value with a fallback for a missing one, then replaces a page or text size outside its
 * limits; SaveOptions writes the same six keys back. Both need g_pOptions to point at a record
 * already, as neither creates one or checks for null.
 */
#include "Options.h"

#include "PageSizes.h"
#include "Trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

COptions *g_pOptions = nullptr;

COptions::COptions() = default;

COptions::~COptions() = default;

namespace {

constexpr int32_t DefaultPageWidth = 210;
constexpr int32_t DefaultPageHeight = 297;

bool IsPageMillimetres(int32_t value)
{
    return value >= MinPageMillimetres && value <= MaxPageMillimetres;
}

// A damaged store must not reach the renderer, which would refuse every
// book: a size Page Setup would not accept becomes A4.
void CheckPageSize(COptions &options)
{
    // One bad side discards both: a stored 100 x 5000 becomes 210 x 297 and does not keep its 100.
    if (IsPageMillimetres(options.m_nPageWidth) && IsPageMillimetres(options.m_nPageHeight))
        return;
    Trace(QStringLiteral("The stored page size %1 x %2 mm is outside %3 to %4 mm; "
                         "A4 (%5 x %6 mm) is used instead.\n")
              .arg(options.m_nPageWidth)
              .arg(options.m_nPageHeight)
              .arg(MinPageMillimetres)
              .arg(MaxPageMillimetres)
              .arg(DefaultPageWidth)
              .arg(DefaultPageHeight));
    options.m_nPageWidth = DefaultPageWidth;
    options.m_nPageHeight = DefaultPageHeight;
}

void CheckTextSize(COptions &options)
{
    // 0 needs its own test because IsTextSize(0) is false; a stored 5 becomes 0, while 6 stays.
    if (options.m_nTextSize == 0 || IsTextSize(options.m_nTextSize))
        return;
    Trace(QStringLiteral("The stored text size %1 pt is outside %2 to %3 pt; "
                         "the automatic size is used instead.\n")
              .arg(options.m_nTextSize)
              .arg(MinTextSize)
              .arg(MaxTextSize));
    options.m_nTextSize = 0;
}

} // namespace

bool IsTextSize(int32_t points)
{
    return points >= MinTextSize && points <= MaxTextSize;
}

QSettings OpenStore()
{
    // A QSettings cannot be copied or moved, so it must be returned as a temporary, which is built
    // directly in the caller's variable.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenbrook"),
                     SettingsApplicationName());
}

// Anything that is not a decimal 32-bit number counts as not stored.
int32_t ReadInt(const QSettings &store, const QString &name, int32_t fallback)
{
    const QVariant value = store.value(name);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    // Parsing the text form treats stored strings and stored integers alike; "12abc", an empty
    // string and 3000000000 all give the fallback.
    const int32_t number = value.toString().toInt(&ok, 10);
    return ok ? number : fallback;
}

QString SettingsApplicationName()
{
    // Only the last suffix is cut, so "tool.v2.exe" gives "tool.v2". Renaming the executable
    // therefore switches to another store.
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void LoadOptions()
{
    const QSettings store = OpenStore();
    const QVariant path = store.value(QStringLiteral("OutputPath"));
    // Only a missing key falls back to the home folder; a path stored as empty stays empty.
    g_pOptions->m_strOutputPath = path.isValid() ? path.toString() : QDir::homePath();
    g_pOptions->m_nPageWidth = ReadInt(store, QStringLiteral("PageWidth"), DefaultPageWidth);
    g_pOptions->m_nPageHeight = ReadInt(store, QStringLiteral("PageHeight"), DefaultPageHeight);
    CheckPageSize(*g_pOptions);
    g_pOptions->m_nTextSize = ReadInt(store, QStringLiteral("TextSize"), 0);
    CheckTextSize(*g_pOptions);
    g_pOptions->m_bPageNumbers = ReadInt(store, QStringLiteral("PageNumbers"), 1) != 0;
    const QVariant source = store.value(QStringLiteral("SourcePath"));
    g_pOptions->m_strSourcePath = source.isValid() ? source.toString() : QDir::homePath();
}

void SaveOptions()
{
    QSettings store = OpenStore();
    store.setValue(QStringLiteral("OutputPath"), g_pOptions->m_strOutputPath);
    store.setValue(QStringLiteral("PageWidth"), g_pOptions->m_nPageWidth);
    store.setValue(QStringLiteral("PageHeight"), g_pOptions->m_nPageHeight);
    store.setValue(QStringLiteral("TextSize"), g_pOptions->m_nTextSize);
    // Stored as a number, because a bool would read back as "false", which ReadInt rejects, and
    // its fallback 1 would turn the page numbers on again.
    store.setValue(QStringLiteral("PageNumbers"), g_pOptions->m_bPageNumbers ? 1 : 0);
    store.setValue(QStringLiteral("SourcePath"), g_pOptions->m_strSourcePath);
}
