/*
 * Builds the page setup dialog at fixed places, widens it to fit its texts, and moves values
 * between its controls and g_pOptions. The constructor creates and fits the controls once; exec()
 * loads the current options before showing them. Picking a named page size only fills the width
 * and height fields, and OK reads those fields rather than the list. OK writes to g_pOptions after
 * every check has passed, so a rejected entry or Cancel leaves the options as they were.
 */
#include "PageSetupDlg.h"

#include "DialogUnits.h"
#include "MessageBox.h"
#include "Options.h"
#include "PageSizes.h"
#include "TextFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace {

// The object name is the id in decimal, such as "1011" for IdOk, so a control can be looked up by
// it. An id of 0 leaves the control unnamed, as the labels are.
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

// The validator keeps out signs, letters and spaces, but lets an empty field and any number of
// digits through. ReadField therefore still has to check the conversion.
QLineEdit *AddNumberField(QWidget *dialog, int id, const QRect &rect)
{
    auto *field = Place(new QLineEdit(dialog), id, rect);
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

// The sizes offered besides Automatic, in points; any other whole size in
// the range may be typed.
constexpr int32_t TextSizeChoices[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48, 72};

// A function rather than a constant, so the translation is looked up at each use. The list's first
// row, the parser and the validator all take the word from here and so agree on it.
QString AutomaticText()
{
    return CPageSetupDlg::tr("Automatic");
}

// A text size as typed: "Automatic" (or nothing) for 0, else a whole number
// of points, "pt" after it or not.
bool ParseTextSize(QString text, int32_t &points)
{
    text = text.trimmed();
    if (text.isEmpty() || text.compare(AutomaticText(), Qt::CaseInsensitive) == 0) {
        points = 0;
        return true;
    }
    // "12", "12pt" and "12 PT" all give 12: the suffix goes first, then the space before it is
    // trimmed.
    if (text.endsWith(QLatin1String("pt"), Qt::CaseInsensitive))
        text.chop(2);
    bool ok = false;
    const int32_t number = text.trimmed().toInt(&ok, 10);
    // On failure points keeps its earlier value, so callers must look at the result first.
    if (!ok || !IsTextSize(number))
        return false;
    points = number;
    return true;
}

// Lets the text size field take digits with "pt" after them, or the word
// for the automatic size, and nothing else.
class TextSizeValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &input, int &) const override
    {
        const QString text = input.trimmed();
        // An empty field and the whole word are acceptable. A beginning such as "Auto" is only
        // intermediate, so typing can go on.
        if (AutomaticText().startsWith(text, Qt::CaseInsensitive))
            return text.size() == AutomaticText().size() || text.isEmpty() ? Acceptable : Intermediate;
        // At most three digits, one optional space and a started or whole "pt". "12 p" matches so
        // that "12 pt" can be typed, while a fourth digit is refused as it is entered.
        static const QRegularExpression size(QStringLiteral("^([0-9]{1,3}) ?(p|pt)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
        if (!size.match(text).hasMatch())
            return Invalid;
        int32_t points = 0;
        // "12 p" does not parse yet, and a number out of range may be the start of one within it.
        // Both stay intermediate, because calling them invalid would block the keystroke.
        return ParseTextSize(text, points) ? Acceptable : Intermediate;
    }
};

} // namespace

CPageSetupDlg::CPageSetupDlg(QWidget *parent)
    : QDialog(parent)
{
    // The font is set before the controls are created, so they inherit it and FitToText works with
    // the widths the texts are drawn in.
    QFont dialogFont = font();
    dialogFont.setPointSize(DialogFontPointSize);
    setFont(dialogFont);
    setWindowTitle(tr("Page Setup"));
    // A fixed-size modal box: a title and a close button, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(DialogUnitsX(231), DialogUnitsY(120));
    CreateControls();
    FitToText();
}

void CPageSetupDlg::CreateControls()
{
    m_btnCancel = AddButton(this, IdCancel, tr("Cancel"), DialogUnitsRect(174, 94, 50, 14));
    m_stPageSize = AddLabel(this, tr("Page Size:"), DialogUnitsRect(19, 9, 34, 8));
    // The template's 30 units down include the open list; closed, the box is
    // as tall as an edit field.
    m_cbPageSize = Place(new QComboBox(this), IdPageSize, DialogUnitsRect(57, 7, 144, 14));
    m_edWidth = AddNumberField(this, IdWidth, DialogUnitsRect(56, 33, 40, 14));
    m_stPageWidth = AddLabel(this, tr("Page Width:"), DialogUnitsRect(14, 34, 39, 8));
    m_edHeight = AddNumberField(this, IdHeight, DialogUnitsRect(168, 33, 40, 14));
    m_stPageHeight = AddLabel(this, tr("Page Height:"), DialogUnitsRect(125, 35, 41, 8));
    m_stWidthUnit = AddLabel(this, tr("mm"), DialogUnitsRect(97, 34, 12, 8));
    m_stHeightUnit = AddLabel(this, tr("mm"), DialogUnitsRect(209, 34, 12, 8));
    m_stTextSize = AddLabel(this, tr("Text size:"), DialogUnitsRect(19, 57, 34, 8));
    m_cbTextSize = Place(new QComboBox(this), IdTextSize, DialogUnitsRect(57, 55, 60, 14));
    // The combo box has a line edit only once it is editable, and the validator and completer
    // belong to that line edit, so this call comes first. NoInsert keeps typed sizes from becoming
    // rows, and without a completer a typed digit is not extended to a listed size.
    m_cbTextSize->setEditable(true);
    m_cbTextSize->setInsertPolicy(QComboBox::NoInsert);
    m_cbTextSize->setValidator(new TextSizeValidator(m_cbTextSize));
    m_cbTextSize->setCompleter(nullptr);
    m_chkPageNumbers = Place(new QCheckBox(tr("Page numbers and running heads"), this), IdPageNumbers,
                             DialogUnitsRect(57, 75, 144, 10));
    m_btnOk = AddButton(this, IdOk, tr("OK"), DialogUnitsRect(118, 94, 50, 14));

    // Each call places its second control after its first, so the pairs have to be chained in this
    // order to give one run from Cancel to OK.
    setTabOrder(m_btnCancel, m_cbPageSize);
    setTabOrder(m_cbPageSize, m_edWidth);
    setTabOrder(m_edWidth, m_edHeight);
    setTabOrder(m_edHeight, m_cbTextSize);
    setTabOrder(m_cbTextSize, m_chkPageNumbers);
    setTabOrder(m_chkPageNumbers, m_btnOk);

    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnOk, &QPushButton::clicked, this, &CPageSetupDlg::OnBnClickedOk);
    // activated comes only from a choice by the user, not from setCurrentIndex, so filling the
    // list leaves the fields alone. It also comes when the current row is picked again, which
    // restores that row's measurements.
    connect(m_cbPageSize, &QComboBox::activated, this, &CPageSetupDlg::OnCbnSelchangePageSize);
}

// The template's places are the least each control gets. The labels on the
// left form a column: what follows them moves right as far as the widest one
// grew. The buttons keep their distance from the right edge.
void CPageSetupDlg::FitToText()
{
    const int column = std::max(
        {WidenToText(m_stPageSize), WidenToText(m_stPageWidth), WidenToText(m_stTextSize)});
    const QList<QWidget *> afterColumn = {m_cbPageSize, m_edWidth,      m_stWidthUnit,
                                          m_stPageHeight, m_edHeight,   m_stHeightUnit,
                                          m_cbTextSize,   m_chkPageNumbers};
    for (QWidget *control : afterColumn)
        control->move(control->x() + column, control->y());
    FitRowToText({m_edWidth, m_stWidthUnit, m_stPageHeight, m_edHeight, m_stHeightUnit});
    // The list gets its rows before its width is fitted; OnInitDialog fills it again with the
    // stored size.
    FillTextSizeCombo(0);
    WidenToText(m_cbTextSize);
    WidenToText(m_chkPageNumbers);

    // Distances in the template from a control's right edge to the dialog's: the page size list
    // ends at 57 + 144 = 201, the height unit at 209 + 12 = 221 and Cancel at 174 + 50 = 224, of
    // 231 units.
    const int sizeRowMargin = DialogUnitsX(231 - 201);
    const int fieldRowMargin = DialogUnitsX(231 - 221);
    const int buttonMargin = DialogUnitsX(231 - 224);
    const int buttonGap = DialogUnitsX(174 - 168);
    WidenToText(m_btnOk);
    WidenToText(m_btnCancel);
    const int buttonsLeft = DialogUnitsX(118);
    // The dialog only grows, to the largest need of any row. right() is the last pixel inside a
    // control, hence the + 1. With buttons at their template width the last term is 177 + 75 + 9 +
    // 75 + 11 = 347 pixels, just the 231 units set in the constructor.
    const int width =
        std::max({this->width(), m_cbPageSize->geometry().right() + 1 + sizeRowMargin,
                  m_stHeightUnit->geometry().right() + 1 + fieldRowMargin,
                  m_cbTextSize->geometry().right() + 1 + sizeRowMargin,
                  m_chkPageNumbers->geometry().right() + 1 + sizeRowMargin,
                  buttonsLeft + m_btnOk->width() + buttonGap + m_btnCancel->width() + buttonMargin});
    // Cancel is placed first because OK is placed from it. At 347 pixels Cancel lands at 261 and
    // OK at 177, their template places.
    m_btnCancel->move(width - buttonMargin - m_btnCancel->width(), m_btnCancel->y());
    m_btnOk->move(m_btnCancel->x() - buttonGap - m_btnOk->width(), m_btnOk->y());
    setFixedSize(width, height());
}

// The options are loaded only here, so opening the dialog with show() or open() would leave the
// controls without them.
int CPageSetupDlg::exec()
{
    OnInitDialog();
    return QDialog::exec();
}

void CPageSetupDlg::OnInitDialog()
{
    // The two members must be set first: FillPageSizeCombo looks up the matching row by them and
    // WriteFields prints them.
    m_nWidth = g_pOptions->m_nPageWidth;
    m_nHeight = g_pOptions->m_nPageHeight;
    FillPageSizeCombo();
    WriteFields();
    FillTextSizeCombo(g_pOptions->m_nTextSize);
    m_chkPageNumbers->setChecked(g_pOptions->m_bPageNumbers);
    // With the focus here, Enter pressed right after opening cancels; see keyPressEvent.
    m_btnCancel->setFocus();
}

// Rows keep the order of PageSizeTable, so a row number is also a table index, and "Custom"
// follows at index PageSizeCount. OnCbnSelchangePageSize relies on this.
void CPageSetupDlg::FillPageSizeCombo()
{
    m_cbPageSize->clear();
    for (const PageSize &row : PageSizeTable)
        m_cbPageSize->addItem(QString::fromLatin1(row.name));
    m_cbPageSize->addItem(tr("Custom"));
    const int row = FindPageSizeBySize(m_nWidth, m_nHeight);
    m_cbPageSize->setCurrentIndex(row >= 0 ? row : PageSizeCount);
}

// Automatic, then the offered sizes; a stored size that is not offered gets
// a row of its own in its place, so confirming keeps it.
void CPageSetupDlg::FillTextSizeCombo(int32_t points)
{
    QList<int32_t> sizes(std::begin(TextSizeChoices), std::end(TextSizeChoices));
    if (IsTextSize(points) && !sizes.contains(points)) {
        sizes.append(points);
        // A stored 13 thus appears between 12 and 14.
        std::sort(sizes.begin(), sizes.end());
    }
    m_cbTextSize->clear();
    m_cbTextSize->addItem(AutomaticText(), 0);
    for (const int32_t size : sizes)
        m_cbTextSize->addItem(tr("%1 pt").arg(size), size);
    // Each row carries its size as data, 0 for Automatic. A size without a row gives -1 from
    // findData, which becomes row 0, Automatic.
    m_cbTextSize->setCurrentIndex(std::max(0, m_cbTextSize->findData(points)));
}

void CPageSetupDlg::WriteFields()
{
    m_edHeight->setText(QString::number(m_nHeight));
    m_edWidth->setText(QString::number(m_nWidth));
}

bool CPageSetupDlg::ReadFields()
{
    // Height is read first, and a failure there skips the width, so two bad fields bring up one
    // message at a time.
    return ReadField(m_edHeight, m_nHeight) && ReadField(m_edWidth, m_nWidth);
}

bool CPageSetupDlg::ReadField(QLineEdit *field, int32_t &value)
{
    bool ok = false;
    // Fails for an empty field and for digits beyond the int range; value then stays unchanged.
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
    // "Custom" has the index PageSizeCount and no table entry, so choosing it keeps the numbers
    // already in the fields.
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
    // Both limits are themselves allowed. The members may hold rejected numbers after this, but
    // the next OK reads the fields again.
    if (!inRange(m_nWidth) || !inRange(m_nHeight)) {
        ShowMessage(this, tr("The measurement must be between %1mm and %2mm.")
                              .arg(MinPageMillimetres)
                              .arg(MaxPageMillimetres));
        return;
    }
    int32_t textSize = 0;
    // The text is parsed, not the row's data, because a typed size has no row.
    if (!ParseTextSize(m_cbTextSize->currentText(), textSize)) {
        ShowMessage(this, tr("The text size must be between %1 pt and %2 pt.")
                              .arg(MinTextSize)
                              .arg(MaxTextSize));
        m_cbTextSize->setFocus();
        m_cbTextSize->lineEdit()->selectAll();
        return;
    }
    // Every check lies above this point, so the four settings change together or not at all.
    g_pOptions->m_nPageWidth = m_nWidth;
    g_pOptions->m_nPageHeight = m_nHeight;
    g_pOptions->m_nTextSize = textSize;
    g_pOptions->m_bPageNumbers = m_chkPageNumbers->isChecked();
    accept();
}

// Enter presses the push button that has the focus; anywhere else it
// confirms like "OK", so a typed size is kept.
void CPageSetupDlg::keyPressEvent(QKeyEvent *event)
{
    // Enter on the keypad carries KeypadModifier, which is masked out; with any other modifier the
    // key goes to QDialog, as Escape does.
    const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier)
        || (event->key() == Qt::Key_Enter
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    if (!enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A check box is not a QPushButton, so Enter on it confirms rather than toggles.
    if (auto *button = qobject_cast<QPushButton *>(focusWidget()))
        button->click();
    else
        OnBnClickedOk();
}
