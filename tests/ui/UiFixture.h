#pragma once

#include "TessalyDlg.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <functional>

class QWidget;

// Stands in for the user and the desktop: answers the main window's message
// boxes and file dialogs, and records what the window showed and traced.
namespace UiTest {

struct Message {
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Installs every hook and the trace sink; call once per suite.
void Install();
// Forgets what was recorded and queued, clears the settings store and the
// saved queue.
void Reset();

QList<Message> Messages();
QStringList MessageTexts();
// The answer to the next Yes/No question; questions without one get No.
void QueueAnswer(QMessageBox::StandardButton answer);
// Runs for each message on the thread that shows it, before it is answered;
// a non-zero result becomes the answer.
void SetMessageAction(std::function<int(const QString &text)> action);

// What the open-file dialog returns next, and what it was asked with.
void SetChosenFiles(const QStringList &paths);
QString LastFilesTitle();
QString LastFilesFilter();
QString LastFilesStartFolder();
// What the folder chooser returns next (empty: cancelled), and its title.
void SetChosenFolder(const QString &folder);
QString LastFolderTitle();
QStringList OpenedFolders();
// What the desktop was asked to open in its viewer, and to show in its file
// manager (one list per request).
QStringList OpenedDocuments();
QList<QStringList> ShownInFolder();
// The desktop notifications sent, each as its summary and body.
QList<QStringList> Notifications();

// Every piece of trace text in order, from any thread.
QStringList TracePieces();
// Only the window's own trace: "Convert " pieces, state words and item lines.
QStringList RunTrace();
// Runs on the thread that traced, after the piece is recorded.
void SetTraceAction(std::function<void(const QString &piece)> action);

// A control of the window itself, not of a dialog it owns, found by number.
template <class T>
T *Control(const QWidget *dlg, int id)
{
    return dlg->findChild<T *>(QString::number(id), Qt::FindDirectChildrenOnly);
}

QTableWidget *FileList(const QWidget *dlg);
QString Cell(const QWidget *dlg, int row, int column);
QStringList ColumnTexts(const QWidget *dlg, int column);
QStringList EngineSources(const TessalyEng &engine);

// Runs action once on the next modal window of type T (polled every 10 ms).
void WhenModal(const char *className, std::function<void(QWidget *)> action);

// Books from the test book writer, written once per suite into a folder of
// their own: three small good ones (pictures.mobi with a cover and GIFs,
// plain.mobi, short.mobi) and a DRM-protected one (locked.mobi).
QStringList SmallBooks();
QString LockedBook();
// Writes a file of the given size and returns its path.
QString WriteFile(const QString &path, qint64 size);

// true when the window is in the idle arrangement: commands enabled,
// Convert shown and Stop hidden.
bool IsIdle(const QWidget *dlg);
bool IsRunningArrangement(const QWidget *dlg);

} // namespace UiTest
