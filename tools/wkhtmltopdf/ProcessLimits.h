#pragma once

// The renderer's limits: CPU time, address space and wall-clock time, no
// core file. A fatal signal, running out of time or out of memory ends the
// process with one line on standard error and exit status 3, after removing
// the scratch file being written, if any.
void InstallProcessLimits();

// The scratch file to delete if the process is ended that way; nullptr when
// there is none. The path is copied.
void SetScratchFile(const char *path);

// The limits, for the tests and the benchmark to hold the tools to.
constexpr unsigned kCpuSeconds = 120;
constexpr unsigned long long kMemoryBytes = 1ULL << 30;
constexpr unsigned kWallClockSeconds = 300;
