/*
 * Qt Test cases that drive the options dialog against a fresh temporary program folder and config
 * file for every test function and data row. init points the global program and config paths, the
 * XDG config home and the synthetic source list into that folder, so the dialog reads and writes
 * only there. Tests that expect message boxes or the folder picker queue answers or callbacks on a
 * ModalDriver before the dialog opens, then check that no modal went unanswered. Results are read
 * back with the INI helpers or compared with a snapshot of the config file to prove that nothing
 * was stored.
 */
#include "FileText.h"
#include "ModalDriver.h"
#include "TempDir.h"
#include "app/IniFile.h"
#include "app/ProgramPaths.h"
#include "capture/CCameraDS.h"
#include "controls/CPathDialog.h"
#include "options/AutoStart.h"
#include "options/CDetectionAreaEdit.h"
#include "options/COptionsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {

// Joins count copies of "pattern" with semicolons, e.g. Sources(3) gives
// "pattern;pattern;pattern"; a count of 0 gives an empty string, meaning no devices.
QString Sources(int count)
{
    QStringList sources;
    for (int i = 0; i < count; ++i) {
        sources << "pattern";
    }
    return sources.join(';');
}

// Text of the information box the tests expect as the last message after every accepted OK, also
// when a warning came first.
const QString kApplied = QStringLiteral("选项配置将在下次开始录像时生效!");

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows that QtTest feeds to the
// slot of the same name without the suffix.
class TestCOptionsDlg : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadsSettings_data();
    void loadsSettings();
    void okStoresTheSettings_data();
    void okStoresTheSettings();
    void untouchedOkKeepsWhatTheDialogShowed();
    void integerPromptStoresNothing_data();
    void integerPromptStoresNothing();
    void untickedOkRemovesTheLogonEntry_data();
    void untickedOkRemovesTheLogonEntry();
    void unwritableLogonEntryIsReported();
    void browseStoresTheFolderAtOnce_data();
    void browseStoresTheFolderAtOnce();
    void cancelledBrowseChangesNothing();
    void motionDetectionCameraByCamera();
    void recordingQualityCameraByCamera();
    void detectionStreamOnlyForNetworkCameras();
    void textsFitTheirControls();

  private:
    // These helpers look controls up by object name and return null when none matches, so the
    // tests rely on the dialog keeping exactly these names.
    QLineEdit* Edit(COptionsDlg& dialog, const char* name) { return dialog.findChild<QLineEdit*>(name); }
    QCheckBox* Check(COptionsDlg& dialog, const char* name) { return dialog.findChild<QCheckBox*>(name); }
    QPushButton* Button(COptionsDlg& dialog, const char* name)
    {
        return dialog.findChild<QPushButton*>(name);
    }
    // The autostart desktop entry lies under the temporary "xdg" folder, because init points
    // XDG_CONFIG_HOME there.
    std::string Entry() const { return m_dir->file("xdg/autostart/Torvane.desktop"); }

    // Replaced in init for each test, so each test and data row starts in its own empty folder.
    std::unique_ptr<TempDir> m_dir;
    // Copy of g_configPath taken in init, so the tests keep the path after cleanup clears the
    // global.
    std::string m_config;
};

// Turns off real camera enumeration and empties the source list, then requires a count of zero, so
// every device count later comes from the sources variable alone.
void TestCOptionsDlg::initTestCase()
{
    // Only the synthetic sources count, whatever cameras the machine has.
    qputenv("TORVANE_NO_V4L2", "1");
    qputenv("TORVANE_SOURCES", "");
    QCOMPARE(CCameraDS::DeviceCount(), 0);
}

// Runs before each test function and each data row. The "videos" folder exists so a test can type
// an existing folder. The program dir ends in "/" because paths are built by appending, e.g.
// g_programDir + "config.ini".
void TestCOptionsDlg::init()
{
    m_dir = std::make_unique<TempDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(QString::fromStdString(m_dir->file("prog"))));
    QVERIFY(QDir().mkpath(QString::fromStdString(m_dir->file("videos"))));
    g_programDir = m_dir->file("prog/");
    g_configPath = g_programDir + "config.ini";
    m_config = g_configPath;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_dir->file("xdg")));
    // Five synthetic devices by default; tests needing another count overwrite the variable before
    // constructing the dialog.
    qputenv("TORVANE_SOURCES", Sources(5).toUtf8());
}

// Clears the globals so no test sees paths left over from the previous one; init sets them again.
void TestCOptionsDlg::cleanup()
{
    g_programDir.clear();
    g_configPath.clear();
}

// An empty ini means no config file is written. The expected texts are exactly what the edit boxes
// show, so a change in formatting fails these rows.
void TestCOptionsDlg::loadsSettings_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("cols");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("timeLabel");
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QString>("keepDays");

    // While "tmlabel" is absent recordings carry the label: the box says so.
    QTest::newRow("no file, five devices") << 5 << QByteArray() << "3"
                                           << "3"
                                           << "" << false << true << "15"
                                           << "0";
    // The expected grid for no file is a square of side ceil(sqrt(devices)), at least 1: 0 and 1
    // give 1x1, 3 gives 2x2, 5 gives 3x3.
    QTest::newRow("no file, no device") << 0 << QByteArray() << "1"
                                        << "1"
                                        << "" << false << true << "15"
                                        << "0";
    QTest::newRow("one device") << 1 << QByteArray() << "1"
                                << "1"
                                << "" << false << true << "15"
                                << "0";
    // A complete stored grid is shown unchanged, even 2x1 holding only 2 of 3 devices.
    QTest::newRow("stored grid kept even when too small") << 3 << QByteArray("[main]\nrow=2\ncol=1\n") << "2"
                                                          << "1"
                                                          << "" << false << true << "15"
                                                          << "0";
    // With only "row" present both values fall back to the default square, 2x2 for 3 devices.
    QTest::newRow("one missing key resets both") << 3 << QByteArray("[main]\nrow=2\n") << "2"
                                                 << "2"
                                                 << "" << false << true << "15"
                                                 << "0";
    // A stored 0 counts as unusable: 10 devices give the 4x4 default, and the stored col=5 is
    // dropped too.
    QTest::newRow("zero stored") << 10 << QByteArray("[main]\nrow=0\ncol=5\n") << "4"
                                 << "4"
                                 << "" << false << true << "15"
                                 << "0";
    // Every key given: each box shows the stored value, including a non-ASCII save path.
    QTest::newRow("every key") << 2
                               << QByteArray("[main]\nrow=3\ncol=4\nsavepath=/srv/录像/\nauto=1\ntmlabel=1\n"
                                             "segment=60\nkeepdays=30\n")
                               << "3"
                               << "4"
                               << "/srv/录像/" << true << true << "60"
                               << "30";
    // The time label is ticked only when tmlabel is exactly 1 or absent; 5 and 0 both leave it
    // unticked.
    QTest::newRow("label only for exactly 1") << 2 << QByteArray("[main]\nauto=0\ntmlabel=5\n") << "2"
                                              << "2"
                                              << "" << false << false << "15"
                                              << "0";
    QTest::newRow("label off") << 2 << QByteArray("[main]\ntmlabel=0\n") << "2"
                               << "2"
                               << "" << false << false << "15"
                               << "0";
    // A stored segment of 0 shows as "1" and keepdays -3 shows as "0".
    QTest::newRow("out of range values shown as read")
        << 2 << QByteArray("[main]\nsegment=0\nkeepdays=-3\n") << "2"
        << "2"
        << "" << false << true << "1"
        << "0";
}

void TestCOptionsDlg::loadsSettings()
{
    QFETCH(int, devices);
    QFETCH(QByteArray, ini);
    QFETCH(QString, rows);
    QFETCH(QString, cols);
    QFETCH(QString, folder);
    QFETCH(bool, autoStart);
    QFETCH(bool, timeLabel);
    QFETCH(QString, segment);
    QFETCH(QString, keepDays);

    // Must come before the dialog is built, since the prompt and the default grid depend on the
    // count it sees then.
    qputenv("TORVANE_SOURCES", Sources(devices).toUtf8());
    if (!ini.isEmpty()) {
        WriteFileText(m_config, ini.toStdString());
    }
    const std::string before = ReadFileText(m_config, "<none>");
    // The prompt must state the device count from the sources variable.
    COptionsDlg dialog;
    QCOMPARE(dialog.findChild<QLabel*>("prompt")->text(),
             QString("检测到您有%1个视频设备，请设置行列数：").arg(devices));
    QCOMPARE(Edit(dialog, "rows")->text(), rows);
    QCOMPARE(Edit(dialog, "cols")->text(), cols);
    QCOMPARE(Edit(dialog, "savePath")->text(), folder);
    QCOMPARE(Check(dialog, "autoStart")->isChecked(), autoStart);
    QCOMPARE(Check(dialog, "timeLabel")->isChecked(), timeLabel);
    QCOMPARE(Edit(dialog, "segmentMinutes")->text(), segment);
    QCOMPARE(Edit(dialog, "keepDays")->text(), keepDays);
    QCOMPARE(ReadFileText(m_config, "<none>"), before); // opening stores nothing
}

void TestCOptionsDlg::okStoresTheSettings_data()
{
    QTest::addColumn<QString>("typedFolder"); // "@" is the temporary folder
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("timeLabel");
    QTest::addColumn<QString>("storedFolder"); // "<default>": the program's recording folder

    // An existing folder is not written to savepath at all; a missing or empty one makes OK store
    // and create the default recording folder under the program dir.
    QTest::newRow("existing folder is not stored") << "@/videos/" << true << true << "<none>";
    QTest::newRow("missing folder: default stored") << "@/gone/" << false << true << "<default>";
    QTest::newRow("empty box: default stored") << "" << true << false << "<default>";
}

void TestCOptionsDlg::okStoresTheSettings()
{
    QFETCH(QString, typedFolder);
    QFETCH(bool, autoStart);
    QFETCH(bool, timeLabel);
    QFETCH(QString, storedFolder);
    // m_dir->path() ends with a separator; chopped(1) removes it so that "@/videos/" becomes
    // "<temp>/videos/".
    const QString base = QString::fromStdString(m_dir->path()).chopped(1);

    // The driver is set up before the dialog and given one Ok answer for the information box that
    // follows OK; any other modal lands in driver.unexpected.
    ModalDriver driver;
    driver.AnswerMessage(QMessageBox::Ok);
    COptionsDlg dialog;
    dialog.show();
    // " 4" and " 7 " check that stored values are trimmed; cols "0" is stored as is, and 1440 is
    // the largest segment the dialog accepts.
    Edit(dialog, "rows")->setText(" 4");
    Edit(dialog, "cols")->setText("0"); // no range check
    Edit(dialog, "savePath")->setText(QString(typedFolder).replace("@", base));
    Check(dialog, "autoStart")->setChecked(autoStart);
    Check(dialog, "timeLabel")->setChecked(timeLabel);
    Edit(dialog, "segmentMinutes")->setText("1440");
    Edit(dialog, "keepDays")->setText(" 7 ");
    Button(dialog, "ok")->click();

    // Exactly one box, the information one with the expected text, and the dialog closed as
    // accepted.
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    QCOMPARE(int(driver.messages.size()), 1);
    QCOMPARE(driver.messages[0].text, kApplied);
    QCOMPARE(driver.messages[0].icon, QMessageBox::Information);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(IniGetString(m_config, "main", "segment", "<none>"), std::string("1440"));
    QCOMPARE(IniGetString(m_config, "main", "keepdays", "<none>"), std::string("7"));

    QCOMPARE(IniGetString(m_config, "main", "row", "<none>"), std::string("4"));
    QCOMPARE(IniGetString(m_config, "main", "col", "<none>"), std::string("0"));
    QCOMPARE(IniGetInt(m_config, "main", "auto", -1), autoStart ? 1 : 0);
    QCOMPARE(IniGetInt(m_config, "main", "tmlabel", -1), timeLabel ? 1 : 0);
    // The default folder is a fixed subfolder of the program dir; it must exist only in the rows
    // that stored it.
    const std::string defaultFolder = g_programDir + "监控录像/";
    QCOMPARE(IniGetString(m_config, "main", "savepath", "<none>"),
             storedFolder == "<default>" ? defaultFolder : storedFolder.toStdString());
    QCOMPARE(QDir(QString::fromStdString(defaultFolder)).exists(), storedFolder == "<default>");

    // An unticked autostart leaves no entry file; a ticked one must hold Exec and Path lines
    // matching this executable and its folder.
    const std::string entry = ReadFileText(Entry(), "<none>");
    if (!autoStart) {
        QCOMPARE(entry, std::string("<none>"));
        return;
    }
    // The entry starts this executable with "task" in its own folder.
    QVERIFY2(entry.find("\nExec=" + GetProgramPath() + " task\n") != std::string::npos, entry.c_str());
    QVERIFY2(entry.find("\nPath=" + g_programDir + "\n") != std::string::npos, entry.c_str());
}

// Opening and confirming changes nothing the user sees: the time label stays on.
void TestCOptionsDlg::untouchedOkKeepsWhatTheDialogShowed()
{
    // Even without a config file, OK stores what the dialog showed: time label 1, segment 15,
    // keepdays 0.
    ModalDriver driver;
    driver.AnswerMessage(QMessageBox::Ok);
    COptionsDlg dialog;
    dialog.show();
    QVERIFY(Check(dialog, "timeLabel")->isChecked());
    Button(dialog, "ok")->click();

    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(IniGetString(m_config, "main", "tmlabel", "<none>"), std::string("1"));
    QCOMPARE(IniGetString(m_config, "main", "segment", "<none>"), std::string("15"));
    QCOMPARE(IniGetString(m_config, "main", "keepdays", "<none>"), std::string("0"));
}

// Each row puts bad input in at least one box; focused names the box expected to get focus, prompt
// the single expected message, withFile whether a config exists beforehand.
void TestCOptionsDlg::integerPromptStoresNothing_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("cols");
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QString>("keepDays");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("withFile");

    // The general text covers empty, non-numeric and overflowing input; the two range texts apply
    // only to numbers outside 1–1440 minutes or 0–36500 days.
    const QString integer = QStringLiteral("Please enter an integer.");
    const QString minutes = QStringLiteral("Please enter an integer between 1 and 1440.");
    const QString days = QStringLiteral("Please enter an integer between 0 and 36500.");
    QTest::newRow("rows emptied") << ""
                                  << "2"
                                  << "15"
                                  << "0"
                                  << "rows" << integer << true;
    QTest::newRow("rows emptied, no file yet") << ""
                                               << "2"
                                               << "15"
                                               << "0"
                                               << "rows" << integer << false;
    QTest::newRow("columns hold text") << "2"
                                       << "two"
                                       << "15"
                                       << "0"
                                       << "cols" << integer << true;
    // A fraction counts as not an integer, not as a number to round.
    QTest::newRow("rows hold a fraction") << "1.5"
                                          << "2"
                                          << "15"
                                          << "0"
                                          << "rows" << integer << true;
    // A value too large for the integer type gets the general prompt, not a range prompt.
    QTest::newRow("columns overflow") << "2"
                                      << "99999999999"
                                      << "15"
                                      << "0"
                                      << "cols" << integer << true;
    QTest::newRow("segment 0") << "2"
                               << "2"
                               << "0"
                               << "0"
                               << "segmentMinutes" << minutes << true;
    QTest::newRow("segment above a day") << "2"
                                         << "2"
                                         << "1441"
                                         << "0"
                                         << "segmentMinutes" << minutes << true;
    // A number followed by other characters is rejected as text, so the general prompt appears
    // rather than the minutes range.
    QTest::newRow("segment holds text, no file yet") << "2"
                                                     << "2"
                                                     << "15分钟"
                                                     << "0"
                                                     << "segmentMinutes" << integer << false;
    QTest::newRow("days negative") << "2"
                                   << "2"
                                   << "15"
                                   << "-1"
                                   << "keepDays" << days << true;
    QTest::newRow("days emptied") << "2"
                                  << "2"
                                  << "15"
                                  << ""
                                  << "keepDays" << integer << true;
    // Both segment and days are bad; the segment prompt is expected, so segment is checked before
    // days.
    QTest::newRow("first bad box wins") << "2"
                                        << "2"
                                        << "0"
                                        << "x"
                                        << "segmentMinutes" << minutes << true;
}

// The missing save folder and ticked autostart would leave traces if anything were stored before
// validation; the checks at the end require that no folder, entry or config change appears.
void TestCOptionsDlg::integerPromptStoresNothing()
{
    QFETCH(QString, rows);
    QFETCH(QString, cols);
    QFETCH(QString, segment);
    QFETCH(QString, keepDays);
    QFETCH(QString, focused);
    QFETCH(QString, prompt);
    QFETCH(bool, withFile);

    if (withFile) {
        // CRLF line endings, so the snapshot comparison also covers a file in that form.
        WriteFileText(m_config, "[main]\r\nrow=1\r\ncol=1\r\nauto=0\r\n");
    }
    const std::string before = ReadFileText(m_config, "<none>");
    ModalDriver driver;
    driver.AnswerMessage(QMessageBox::Ok);
    COptionsDlg dialog;
    dialog.show();
    // The window must be active for the focus given to the bad box to show in focusWidget.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    Edit(dialog, "rows")->setText(rows);
    Edit(dialog, "cols")->setText(cols);
    Edit(dialog, "segmentMinutes")->setText(segment);
    Edit(dialog, "keepDays")->setText(keepDays);
    Edit(dialog, "savePath")->setText("/surely/missing/folder");
    Check(dialog, "autoStart")->setChecked(true);
    Button(dialog, "ok")->click();

    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    QCOMPARE(int(driver.messages.size()), 1);
    QCOMPARE(driver.messages[0].text, prompt);
    // A rejected OK keeps the dialog open and puts focus on the first bad box.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(Edit(dialog, qPrintable(focused))));
    QCOMPARE(ReadFileText(m_config, "<none>"), before);
    QCOMPARE(ReadFileText(Entry(), "<none>"), std::string("<none>"));
    QVERIFY(!QDir(QString::fromStdString(g_programDir + "监控录像")).exists());
}

void TestCOptionsDlg::untickedOkRemovesTheLogonEntry_data()
{
    QTest::addColumn<bool>("entryBefore");
    QTest::newRow("entry present") << true;
    QTest::newRow("no entry") << false;
}

// auto=1 makes the box start ticked; with entryBefore an entry with other paths exists beforehand.
void TestCOptionsDlg::untickedOkRemovesTheLogonEntry()
{
    QFETCH(bool, entryBefore);
    WriteFileText(m_config, "[main]\nauto=1\n");
    if (entryBefore) {
        QVERIFY(CreateAutoStartTask("Torvane", "/old/Torvane", "task", "/old/"));
    }
    ModalDriver driver;
    driver.AnswerMessage(QMessageBox::Ok);
    COptionsDlg dialog;
    dialog.show();
    QVERIFY(Check(dialog, "autoStart")->isChecked());
    Check(dialog, "autoStart")->setChecked(false);
    Button(dialog, "ok")->click();

    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    // After unticking, OK removes the entry and stores auto=0, with no extra message whether or
    // not an entry existed.
    QCOMPARE(int(driver.messages.size()), 1); // quiet also when there was nothing to remove
    QCOMPARE(driver.messages[0].text, kApplied);
    QCOMPARE(ReadFileText(Entry(), "<none>"), std::string("<none>"));
    QCOMPARE(IniGetInt(m_config, "main", "auto", -1), 0);
}

// A plain file where the xdg folder should be means the entry cannot be written; two Ok answers
// are queued, one for the warning and one for the closing information box.
void TestCOptionsDlg::unwritableLogonEntryIsReported()
{
    WriteFileText(m_dir->file("xdg"), "a file where the config folder should be");
    ModalDriver driver;
    driver.AnswerMessage(QMessageBox::Ok);
    driver.AnswerMessage(QMessageBox::Ok);
    COptionsDlg dialog;
    dialog.show();
    Check(dialog, "autoStart")->setChecked(true);
    Button(dialog, "ok")->click();

    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    QCOMPARE(int(driver.messages.size()), 2);
    QCOMPARE(driver.messages[0].icon, QMessageBox::Warning);
    QVERIFY2(driver.messages[0].text.contains(QString::fromStdString(Entry())),
             qPrintable(driver.messages[0].text));
    // The warning starts with a fixed text and names the entry path, and the dialog still closes
    // after it.
    QVERIFY(driver.messages[0].text.startsWith(QStringLiteral("无法写入开机自动启动项")));
    QCOMPARE(driver.messages[1].text, kApplied); // the closing message follows in every case
    QVERIFY(!dialog.isVisible());
}

// The picked path is typed into the picker; the stored path gets a trailing separator unless it
// already ends with one, so "/" stays "/".
void TestCOptionsDlg::browseStoresTheFolderAtOnce_data()
{
    QTest::addColumn<QString>("picked"); // "@" is the temporary folder
    QTest::addColumn<QString>("stored");

    QTest::newRow("folder gets a trailing separator") << "@/videos"
                                                      << "@/videos/";
    QTest::newRow("root keeps its single separator") << "/"
                                                     << "/";
    // A folder that does not exist yet; the Yes answer queued in the test is for the question the
    // picker asks about it.
    QTest::newRow("new folder created by the picker") << "@/videos/新 文件夹"
                                                      << "@/videos/新 文件夹/";
}

// The config's savepath is the temp dir with its separator, so the picker is expected to open on
// base, the same path without it.
void TestCOptionsDlg::browseStoresTheFolderAtOnce()
{
    QFETCH(QString, picked);
    QFETCH(QString, stored);
    const QString base = QString::fromStdString(m_dir->path()).chopped(1);
    picked.replace("@", base);
    stored.replace("@", base);

    WriteFileText(m_config, "[main]\nrow=2\ncol=3\ntmlabel=1\nsavepath=" + m_dir->path() + "\n");
    ModalDriver driver;
    QString initialInPicker;
    QString pickerTitle;
    // Runs when the picker appears: records its title and initial path, types the picked path and
    // presses OK.
    driver.Expect([&](QWidget* modal) {
        auto* picker = qobject_cast<CPathDialog*>(modal);
        QVERIFY(picker != nullptr);
        pickerTitle = picker->windowTitle();
        initialInPicker = picker->findChild<QLineEdit*>("pathEdit")->text();
        picker->findChild<QLineEdit*>("pathEdit")->setText(picked);
        picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    driver.AnswerMessage(QMessageBox::Yes); // only asked for the new folder
    COptionsDlg dialog;
    dialog.show();
    Edit(dialog, "rows")->setText("7");
    Check(dialog, "timeLabel")->setChecked(false);
    // Browse stores savepath at once and reloads every control from the stored settings, so the
    // rows "7" and unticked time label typed before it are expected to be gone.
    Button(dialog, "browse")->click();

    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    QCOMPARE(pickerTitle, QString("Quillon摄像头监控录像软件"));
    QCOMPARE(initialInPicker, base); // opened on the stored folder
    QCOMPARE(IniGetString(m_config, "main", "savepath"), stored.toStdString());
    QCOMPARE(Edit(dialog, "savePath")->text(), stored);
    // Every control shows the members again: changes typed before Browse are gone.
    QCOMPARE(Edit(dialog, "rows")->text(), QString("2"));
    QVERIFY(Check(dialog, "timeLabel")->isChecked());

    // Cancel afterwards keeps the folder Browse stored, and stores nothing else.
    const std::string afterBrowse = ReadFileText(m_config, "<none>");
    // Cancel after Browse must leave the config exactly as Browse wrote it.
    Button(dialog, "cancel")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(ReadFileText(m_config, "<none>"), afterBrowse);
}

// The picker gets a new path typed but is cancelled, so config, save path box and the typed rows
// all stay as they were.
void TestCOptionsDlg::cancelledBrowseChangesNothing()
{
    WriteFileText(m_config, "[main]\nsavepath=/srv/old/\n");
    const std::string before = ReadFileText(m_config, "<none>");
    ModalDriver driver;
    driver.Expect([&](QWidget* modal) {
        auto* picker = qobject_cast<CPathDialog*>(modal);
        QVERIFY(picker != nullptr);
        picker->findChild<QLineEdit*>("pathEdit")->setText(QString::fromStdString(m_dir->file("videos")));
        picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    COptionsDlg dialog;
    dialog.show();
    Edit(dialog, "rows")->setText("9");
    Button(dialog, "browse")->click();

    // Confirms the picker did open and its callback ran, so the unchanged state is not just a
    // Browse that did nothing.
    QVERIFY(driver.AllAnswered());
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    QCOMPARE(ReadFileText(m_config, "<none>"), before);
    QCOMPARE(Edit(dialog, "savePath")->text(), QString("/srv/old/"));
    QCOMPARE(Edit(dialog, "rows")->text(), QString("9")); // untouched without a pick
}

// Every Chinese text must be readable in full at the template's positions.
// Saves $TORVANE_SCREENSHOT_DIR/options-dialog.png when the variable is set.
void TestCOptionsDlg::textsFitTheirControls()
{
    WriteFileText(m_config, "[main]\nrow=3\ncol=3\nsavepath=/home/user/监控录像/\nauto=1\ntmlabel=1\n");
    COptionsDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QString("选项设置"));
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
        QVERIFY2(label->fontMetrics().height() <= label->height() + 2, qPrintable(label->text()));
    }
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
        QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(box->text()));
    }
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
        QVERIFY2(group->fontMetrics().horizontalAdvance(group->title()) < group->width() / 2,
                 qPrintable(group->title()));
        // Only direct children of the dialog are checked; any that overlaps a group's frame must
        // lie wholly inside it.
        for (QWidget* child : dialog.findChildren<QWidget*>()) {
            // Controls of the group lie inside its frame, none crosses it.
            const QRect g = group->geometry();
            const QRect c = child->geometry();
            if (child != group && child->parentWidget() == &dialog && g.intersects(c)) {
                QVERIFY2(g.contains(c), qPrintable(child->objectName()));
            }
        }
    }
    // The OK button must lie within the dialog's rectangle.
    QVERIFY(dialog.rect().contains(Button(dialog, "ok")->geometry()));
    // The grab must give an image; it is saved as a file only when the screenshot folder variable
    // is set.
    const QImage image = dialog.grab().toImage();
    QVERIFY(!image.isNull());
    const QByteArray folder = qgetenv("TORVANE_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QVERIFY(image.save(QString::fromLocal8Bit(folder) + "/options-dialog.png"));
    }
}

// Each camera has its own switch and sensitivity; the dialog keeps edits made
// to one camera while another is shown, and stores only what changed.
void TestCOptionsDlg::motionDetectionCameraByCamera()
{
    // Three synthetic cameras; camera2's sensitivity of 33 matches no level, so its combo is
    // expected to show a custom entry.
    qputenv("TORVANE_SOURCES", "pattern;pattern;pattern");
    IniSetInt(m_config, "camera2", "sensitivity", 33); // set by hand: not one of the levels
    ModalDriver driver;
    driver.AnswerMessage(QMessageBox::Ok);
    COptionsDlg dialog;
    dialog.show();
    auto* camera = dialog.findChild<QComboBox*>("motionCamera");
    auto* sensitivity = dialog.findChild<QComboBox*>("sensitivity");
    QCheckBox* enabled = Check(dialog, "motionEnabled");
    QCOMPARE(camera->count(), 3);
    // Cameras are listed by name; index 1 is the second pattern source.
    QCOMPARE(camera->itemText(1), QStringLiteral("Test pattern #2"));
    QVERIFY(enabled->isChecked()); // on by default
    QCOMPARE(sensitivity->currentText(), QStringLiteral("中"));

    camera->setCurrentIndex(1);
    QCOMPARE(sensitivity->currentText(), QStringLiteral("自定义 33"));
    // Picking this level for camera2 is expected to store 75.
    sensitivity->setCurrentIndex(sensitivity->findText(QStringLiteral("高")));
    // A drag across the top row's first cells leaves them out.
    auto* area = dialog.findChild<CDetectionAreaEdit*>("motionArea");
    // Cell size is the widget size divided by the grid; the press lands in the centre of the
    // top-left cell and the move goes two cells right.
    const QSize cell(area->width() / DetectionArea::kColumns, area->height() / DetectionArea::kRows);
    const QPoint first(cell.width() / 2, cell.height() / 2);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, first);
    // Built by hand so the move carries the held left button in its buttons state.
    QMouseEvent move(QEvent::MouseMove, QPointF(first + QPoint(2 * cell.width(), 0)),
                     area->mapToGlobal(QPointF(first + QPoint(2 * cell.width(), 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, first + QPoint(2 * cell.width(), 0));
    // The drag covers columns 0 to 2 of the top row, so three cells fewer are watched.
    QCOMPARE(area->Area().WatchedCells(), DetectionArea::kColumns * DetectionArea::kRows - 3);
    // Camera3 shows its own fully watched area; its switch and minimum object size are changed
    // while camera2's edits wait.
    camera->setCurrentIndex(2);
    enabled->setChecked(false);
    QVERIFY(area->Area().WatchesAll()); // camera 3's own area
    dialog.findChild<QSpinBox*>("minObject")->setValue(12);
    camera->setCurrentIndex(1); // back: the edit was kept
    QCOMPARE(sensitivity->currentText(), QStringLiteral("高"));
    QCOMPARE(area->Area().WatchedCells(), DetectionArea::kColumns * DetectionArea::kRows - 3);
    Button(dialog, "ok")->click();
    // Clears the sources once the dialog has stored its settings.
    qputenv("TORVANE_SOURCES", "");

    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    // Camera1 was never touched, so none of its keys may appear; camera3's area is unchanged and
    // is not stored either.
    QCOMPARE(IniGetString(m_config, "camera1", "motion", "<none>"), std::string("<none>"));
    QCOMPARE(IniGetString(m_config, "camera1", "sensitivity", "<none>"), std::string("<none>"));
    QCOMPARE(IniGetString(m_config, "camera2", "sensitivity", "<none>"), std::string("75"));
    QCOMPARE(IniGetString(m_config, "camera3", "motion", "<none>"), std::string("0"));
    QCOMPARE(IniGetString(m_config, "camera3", "minobject", "<none>"), std::string("12"));
    QCOMPARE(IniGetString(m_config, "camera3", "motionarea", "<none>"), std::string("<none>"));
    // The expected area text is a fresh area with the same three top-row cells turned off.
    DetectionArea expected;
    for (int column = 0; column < 3; ++column)
        expected.SetWatched(column, 0, false);
    QCOMPARE(IniGetString(m_config, "camera2", "motionarea", "<none>"), expected.ToText());
}

// 录像画质 is per camera as well: shown from the settings, kept while another
// camera is shown, stored only where it changed.
void TestCOptionsDlg::recordingQualityCameraByCamera()
{
    // Camera3 starts with quality 2 stored; the others have none.
    qputenv("TORVANE_SOURCES", "pattern;pattern;pattern");
    IniSetInt(m_config, "camera3", "quality", 2);
    ModalDriver driver;
    driver.AnswerMessage(QMessageBox::Ok);
    COptionsDlg dialog;
    dialog.show();
    auto* camera = dialog.findChild<QComboBox*>("motionCamera");
    auto* quality = dialog.findChild<QComboBox*>("quality");
    QVERIFY(quality);
    // Without a stored value the default level is shown; camera3 shows the level for 2.
    QCOMPARE(quality->currentText(), QStringLiteral("标准")); // the default
    camera->setCurrentIndex(2);
    QCOMPARE(quality->currentText(), QStringLiteral("原始"));
    camera->setCurrentIndex(1);
    // Camera2's new level must survive switching away and back, and is expected to be stored as 1.
    quality->setCurrentIndex(quality->findText(QStringLiteral("高清")));
    camera->setCurrentIndex(0);
    QCOMPARE(quality->currentText(), QStringLiteral("标准"));
    camera->setCurrentIndex(1);
    QCOMPARE(quality->currentText(), QStringLiteral("高清"));
    Button(dialog, "ok")->click();
    qputenv("TORVANE_SOURCES", "");

    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    // Camera1 stays absent and camera3 keeps its value of 2.
    QCOMPARE(IniGetString(m_config, "camera1", "quality", "<none>"), std::string("<none>"));
    QCOMPARE(IniGetString(m_config, "camera2", "quality", "<none>"), std::string("1"));
    QCOMPARE(IniGetString(m_config, "camera3", "quality", "<none>"), std::string("2"));
}

// 检测码流 belongs to network cameras: editable only for them, kept per
// camera, stored where it changed.
void TestCOptionsDlg::detectionStreamOnlyForNetworkCameras()
{
    // The first source is a pattern, the other two network streams; only camera3 has a stored
    // detection stream.
    qputenv("TORVANE_SOURCES", "pattern;rtsp://127.0.0.1:9/main;rtsp://127.0.0.1:9/other");
    IniSetString(m_config, "camera3", "detect", "rtsp://127.0.0.1:9/other-sub");
    ModalDriver driver;
    driver.AnswerMessage(QMessageBox::Ok);
    COptionsDlg dialog;
    dialog.show();
    auto* camera = dialog.findChild<QComboBox*>("motionCamera");
    auto* detect = dialog.findChild<QLineEdit*>("detectStream");
    QVERIFY(detect);
    // The box is disabled for the pattern camera shown first and enabled for network ones.
    QVERIFY(!detect->isEnabled());
    camera->setCurrentIndex(2);
    QVERIFY(detect->isEnabled());
    QCOMPARE(detect->text(), QStringLiteral("rtsp://127.0.0.1:9/other-sub"));
    camera->setCurrentIndex(1);
    QVERIFY(detect->isEnabled());
    QVERIFY(detect->text().isEmpty());
    // The surrounding spaces are expected to be trimmed by the time camera2 is shown again and
    // when stored.
    detect->setText(QStringLiteral(" rtsp://127.0.0.1:9/sub "));
    camera->setCurrentIndex(0);
    QVERIFY(!detect->isEnabled());
    camera->setCurrentIndex(1);
    QCOMPARE(detect->text(), QStringLiteral("rtsp://127.0.0.1:9/sub"));
    Button(dialog, "ok")->click();
    qputenv("TORVANE_SOURCES", "");

    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    // Camera1 gets no key, camera2 the trimmed text, and camera3 keeps its stored value.
    QCOMPARE(IniGetString(m_config, "camera1", "detect", "<none>"), std::string("<none>"));
    QCOMPARE(IniGetString(m_config, "camera2", "detect", "<none>"), std::string("rtsp://127.0.0.1:9/sub"));
    QCOMPARE(IniGetString(m_config, "camera3", "detect", "<none>"),
             std::string("rtsp://127.0.0.1:9/other-sub"));
}

// Builds the application and runs every private slot; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestCOptionsDlg)
#include "TestCOptionsDlg.moc"
