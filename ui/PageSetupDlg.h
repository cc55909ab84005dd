#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Lets the user choose the page size of the PDFs, their text size and whether
// pages carry numbers and running heads; what is confirmed goes into
// g_pOptions. Each exec() starts again from the settings record.
class CPageSetupDlg : public QDialog
{
    Q_OBJECT
public:
    enum ControlId {
        IdCancel = 2,
        IdOk = 1011,
        IdPageSize = 1012,
        IdWidth = 1017,
        IdHeight = 1018,
        IdTextSize = 1019,
        IdPageNumbers = 1020
    };

    explicit CPageSetupDlg(QWidget *parent = nullptr);
    int exec() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void OnBnClickedOk();
    void OnCbnSelchangePageSize(int row);

private:
    void CreateControls();
    void FitToText();
    void OnInitDialog();
    void FillPageSizeCombo();
    void FillTextSizeCombo(int32_t points);
    void WriteFields();
    bool ReadFields();
    bool ReadField(QLineEdit *field, int32_t &value);

    QComboBox *m_cbPageSize = nullptr;
    int32_t m_nHeight = 0;
    int32_t m_nWidth = 0;
    QLineEdit *m_edHeight = nullptr;
    QLineEdit *m_edWidth = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnOk = nullptr;
    QLabel *m_stPageSize = nullptr;
    QLabel *m_stPageWidth = nullptr;
    QLabel *m_stPageHeight = nullptr;
    QLabel *m_stWidthUnit = nullptr;
    QLabel *m_stHeightUnit = nullptr;
    QLabel *m_stTextSize = nullptr;
    QComboBox *m_cbTextSize = nullptr;
    QCheckBox *m_chkPageNumbers = nullptr;
};
