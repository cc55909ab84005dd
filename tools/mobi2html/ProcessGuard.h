#pragma once

// Caps the process's CPU time and memory, keeps crashes from leaving a core
// file, and turns fatal signals into one line on standard error.
void InstallProcessGuards();

// The scratch file to delete if the process is ended by a signal while
// writing it; nullptr when there is none. The path is copied.
void SetScratchFile(const char *path);
