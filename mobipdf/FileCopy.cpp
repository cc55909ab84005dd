/*
 * Copies files and puts them in place so that a failure is reported as an outcome plus an errno
 * value. CopyRegularFile() opens and checks the source, then either writes straight into a scratch
 * file or fills a hidden temporary beside the destination, syncs and closes it, and moves it into
 * place. Replace renames over the old file, while NoClobber goes through MoveWithoutReplacing(),
 * which falls back from one method to the next. The helpers pass raw errno values upwards, and
 * Result() turns them into text at the end.
 */
#include "FileCopy.h"

#include "SystemError.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t BufferBytes = 256 * 1024;
constexpr int TemporaryNameAttempts = 100;
// Six digits out of 36 give about 2.2 billion names, so a few leftovers hardly ever cause a second
// attempt.
constexpr int TemporarySuffixLength = 6;
constexpr char SuffixDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// Closes on scope exit; Linux releases the descriptor even on EINTR.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return fd; }
    // The error of a write that close reports (NFS defers them), or 0.
    int Close()
    {
        if (fd < 0)
            return 0;
        const int result = ::close(fd);
        // Forgetting the number at once keeps the destructor from closing it again, when it might
        // already belong to another open file.
        fd = -1;
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd;
};

// Returns 0 or an errno value. A write may accept part of the data: if 100 of 256 KiB go out, the
// loop continues with the other 156.
int WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // No progress and no errno: without this the loop could spin for ever.
        if (written == 0)
            return EIO;
        data += written;
        size -= size_t(written);
    }
    return 0;
}

// The default value means success, which is why the functions below return {} for a finished copy.
struct CopyError {
    CopyOutcome outcome = CopyOutcome::Copied;
    int error = 0;
};

// Copies what remains of in into out.
CopyError CopyContents(int in, int out, const std::function<bool()> &keepGoing)
{
    std::unique_ptr<char[]> buffer(new char[BufferBytes]);
    for (;;) {
        // Asked before each read, so at most one buffer is copied between two questions. An empty
        // function means the copy cannot be stopped.
        if (keepGoing && !keepGoing())
            return {CopyOutcome::Stopped, 0};
        const ssize_t count = ::read(in, buffer.get(), BufferBytes);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {CopyOutcome::ReadFailed, errno};
        if (count == 0)
            return {};
        if (const int error = WriteAll(out, buffer.get(), size_t(count)))
            return {CopyOutcome::WriteFailed, error};
    }
}

// A hidden name beside path, marked as ours (see TemporaryPrefix) and
// created exclusively so no one else's file is ever opened; the mode is the
// usual one for a new file (umask applies). It stays locked while it is
// written, so that no other run takes it for a leftover.
int CreateBeside(const QString &path, QString &created)
{
    // For "/out/book.pdf" the folder is "/out/" and a candidate is
    // "/out/.tessaly-book.pdf.k3x9a0". Without a slash lastIndexOf gives -1, the folder becomes
    // empty and the whole path is the name. Staying in the same folder keeps the later rename
    // within one file system.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        QString suffix;
        for (int i = 0; i < TemporarySuffixLength; ++i)
            suffix += QChar::fromLatin1(SuffixDigits[QRandomGenerator::global()->bounded(36)]);
        const QString candidate = folder + TemporaryPrefix(name) + suffix;
        const int fd = ::open(Native(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            created = candidate;
            return fd;
        }
        // Another name helps against a collision but not against a full disk or a read-only
        // folder.
        if (errno != EEXIST)
            return -1;
    }
    // Callers read errno after a -1, so running out of attempts has to set it too.
    errno = EEXIST;
    return -1;
}

int OpenSource(const QString &from, CopyError &failure)
{
    const int fd = ::open(Native(from).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        failure = {errno == ENOENT ? CopyOutcome::SourceMissing : CopyOutcome::ReadFailed, errno};
        return -1;
    }
    struct stat info {};
    // Checks the open descriptor rather than the path, so the file examined is the very one that
    // will be read, even if the name is given to another meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = {CopyOutcome::SourceNotAFile, 0};
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The caller owns the descriptor from here; on the failing paths above it is already closed.
    return fd;
}

CopyResult Result(const CopyError &failure)
{
    CopyResult result;
    result.outcome = failure.outcome;
    if (failure.error != 0)
        result.error = SystemErrorText(failure.error);
    return result;
}

// Truncates whatever regular file is at the path and, on failure, removes it, so the old content
// is lost either way. O_NOFOLLOW makes the open fail if the last part of the path is a symbolic
// link.
CopyError CopyIntoScratch(int in, const QString &to, const std::function<bool()> &keepGoing)
{
    const QByteArray path = Native(to);
    Fd out(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.Get() < 0)
        return {CopyOutcome::WriteFailed, errno};
    CopyError copied = CopyContents(in, out.Get(), keepGoing);
    if (copied.outcome == CopyOutcome::Copied) {
        // Closed by hand because the destructor would drop an error that close reports.
        if (const int error = out.Close())
            copied = {CopyOutcome::WriteFailed, error};
    }
    if (copied.outcome != CopyOutcome::Copied)
        ::unlink(path.constData());
    return copied;
}

// Writes the copy under a hidden name beside the destination and makes it
// last, so that nothing but a whole file is ever moved into place.
CopyError CopyBeside(int in, const QString &to, QString &written,
                     const std::function<bool()> &keepGoing)
{
    Fd out(CreateBeside(to, written));
    if (out.Get() < 0)
        return {CopyOutcome::WriteFailed, errno};
    CopyError copied = CopyContents(in, out.Get(), keepGoing);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (copied.outcome == CopyOutcome::Copied && ::fsync(out.Get()) != 0)
        copied = {CopyOutcome::WriteFailed, errno};
    if (copied.outcome == CopyOutcome::Copied) {
        if (const int error = out.Close())
            copied = {CopyOutcome::WriteFailed, error};
    }
    if (copied.outcome != CopyOutcome::Copied)
        ::unlink(Native(written).constData());
    return copied;
}

// A replaced file keeps its permissions.
void KeepMode(const QString &from, const QString &to)
{
    // from is the new copy and to the file about to be replaced, so this has to run before the
    // rename. With nothing at to, the copy keeps the mode it was created with.
    struct stat info {};
    if (::stat(Native(to).constData(), &info) == 0)
        ::chmod(Native(from).constData(), info.st_mode & 07777);
}

// Tells "this method is not available here" from a real failure. link reports EPERM on file
// systems without hard links. EEXIST is not in the list, so a taken place ends the search for a
// method.
bool Lacks(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP
        || error == EPERM;
}

int CopyExclusively(const QString &from, const QString &to)
{
    Fd in(::open(Native(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return errno;
    Fd out(::open(Native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  0666));
    // Returns without unlinking: on EEXIST the file at to is someone else's.
    if (out.Get() < 0)
        return errno;
    // With no keepGoing the copy cannot end as Stopped, so an error of 0 means that everything was
    // copied.
    CopyError copied = CopyContents(in.Get(), out.Get(), {});
    int error = copied.error;
    if (error == 0 && ::fsync(out.Get()) != 0)
        error = errno;
    // The close happens in any case, but its error counts only if nothing failed earlier, so the
    // first cause is the one reported.
    if (const int closeError = out.Close(); error == 0)
        error = closeError;
    // The name was ours alone: a half-written copy must not stay.
    if (error != 0)
        ::unlink(Native(to).constData());
    return error;
}

// Returns 0 or an errno value. Each method itself fails with EEXIST when the target exists; a
// separate check beforehand would leave a gap in which a file could appear.
int TryMethod(NoReplaceMethod method, const QString &from, const QString &to)
{
    const QByteArray source = Native(from);
    const QByteArray target = Native(to);
    switch (method) {
    case NoReplaceMethod::RenameNoReplace:
        return ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(),
                           RENAME_NOREPLACE) == 0 ? 0 : errno;
    case NoReplaceMethod::HardLink:
        if (::link(source.constData(), target.constData()) != 0)
            return errno;
        ::unlink(source.constData());
        return 0;
    case NoReplaceMethod::ExclusiveCopy:
        return CopyExclusively(from, to);
    }
    return EINVAL;
}

} // namespace

QString TemporaryPrefix(const QString &fileName)
{
    return QStringLiteral(".tessaly-") + fileName + u'.';
}

int WriteWholeFile(const QString &path, const QByteArray &bytes)
{
    QString written;
    Fd out(CreateBeside(path, written));
    if (out.Get() < 0)
        return errno;
    int error = WriteAll(out.Get(), bytes.constData(), size_t(bytes.size()));
    if (const int closeError = out.Close(); error == 0)
        error = closeError;
    // Reached with success only after the close, so a late write error still leaves the old file
    // untouched.
    if (error == 0 && ::rename(Native(written).constData(), Native(path).constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(Native(written).constData());
    return error;
}

int MoveWithoutReplacing(const QString &from, const QString &to, NoReplaceMethod first)
{
    int error = EINVAL;
    // Relies on the enumerators being consecutive, best first, with ExclusiveCopy last. If
    // renameat2 gives EINVAL and link gives EPERM, the loop ends with the copy; starting at
    // HardLink skips the rename.
    for (int method = int(first); method <= int(NoReplaceMethod::ExclusiveCopy); ++method) {
        error = TryMethod(NoReplaceMethod(method), from, to);
        if (error == 0 || !Lacks(error))
            break;
    }
    ::unlink(Native(from).constData());
    return error;
}

CopyResult CopyRegularFile(const QString &from, const QString &to, Placing placing,
                           const std::function<bool()> &keepGoing)
{
    CopyError failure;
    Fd in(OpenSource(from, failure));
    if (in.Get() < 0)
        return Result(failure);
    if (placing == Placing::Scratch)
        return Result(CopyIntoScratch(in.Get(), to, keepGoing));

    QString written;
    const CopyError copied = CopyBeside(in.Get(), to, written, keepGoing);
    if (copied.outcome != CopyOutcome::Copied)
        return Result(copied);
    // The last chance to stop: writing and syncing the final part can take a while, and the
    // destination has not been touched yet.
    if (keepGoing && !keepGoing()) {
        ::unlink(Native(written).constData());
        return Result({CopyOutcome::Stopped, 0});
    }
    if (placing == Placing::Replace) {
        KeepMode(written, to);
        if (::rename(Native(written).constData(), Native(to).constData()) == 0)
            return Result({});
        // Saved before the unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(Native(written).constData());
        return Result({CopyOutcome::WriteFailed, error});
    }
    const int error = MoveWithoutReplacing(written, to);
    if (error == EEXIST) {
        // A folder there is no file that appeared: it only bars the way.
        struct stat info {};
        // lstat does not follow links, so a link to a folder counts as a taken destination and not
        // as a folder.
        if (::lstat(Native(to).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return Result({CopyOutcome::WriteFailed, EISDIR});
        return Result({CopyOutcome::DestinationTaken, 0});
    }
    return Result({error == 0 ? CopyOutcome::Copied : CopyOutcome::WriteFailed, error});
}
