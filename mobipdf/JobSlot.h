#pragma once

#include <QString>

// One conversion's scratch area in the workspace: folder "job<N>", held
// through an exclusive lock on the file "job<N>.lock" beside it. A slot is
// the first one whose lock nobody holds, so conversions in this process, in
// other instances of the command line and in the window each have a folder
// of their own and never wait for one another. The folder is emptied when
// the slot is taken (a holder that was killed may have left files) and
// removed when it is released; the lock files stay.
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

private:
    bool TakeFolder(const QString &path);

    int fd = -1;
    QString folder;
    QString error;
};
