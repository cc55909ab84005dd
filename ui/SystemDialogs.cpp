#include "SystemDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace {

ChooseSourceFilesHook s_chooseFilesHook = nullptr;
ChooseFolderHook s_chooseFolderHook = nullptr;
OpenFolderHook s_openFolderHook = nullptr;

} // namespace

QStringList ChooseSourceFiles(QWidget *owner, const QString &title, const QString &filter)
{
    if (s_chooseFilesHook)
        return s_chooseFilesHook(owner, title, filter);
    return QFileDialog::getOpenFileNames(owner, title, QString(), filter);
}

QString ChooseFolder(QWidget *owner, const QString &title, const QString &startFolder)
{
    if (s_chooseFolderHook)
        return s_chooseFolderHook(owner, title, startFolder);
    return QFileDialog::getExistingDirectory(owner, title, startFolder);
}

void OpenFolder(const QString &folder)
{
    if (s_openFolderHook) {
        s_openFolderHook(folder);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void SetChooseSourceFilesHook(ChooseSourceFilesHook hook)
{
    s_chooseFilesHook = hook;
}

void SetChooseFolderHook(ChooseFolderHook hook)
{
    s_chooseFolderHook = hook;
}

void SetOpenFolderHook(OpenFolderHook hook)
{
    s_openFolderHook = hook;
}
