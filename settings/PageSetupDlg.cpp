/*
 * Lays out the dialog from fixed coordinates and carries a page size between the settings record,
 * the list of named sizes and two number fields. exec() copies the record into m_nWidth and
 * m_nHeight and shows them; picking a named size overwrites both members and the fields. OK reads
 * the fields back, checks the range and only then writes to g_pOptions, so Cancel leaves the
 * record as it was. g_pOptions must be set before exec().
 */
#include "PageSetupDlg.h"

#include "MessageBox.h"
#include "Options.h"
#include "PageSizes.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

// The layout is given in dialog units of an 8-point dialog font at 96 dpi.
QRect DialogUnits(int x, int y, int width, int height)
{
    // A button of 50 by 14 units becomes 75 by 23 pixels, as 14 * 1.625 = 22.75 is rounded.
    const auto across = [](int units) { return qRound(units * 1.5); };
    const auto down = [](int units) { return qRound(units * 1.625); };
    return QRect(across(x), down(y), across(width), down(height));
}

template <typename Control>
Control *Place(Control *control, int id, const QRect &rect)
{
    if (id != 0)
        control->setObjectName(QString::number(id));
    control->setGeometry(rect);
    return control;
}

QLabel *AddLabel(QWidget *dialog, const QString &text, const QRect &rect)
{
    return Place(new QLabel(text, dialog), 0, rect);
}

QLineEdit *AddNumberField(QWidget *dialog, int id, const QRect &rect)
{
    auto *field = Place(new QLineEdit(dialog), id, rect);
    // The pattern keeps out letters and signs, but an empty field and a number too large for 32
    // bits still pass; ReadField rejects those.
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    return field;
}

// Neither button is ever the default, not even one QDialog would pick when
// shown; Enter is dispatched in keyPressEvent instead.
QPushButton *AddButton(QWidget *dialog, int id, const QString &text, const QRect &rect)
{
    auto *button = Place(new QPushButton(text, dialog), id, rect);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

CPageSetupDlg::CPageSetupDlg(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Page Setup"));
    setFixedSize(DialogUnits(0, 0, 231, 82).size());
    CreateControls();
}

void CPageSetupDlg::CreateControls()
{
    m_btnCancel = AddButton(this, IdCancel, tr("Cancel"), DialogUnits(174, 56, 50, 14));
    AddLabel(this, tr("Page Size:"), DialogUnits(19, 9, 34, 8));
    // The template's 30 units down include the open list; closed, the box is
    // as tall as an edit field.
    m_cbPageSize = Place(new QComboBox(this), IdPageSize, DialogUnits(57, 7, 144, 14));
    m_edWidth = AddNumberField(this, IdWidth, DialogUnits(56, 33, 40, 14));
    AddLabel(this, tr("Page Width:"), DialogUnits(14, 34, 39, 8));
    m_edHeight = AddNumberField(this, IdHeight, DialogUnits(168, 33, 40, 14));
    AddLabel(this, tr("Page Height:"), DialogUnits(125, 35, 41, 8));
    AddLabel(this, tr("mm"), DialogUnits(97, 34, 12, 8));
    AddLabel(this, tr("mm"), DialogUnits(209, 34, 12, 8));
    QPushButton *ok = AddButton(this, IdOk, tr("OK"), DialogUnits(118, 56, 50, 14));

    setTabOrder(m_btnCancel, m_cbPageSize);
    setTabOrder(m_cbPageSize, m_edWidth);
    setTabOrder(m_edWidth, m_edHeight);
    setTabOrder(m_edHeight, ok);

    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &CPageSetupDlg::OnBnClickedOk);
    // activated is sent for the user's picks only, so setCurrentIndex in FillPageSizeCombo does
    // not run the handler.
    connect(m_cbPageSize, &QComboBox::activated, this, &CPageSetupDlg::OnCbnSelchangePageSize);
}

int CPageSetupDlg::exec()
{
    OnInitDialog();
    return QDialog::exec();
}

void CPageSetupDlg::OnInitDialog()
{
    m_nWidth = g_pOptions->m_nPageWidth;
    m_nHeight = g_pOptions->m_nPageHeight;
    FillPageSizeCombo();
    WriteFields();
    // With the focus here, Enter pressed straight after opening cancels, as keyPressEvent clicks
    // the focused button.
    m_btnCancel->setFocus();
}

void CPageSetupDlg::FillPageSizeCombo()
{
    // Without this a second exec() would list every size twice.
    m_cbPageSize->clear();
    for (const PageSize &row : PageSizeTable)
        m_cbPageSize->addItem(QString::fromLatin1(row.name));
    m_cbPageSize->addItem(tr("Custom"));
    const int row = FindPageSizeBySize(m_nWidth, m_nHeight);
    // List rows equal table rows, with "Custom" after the last at PageSizeCount. So 210 x 297
    // selects row 4, A4, while the turned 297 x 210 selects "Custom".
    m_cbPageSize->setCurrentIndex(row >= 0 ? row : PageSizeCount);
}

void CPageSetupDlg::WriteFields()
{
    m_edHeight->setText(QString::number(m_nHeight));
    m_edWidth->setText(QString::number(m_nWidth));
}

bool CPageSetupDlg::ReadFields()
{
    // The height goes first and a failure there skips the width, so one attempt shows one message.
    // If only the width fails, m_nHeight already holds the new height, but the record is still
    // untouched.
    return ReadField(m_edHeight, m_nHeight) && ReadField(m_edWidth, m_nWidth);
}

bool CPageSetupDlg::ReadField(QLineEdit *field, int32_t &value)
{
    bool ok = false;
    const int32_t number = field->text().toInt(&ok, 10);
    if (ok) {
        value = number;
        return true;
    }
    ShowMessage(this, tr("Enter an integer."));
    field->setFocus();
    field->selectAll();
    return false;
}

void CPageSetupDlg::OnCbnSelchangePageSize(int row)
{
    // "Custom" has no table row; choosing it leaves the typed numbers alone.
    if (row < 0 || row >= PageSizeCount)
        return;
    m_nWidth = PageSizeTable[row].width;
    m_nHeight = PageSizeTable[row].height;
    WriteFields();
}

void CPageSetupDlg::OnBnClickedOk()
{
    if (!ReadFields())
        return;
    const auto inRange = [](int32_t value) {
        return value >= MinPageMillimetres && value <= MaxPageMillimetres;
    };
    // Both limits are allowed: 26 and 1500 pass, 25 and 1501 do not.
    if (!inRange(m_nWidth) || !inRange(m_nHeight)) {
        ShowMessage(this, tr("The measurement must be between %1mm and %2mm.")
                              .arg(MinPageMillimetres)
                              .arg(MaxPageMillimetres));
        return;
    }
    // The fields decide, not the list: a number edited after picking A4 is what gets stored.
    g_pOptions->m_nPageWidth = m_nWidth;
    g_pOptions->m_nPageHeight = m_nHeight;
    accept();
}

// Enter presses the push button that has the focus; anywhere else it
// confirms like "OK", so a typed size is kept.
void CPageSetupDlg::keyPressEvent(QKeyEvent *event)
{
    // The keypad's Enter carries KeypadModifier, which is masked out; with Shift, Ctrl or Alt
    // either key is left to QDialog.
    const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier)
        || (event->key() == Qt::Key_Enter
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    if (!enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (auto *button = qobject_cast<QPushButton *>(focusWidget()))
        button->click();
    else
        OnBnClickedOk();
}
