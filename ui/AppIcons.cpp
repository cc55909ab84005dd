#include "AppIcons.h"

#include <QPixmap>

static void InitIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(tessaly);
        return true;
    }();
    Q_UNUSED(done);
}

QIcon LoadAppIcon()
{
    InitIconResources();
    QIcon icon;
    for (const char *size : {"32", "64", "256"})
        icon.addFile(QStringLiteral(":/icons/tessaly-%1.png").arg(QLatin1String(size)));
    return icon;
}

QString ButtonImageName(ButtonImage image)
{
    switch (image) {
    case ButtonImage::Add:
        return QStringLiteral("list-add");
    case ButtonImage::Remove:
        return QStringLiteral("list-remove");
    case ButtonImage::Clear:
        return QStringLiteral("edit-clear");
    case ButtonImage::Start:
        return QStringLiteral("media-playback-start");
    case ButtonImage::Stop:
        return QStringLiteral("media-playback-stop");
    }
    return QString();
}

QIcon LoadButtonImage(ButtonImage image)
{
    InitIconResources();
    const QString name = ButtonImageName(image);
    // A theme that only ships SVG icons yields an icon that draws nothing
    // when Qt has no SVG plugin; a pixmap test catches that.
    const QIcon themed = QIcon::fromTheme(name);
    if (!themed.isNull() && !themed.pixmap(ButtonImageSize, ButtonImageSize).isNull())
        return themed;
    return QIcon(QStringLiteral(":/icons/%1.png").arg(name));
}
