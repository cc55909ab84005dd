#pragma once

#include <QDialog>
#include <cstdint>

class QComboBox;
class QLineEdit;

// Lets the user choose the page size of the PDFs; a confirmed size goes into
// g_pOptions. Each exec() starts again from the settings record.
class CPageSetupDlg : public QDialog
{
    Q_OBJECT
public:
    enum ControlId { IdCancel = 2, IdOk = 1011, IdPageSize = 1012, IdWidth = 1017, IdHeight = 1018 };

    explicit CPageSetupDlg(QWidget *parent = nullptr);
    int exec() override;

    // (see the implementation for the rest)
};
