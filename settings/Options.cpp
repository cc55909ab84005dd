#include "Options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>

COptions *g_pOptions = nullptr;

COptions::COptions() = default;

COptions::~COptions() = default;

namespace {

constexpr int32_t DefaultPageWidth = 210;
constexpr int32_t DefaultPageHeight = 297;
constexpr int DefaultWindowWidth = 602;
constexpr int DefaultWindowHeight = 350;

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

// Two's-complement wrap-around, as the edges are plain 32-bit values.
int32_t WrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

} // namespace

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

// The stored rectangle is the window's outer position (pos(), frame included)
// with its inner size: the frame is unknown until the window manager has
// shown the window, so mixing them keeps the size from growing by the frame at
// every start.
void SaveWindowState(QWidget *mainWindow)
{
    QSettings store = OpenStore();
    const bool maximized = mainWindow->isMaximized();
    store.setValue(QStringLiteral("Maximized"), maximized ? 1 : 0);
    if (maximized)
        return;
    const QPoint topLeft = mainWindow->pos();
    const QSize size = mainWindow->size();
    store.setValue(QStringLiteral("Left"), topLeft.x());
    store.setValue(QStringLiteral("Top"), topLeft.y());
    store.setValue(QStringLiteral("Bottom"), topLeft.y() + size.height());
    store.setValue(QStringLiteral("Right"), topLeft.x() + size.width());
}

void RestoreWindowState(QWidget *mainWindow)
{
    const QSettings store = OpenStore();
    int32_t left = ReadInt(store, QStringLiteral("Left"), 0);
    int32_t top = ReadInt(store, QStringLiteral("Top"), 0);
    int32_t bottom = ReadInt(store, QStringLiteral("Bottom"), 0);
    int32_t right = ReadInt(store, QStringLiteral("Right"), 0);
    if (left < 0) {
        right = WrappingAdd(right, left);
        left = 0;
    }
    if (top < 0) {
        bottom = WrappingAdd(bottom, top);
        top = 0;
    }
    const int64_t width = int64_t(right) - left;
    const int64_t height = int64_t(bottom) - top;
    // A window closed while minimised may have left an empty rectangle.
    if (right != 0 && width > 0 && height > 0) {
        mainWindow->move(left, top);
        mainWindow->resize(int(width), int(height));
    } else {
        mainWindow->resize(DefaultWindowWidth, DefaultWindowHeight);
    }
    if (ReadInt(store, QStringLiteral("Maximized"), 0) != 0)
        mainWindow->setWindowState(mainWindow->windowState() | Qt::WindowMaximized);
}
