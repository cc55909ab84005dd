#include "AboutDlg.h"

#include "DialogUnits.h"
#include "TextFit.h"

#include <QLabel>
#include <QPushButton>

namespace {

QLabel *AddLabel(QWidget *parent, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    // Plain text, so an ampersand in a name shows as itself.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget *parent)
    : QDialog(parent)
{
    QFont dialogFont = font();
    dialogFont.setPointSize(DialogFontPointSize);
    setFont(dialogFont);
    setWindowTitle(tr("About.."));
    // A fixed-size modal box: a title and a close button, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(DialogUnitsX(203), DialogUnitsY(74));
    CreateControls();
}

void CAboutDlg::CreateControls()
{
    QLabel *version = AddLabel(this, tr("Tessaly, Version 1.0"), DialogUnitsRect(42, 14, 154, 8));
    version->setObjectName(QString::number(IdVersion));
    AddLabel(this, tr("Copyright (C) Quenbrook."), DialogUnitsRect(42, 26, 154, 12));

    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QString::number(IdOk));
    ok->setGeometry(DialogUnitsRect(146, 53, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    AddLabel(this, tr("GNU AGPL 3 or later, without warranty."), DialogUnitsRect(42, 38, 154, 8));

    m_stIcon = new QLabel(this);
    m_stIcon->setObjectName(QString::number(IdIcon));
    m_stIcon->setGeometry(DialogUnitsRect(14, 14, 21, 20));
}

// Texts wider than the template's lines widen the box; OK keeps its
// distance from the right edge.
void CAboutDlg::FitToText()
{
    int right = 0;
    for (QLabel *label : findChildren<QLabel *>()) {
        WidenToText(label);
        right = qMax(right, label->geometry().right() + 1);
    }
    auto *ok = findChild<QPushButton *>(QString::number(IdOk));
    const int okMargin = width() - ok->geometry().right() - 1;
    WidenToText(ok);
    const int boxWidth = qMax(width(), right + DialogUnitsX(203 - 196));
    ok->move(boxWidth - okMargin - ok->width(), ok->y());
    setFixedSize(boxWidth, height());
}

void CAboutDlg::showEvent(QShowEvent *event)
{
    OnInitDialog();
    QDialog::showEvent(event);
}

void CAboutDlg::OnInitDialog()
{
    if (auto *version = findChild<QLabel *>(QString::number(IdVersion)))
        version->setText(m_strVersion);
    FitToText();
    if (m_stIcon) {
        const int side = qMin(m_stIcon->width(), m_stIcon->height());
        m_stIcon->setPixmap(m_hIcon.pixmap(side, side));
    }
    if (auto *ok = findChild<QPushButton *>(QString::number(IdOk)))
        ok->setFocus();
}
