#pragma once

#include <QString>
#include <functional>

// How a copy takes its place at the destination.
enum class Placing {
    Scratch,   // written straight into place: a private scratch file
    Replace,   // written beside, then renamed over whatever is there
    NoClobber, // written beside, then put in place only while nothing is there
};

enum class CopyOutcome {
    Copied,
    SourceMissing,
    SourceNotAFile,   // a folder, a FIFO, a device: nothing to copy
    ReadFailed,
    WriteFailed,
    DestinationTaken, // NoClobber found a file at the destination
    Stopped,          // keepGoing() said no
};

struct CopyResult {
    CopyOutcome outcome = CopyOutcome::WriteFailed;
    QString error; // the system's words, for ReadFailed and WriteFailed
};

// The start of the names of the temporary files that Replace and NoClobber
// write beside a destination named fileName: ".tessaly-<fileName>.", then
// six letters or digits.
QString TemporaryPrefix(const QString &fileName);

// Copies a regular file. The source is opened without waiting (a FIFO in its
// place would block an open for reading until someone wrote into it) and
// refused unless it is a regular file. Replace and NoClobber write beside
// the destination and move the finished copy into place, so no half-written
// file ever stands there; a failed or stopped copy leaves nothing behind.
CopyResult CopyRegularFile(const QString &from, const QString &to, Placing placing,
                           const std::function<bool()> &keepGoing = {});

// Writes bytes as the file at path, replacing what is there: written beside
// it first, so that the file at path is whole or what it was. Returns 0, or
// the errno value of what failed (a full disk: ENOSPC).
int WriteWholeFile(const QString &path, const QByteArray &bytes);

// The ways of putting a finished file in place without replacing another,
// best first. Where the file system lacks one, the next is taken.
enum class NoReplaceMethod {
    RenameNoReplace, // renameat2 with RENAME_NOREPLACE
    HardLink,        // link, then unlink the old name
    ExclusiveCopy,   // copy into a name created with O_EXCL
};

// Moves from to to unless something is at to. Returns 0, EEXIST when the
// place was taken, or another errno value. from is gone afterwards either way.
int MoveWithoutReplacing(const QString &from, const QString &to,
                         NoReplaceMethod first = NoReplaceMethod::RenameNoReplace);
