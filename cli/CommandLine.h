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
    int32_t textSize = 0;     // body text in points; 0 for the page design's own
    bool pageNumbers = true;  // page numbers and running heads
    bool overwrite = false;
    bool quiet = false;
    bool update = false;     // only books whose PDF is missing or older
    int jobs = 1;            // books converting at once
    int shardIndex = 1;      // this run converts share shardIndex
    int shardCount = 1;      // of shardCount
    QString reportPath;      // JSON Lines; "-" for standard output; empty for none
    QStringList books;       // books and folders, as given
};

enum class CommandLineOutcome {
    Run,
    ShowHelp,
    ShowVersion,
    UsageError, // the message, then a hint at --help; exit status 2
    Refused,    // the message alone; exit status 2
};

struct CommandLine {
    CommandLineOutcome outcome = CommandLineOutcome::UsageError;
    ConvertRequest request;
    QString text; // the help text, or the message of a usage error or refusal
};

// Exit status of a run that could not begin.
constexpr int UsageErrorStatus = 2;
// The most books that may convert at once.
constexpr int MaxJobs = 256;

// Reads the program's arguments (the program name first).
CommandLine ParseCommandLine(const QStringList &arguments);

// "K/N" with 1 <= K <= N. False for anything else.
bool ParseShard(const QString &text, int &index, int &count);

// Whether folder exists and this process may create files in it; when not,
// message says so, naming the folder.
bool CheckOutputFolder(const QString &folder, QString &message);

// A page size name of the table in any letter case, or WIDTHxHEIGHT in whole
// millimetres, each within the allowed page range. False for anything else.
bool ParsePageSize(const QString &text, int32_t &width, int32_t &height);

// A body text size in whole points, from MinTextSize to MaxTextSize. False
// for anything else.
bool ParseTextSize(const QString &text, int32_t &points);
