/*
 * Checks ShowMessage() both with the real message box and with a hook in its place. The real box
 * blocks its caller, so a test first schedules its answer with AnswerWhenShown() and then calls
 * ShowMessage(); the scheduled action runs inside the box's own event loop, notes what it sees and
 * presses a button. The hook test swaps in AnswerNo(), which leaves its arguments in two file-wide
 * variables, and then takes it out again to see that the real box returns.
 */
#include "MessageBox.h"
#include "PrivateHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// A copy of what the box showed, for checks after it has closed. The icon starts as Critical and
// the modality as NonModal, values the test does not expect, so a copy that was never made cannot
// pass.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons;
    QWidget *parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
};

// File-wide, so that AnswerNo(), a plain function without captures, has somewhere to leave what it
// was given.
QWidget *s_hookOwner = nullptr;
QString s_hookText;

int AnswerNo(QWidget *owner, const QString &text, QMessageBox::StandardButtons)
{
    s_hookOwner = owner;
    s_hookText = text;
    return QMessageBox::No;
}

// Acts on the box once it is up; a box the action leaves open is closed
// without an answer, so a fault fails the test instead of hanging it.
void AnswerWhenShown(QObject *context, const std::function<void(QMessageBox *)> &act)
{
    // Has to be called before ShowMessage(), which does not return until the box is closed. The
    // action is copied into the timer's lambda, as the caller's object may be gone when it runs.
    QTimer::singleShot(0, context, [act] {
        QMessageBox *box = nullptr;
        // Polls while events are handled, since the box may not be up yet when the timer fires; it
        // gives up after Qt's default time.
        const bool shown = QTest::qWaitFor([&] {
            box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            return box != nullptr;
        });
        if (!shown)
            return;
        act(box);
        if (box->isVisible())
            box->done(-1);
    });
}

} // namespace

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realBox_data();
    void realBox();
    void textIsPlain_data();
    void textIsPlain();
    void hookReplacesBox();
};

void TestMessageBox::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

// Esc must give the answer that changes nothing: No where there is a choice, OK where that is the
// only button. Enter takes Yes.
void TestMessageBox::realBox_data()
{
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("expected");

    const QMessageBox::StandardButtons yesNo = QMessageBox::Yes | QMessageBox::No;
    QTest::newRow("OK clicked") << QMessageBox::StandardButtons(QMessageBox::Ok) << "Ok"
                                << int(QMessageBox::Ok);
    QTest::newRow("OK by Esc") << QMessageBox::StandardButtons(QMessageBox::Ok) << "Esc"
                               << int(QMessageBox::Ok);
    QTest::newRow("Yes clicked") << yesNo << "Yes" << int(QMessageBox::Yes);
    QTest::newRow("No clicked") << yesNo << "No" << int(QMessageBox::No);
    QTest::newRow("Yes/No by Esc") << yesNo << "Esc" << int(QMessageBox::No);
    QTest::newRow("Yes/No by Enter") << yesNo << "Enter" << int(QMessageBox::Yes);
}

void TestMessageBox::realBox()
{
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QString, answer);
    QFETCH(int, expected);

    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    SeenBox seen;
    AnswerWhenShown(&owner, [&](QMessageBox *box) {
        // Copied before the answer is given, because the answer closes the box.
        seen = {box->windowTitle(), box->text(),   box->icon(),
                box->standardButtons(), box->parentWidget(), box->windowModality()};
        if (answer == "Esc")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (answer == "Enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == "Yes")
            box->button(QMessageBox::Yes)->click();
        else if (answer == "No")
            box->button(QMessageBox::No)->click();
        else
            box->button(QMessageBox::Ok)->click();
    });
    const int result = ShowMessage(&owner, QStringLiteral("Are you sure that you want to stop?"), buttons);

    QCOMPARE(seen.title, QStringLiteral("Norlit"));
    QCOMPARE(seen.text, QStringLiteral("Are you sure that you want to stop?"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(seen.parent, &owner);
    QCOMPARE(seen.modality, Qt::WindowModal);
    QCOMPARE(result, expected);
}

// File names are shown as they are: markup in them is no markup, and a line
// break of the text is one.
void TestMessageBox::textIsPlain_data()
{
    // The first row would take two lines if its <br> were read as markup; as plain text it takes
    // one. The question has a real line break and takes two.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::newRow("tag") << "'Notes <br> draft.mobi' is already added." << 1;
    QTest::newRow("entities") << "'a &lt;b&gt; c.mobi' is already added." << 1;
    QTest::newRow("bold") << "'<b>x</b>.mobi' is already added." << 1;
    QTest::newRow("question") << "'/out/Notes <br> draft.pdf' already exists.\nDo you want to replace it?" << 2;
}

void TestMessageBox::textIsPlain()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    int shownLines = 0;
    AnswerWhenShown(&owner, [&](QMessageBox *box) {
        // The object name Qt itself gives to the text label of a QMessageBox.
        const QLabel *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        // A failure here leaves only the lambda; AnswerWhenShown() then closes the box, so
        // ShowMessage() still returns.
        QVERIFY(label);
        shown = label->text();
        format = label->textFormat();
        // Whole lines by integer division: a height of 32 with a line spacing of 15 counts as 2.
        shownLines = label->sizeHint().height() / label->fontMetrics().lineSpacing();
        box->button(QMessageBox::Ok)->click();
    });
    ShowMessage(&owner, text);
    QCOMPARE(shown, text);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(shownLines, lines);
}

void TestMessageBox::hookReplacesBox()
{
    QWidget owner;
    SetMessageHook(AnswerNo);
    // No answer is scheduled here, so a real box would wait for a user; returning at all shows
    // that the hook took its place.
    const int answered = ShowMessage(&owner, QStringLiteral("text"), QMessageBox::Yes | QMessageBox::No);
    // Taken out before the checks, because a failing one returns early and would leave the hook
    // set.
    SetMessageHook(nullptr);
    QCOMPARE(answered, int(QMessageBox::No));
    QCOMPARE(s_hookOwner, &owner);
    QCOMPARE(s_hookText, QStringLiteral("text"));

    // With the hook gone the real box is back: it must be answered to return.
    s_hookText.clear();
    AnswerWhenShown(&owner, [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    QCOMPARE(ShowMessage(nullptr, QStringLiteral("again"), QMessageBox::Yes | QMessageBox::No),
             int(QMessageBox::Yes));
    // Cleared above and still empty, so the second call did not go through the hook.
    QVERIFY(s_hookText.isEmpty());
}

QTEST_MAIN(TestMessageBox)
#include "test_ui_message.moc"
