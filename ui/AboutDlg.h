#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

class QLabel;

// The About box: product name and version, the application icon and the
// rights notice. The opener fills m_strVersion and m_hIcon before exec().
class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    enum ControlId { IdOk = 1, IdVersion = 1020, IdIcon = 1021 };

    explicit CAboutDlg(QWidget *parent = nullptr);

    QString m_strVersion;
    QIcon m_hIcon;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void CreateControls();
    void FitToText();
    void OnInitDialog();

    QLabel *m_stIcon = nullptr;
};
