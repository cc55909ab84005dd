#pragma once

#include "MobiPdfEng.h"

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QSet>
#include <QString>
#include <QStringList>

#include <climits>

class CPageSetupDlg;
class QLabel;
class QLineEdit;
class QMimeData;
class QModelIndex;
class QPushButton;
class QTableWidget;
class QTimer;

// The main window: the list of source files, the output folder, the command
// buttons and the engine that converts the list. Row i of the list always
// shows the engine's item i.
class CTessalyDlg : public QDialog
{
    Q_OBJECT
public:
    // Each control's objectName is its number; the label has none of its own.
    enum ControlId {
        IdStatic = -1,
        IdStop = 1000,
        IdConvert = 1001,
        IdAdd = 1002,
        IdRemove = 1003,
        IdFileList = 1006,
        IdOutputFolder = 1007,
        IdBrowse = 1008,
        IdOpen = 1010,
        IdClear = 1011,
        IdPageSetup = 1018,
    };
    enum Column { ColIndex, ColFileName, ColSize, ColPath, ColStatus, ColumnCount };

    static constexpr int MinWidth = 670;
    static constexpr int MinHeight = 400;
    // The longest path the system takes, in bytes without the final NUL.
    static constexpr int OutputFolderLimit = PATH_MAX - 1;

    CTessalyDlg();
    ~CTessalyDlg() override;

    const TessalyEng &Engine() const;

    // Adds full paths as Add does with the files the dialog returned.
    void AddFiles(const QStringList &paths);

    // The engine's callback; userData is the dialog.
    static int32_t EngineNotify(void *userData, int32_t kind, int32_t index, int32_t value);

    // The stop signal that ended the window (see EndSession); 0 when none did.
    int EndSignal() const;

public slots:
    void reject() override;
    void done(int result) override;
    // Ends the program's session: a run is stopped as Stop stops it, without
    // asking; open questions and dialogs are cancelled, the settings are
    // saved and the window closes as soon as the run has ended. For a stop
    // signal (its number) or the end of the desktop session (0).
    void EndSession(int signalNumber = 0);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void OnBnClickedAdd();
    void OnBnClickedRemove();
    void OnBnClickedClear();
    void OnBnClickedConvert();
    void OnBnClickedStop();
    void OnBnClickedBrowse();
    void OnBnClickedOpen();
    void OnBnClickedPageSetup();
    void OnAbout();
    void OnCloseTimer();
    void OnListDoubleClicked(const QModelIndex &index);

private:
    // Set-up and lifetime.
    void CreateControls();
    QPushButton *CreateButton(ControlId id, const QString &text, const QRect &geometry);
    void FitControlsToText();
    void OnInitDialog();
    void InsertColumns();
    void SetButtonImages();
    bool UpdateData(bool saveAndValidate);
    void SaveSettings();
    void OnDestroy();
    void WaitForWorker();

    // Session end.
    void WatchSessionEnd();
    void CloseOpenDialogs();
    bool HasOpenDialog() const;

    // Layout.
    void OnSize(int cx, int cy);
    int ListClientWidth() const;
    void SetColumnWidths(int clientWidth);
    int HeadingWidth(int column) const;
    int StatusTextWidth(const QString &text) const;
    void FitStatusColumn(const QString &text);
    void MeasureStatusColumn();

    // The queue kept between sessions.
    void RestoreSavedQueue();
    void SaveQueue();
    void QueueChanged();

    // File list.
    QString AddStartFolder() const;
    void AddOneFile(const QString &name, const QString &path);
    void ReportAlreadyAdded(const QStringList &names);
    QString ListedKey(int row) const;
    void RenumberRows();
    QStringList DroppedPaths(const QMimeData *data) const;
    QStringList BooksInFolder(const QString &folder) const;
    bool HandleDrop(QEvent *event);
    bool HandleListKey(QKeyEvent *event);
    void AddDroppedPaths(const QStringList &paths);

    // What was made.
    QList<int> SelectedRows() const;
    QStringList FinishedPdfs(const QList<int> &rows) const;
    void OpenPdfs(const QStringList &pdfs);
    bool IsOverFileList(const QContextMenuEvent *event) const;

    // Runs.
    void SetRunningArrangement(bool running);
    int32_t OnEngineEvent(int32_t kind, int32_t index, int32_t value);
    int32_t AskOverwrite(int32_t index);
    void OnEngineStateChanged(int32_t state);
    void OnItemStateChanged(int32_t index, int32_t state);
    void SetStatusText(int32_t row, const QString &text, const QString &toolTip = QString());
    QString ShowOutcome(int32_t row, const ConvertItem &item);
    void FollowRunningRow();
    void OnUserScrolled();
    bool IsRowInView(int row) const;
    void AnnounceRunEnd(bool stopped);

    QIcon m_hIcon;
    MobiPdfEng m_engine;
    CPageSetupDlg *m_pPageSetupDlg = nullptr;
    QTableWidget *m_lcFiles = nullptr;
    QString m_strOutputPath;
    QLineEdit *m_edOutputPath = nullptr;
    QLabel *m_stOutputFolder = nullptr;
    QPushButton *m_btnAdd = nullptr;
    QPushButton *m_btnClear = nullptr;
    QPushButton *m_btnPageSetup = nullptr;
    QPushButton *m_btnRemove = nullptr;
    QPushButton *m_btnConvert = nullptr;
    QPushButton *m_btnStop = nullptr;
    QPushButton *m_btnBrowse = nullptr;
    QPushButton *m_btnOpen = nullptr;

    // Name and folder of every row, so a duplicate is found without reading
    // the rows back.
    QSet<QString> m_listedFiles;
    // Polls for the end of a worker that a close has to wait for.
    QTimer *m_closeTimer = nullptr;
    int m_nCloseResult = 0;
    bool m_bDestroyed = false;
    // Set once the session ends: nothing asks the user anything any more.
    bool m_bEnding = false;
    int m_nEndSignal = 0;
    // The answer "Yes to All" or "No to All" holds until the run ends.
    int m_nOverwriteAll = QMessageBox::NoButton;
    // The row being converted, or -1; the list keeps it in view unless the
    // user scrolled away from it during the run.
    int32_t m_nRunningRow = -1;
    bool m_bFollowRun = true;
    // The room the status texts of the list ask for, in pixels.
    int m_nStatusNeeds = 0;
    // Writes the queue a moment after it changed, so a crash loses little.
    QTimer *m_saveQueueTimer = nullptr;
};
