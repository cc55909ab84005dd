#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The desktop's own dialogs, file manager and viewers as the main window uses
// them. Each can be replaced by a hook, so tests answer them without a desktop.

// Several existing files, or an empty list when the user cancels.
QStringList ChooseSourceFiles(QWidget *owner, const QString &title, const QString &filter,
                              const QString &startFolder);
// One existing folder, or an empty text when the user cancels.
QString ChooseFolder(QWidget *owner, const QString &title, const QString &startFolder);
// Shows the folder in the desktop's file manager. Only a desktop without an
// opener to start is reported, in a message.
void OpenFolder(const QString &folder);
// Opens a file in the desktop's viewer for its type, reported as OpenFolder.
void OpenDocument(const QString &path);
// Shows the files' folder in the file manager, with the files selected where
// the file manager can do that.
void ShowInFolder(const QStringList &files);

using ChooseSourceFilesHook = QStringList (*)(QWidget *owner, const QString &title,
                                              const QString &filter, const QString &startFolder);
using ChooseFolderHook = QString (*)(QWidget *owner, const QString &title,
                                     const QString &startFolder);
using OpenFolderHook = void (*)(const QString &folder);
using OpenDocumentHook = void (*)(const QString &path);
using ShowInFolderHook = void (*)(const QStringList &files);

// nullptr brings back the real dialog, file manager or viewer.
void SetChooseSourceFilesHook(ChooseSourceFilesHook hook);
void SetChooseFolderHook(ChooseFolderHook hook);
void SetOpenFolderHook(OpenFolderHook hook);
void SetOpenDocumentHook(OpenDocumentHook hook);
void SetShowInFolderHook(ShowInFolderHook hook);
