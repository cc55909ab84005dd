#pragma once

#include <QString>

enum class LockOutcome {
    Locked,
    Busy,   // someone else holds it
    Failed, // error says why
};

// Opens (creating it if need be) and locks the file at path exclusively,
// without waiting. Lock files are removed by whoever gives them up while
// still holding them, so a lock won on a file that is no longer the one at
// path is let go and the file at path tried again. fd is the held file.
LockOutcome LockFileNow(const QString &path, int &fd, int &error);
