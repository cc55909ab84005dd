/*
 * Offers file choosing and opening to the user interface, each function asking its hook first and
 * the desktop only when none is set. Choosing uses Qt's file dialogs and waits for the answer.
 * Folders and documents go to the desktop opener, while ShowInFolder asks the file manager over
 * D-Bus and falls back to the same opener; failures of these can arrive after the call has
 * returned.
 */
#include "SystemDialogs.h"

#include "DesktopOpener.h"
#include "MessageBox.h"
#include "Trace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace {

// Null means the real desktop. The hooks are global to the process, so one stays in force until it
// is replaced.
ChooseSourceFilesHook s_chooseFilesHook = nullptr;
ChooseFolderHook s_chooseFolderHook = nullptr;
OpenFolderHook s_openFolderHook = nullptr;
OpenDocumentHook s_openDocumentHook = nullptr;
ShowInFolderHook s_showInFolderHook = nullptr;

QString Tr(const char *text)
{
    return QCoreApplication::translate("SystemDialogs", text);
}

// Hands the file or folder to the desktop's opener, xdg-open; says so when
// there is none to start, or when it finds no program for it.
void OpenWithDesktop(const QString &path)
{
    // The failure callback may run seconds later, when this window may be gone. The QPointer is
    // then null and the message appears without an owner.
    QPointer<QWidget> owner = QApplication::activeWindow();
    if (!QFileInfo::exists(path)) {
        ShowMessage(owner, Tr("'%1' doesn't exist.").arg(path));
        return;
    }
    // Captures copies, since it can run after this function has returned. The exit status is
    // ignored: each failure gets the same message.
    const auto noProgram = [owner, path](int) {
        ShowMessage(owner, Tr("No program could open '%1': the desktop has none for it that "
                              "xdg-open finds. Install one (a PDF viewer for PDFs, a file "
                              "manager for folders), or make one the default.")
                               .arg(path));
    };
    QString error;
    // True means only that the opener has started; a later failure goes to noProgram, so the
    // messages below are for a failed start.
    if (StartDesktopOpener(path, noProgram, error))
        return;
    Trace(QStringLiteral("xdg-open cannot be started: %1\n").arg(error));
    ShowMessage(owner, Tr("No program could be started to open '%1'. Opening files and folders "
                          "needs xdg-open (from xdg-utils) and a program for them on the "
                          "desktop.")
                           .arg(path));
}

// Opens each folder once, in order of first appearance: a/x.pdf, a/y.pdf and b/z.pdf open a, then
// b.
void OpenContainingFolders(const QStringList &files)
{
    QStringList folders;
    for (const QString &file : files) {
        const QString folder = QFileInfo(file).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString &folder : folders)
        OpenWithDesktop(folder);
}

} // namespace

QStringList ChooseSourceFiles(QWidget *owner, const QString &title, const QString &filter,
                              const QString &startFolder)
{
    if (s_chooseFilesHook)
        return s_chooseFilesHook(owner, title, filter, startFolder);
    // Qt takes the start folder before the filter, the reverse of this function's own order.
    return QFileDialog::getOpenFileNames(owner, title, startFolder, filter);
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
    OpenWithDesktop(folder);
}

void OpenDocument(const QString &path)
{
    if (s_openDocumentHook) {
        s_openDocumentHook(path);
        return;
    }
    OpenWithDesktop(path);
}

// The freedesktop.org file manager interface selects the files; without a
// session bus or a file manager that offers it, the folders simply open.
void ShowInFolder(const QStringList &files)
{
    if (s_showInFolderHook) {
        s_showInFolderHook(files);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        OpenContainingFolders(files);
        return;
    }
    QStringList uris;
    // ShowItems expects URIs, not paths; full encoding turns a space in a file name into %20.
    for (const QString &file : files)
        uris.append(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The method's signature is an array of URIs and a startup id string, so the second argument
    // has to be passed even when empty.
    call << uris << QString();
    // The call does not block the window. The application owns the watcher, which lives on after
    // this function until the reply arrives and it deletes itself; the reply needs a running event
    // loop.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [files](QDBusPendingCallWatcher *done) {
        // Having no file manager that offers the interface shows up here as an error reply, so the
        // fallback uses the captured copy of the files.
        if (done->isError())
            OpenContainingFolders(files);
        done->deleteLater();
    });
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

void SetOpenDocumentHook(OpenDocumentHook hook)
{
    s_openDocumentHook = hook;
}

void SetShowInFolderHook(ShowInFolderHook hook)
{
    s_showInFolderHook = hook;
}
