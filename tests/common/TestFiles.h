#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whole-file helpers shared by the test suites.

// The file's bytes; empty when it cannot be read.
QByteArray ReadAll(const QString &path);
// Creates or replaces the file; false unless every byte was written.
bool WriteAll(const QString &path, const QByteArray &bytes);
// Every entry of the folder, hidden ones included, sorted.
QStringList FolderEntries(const QString &folder);
