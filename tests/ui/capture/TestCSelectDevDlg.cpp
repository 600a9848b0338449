/*
 * Qt tests of the video device selection dialog. Each test starts from a fake V4L2 layer with one
 * capture node plus two sources taken from the TORVANE_SOURCES environment variable, so the dialog
 * lists three rows. init and cleanup reset that variable and the process arguments, so no test
 * depends on another's order. The tests read the dialog's list and its m_selected result directly.
 * They drive the blocking exec() through zero-delay timers, which run once its event loop has
 * started. The click test first uses a plain QListWidget with the same rows to learn where the
 * style's own toggle area lies.
 */
#include "FakeV4l2Io.h"
#include "app/CommandLine.h"
#include "capture/CSelectDevDlg.h"

#include <QListWidget>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QtTest>

#include <cstdlib>

namespace {

// Where the list's own delegate draws the row's check box.
QRect CheckBoxRect(QListWidget* list, int row)
{
    QListWidgetItem* item = list->item(row);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(item);
    // Marking both a check indicator and text, as a checkable labelled row has, lets the style
    // place the indicator as it does in the real row.
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.checkState = item->checkState();
    option.text = item->text();
    option.font = list->font();
    option.fontMetrics = list->fontMetrics();
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
}

// The row's horizontal middle, vertically centred. clickOnRowTogglesOnce confirms with a plain
// list that this point lies outside the style's toggle area.
QPoint TextPoint(QListWidget* list, int row)
{
    const QRect rect = list->visualItemRect(list->item(row));
    return QPoint(rect.left() + rect.width() / 2, rect.center().y());
}

// Row order is kept, so the whole list's state compares against one vector.
std::vector<Qt::CheckState> CheckStates(QListWidget* list)
{
    std::vector<Qt::CheckState> states;
    for (int row = 0; row < list->count(); ++row)
        states.push_back(list->item(row)->checkState());
    return states;
}

// Notes whether the watched widget was ever shown.
class ShowSpy : public QObject
{
public:
    bool shown = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Once a Show event has passed, shown stays true. Returning false lets every event go on
        // to the dialog.
        shown = shown || event->type() == QEvent::Show;
        return false;
    }
};

} // namespace

class TestCSelectDevDlg : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listsEveryDeviceChecked();
    void okYieldsCheckedRowsAscending();
    void cancelYieldsNothing();
    void clickOnRowTogglesOnce_data();
    void clickOnRowTogglesOnce();
    void taskStartConfirmsBeforeShowing_data();
    void taskStartConfirmsBeforeShowing();
    void noDeviceGivesEmptySelection();

private:
    std::unique_ptr<FakeV4l2Io> m_v4l2;
};

void TestCSelectDevDlg::init()
{
    // The node's path does not exist; only its name is listed, as "#1 USB Camera".
    m_v4l2 = std::make_unique<FakeV4l2Io>(
        std::vector<FakeV4l2Node>{FakeV4l2Io::CaptureNode("/nonexistent/video0", "USB Camera")});
    // Two extra sources become rows #2 and #3 in the order given here.
    setenv("TORVANE_SOURCES", "pattern;/tmp/door.avi", 1);
    // With only the program name as argument there is no "task", so the dialog shows and waits for
    // the user.
    SetProcessArguments({"Torvane"});
}

void TestCSelectDevDlg::cleanup()
{
    m_v4l2.reset();
    // Later tests and dialogs must see no extra sources unless they set them again.
    unsetenv("TORVANE_SOURCES");
    SetProcessArguments({"Torvane"});
}

void TestCSelectDevDlg::listsEveryDeviceChecked()
{
    CSelectDevDlg dialog;
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("请选择视频设备"));
    QListWidget* list = dialog.m_deviceList;
    // Three rows: the one capture node first, then the two sources, numbered from #1 and all
    // checked at first.
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QString("#1 USB Camera"));
    QCOMPARE(list->item(1)->text(), QString("#2 Test pattern"));
    QCOMPARE(list->item(2)->text(), QString("#3 door.avi"));
    QCOMPARE(CheckStates(list), std::vector<Qt::CheckState>(3, Qt::Checked));
}

void TestCSelectDevDlg::okYieldsCheckedRowsAscending()
{
    CSelectDevDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A click on row 1's text unchecks it, leaving rows 0 and 2, which OK reports in ascending
    // order as {0, 2}.
    QTest::mouseClick(dialog.m_deviceList->viewport(), Qt::LeftButton, {}, TextPoint(dialog.m_deviceList, 1));
    QTest::mouseClick(dialog.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_selected, (std::vector<int>{0, 2}));
    QVERIFY(!dialog.isVisible());
}

void TestCSelectDevDlg::cancelYieldsNothing()
{
    CSelectDevDlg dialog;
    // exec() blocks, so the uncheck and the Cancel click are posted to run inside its loop.
    // Unchecking first shows that Cancel discards a changed selection instead of reporting it.
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.m_deviceList->item(0)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(dialog.findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(dialog.m_selected.empty());
}

void TestCSelectDevDlg::clickOnRowTogglesOnce_data()
{
    QTest::addColumn<bool>("onCheckBox");
    QTest::newRow("on the text") << false;
    QTest::newRow("on the check box") << true;
}

void TestCSelectDevDlg::clickOnRowTogglesOnce()
{
    QFETCH(bool, onCheckBox);
    CSelectDevDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QListWidget* list = dialog.m_deviceList;
    const QPoint point = onCheckBox ? CheckBoxRect(list, 1).center() : TextPoint(list, 1);
    // Guards against a point that would fall in another row or outside the list, for example when
    // the style gives an empty indicator rect.
    QVERIFY(list->visualItemRect(list->item(1)).contains(point));

    // The point must be where the list itself would toggle (check box) or not
    // (text): a plain list with the same rows shows which.
    QListWidget plain;
    plain.resize(list->size());
    for (int row = 0; row < list->count(); ++row) {
        auto* item = new QListWidgetItem(list->item(row)->text(), &plain);
        item->setFlags(list->item(row)->flags());
        item->setCheckState(Qt::Checked);
    }
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QCOMPARE(plain.visualItemRect(plain.item(1)), list->visualItemRect(list->item(1)));
    QTest::mouseClick(plain.viewport(), Qt::LeftButton, {}, point);
    // The plain list toggles only on its check box. The dialog's list must toggle once per click
    // at either point: Unchecked after one click (396), Checked again after the second (398).
    QCOMPARE(plain.item(1)->checkState(), onCheckBox ? Qt::Unchecked : Qt::Checked);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(CheckStates(list), (std::vector<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked}));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(CheckStates(list), std::vector<Qt::CheckState>(3, Qt::Checked));
    // A click below the last row toggles nothing.
    const QRect last = list->visualItemRect(list->item(2));
    // Only when at least 10 px of viewport remain below the last row; on a tighter layout the
    // check is skipped rather than clicking into a row.
    if (last.bottom() + 10 < list->viewport()->height()) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 8));
        QCOMPARE(CheckStates(list), std::vector<Qt::CheckState>(3, Qt::Checked));
    }
}

void TestCSelectDevDlg::taskStartConfirmsBeforeShowing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("confirms");
    // "task" counts only as the second argument, in any letter case. Elsewhere, or absent, the
    // dialog shows normally.
    QTest::newRow("task") << QStringList{"Torvane", "task"} << true;
    QTest::newRow("any letter case") << QStringList{"Torvane", "TaSK"} << true;
    QTest::newRow("task as the third argument") << QStringList{"Torvane", "x", "task"} << false;
    QTest::newRow("no argument") << QStringList{"Torvane"} << false;
}

void TestCSelectDevDlg::taskStartConfirmsBeforeShowing()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, confirms);
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    SetProcessArguments(args);

    // Every dialog of the process confirms itself, not only the first.
    for (int round = 0; round < 2; ++round) {
        CSelectDevDlg dialog;
        ShowSpy spy;
        dialog.installEventFilter(&spy);
        // The queued reject ends a dialog that does show. A confirming dialog must return Accepted
        // with all three rows, without ever receiving Show.
        QTimer::singleShot(0, &dialog, &QDialog::reject);
        const int result = dialog.exec();
        if (confirms) {
            QCOMPARE(result, int(QDialog::Accepted));
            QCOMPARE(dialog.m_selected, (std::vector<int>{0, 1, 2}));
            QVERIFY(!spy.shown);
        } else {
            QCOMPARE(result, int(QDialog::Rejected));
            QVERIFY(spy.shown);
            QVERIFY(dialog.m_selected.empty());
        }
    }
}

void TestCSelectDevDlg::noDeviceGivesEmptySelection()
{
    // With no nodes and no sources the list is empty. Accepting must then yield an empty
    // selection, not a default index.
    m_v4l2->SetNodes({});
    unsetenv("TORVANE_SOURCES");
    CSelectDevDlg dialog;
    QCOMPARE(dialog.m_deviceList->count(), 0);
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.accept(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(dialog.m_selected.empty());
}

QTEST_MAIN(TestCSelectDevDlg)
#include "TestCSelectDevDlg.moc"
