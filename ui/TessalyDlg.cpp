#include "TessalyDlg.h"

#include "AboutDlg.h"
#include "AppIcons.h"
#include "DialogUnits.h"
#include "ElidedTextTips.h"
#include "MessageBox.h"
#include "Options.h"
#include "PageSetupDlg.h"
#include "SystemDialogs.h"
#include "TextFit.h"
#include "WindowPlacement.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QtMath>

namespace {

constexpr int ClosePollMilliseconds = 50;
// A queue that changed is written at most this often.
constexpr int SaveQueueDelayMilliseconds = 2000;

} // namespace

CTessalyDlg::CTessalyDlg()
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
    , m_hIcon(LoadAppIcon())
{
    m_closeTimer = new QTimer(this);
    m_closeTimer->setInterval(ClosePollMilliseconds);
    connect(m_closeTimer, &QTimer::timeout, this, &CTessalyDlg::OnCloseTimer);
    m_saveQueueTimer = new QTimer(this);
    m_saveQueueTimer->setSingleShot(true);
    m_saveQueueTimer->setInterval(SaveQueueDelayMilliseconds);
    connect(m_saveQueueTimer, &QTimer::timeout, this, &CTessalyDlg::SaveQueue);
    CreateControls();
    OnInitDialog();
    WatchSessionEnd();
}

CTessalyDlg::~CTessalyDlg()
{
    WaitForWorker();
    OnDestroy();
}

const TessalyEng &CTessalyDlg::Engine() const
{
    return m_engine;
}

QPushButton *CTessalyDlg::CreateButton(ControlId id, const QString &text, const QRect &geometry)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QString::number(id));
    button->setGeometry(geometry);
    // No button is ever the default: Enter runs no command by itself
    // (keyPressEvent decides what it does).
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The controls in template order, which is also the tab order.
void CTessalyDlg::CreateControls()
{
    QFont dialogFont = font();
    dialogFont.setPointSize(DialogFontPointSize);
    setFont(dialogFont);
    resize(DialogUnitsX(471), DialogUnitsY(197));

    m_btnAdd = CreateButton(IdAdd, tr(" &Add"), DialogUnitsRect(7, 7, 57, 19));
    m_btnRemove = CreateButton(IdRemove, tr(" &Remove"), DialogUnitsRect(66, 7, 57, 19));
    m_btnClear = CreateButton(IdClear, tr(" C&lear"), DialogUnitsRect(125, 7, 57, 19));
    m_btnConvert = CreateButton(IdConvert, tr(" &Convert"), DialogUnitsRect(184, 7, 57, 19));
    m_btnStop = CreateButton(IdStop, tr(" &Stop"), DialogUnitsRect(243, 7, 57, 19));
    m_btnStop->hide();

    m_lcFiles = new QTableWidget(this);
    m_lcFiles->setObjectName(QString::number(IdFileList));
    m_lcFiles->setGeometry(DialogUnitsRect(7, 29, 457, 124));
    m_lcFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lcFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lcFiles->setWordWrap(false);
    m_lcFiles->setTextElideMode(Qt::ElideRight);
    m_lcFiles->setItemDelegate(new ElidedTextTips(m_lcFiles));
    m_lcFiles->verticalHeader()->hide();
    m_lcFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_lcFiles->verticalHeader()->setDefaultSectionSize(m_lcFiles->fontMetrics().height() + 4);
    m_lcFiles->horizontalHeader()->setHighlightSections(false);
    m_lcFiles->viewport()->setAcceptDrops(true);
    m_lcFiles->viewport()->installEventFilter(this);
    m_lcFiles->installEventFilter(this);
    // The scroll bar's actions are the user's (its arrows, its handle, the
    // wheel); the list's own scrolling to the running row is not among them.
    connect(m_lcFiles->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
        QMetaObject::invokeMethod(this, &CTessalyDlg::OnUserScrolled, Qt::QueuedConnection);
    });

    m_edOutputPath = new QLineEdit(this);
    m_edOutputPath->setObjectName(QString::number(IdOutputFolder));
    m_edOutputPath->setGeometry(DialogUnitsRect(15, 173, 266, 14));
    m_edOutputPath->setMaxLength(OutputFolderLimit);
    // A folder longer than the limit is shown whole; only typing is limited.
    connect(m_edOutputPath, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (text.size() <= OutputFolderLimit)
            m_edOutputPath->setMaxLength(OutputFolderLimit);
    });

    m_btnBrowse = CreateButton(IdBrowse, tr("..."), DialogUnitsRect(282, 173, 20, 14));
    m_btnOpen = CreateButton(IdOpen, tr(" &Open"), DialogUnitsRect(303, 173, 50, 14));
    m_btnPageSetup = CreateButton(IdPageSetup, tr(" &Page Setup"), DialogUnitsRect(363, 173, 50, 14));

    m_stOutputFolder = new QLabel(tr("Output Folder:"), this);
    m_stOutputFolder->setObjectName(QString::number(IdStatic));
    m_stOutputFolder->setGeometry(DialogUnitsRect(16, 159, 155, 8));

    QWidget *tabOrder[] = {m_btnAdd,  m_btnRemove,    m_btnClear,  m_btnConvert, m_btnStop,
                           m_lcFiles, m_edOutputPath, m_btnBrowse, m_btnOpen,    m_btnPageSetup};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(m_btnAdd, &QPushButton::clicked, this, &CTessalyDlg::OnBnClickedAdd);
    connect(m_btnRemove, &QPushButton::clicked, this, &CTessalyDlg::OnBnClickedRemove);
    connect(m_btnClear, &QPushButton::clicked, this, &CTessalyDlg::OnBnClickedClear);
    connect(m_btnConvert, &QPushButton::clicked, this, &CTessalyDlg::OnBnClickedConvert);
    connect(m_btnStop, &QPushButton::clicked, this, &CTessalyDlg::OnBnClickedStop);
    connect(m_btnBrowse, &QPushButton::clicked, this, &CTessalyDlg::OnBnClickedBrowse);
    connect(m_btnOpen, &QPushButton::clicked, this, &CTessalyDlg::OnBnClickedOpen);
    connect(m_btnPageSetup, &QPushButton::clicked, this, &CTessalyDlg::OnBnClickedPageSetup);
    connect(m_lcFiles, &QAbstractItemView::doubleClicked, this, &CTessalyDlg::OnListDoubleClicked);
    // Delete on the list does what Remove does, and only when Remove can.
    auto *removeKey = new QShortcut(QKeySequence::Delete, m_lcFiles, nullptr, nullptr, Qt::WidgetShortcut);
    connect(removeKey, &QShortcut::activated, this, [this] {
        if (m_btnRemove->isEnabled())
            OnBnClickedRemove();
    });
}

// The template's places are the least each button gets; the rows keep their
// gaps, and Stop, which takes Convert's place, fits there too.
void CTessalyDlg::FitControlsToText()
{
    SetButtonImages();
    const int stopNeeds = WidthForText(m_btnStop);
    if (stopNeeds > m_btnConvert->width())
        m_btnConvert->resize(stopNeeds, m_btnConvert->height());
    FitRowToText({m_btnAdd, m_btnRemove, m_btnClear, m_btnConvert});
    m_btnStop->setGeometry(m_btnConvert->geometry());
    FitRowToText({m_edOutputPath, m_btnBrowse, m_btnOpen, m_btnPageSetup});
    WidenToText(m_stOutputFolder);
}

void CTessalyDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    setWindowTitle(tr("Norlit"));
    // Below the minimum, Qt clamps the size itself, so no resize ever
    // triggers another one. A large desktop font may need more room.
    FitControlsToText();
    const int controlsRight = qMax(m_btnConvert->geometry().right(), m_btnPageSetup->geometry().right());
    // The least size is counted in the screen's own pixels: on a scaled
    // screen it is smaller in Qt's units, but never less than the controls need.
    const qreal scale = devicePixelRatioF();
    setMinimumSize(qMax(qCeil(MinWidth / scale), controlsRight + 1 + m_lcFiles->x()),
                   qCeil(MinHeight / scale));

    g_pOptions = new COptions;
    LoadOptions();
    RestoreWindowState(this);
    // A hidden window gets its resize event only when shown; lay it out now,
    // so the columns below are sized for the restored placement.
    OnSize(width(), height());

    m_strOutputPath = g_pOptions->m_strOutputPath;
    m_btnPageSetup->show();
    InsertColumns();
    m_lcFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lcFiles->setShowGrid(true);
    m_pPageSetupDlg = new CPageSetupDlg(this);
    RestoreSavedQueue();
    UpdateData(false);
}

void CTessalyDlg::InsertColumns()
{
    m_lcFiles->setColumnCount(ColumnCount);
    m_lcFiles->setHorizontalHeaderLabels(
        {tr("Index"), tr("File Name"), tr("Size(KB)"), tr("Path"), tr("Status")});
    for (int column = 0; column < ColumnCount; ++column) {
        const Qt::Alignment alignment = column == ColSize ? Qt::AlignRight : Qt::AlignLeft;
        m_lcFiles->horizontalHeaderItem(column)->setTextAlignment(alignment | Qt::AlignVCenter);
    }
    SetColumnWidths(ListClientWidth());
}

void CTessalyDlg::SetButtonImages()
{
    const QSize size(ButtonImageSize, ButtonImageSize);
    const std::pair<QPushButton *, ButtonImage> images[] = {
        {m_btnAdd, ButtonImage::Add},     {m_btnRemove, ButtonImage::Remove},
        {m_btnConvert, ButtonImage::Start}, {m_btnStop, ButtonImage::Stop},
        {m_btnClear, ButtonImage::Clear},
    };
    for (const auto &[button, image] : images) {
        button->setIcon(LoadButtonImage(image));
        button->setIconSize(size);
    }
}

// true: the edit into m_strOutputPath; false: m_strOutputPath into the edit.
bool CTessalyDlg::UpdateData(bool saveAndValidate)
{
    if (!saveAndValidate) {
        m_edOutputPath->setMaxLength(qMax<int>(OutputFolderLimit, m_strOutputPath.size()));
        m_edOutputPath->setText(m_strOutputPath);
        return true;
    }
    m_strOutputPath = m_edOutputPath->text();
    if (QFile::encodeName(m_strOutputPath).size() > OutputFolderLimit) {
        if (!m_bEnding)
            ShowMessage(this, tr("Enter no more than %1 characters.").arg(OutputFolderLimit));
        return false;
    }
    return true;
}

// Page Setup opens centred on the window, at the same place every time.
void CTessalyDlg::OnBnClickedPageSetup()
{
    PlaceCentredOn(m_pPageSetupDlg, this);
    m_pPageSetupDlg->exec();
}

void CTessalyDlg::OnAbout()
{
    CAboutDlg about(this);
    about.m_strVersion = QStringLiteral("%1 %2").arg(QStringLiteral("Norlit"), QStringLiteral("1.0"));
    about.m_hIcon = m_hIcon;
    about.exec();
}

// Over finished rows of the list, the menu also offers their PDFs.
void CTessalyDlg::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    const QStringList pdfs = IsOverFileList(event) ? FinishedPdfs(SelectedRows()) : QStringList();
    if (!pdfs.isEmpty()) {
        menu.addAction(tr("Open PDF"), this, [this, pdfs] { OpenPdfs(pdfs); });
        menu.addAction(tr("Show in Folder"), this, [pdfs] { ShowInFolder(pdfs); });
        menu.addSeparator();
    }
    menu.addAction(tr("&About..."), this, &CTessalyDlg::OnAbout);
    menu.exec(event->globalPos());
}

bool CTessalyDlg::IsOverFileList(const QContextMenuEvent *event) const
{
    if (event->reason() == QContextMenuEvent::Keyboard)
        return focusWidget() == m_lcFiles;
    const QWidget *viewport = m_lcFiles->viewport();
    return viewport->rect().contains(viewport->mapFromGlobal(event->globalPos()));
}

// Enter presses the focused button and opens the finished PDFs selected in
// the list; anywhere else it does nothing. It never closes the window.
void CTessalyDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        OnAbout();
        return;
    }
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    QWidget *focus = focusWidget();
    if (auto *button = qobject_cast<QPushButton *>(focus)) {
        if (button->isEnabled() && button->isVisible())
            button->click();
    } else if (focus == m_lcFiles) {
        OpenPdfs(FinishedPdfs(SelectedRows()));
    }
}

// Home and End (with Ctrl or not) select the first and last row, and with
// Shift the rows from the current one to there; the table alone would only
// move within the row, or move without selecting. Whatever a key does to
// the view, the user may have moved it away from the running row.
bool CTessalyDlg::HandleListKey(QKeyEvent *event)
{
    QMetaObject::invokeMethod(this, &CTessalyDlg::OnUserScrolled, Qt::QueuedConnection);
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier);
    const bool home = event->key() == Qt::Key_Home;
    if ((!home && event->key() != Qt::Key_End) || (modifiers & ~Qt::ShiftModifier)
        || m_lcFiles->rowCount() == 0)
        return false;
    const int row = home ? 0 : m_lcFiles->rowCount() - 1;
    QItemSelectionModel *selection = m_lcFiles->selectionModel();
    const QModelIndex target = m_lcFiles->model()->index(row, ColIndex);
    if (modifiers & Qt::ShiftModifier) {
        const QModelIndex current = selection->currentIndex();
        const int from = current.isValid() ? current.row() : row;
        selection->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
        selection->select(QItemSelection(m_lcFiles->model()->index(std::min(from, row), ColIndex),
                                         m_lcFiles->model()->index(std::max(from, row), ColIndex)),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->setCurrentIndex(target,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_lcFiles->scrollTo(target);
    return true;
}

// The close box, Esc and the system's close request end here.
void CTessalyDlg::reject()
{
    if (m_engine.GetState() == EngineState::Running) {
        ShowMessage(this, tr("Operation is not supported.\nPlease stop the converting."));
        return;
    }
    QDialog::reject();
}

void CTessalyDlg::done(int result)
{
    // The worker may be waiting for this thread to take a notification;
    // keep the event loop running until it has ended.
    if (m_engine.IsWorkerActive()) {
        m_nCloseResult = result;
        m_closeTimer->start();
        return;
    }
    m_closeTimer->stop();
    OnDestroy();
    QDialog::done(result);
}

void CTessalyDlg::OnCloseTimer()
{
    if (m_engine.IsWorkerActive() || HasOpenDialog())
        return;
    m_closeTimer->stop();
    if (m_nCloseResult == Rejected)
        reject();
    else
        done(m_nCloseResult);
}

void CTessalyDlg::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    UpdateData(true);
    SaveSettings();
    delete g_pOptions;
    g_pOptions = nullptr;
    // Later: a session that ends while Page Setup is open closes the window
    // from within that dialog's own event loop.
    m_pPageSetupDlg->deleteLater();
    m_pPageSetupDlg = nullptr;
}

// The output folder as it stands in the edit, the page size and the window's
// placement go into the store, the queue beside it.
void CTessalyDlg::SaveSettings()
{
    g_pOptions->m_strOutputPath = m_edOutputPath->text();
    SaveOptions();
    SaveWindowState(this);
    SaveQueue();
}

// Ends a run that is still going when the window is destroyed without having
// been closed, handing the worker's pending notifications to this thread.
void CTessalyDlg::WaitForWorker()
{
    if (!m_engine.IsWorkerActive())
        return;
    m_engine.SetCallback(nullptr, nullptr);
    m_engine.RequestStop();
    while (m_engine.IsWorkerActive()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(1);
    }
}
