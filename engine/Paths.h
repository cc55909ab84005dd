#pragma once

#include <QString>
#include <cstdint>

// Paths use '/' as their only separator.

// The tools folder beside the running executable: "<exe folder>/core/<name>";
// the installed tools folder when the executable cannot be found.
QString ToolPath(const QString &name = QString());

// "<workspace>/<prefix><tick>", the workspace (~/.local/share/Tessaly) created
// with its parents. Nothing is created under the returned name.
QString MakeWorkspaceName(const QString &prefix);

// The workspace folder itself, created with its parents.
QString WorkspaceFolder();

// Milliseconds since boot as a 32-bit counter, read as a signed number.
int32_t TickCount();

// The text after the last '/'; the whole path without one.
QString FileNamePart(const QString &path);

// The text before the last '/' that is not the path's final character;
// empty when that '/' is the first character or there is none.
QString FolderPart(const QString &path);
