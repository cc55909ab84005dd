#include "TessalyDlg.h"

#include "MessageBox.h"
#include "Paths.h"
#include "SystemDialogs.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>
#include <functional>

namespace {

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

// A file name holds no '/', so the last '/' of the key separates it again.
QString FileKey(const QString &name, const QString &folder)
{
    return folder + u'/' + name;
}

} // namespace

void CTessalyDlg::OnBnClickedAdd()
{
    AddFiles(ChooseSourceFiles(this, tr("Select Files"), m_engine.FileFilter()));
}

void CTessalyDlg::AddFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        AddOneFile(FileNamePart(path), path);
}

void CTessalyDlg::AddOneFile(const QString &name, const QString &path)
{
    const QString folder = FolderPart(path);
    const QString key = FileKey(name, folder);
    if (m_listedFiles.contains(key)) {
        ShowMessage(this, tr("'%1' is already added.").arg(name));
        return;
    }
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
    QList<int> rows;
    for (const QModelIndex &index : m_lcFiles->selectionModel()->selectedRows())
        rows.append(index.row());
    // From the bottom up, so every row still has its item's position.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        m_listedFiles.remove(ListedKey(row));
        m_lcFiles->removeRow(row);
        m_engine.RemoveItem(row);
    }
    RenumberRows();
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
    UpdateData(true);
    if (!m_strOutputPath.isEmpty())
        OpenFolder(m_strOutputPath);
}

// Local files only, in the order the file manager gave them.
QStringList CTessalyDlg::DroppedFiles(const QMimeData *data) const
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

// Files dropped on the list are added as Add adds them, but not during a run.
bool CTessalyDlg::HandleDrop(QEvent *event)
{
    auto *drop = static_cast<QDropEvent *>(event);
    const bool accepted = m_btnAdd->isEnabled() && !DroppedFiles(drop->mimeData()).isEmpty();
    if (!accepted) {
        drop->ignore();
        return true;
    }
    drop->acceptProposedAction();
    if (event->type() == QEvent::Drop)
        AddFiles(DroppedFiles(drop->mimeData()));
    return true;
}

bool CTessalyDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_lcFiles->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return HandleDrop(event);
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
