#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The desktop's own dialogs and file manager as the main window uses them.
// Each can be replaced by a hook, so tests answer them without a desktop.

// Several existing files, or an empty list when the user cancels.
QStringList ChooseSourceFiles(QWidget *owner, const QString &title, const QString &filter);
// One existing folder, or an empty text when the user cancels.
QString ChooseFolder(QWidget *owner, const QString &title, const QString &startFolder);
// Shows the folder in the desktop's file manager; the outcome is not reported.
void OpenFolder(const QString &folder);

using ChooseSourceFilesHook = QStringList (*)(QWidget *owner, const QString &title,
                                              const QString &filter);
using ChooseFolderHook = QString (*)(QWidget *owner, const QString &title,
                                     const QString &startFolder);
using OpenFolderHook = void (*)(const QString &folder);

// nullptr brings back the real dialog or file manager.
void SetChooseSourceFilesHook(ChooseSourceFilesHook hook);
void SetChooseFolderHook(ChooseFolderHook hook);
void SetOpenFolderHook(OpenFolderHook hook);
