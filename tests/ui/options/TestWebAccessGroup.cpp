// The options dialog's web access group: what it shows from config.ini and
// what it refuses to store.
#include "TempDir.h"

#include "app/Settings.h"
#include "options/WebAccessGroup.h"
#include "web/WebPassword.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

// Each slot builds its own temporary config.ini and WebAccessGroup; the Store checks read values
// back through the same Settings to see whether anything was written.
class TestWebAccessGroup : public QObject
{
    Q_OBJECT

  private slots:
    void showsStoredSettings_data();
    void showsStoredSettings();
    void refusesAccessWithoutPassword();
    void newPasswordIsStoredAsHash_data();
    void newPasswordIsStoredAsHash();
    void refusesBadPort_data();
    void refusesBadPort();
};

void TestWebAccessGroup::showsStoredSettings_data()
{
    QTest::addColumn<QString>("web");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("warning");
    QTest::newRow("defaults") << "" << false << "8765"
                              << "http://" << true;
    QTest::newRow("enabled on a port") << "enable=1\nport=9000\npassword=$argon2id$x\n"
                                       << true << "9000"
                                       << ":9000" << true;
    // A single configured address is shown as a full http URL with the default port.
    QTest::newRow("one address") << "address=192.0.2.5\n"
                                 << false << "8765"
                                 << "http://192.0.2.5:8765" << true;
    // An IPv6 address is expected in brackets before the port.
    QTest::newRow("IPv6 address") << "address=fd00::5\n"
                                  << false << "8765"
                                  << "http://[fd00::5]:8765" << true;
    // With both certificate and key set, the address turns https and the plain-text warning is
    // hidden.
    QTest::newRow("certificate") << "address=192.0.2.5\ncert=/c.pem\nkey=/k.pem\n"
                                 << false << "8765"
                                 << "https://192.0.2.5:8765" << false;
}

void TestWebAccessGroup::showsStoredSettings()
{
    QFETCH(QString, web);
    QFETCH(bool, enabled);
    QFETCH(QString, port);
    QFETCH(QString, address);
    QFETCH(bool, warning);
    TempDir dir;
    QFile file(QString::fromStdString(dir.file("config.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The [web] header is written here so each row supplies only its keys.
    file.write(("[web]\n" + web).toUtf8());
    file.close();
    WebAccessGroup group;
    group.Load(Settings(dir.file("config.ini")));
    // Shown so that isVisible reports the warning label's own state; isVisible is false for any
    // child of a hidden widget.
    group.show();
    QCOMPARE(group.findChild<QCheckBox*>("webEnabled")->isChecked(), enabled);
    QCOMPARE(group.findChild<QLineEdit*>("webPort")->text(), port);
    const QString shown = group.findChild<QLabel*>("webAddresses")->text();
    QVERIFY2(shown.startsWith(QStringLiteral("手机或电脑浏览器打开: ")) && shown.contains(address),
             qPrintable(shown));
    QCOMPARE(group.findChild<QLabel*>("webPlainWarning")->isVisible(), warning);
}

void TestWebAccessGroup::refusesAccessWithoutPassword()
{
    TempDir dir;
    const Settings settings(dir.file("config.ini"));
    WebAccessGroup group;
    group.Load(settings);
    group.findChild<QCheckBox*>("webEnabled")->setChecked(true);
    QString error;
    // Enabling with no stored password must fail validation with a message naming the password,
    // and Store must refuse and leave web access off.
    QVERIFY(!group.Validate(error));
    QVERIFY(error.contains(QStringLiteral("密码")));
    QVERIFY(!group.Store(settings));
    QCOMPARE(settings.Get(Settings::kWebEnable), 0);
}

void TestWebAccessGroup::newPasswordIsStoredAsHash_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("again");
    QTest::addColumn<bool>("accepted");
    // Rows cover a non-ASCII passphrase, eight characters accepted, seven refused, and a
    // confirmation that differs by one digit.
    QTest::newRow("twice the same") << "门口摄像头密码"
                                    << "门口摄像头密码" << true;
    QTest::newRow("eight characters") << "12345678"
                                      << "12345678" << true;
    QTest::newRow("seven characters") << "1234567"
                                      << "1234567" << false;
    QTest::newRow("typed differently") << "12345678"
                                       << "12345679" << false;
}

void TestWebAccessGroup::newPasswordIsStoredAsHash()
{
    QFETCH(QString, first);
    QFETCH(QString, again);
    QFETCH(bool, accepted);
    TempDir dir;
    const Settings settings(dir.file("config.ini"));
    WebAccessGroup group;
    group.Load(settings);
    QString error;
    QCOMPARE(group.SetPassword(first, again, error), accepted);
    // The error text is empty exactly when the password was taken.
    QCOMPARE(error.isEmpty(), accepted);
    group.findChild<QCheckBox*>("webEnabled")->setChecked(true);
    QCOMPARE(group.Store(settings), accepted);
    // Enable is stored only with a valid password; otherwise Store refuses, as in the slot above.
    QCOMPARE(settings.Get(Settings::kWebEnable), accepted ? 1 : 0);
    const std::string hash = settings.Get(Settings::kWebPassword);
    // The stored value must verify against the typed password and must not contain it as plain
    // text.
    QCOMPARE(VerifyWebPassword(hash, first.toStdString()), accepted);
    QVERIFY(hash.find(first.toStdString()) == std::string::npos);
}

void TestWebAccessGroup::refusesBadPort_data()
{
    QTest::addColumn<QString>("port");
    // A port of 0, one above 65535, non-numeric text and empty text are all refused.
    QTest::newRow("zero") << "0";
    QTest::newRow("too large") << "65536";
    QTest::newRow("not a number") << "web";
    QTest::newRow("empty") << "";
}

void TestWebAccessGroup::refusesBadPort()
{
    QFETCH(QString, port);
    TempDir dir;
    const Settings settings(dir.file("config.ini"));
    WebAccessGroup group;
    group.Load(settings);
    group.findChild<QLineEdit*>("webPort")->setText(port);
    QString error;
    QVERIFY(!group.Validate(error));
    QVERIFY(!group.Store(settings));
    // After the refused Store, the port still reads the default 8765.
    QCOMPARE(settings.Get(Settings::kWebPort), 8765);
}

QTEST_MAIN(TestWebAccessGroup)
#include "TestWebAccessGroup.moc"
