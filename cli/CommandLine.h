#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdint>

// What the user asked tessaly-convert to do.
struct ConvertRequest {
    QString outputFolder; // absolute
    int32_t pageWidth = 210;  // millimetres
    int32_t pageHeight = 297; // millimetres
    bool overwrite = false;
    bool quiet = false;
    QStringList books; // as given
};

enum class CommandLineOutcome {
    Run,
    ShowHelp,
    ShowVersion,
    UsageError,
};

struct CommandLine {
    CommandLineOutcome outcome = CommandLineOutcome::UsageError;
    ConvertRequest request;
    QString text; // the help text, or the usage error's message
};

// Reads the program's arguments (the program name first).
CommandLine ParseCommandLine(const QStringList &arguments);

// A page size name of the table in any letter case, or WIDTHxHEIGHT in whole
// millimetres, each within the allowed page range. False for anything else.
bool ParsePageSize(const QString &text, int32_t &width, int32_t &height);
