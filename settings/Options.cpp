#include "Options.h"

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

} // namespace

QSettings OpenStore()
{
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
    const int32_t number = value.toString().toInt(&ok, 10);
    return ok ? number : fallback;
}

QString SettingsApplicationName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void LoadOptions()
{
    const QSettings store = OpenStore();
    const QVariant path = store.value(QStringLiteral("OutputPath"));
    g_pOptions->m_strOutputPath = path.isValid() ? path.toString() : QDir::homePath();
    g_pOptions->m_nPageWidth = ReadInt(store, QStringLiteral("PageWidth"), DefaultPageWidth);
    g_pOptions->m_nPageHeight = ReadInt(store, QStringLiteral("PageHeight"), DefaultPageHeight);
    const QVariant source = store.value(QStringLiteral("SourcePath"));
    g_pOptions->m_strSourcePath = source.isValid() ? source.toString() : QDir::homePath();
}

void SaveOptions()
{
    QSettings store = OpenStore();
    store.setValue(QStringLiteral("OutputPath"), g_pOptions->m_strOutputPath);
    store.setValue(QStringLiteral("PageWidth"), g_pOptions->m_nPageWidth);
    store.setValue(QStringLiteral("PageHeight"), g_pOptions->m_nPageHeight);
    store.setValue(QStringLiteral("SourcePath"), g_pOptions->m_strSourcePath);
}
