#pragma once

#include <sys/types.h>

// Tools run in sessions of their own, out of reach of whatever stops or ends
// this process: the terminal's Ctrl-Z, a SIGSTOP from another process, a
// kill -9. A guard carries these over. It is a small process of its own
// that watches this one: while this process is stopped, the process groups
// of the running tools are stopped too, and they go on when it does; when
// it dies, however it dies, they are killed. A guard that cannot be started
// only leaves the tools on their own.

// Starts the guard now, while the process is small and has one thread; a
// program calls it first thing in main(). Otherwise the first tool starts
// it, and the guard then keeps a copy of whatever memory the process had.
void StartToolGuard();

// A tool's process group from its start until it has been reaped: the group
// is taken away before the reaping, so that its number never names another
// group while the guard may still signal it.
void AddToolGroup(pid_t group);
void RemoveToolGroup(pid_t group);
