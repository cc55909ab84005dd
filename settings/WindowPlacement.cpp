#include "WindowPlacement.h"

#include "Options.h"

#include <QSettings>
#include <QWidget>

namespace {

constexpr int DefaultWindowWidth = 602;
constexpr int DefaultWindowHeight = 350;

// Two's-complement wrap-around, as the edges are plain 32-bit values.
int32_t WrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

} // namespace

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
