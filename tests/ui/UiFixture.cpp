/*
 * Lets user interface tests run without real dialogs, file choosers or desktop calls. Install()
 * puts recording functions in place of the hooks; these store what they were asked in the
 * variables below and answer with what the test prepared. A test calls Reset(), sets its answers,
 * drives the dialog and then reads the records back. Further helpers read the dialog's controls,
 * act on modal windows and write small book files to convert.
 */
#include "UiFixture.h"

#include "BookWriter.h"
#include "DesktopNotice.h"
#include "MessageBox.h"
#include "Options.h"
#include "SavedQueue.h"
#include "SystemDialogs.h"
#include "Trace.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

namespace UiTest {

namespace {

// The records and prepared answers are shared by the hooks and the accessors. Apart from the trace
// list they are used without a lock, so they belong to one thread.
QList<Message> s_messages;
QList<QMessageBox::StandardButton> s_answers;
std::function<int(const QString &)> s_messageAction;
QStringList s_chosenFiles;
QString s_filesTitle;
QString s_filesFilter;
QString s_filesStartFolder;
QString s_chosenFolder;
QString s_folderTitle;
QStringList s_openedFolders;
QStringList s_openedDocuments;
QList<QStringList> s_shownInFolder;
QList<QStringList> s_notifications;
// Guards s_trace, so that text can be traced on one thread while the test reads the list on
// another.
QMutex s_traceMutex;
QStringList s_trace;
std::function<void(const QString &)> s_traceAction;

// Records the box, then looks for an answer in a fixed order: the test's action, Ok for a box
// without a Yes button, the queue, and finally No. With one Yes queued, a notice gets Ok and
// leaves the queue alone, the next question gets Yes and the one after it No.
int AnswerMessage(QWidget *, const QString &text, QMessageBox::StandardButtons buttons)
{
    s_messages.append({text, buttons});
    if (s_messageAction) {
        // An action returns 0 to leave the answer to the steps below, for instance when it only
        // wants to look at the text.
        if (const int answer = s_messageAction(text))
            return answer;
    }
    if (!(buttons & QMessageBox::Yes))
        return QMessageBox::Ok;
    return s_answers.isEmpty() ? QMessageBox::No : s_answers.takeFirst();
}

QStringList ChooseFiles(QWidget *, const QString &title, const QString &filter,
                        const QString &startFolder)
{
    s_filesTitle = title;
    s_filesFilter = filter;
    s_filesStartFolder = startFolder;
    // The list is not used up, so each call gets the same files until the test sets others.
    return s_chosenFiles;
}

QString ChooseOneFolder(QWidget *, const QString &title, const QString &)
{
    s_folderTitle = title;
    return s_chosenFolder;
}

void RecordOpenedFolder(const QString &folder)
{
    s_openedFolders.append(folder);
}

void RecordOpenedDocument(const QString &path)
{
    s_openedDocuments.append(path);
}

void RecordShownInFolder(const QStringList &files)
{
    // One entry for each call, so a test can tell one call with two files from two calls with one.
    s_shownInFolder.append(files);
}

void RecordNotification(const QString &summary, const QString &body)
{
    s_notifications.append({summary, body});
}

void RecordTrace(const QString &text)
{
    {
        // The lock ends with this block, before the action runs. The mutex is not recursive, so an
        // action that called TracePieces() or RunTrace() under it would block for good.
        QMutexLocker guard(&s_traceMutex);
        s_trace.append(text);
    }
    // The action runs on whichever thread traced the text, before RecordTrace() returns, so it can
    // act at an exact point of a run.
    if (s_traceAction)
        s_traceAction(text);
}

} // namespace

void Install()
{
    SetMessageHook(&AnswerMessage);
    SetChooseSourceFilesHook(&ChooseFiles);
    SetChooseFolderHook(&ChooseOneFolder);
    SetOpenFolderHook(&RecordOpenedFolder);
    SetOpenDocumentHook(&RecordOpenedDocument);
    SetShowInFolderHook(&RecordShownInFolder);
    SetNotifyDesktopHook(&RecordNotification);
    SetTraceSink(&RecordTrace);
}

// Returns records, answers, stored settings and the saved queue to an empty state. The hooks are
// left alone, so Install() need not be repeated.
void Reset()
{
    s_messages.clear();
    s_answers.clear();
    s_messageAction = nullptr;
    s_chosenFiles.clear();
    s_filesTitle.clear();
    s_filesFilter.clear();
    s_filesStartFolder.clear();
    s_chosenFolder.clear();
    s_folderTitle.clear();
    s_openedFolders.clear();
    s_openedDocuments.clear();
    s_shownInFolder.clear();
    s_notifications.clear();
    s_traceAction = nullptr;
    {
        QMutexLocker guard(&s_traceMutex);
        s_trace.clear();
    }
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenbrook"),
              SettingsApplicationName())
        .clear();
    // It does no harm if the file does not exist: remove() then just returns false.
    QFile::remove(SavedQueuePath());
}

QList<Message> Messages()
{
    return s_messages;
}

QStringList MessageTexts()
{
    QStringList texts;
    for (const Message &message : s_messages)
        texts.append(message.text);
    return texts;
}

// Answers are taken in the order they were queued, one for each box with a Yes button that the
// action did not answer.
void QueueAnswer(QMessageBox::StandardButton answer)
{
    s_answers.append(answer);
}

void SetMessageAction(std::function<int(const QString &)> action)
{
    s_messageAction = std::move(action);
}

void SetChosenFiles(const QStringList &paths)
{
    s_chosenFiles = paths;
}

QString LastFilesTitle()
{
    return s_filesTitle;
}

QString LastFilesFilter()
{
    return s_filesFilter;
}

QString LastFilesStartFolder()
{
    return s_filesStartFolder;
}

void SetChosenFolder(const QString &folder)
{
    s_chosenFolder = folder;
}

QString LastFolderTitle()
{
    return s_folderTitle;
}

QStringList OpenedFolders()
{
    return s_openedFolders;
}

QStringList OpenedDocuments()
{
    return s_openedDocuments;
}

QList<QStringList> ShownInFolder()
{
    return s_shownInFolder;
}

QList<QStringList> Notifications()
{
    return s_notifications;
}

// Returns a copy made under the lock, so the caller can walk through it while more text is traced.
QStringList TracePieces()
{
    QMutexLocker guard(&s_traceMutex);
    return s_trace;
}

// Reduces the trace to the pieces that mark the course of a run, keeping their order and repeats,
// so a test can compare the whole list without other trace text getting in the way.
QStringList RunTrace()
{
    // These must equal a whole piece, including the space after "Convert" and the lone line break.
    // Pieces with a changing part are matched by their "Item " beginning instead.
    static const QStringList words = {QStringLiteral("Convert "),   QStringLiteral("started..."),
                                      QStringLiteral("pausing..."), QStringLiteral("finished..."),
                                      QStringLiteral("stopped..."), QStringLiteral("\n")};
    QStringList run;
    for (const QString &piece : TracePieces()) {
        if (words.contains(piece) || piece.startsWith(QLatin1String("Item ")))
            run.append(piece);
    }
    return run;
}

void SetTraceAction(std::function<void(const QString &)> action)
{
    s_traceAction = std::move(action);
}

QTableWidget *FileList(const QWidget *dlg)
{
    return Control<QTableWidget>(dlg, CTessalyDlg::IdFileList);
}

QString Cell(const QWidget *dlg, int row, int column)
{
    const QTableWidgetItem *cell = FileList(dlg)->item(row, column);
    // The marker tells a cell that was never filled, or a row outside the table, from a cell with
    // empty text.
    return cell ? cell->text() : QStringLiteral("<no cell>");
}

QStringList ColumnTexts(const QWidget *dlg, int column)
{
    QStringList texts;
    for (int row = 0; row < FileList(dlg)->rowCount(); ++row)
        texts.append(Cell(dlg, row, column));
    return texts;
}

QStringList EngineSources(const TessalyEng &engine)
{
    QStringList sources;
    for (int32_t i = 0; i < engine.ItemCount(); ++i)
        sources.append(engine.GetItem(i).source);
    return sources;
}

// Call this before the step that opens the dialog. A modal dialog blocks its caller but runs its
// own event loop, in which this timer goes on ticking and finds it. className is kept as a bare
// pointer, so it has to stay valid until then, as a string literal does.
void WhenModal(const char *className, std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, className, action] {
        QWidget *modal = QApplication::activeModalWidget();
        // Menus are popups and not modal widgets, so they are looked for second.
        if (!modal)
            modal = QApplication::activePopupWidget();
        // inherits() accepts derived classes too. While nothing fits, the timer simply tries again
        // 10 ms later.
        if (!modal || !modal->inherits(className))
            return;
        // Stopped before the action, which may run an event loop of its own in which the timer
        // would fire again. It is deleted later because its own signal is still being handled.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

namespace {

// Writes each book once and reuses the file while the program runs. Reuse goes by name alone, so
// two different recipes need two names. An empty path reports that writing failed.
QString TestBookFile(const QString &name, const BookRecipe &recipe)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(name);
    if (!QFile::exists(path) && !WriteBookFile(path, recipe))
        return QString();
    return path;
}

BookRecipe ShortBook()
{
    BookRecipe recipe;
    recipe.title = QStringLiteral("Short");
    recipe.authors = {QStringLiteral("Ada Writer")};
    recipe.markup = QStringLiteral("<html><body><p>A short book of a few words.</p></body></html>");
    return recipe;
}

BookRecipe PlainBook()
{
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::PalmDoc;
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    // The page break tag splits the text into two pages.
    recipe.markup = QStringLiteral("<html><body><p>Plain text, page one.</p><mbp:pagebreak/>"
                                 "<p>Page two.</p></body></html>");
    return recipe;
}

} // namespace

QStringList SmallBooks()
{
    return {TestBookFile(QStringLiteral("pictures.mobi"), SampleBook()),
            TestBookFile(QStringLiteral("plain.mobi"), PlainBook()),
            TestBookFile(QStringLiteral("short.mobi"), ShortBook())};
}

// Differs from the short book in its encryption value, and has a name of its own so that the
// unencrypted file is not reused.
QString LockedBook()
{
    BookRecipe recipe = ShortBook();
    recipe.encryption = 2;
    return TestBookFile(QStringLiteral("locked.mobi"), recipe);
}

// Fills a file with size bytes of "x", replacing what was there. The content is no book, so it
// suits tests that need just a file of a given size.
QString WriteFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QByteArray(size, 'x'));
    return path;
}

bool IsIdle(const QWidget *dlg)
{
    for (int id : {CTessalyDlg::IdAdd, CTessalyDlg::IdRemove, CTessalyDlg::IdClear,
                   CTessalyDlg::IdBrowse, CTessalyDlg::IdOpen, CTessalyDlg::IdOutputFolder,
                   CTessalyDlg::IdPageSetup}) {
        if (!Control<QWidget>(dlg, id)->isEnabled())
            return false;
    }
    // isHidden() asks whether the button itself was hidden, so the answer holds even when the
    // dialog is not on the screen, where isVisible() would be false for both buttons.
    return !Control<QWidget>(dlg, CTessalyDlg::IdConvert)->isHidden()
        && Control<QWidget>(dlg, CTessalyDlg::IdStop)->isHidden();
}

// Not simply the opposite of IsIdle(): with some buttons enabled and others not, both return
// false. The file list has to stay enabled during a run.
bool IsRunningArrangement(const QWidget *dlg)
{
    for (int id : {CTessalyDlg::IdAdd, CTessalyDlg::IdRemove, CTessalyDlg::IdClear,
                   CTessalyDlg::IdBrowse, CTessalyDlg::IdOpen, CTessalyDlg::IdOutputFolder,
                   CTessalyDlg::IdPageSetup}) {
        if (Control<QWidget>(dlg, id)->isEnabled())
            return false;
    }
    return Control<QWidget>(dlg, CTessalyDlg::IdConvert)->isHidden()
        && !Control<QWidget>(dlg, CTessalyDlg::IdStop)->isHidden()
        && FileList(dlg)->isEnabled();
}

} // namespace UiTest
