/*
 * Names the file extensions the converter accepts and tells from a file's content whether its
 * format is one that cannot be converted. UnsupportedBookReason passes the head of the file to the
 * format detection and turns the verdict into text.
 */
#include "KindleFiles.h"

#include "KindleFormat.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's first bytes; never blocks on a FIFO or a device.
std::string ReadHead(const QString &path)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return {};
    std::string head;
    struct stat info {};
    // Checked on the open descriptor, so the file tested is the file read.
    if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
        head.resize(kKindleFormatBytes);
        const ssize_t got = ::read(file, head.data(), head.size());
        // Cut to what was read: nothing after an error, fewer bytes for a short file.
        head.resize(got > 0 ? size_t(got) : 0);
    }
    ::close(file);
    return head;
}

} // namespace

const QStringList &BookExtensions()
{
    static const QStringList extensions{QStringLiteral("mobi"), QStringLiteral("azw3"),
                                        QStringLiteral("azw"),  QStringLiteral("prc"),
                                        QStringLiteral("pdb"),  QStringLiteral("azw4")};
    return extensions;
}

const QStringList &UnsupportedKindleExtensions()
{
    static const QStringList extensions{QStringLiteral("tpz"), QStringLiteral("azw1"),
                                        QStringLiteral("kfx")};
    return extensions;
}

QString UnsupportedBookReason(const QString &path)
{
    return QString::fromStdString(UnsupportedFormatReason(DetectKindleFormat(ReadHead(path))));
}
