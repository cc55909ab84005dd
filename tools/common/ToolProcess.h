#pragma once

#include <string>

// What a tool says when its limits end it: one line each, without the line end.
struct ToolLimitTexts {
    const char *tooLong; // CPU time or wall-clock time used up
    const char *crashed; // a fatal signal
};

// Caps the tool's CPU time, address space and wall-clock time, keeps crashes
// from leaving a core file, and turns a fatal signal, a timeout or running
// out of memory into one line on standard error and exit status 3, after
// removing the scratch file being written, if any. SIGTERM, SIGINT and
// SIGHUP remove the scratch file too before they end the tool. Both tools run on books
// from outside, so both run under these limits.
void InstallToolLimits(const ToolLimitTexts &texts);

// From then on standard output and standard error lead nowhere, so no
// library prints there: WriteMessage alone reaches standard error.
void SilenceLibraries();

// Writes one line on standard error, any line breaks in it made blanks.
void WriteMessage(const std::string &message);

// The scratch file to delete if the process is ended by its limits;
// nullptr when there is none. The path is copied.
void SetScratchFile(const char *path);
