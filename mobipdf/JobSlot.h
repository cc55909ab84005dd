#pragma once

#include <QString>
#include <QStringList>

// One conversion's scratch area in the workspace: folder "job<N>", held
// through an exclusive lock on the file "job<N>.lock" beside it. A slot is
// the first one whose lock nobody holds, so conversions in this process, in
// other instances of the command line and in the window each have a folder
// of their own and never wait for one another. The tools inherit the lock,
// so a slot stays taken while a tool of a killed holder still runs. The
// folder is emptied when the slot is taken (a holder that was killed may
// have left files) and removed when it is released; the lock files stay
// until TidyJobSlots finds them unused.
class JobSlot
{
public:
    explicit JobSlot(const QString &workspace);
    ~JobSlot();

    JobSlot(const JobSlot &) = delete;
    JobSlot &operator=(const JobSlot &) = delete;

    bool Held() const { return fd >= 0; }
    // The slot's folder, empty and private; empty when no slot is held.
    QString Folder() const { return folder; }
    // Why no slot could be taken, in the system's words.
    QString Error() const { return error; }
    // The locked file, for the tools to inherit; -1 when no slot is held.
    int LockFd() const { return fd; }

private:
    enum class Attempt { Taken, Busy, Failed };
    Attempt TryNumber(int number, const QString &workspace);
    bool TakeFolder(const QString &path);

    int fd = -1;
    QString folder;
    QString error;
};

// Clears what killed runs left in the workspace: the folder of every slot
// whose lock can be taken, whatever its number, and the lock files of the
// slots beyond the last one in use. Returns the folders removed.
QStringList TidyJobSlots(const QString &workspace);
