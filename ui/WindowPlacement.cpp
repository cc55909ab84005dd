/*
 * Saves the main window's rectangle and maximised flag in the settings store, brings them back,
 * and keeps windows within the screens' available areas. FitOnScreens does the arithmetic for the
 * main window and for dialogs alike: it picks an area using the outer rectangle, then sizes and
 * clamps the inside within it. Restoring applies and fits the stored rectangle before it sets the
 * maximised state, because PlaceOnScreens leaves a maximised window alone.
 */
#include "WindowPlacement.h"

#include "FirstExposeCheck.h"
#include "Options.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int DefaultWindowWidth = 602;
constexpr int DefaultWindowHeight = 350;

// Two's-complement wrap-around, as the edges are plain 32-bit values.
int32_t WrappingAdd(int32_t a, int32_t b)
{
    // Added as unsigned, because overflow of signed integers is undefined in C++.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int64_t OverlapArea(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : int64_t(common.width()) * common.height();
}

// The square of the gap between two rectangles; 0 when they touch or overlap.
int64_t GapSquared(const QRect &a, const QRect &b)
{
    const int64_t dx = std::max<int64_t>({0, int64_t(b.left()) - a.right(), int64_t(a.left()) - b.right()});
    const int64_t dy = std::max<int64_t>({0, int64_t(b.top()) - a.bottom(), int64_t(a.top()) - b.bottom()});
    return dx * dx + dy * dy;
}

QRect NearestArea(const QRect &outer, const QList<QRect> &areas)
{
    // Needs at least one area; FitOnScreens returns early on an empty list. Both comparisons below
    // are strict, so on a tie the earlier screen stays.
    QRect best = areas.first();
    for (const QRect &area : areas) {
        const int64_t overlap = OverlapArea(outer, area);
        const int64_t bestOverlap = OverlapArea(outer, best);
        if (overlap > bestOverlap
            || (overlap == 0 && bestOverlap == 0 && GapSquared(outer, area) < GapSquared(outer, best)))
            best = area;
    }
    return best;
}

// start moved into [low, high - length], or low when it cannot fit.
int ClampStart(int start, int length, int low, int high)
{
    // The outer max lets low win: a length of 900 in 0 to 800 gives min(start, -100), which is
    // raised to 0, so the left or top edge stays in sight.
    return std::max(low, std::min(start, high - length));
}

QList<QRect> ScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

// The frame the window manager put around the window; none before it has
// been shown.
QMargins FrameOf(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

void PlaceOnScreens(QWidget *window)
{
    const QList<QRect> areas = ScreenAreas();
    if (areas.isEmpty() || window->isMaximized() || window->isFullScreen())
        return;
    const QRect placed =
        FitOnScreens(window->geometry(), FrameOf(window), window->minimumSize(), areas);
    if (placed != window->geometry())
        window->setGeometry(placed);
}

} // namespace

QRect FitOnScreens(const QRect &client, const QMargins &frame, const QSize &minimum,
                   const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return client;
    // The area is chosen with the frame added, then the frame is taken off it, leaving the room
    // for the inside: a 30-pixel title bar on an area of 1080 from y 0 leaves 1050 from y 30.
    const QRect room = NearestArea(client.marginsAdded(frame), areas).marginsRemoved(frame);
    // The minimum is applied last, so it wins over the room when the two conflict.
    const int width = std::max(minimum.width(), std::min(client.width(), room.width()));
    const int height = std::max(minimum.height(), std::min(client.height(), room.height()));
    // An inside 602 wide at x 1800, in a room from 0 to 1920, moves to 1920 - 602 = 1318.
    return QRect(ClampStart(client.x(), width, room.x(), room.x() + room.width()),
                 ClampStart(client.y(), height, room.y(), room.y() + room.height()), width, height);
}

// The inside's edges, as geometry() has them; restored with setGeometry(),
// which places the inside, so no frame is ever counted twice.
void SaveWindowState(QWidget *mainWindow)
{
    QSettings store = OpenStore();
    const bool maximized = mainWindow->isMaximized();
    store.setValue(QStringLiteral("Maximized"), maximized ? 1 : 0);
    // Returning here keeps the edges stored earlier, so the maximised size does not replace the
    // normal one.
    if (maximized)
        return;
    const QRect inside = mainWindow->geometry();
    store.setValue(QStringLiteral("Left"), inside.x());
    store.setValue(QStringLiteral("Top"), inside.y());
    // Position plus height, not QRect::bottom(), which is one less; RestoreWindowState gets the
    // size back by plain subtraction.
    store.setValue(QStringLiteral("Bottom"), inside.y() + inside.height());
    store.setValue(QStringLiteral("Right"), inside.x() + inside.width());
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
    // Subtracted in 64 bits, as arbitrary stored edges could overflow 32.
    const int64_t width = int64_t(right) - left;
    const int64_t height = int64_t(bottom) - top;
    // A window closed while minimised may have left an empty rectangle.
    if (right != 0 && width > 0 && height > 0) {
        const QRect stored(left, top, int(std::min<int64_t>(width, QWIDGETSIZE_MAX)),
                           int(std::min<int64_t>(height, QWIDGETSIZE_MAX)));
        mainWindow->setGeometry(stored);
        PlaceOnScreens(mainWindow);
    } else {
        // Only the size is set when no usable rectangle is stored.
        mainWindow->resize(DefaultWindowWidth, DefaultWindowHeight);
    }
    if (ReadInt(store, QStringLiteral("Maximized"), 0) != 0)
        mainWindow->setWindowState(mainWindow->windowState() | Qt::WindowMaximized);
    // Once shown, the window's real frame is known.
    new FirstExposeCheck(mainWindow, &PlaceOnScreens);
}

void PlaceCentredOn(QWidget *dialog, const QWidget *owner)
{
    const QRect area = owner->geometry();
    const QSize size = dialog->size();
    const QRect centred(area.x() + (area.width() - size.width()) / 2,
                        area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
    const QList<QRect> areas = ScreenAreas();
    // The dialog's own size is passed as the minimum, so it is moved but not shrunk.
    dialog->setGeometry(areas.isEmpty() ? centred : FitOnScreens(centred, FrameOf(owner), size, areas));
}
