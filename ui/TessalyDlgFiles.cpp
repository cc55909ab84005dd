#include "TessalyDlg.h"

#include "MessageBox.h"
#include "Options.h"
#include "Paths.h"
#include "SystemDialogs.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>

namespace {

// A message about files already listed names at most this many.
constexpr qsizetype MaxNamesInMessage = 10;

QTableWidgetItem *NewCell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    cell->setTextAlignment(alignment | Qt::AlignVCenter);
    return cell;
}

// Size in whole KB; empty when the file's size cannot be had.
QString SizeText(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    return QString::number(info.size() / 1024);
}

// Runs of digits compare by their value, so "Book 2" comes before "Book 10".
QStringView NextRun(QStringView text, qsizetype &at)
{
    const qsizetype start = at;
    const bool digits = text[at].isDigit();
    while (at < text.size() && text[at].isDigit() == digits)
        ++at;
    return text.mid(start, at - start);
}

int CompareNumbers(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// File names in the order a person reads them: numbers by value, the rest
// by the user's locale without regard to letter case.
int CompareNames(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool numbers = a[i].isDigit() && b[j].isDigit();
        const QStringView runA = NextRun(a, i);
        const QStringView runB = NextRun(b, j);
        const int order = numbers ? CompareNumbers(runA, runB)
                                  : QString::localeAwareCompare(runA.toString().toCaseFolded(),
                                                                runB.toString().toCaseFolded());
        if (order != 0)
            return order;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);
}

// A file name holds no '/', so the last '/' of the key separates it again.
QString FileKey(const QString &name, const QString &folder)
{
    return folder + u'/' + name;
}

} // namespace

void CTessalyDlg::OnBnClickedAdd()
{
    const QStringList paths =
        ChooseSourceFiles(this, tr("Select Files"), m_engine.FileFilter(), AddStartFolder());
    if (!paths.isEmpty())
        g_pOptions->m_strSourcePath = QFileInfo(paths.first()).absolutePath();
    AddFiles(paths);
}

// Where the last Add took its files from; the home folder when that is
// gone, never the folder the program happened to start in.
QString CTessalyDlg::AddStartFolder() const
{
    const QString folder = g_pOptions->m_strSourcePath;
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

// Files already in the list are named together in one message at the end.
void CTessalyDlg::AddFiles(const QStringList &paths)
{
    QStringList listed;
    for (const QString &path : paths) {
        const QString name = FileNamePart(path);
        if (m_listedFiles.contains(FileKey(name, FolderPart(path))))
            listed.append(name);
        else
            AddOneFile(name, path);
    }
    QueueChanged();
    ReportAlreadyAdded(listed);
}

void CTessalyDlg::ReportAlreadyAdded(const QStringList &names)
{
    if (names.isEmpty())
        return;
    if (names.size() == 1) {
        ShowMessage(this, tr("'%1' is already added.").arg(names.first()));
        return;
    }
    QString text = tr("%n files are already added:", nullptr, int(names.size()));
    for (const QString &name : names.mid(0, MaxNamesInMessage))
        text += QStringLiteral("\n'%1'").arg(name);
    if (names.size() > MaxNamesInMessage)
        text += u'\n' + tr("and %n more.", nullptr, int(names.size() - MaxNamesInMessage));
    ShowMessage(this, text);
}

void CTessalyDlg::AddOneFile(const QString &name, const QString &path)
{
    const QString folder = FolderPart(path);
    const QString key = FileKey(name, folder);
    if (m_engine.AddFile(path) < 0)
        return;
    m_listedFiles.insert(key);

    const int row = m_lcFiles->rowCount();
    m_lcFiles->insertRow(row);
    m_lcFiles->setItem(row, ColIndex, NewCell(QString::number(row + 1)));
    m_lcFiles->setItem(row, ColFileName, NewCell(name));
    m_lcFiles->setItem(row, ColSize, NewCell(SizeText(path), Qt::AlignRight));
    m_lcFiles->setItem(row, ColPath, NewCell(folder));
    m_lcFiles->setItem(row, ColStatus, NewCell(QString()));
}

QString CTessalyDlg::ListedKey(int row) const
{
    const QTableWidgetItem *name = m_lcFiles->item(row, ColFileName);
    const QTableWidgetItem *folder = m_lcFiles->item(row, ColPath);
    return FileKey(name ? name->text() : QString(), folder ? folder->text() : QString());
}

void CTessalyDlg::OnBnClickedRemove()
{
    if (m_lcFiles->rowCount() == 0)
        return;
    QList<int> rows = SelectedRows();
    // From the bottom up, so every row still has its item's position.
    std::reverse(rows.begin(), rows.end());
    for (int row : rows) {
        m_listedFiles.remove(ListedKey(row));
        m_lcFiles->removeRow(row);
        m_engine.RemoveItem(row);
    }
    RenumberRows();
    MeasureStatusColumn();
    QueueChanged();
}

void CTessalyDlg::RenumberRows()
{
    for (int row = 0; row < m_lcFiles->rowCount(); ++row) {
        if (QTableWidgetItem *cell = m_lcFiles->item(row, ColIndex))
            cell->setText(QString::number(row + 1));
    }
}

void CTessalyDlg::OnBnClickedClear()
{
    if (m_lcFiles->rowCount() == 0)
        return;
    m_lcFiles->setRowCount(0);
    m_engine.ClearItems();
    m_listedFiles.clear();
    MeasureStatusColumn();
    QueueChanged();
}

void CTessalyDlg::OnBnClickedBrowse()
{
    UpdateData(true);
    const QString folder = ChooseFolder(this, tr("Select a folder"), m_strOutputPath);
    if (!folder.isEmpty())
        m_strOutputPath = folder;
    UpdateData(false);
}

void CTessalyDlg::OnBnClickedOpen()
{
    if (UpdateData(true) && !m_strOutputPath.isEmpty())
        OpenFolder(m_strOutputPath);
}

// Local files and folders, in the order the file manager gave them.
QStringList CTessalyDlg::DroppedPaths(const QMimeData *data) const
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        const QFileInfo info(url.toLocalFile());
        if (url.isLocalFile() && (info.isFile() || info.isDir()))
            paths.append(url.toLocalFile());
    }
    return paths;
}

// The books in a folder and its subfolders, in name order as a file manager
// sorts them. Hidden entries and links to folders (which may loop) are passed
// over.
QStringList CTessalyDlg::BooksInFolder(const QString &folder) const
{
    QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return CompareNames(a.fileName(), b.fileName()) < 0;
    });
    QStringList books;
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            books += BooksInFolder(entry.filePath());
        else if (entry.isFile() && m_engine.AcceptsFile(entry.filePath()))
            books.append(entry.filePath());
    }
    return books;
}

// Files and folders dropped on the list are added as Add adds files, but not
// during a run. A drop is only ever taken as a copy: a file manager deletes
// the files of a move.
bool CTessalyDlg::HandleDrop(QEvent *event)
{
    auto *drop = static_cast<QDropEvent *>(event);
    const bool accepted = m_btnAdd->isEnabled() && (drop->possibleActions() & Qt::CopyAction)
        && !DroppedPaths(drop->mimeData()).isEmpty();
    if (!accepted) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // The file manager waits until the drop is taken: add the files (and
    // show any message about them) only after that.
    if (event->type() == QEvent::Drop) {
        const QStringList paths = DroppedPaths(drop->mimeData());
        QMetaObject::invokeMethod(this, [this, paths] { AddDroppedPaths(paths); }, Qt::QueuedConnection);
    }
    return true;
}

void CTessalyDlg::AddDroppedPaths(const QStringList &paths)
{
    if (!m_btnAdd->isEnabled())
        return;
    QStringList files;
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir())
            files += BooksInFolder(path);
        else
            files.append(path);
    }
    AddFiles(files);
}

QList<int> CTessalyDlg::SelectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_lcFiles->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The PDFs of those rows that the last run finished.
QStringList CTessalyDlg::FinishedPdfs(const QList<int> &rows) const
{
    QStringList pdfs;
    for (int row : rows) {
        const ConvertItem item = m_engine.GetItem(row);
        if (item.state == static_cast<int32_t>(ItemState::Finished) && !item.destination.isEmpty())
            pdfs.append(item.destination);
    }
    return pdfs;
}

void CTessalyDlg::OpenPdfs(const QStringList &pdfs)
{
    for (const QString &pdf : pdfs) {
        if (QFileInfo(pdf).isFile())
            OpenDocument(pdf);
        else
            ShowMessage(this, tr("'%1' no longer exists.").arg(pdf));
    }
}

void CTessalyDlg::OnListDoubleClicked(const QModelIndex &index)
{
    OpenPdfs(FinishedPdfs({index.row()}));
}

bool CTessalyDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_lcFiles && event->type() == QEvent::KeyPress)
        return HandleListKey(static_cast<QKeyEvent *>(event));
    if (watched == m_lcFiles->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return HandleDrop(event);
        case QEvent::Resize:
            // The vertical scroll bar came or went: the columns share the
            // width that is left, so none reaches behind the list's edge.
            SetColumnWidths(m_lcFiles->viewport()->width());
            FollowRunningRow();
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
