// The program as a user starts it, for test_ui_session: the application
// object runs the window, which queues the book given and converts it into
// the folder given as soon as it is up on the screen, as a user would.
//
//   ui_session_child OUTPUT-FOLDER BOOK SCENE
//
// SCENE: "idle" (only the output folder is typed in), "converting", or
// "stop" (Stop is pressed at once, and its question stays open). Every
// message the window shows is written to standard output as one line
// "message: TEXT" (line breaks as "|") before it is shown for real, so the
// test knows which question is open.
#include "MessageBox.h"
#include "TessalyApp.h"
#include "TessalyDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

int AnnounceAndShow(QWidget *owner, const QString &text, QMessageBox::StandardButtons buttons)
{
    std::printf("message: %s\n", qPrintable(QString(text).replace(u'\n', u'|')));
    std::fflush(stdout);
    SetMessageHook(nullptr);
    const int answer = ShowMessage(owner, text, buttons);
    SetMessageHook(&AnnounceAndShow);
    return answer;
}

CTessalyDlg *MainWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *dlg = qobject_cast<CTessalyDlg *>(window))
            return dlg;
    }
    return nullptr;
}

void Click(CTessalyDlg *dlg, int id)
{
    dlg->findChild<QPushButton *>(QString::number(id), Qt::FindDirectChildrenOnly)->click();
}

void Play(const QString &outputFolder, const QString &book, const QString &scene)
{
    CTessalyDlg *dlg = MainWindow();
    dlg->findChild<QLineEdit *>(QString::number(CTessalyDlg::IdOutputFolder))->setText(outputFolder);
    if (scene != QLatin1String("idle")) {
        dlg->AddFiles({book});
        Click(dlg, CTessalyDlg::IdConvert);
    }
    if (scene == QLatin1String("stop"))
        QTimer::singleShot(0, dlg, [dlg] { Click(dlg, CTessalyDlg::IdStop); });
    std::printf("started: %s\n", qPrintable(scene));
    std::fflush(stdout);
}

// As a user does, once the window is up on the screen.
void PlayWhenShown(const QString &outputFolder, const QString &book, const QString &scene)
{
    const CTessalyDlg *dlg = MainWindow();
    if (!dlg || !dlg->windowHandle() || !dlg->windowHandle()->isExposed()) {
        QTimer::singleShot(10, [=] { PlayWhenShown(outputFolder, book, scene); });
        return;
    }
    Play(outputFolder, book, scene);
}

} // namespace

int main(int argc, char **argv)
{
    CTessalyApp app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: ui_session_child OUTPUT-FOLDER BOOK SCENE\n");
        return 2;
    }
    SetMessageHook(&AnnounceAndShow);
    QTimer::singleShot(0, &app, [&args] { PlayWhenShown(args[1], args[2], args[3]); });
    return app.InitInstance();
}
