#pragma once

#include <QString>

#include <functional>

// Hands a file or folder to the desktop's opener, xdg-open, which runs on
// its own: in a session of its own, not stopped or ended with this program,
// so whatever it starts outlives it.
//
// xdg-open ends with a failure at once when it finds no program for the
// file; onFailure then runs on this thread with its exit status. An opener
// still running after a few seconds has started a program (some desktops
// keep xdg-open waiting until that program ends), and however it ends is no
// longer reported.
//
// Returns false when xdg-open cannot be started; error then says why.
bool StartDesktopOpener(const QString &path, std::function<void(int exitStatus)> onFailure,
                        QString &error);
