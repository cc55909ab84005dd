#pragma once

#include <QString>

// A small tmpfs mounted on a folder for the life of the object, for tests of
// full and read-only file systems. Mounting needs the right to (root, with
// CAP_SYS_ADMIN); where it is refused, Error() says why, for QSKIP.
class TmpfsMount
{
public:
    TmpfsMount(const QString &folder, qint64 sizeBytes, bool readOnly = false);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool Mounted() const { return mounted; }
    QString Error() const { return error; }
    // Makes the mounted file system read-only (or writable again).
    bool SetReadOnly(bool readOnly);

private:
    QString folder;
    qint64 sizeBytes;
    bool mounted = false;
    QString error;
};

// Fills the file system that holds folder with a file there until about
// room bytes are left free (whole 4 KiB blocks); false when it cannot.
bool LeaveRoom(const QString &folder, qint64 room);

// Bytes that files take on a tmpfs: each file rounded up to whole 4 KiB
// blocks, every file below folder counted.
qint64 BlocksBytes(const QString &folder);
qint64 BlocksBytesOfFile(const QString &file);
