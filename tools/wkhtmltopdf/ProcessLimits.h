#pragma once

// The renderer's limits: CPU time, address space and wall-clock time, no
// core file. A fatal signal, running out of time or out of memory ends the
// process with one line on standard error and exit status 3, after removing
// the scratch file being written, if any.
void InstallProcessLimits();

// The scratch file to delete if the process is ended that way; nullptr when
// there is none. The path is copied.
void SetScratchFile(const char *path);

// The same limits as core/mobi2html's. The 5 MB dictionary, the largest
// sample book, takes some 12 s of CPU and 100 MB here.
constexpr unsigned kCpuSeconds = 60;
constexpr unsigned long long kMemoryBytes = 1ULL << 30;
constexpr unsigned kWallClockSeconds = 300;
