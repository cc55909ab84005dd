#pragma once

#include <QString>
#include <functional>

// An exclusive lock on the workspace folder, so that two running instances of
// the program take turns with the scratch files they both name from the tick
// count. Released on destruction.
class WorkspaceLock
{
public:
    // Waits for the lock while keepWaiting() says so; Held() tells the outcome.
    WorkspaceLock(const QString &workspace, const std::function<bool()> &keepWaiting);
    ~WorkspaceLock();

    WorkspaceLock(const WorkspaceLock &) = delete;
    WorkspaceLock &operator=(const WorkspaceLock &) = delete;

    bool Held() const { return fd >= 0; }

private:
    int fd = -1;
};
