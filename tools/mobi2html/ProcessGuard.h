#pragma once

#include <string>

// Caps the process's CPU time and memory, keeps crashes from leaving a core
// file, and turns fatal signals into one line on standard error. From then
// on standard output and standard error lead nowhere, so no library prints
// there: WriteMessage alone reaches standard error.
void InstallProcessGuards();

// Writes one line on standard error: why the tool failed, or on success what
// the page leaves out.
void WriteMessage(const std::string &message);

// The scratch file to delete if the process is ended by a signal while
// writing it; nullptr when there is none. The path is copied.
void SetScratchFile(const char *path);
