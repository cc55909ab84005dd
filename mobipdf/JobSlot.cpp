#include "JobSlot.h"

#include "LockFile.h"
#include "MobiPdfEng.h"
#include "SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any machine runs at once; a bound keeps a broken lock
// (one that never succeeds) from looping for ever.
constexpr int MaxSlots = 4096;

QString SlotBase(const QString &workspace, int number)
{
    return workspace + QStringLiteral("/job") + QString::number(number);
}

QString LockName(const QString &base)
{
    return base + QStringLiteral(".lock");
}

// The numbers of the slots that left a folder or a lock file.
std::set<int> SlotNumbers(const QString &workspace)
{
    static const QRegularExpression slotName(QStringLiteral("^job([1-9][0-9]{0,8})(\\.lock)?$"));
    std::set<int> numbers;
    const QStringList names = QDir(workspace).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = slotName.match(name);
        if (match.hasMatch())
            numbers.insert(match.captured(1).toInt());
    }
    return numbers;
}

} // namespace

JobSlot::JobSlot(const QString &workspace)
{
    for (int number = 1; number <= MaxSlots; ++number) {
        switch (TryNumber(number, workspace)) {
        case Attempt::Taken:
        case Attempt::Failed:
            return;
        case Attempt::Busy:
            break;
        }
    }
    error = SystemErrorText(EAGAIN);
}

JobSlot::~JobSlot()
{
    if (fd < 0)
        return;
    RemoveFolder(folder);
    ::close(fd); // releases the lock, unless a tool of ours still holds it
}

JobSlot::Attempt JobSlot::TryNumber(int number, const QString &workspace)
{
    const QString base = SlotBase(workspace, number);
    int file = -1;
    int lockError = 0;
    switch (LockFileNow(LockName(base), file, lockError)) {
    case LockOutcome::Busy:
        return Attempt::Busy;
    case LockOutcome::Failed:
        error = SystemErrorText(lockError);
        return Attempt::Failed;
    case LockOutcome::Locked:
        break;
    }
    fd = file;
    if (!TakeFolder(base)) {
        ::close(fd);
        fd = -1;
        return Attempt::Failed;
    }
    return Attempt::Taken;
}

bool JobSlot::TakeFolder(const QString &path)
{
    RemoveFolder(path);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    folder = path;
    return true;
}

QStringList TidyJobSlots(const QString &workspace)
{
    QStringList removed;
    std::map<int, int> taken; // slot number → its held lock
    int lastInUse = 0;
    for (const int number : SlotNumbers(workspace)) {
        const QString base = SlotBase(workspace, number);
        int file = -1;
        int lockError = 0;
        if (LockFileNow(LockName(base), file, lockError) != LockOutcome::Locked) {
            // Held, or not ours to judge: left as it is.
            lastInUse = number;
            continue;
        }
        taken[number] = file;
        const QFileInfo folder(base);
        if (folder.isDir() || folder.isSymLink()) {
            RemoveFolder(base);
            removed << base;
        }
    }
    for (const auto &[number, file] : taken) {
        // Removed while still locked, as a claim is given up: see LockFileNow.
        if (number > lastInUse)
            ::unlink(QFile::encodeName(LockName(SlotBase(workspace, number))).constData());
        ::close(file);
    }
    return removed;
}
