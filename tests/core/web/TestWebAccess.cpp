// Web access started from the [web] settings: off unless enabled with a
// password, a new password in the file ending sessions, and HTTPS with a
// certificate (made by openssl, spoken to by curl).
#include "FakeWebBackend.h"
#include "LoopbackPort.h"
#include "RawHttp.h"
#include "TempDir.h"

#include "app/Settings.h"
#include "web/WebAccess.h"
#include "web/WebSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

// Each slot builds its own settings in a fresh temporary folder, starts a WebAccess over a
// FakeWebBackend, and judges the outcome by Start's result and by whether the port answers raw
// HTTP or curl.
class TestWebAccess : public QObject
{
    Q_OBJECT

  private slots:
    void staysOffWithoutPassword();
    void newPasswordInFileEndsSessions();
    void servesHttpsWithCertificate();
    void unreadableCertificateKeepsItOff();

  private:
    // Only the port and the loopback address are set here, so web access stays disabled and
    // without a password until a test turns those on itself.
    Settings Config(const TempDir& dir, int port)
    {
        Settings settings(dir.file("config.ini"));
        settings.Set(Settings::kWebPort, port);
        settings.Set(Settings::kWebAddress, "127.0.0.1");
        return settings;
    }
};

void TestWebAccess::staysOffWithoutPassword()
{
    TempDir dir;
    const Settings settings = Config(dir, FreeLoopbackPort());
    FakeWebBackend backend;
    WebAccess access;
    std::string error;
    // Neither enabled nor given a password: Start reports Off.
    QCOMPARE(access.Start(backend, settings, error), WebAccess::Result::Off);
    settings.Set(Settings::kWebEnable, 1);
    // Enabled but still without a password is also Off, and a status of 0 after the 1000 ms wait
    // means no HTTP answer came back from the port.
    QCOMPARE(access.Start(backend, settings, error), WebAccess::Result::Off);
    QVERIFY(!access.IsRunning());
    QCOMPARE(Exchange(settings.Get(Settings::kWebPort), RequestText("GET", "/login"), 1000).status, 0);
}

void TestWebAccess::newPasswordInFileEndsSessions()
{
    TempDir dir;
    const Settings settings = Config(dir, FreeLoopbackPort());
    settings.Set(Settings::kWebEnable, 1);
    std::string error;
    QVERIFY(SetWebPassword(settings, "first password", error));
    FakeWebBackend backend;
    WebAccess access;
    // A password stored in the settings plus the enable flag is what turns the result from Off
    // into Started.
    QCOMPARE(access.Start(backend, settings, error), WebAccess::Result::Started);
    const int port = access.Port();
    const RawResponse login = Exchange(port, RequestText("POST", "/login", {}, "password=first+password"));
    QCOMPARE(login.status, 303);
    // Keeps only the name=value part of Set-Cookie, cutting the attributes after the first ';', so
    // it can be sent back as a Cookie header.
    const std::string cookie = login.Header("set-cookie").substr(0, login.Header("set-cookie").find(';'));
    QCOMPARE(Exchange(port, RequestText("GET", "/api/status", "Cookie: " + cookie + "\r\n")).status, 200);
    // As "Torvane web-password" run beside the service does it.
    QVERIFY(SetWebPassword(settings, "second password", error));
    // Waits just over a second after the file changes before trying the old cookie again.
    QThread::msleep(1100);
    // The session made with the first password is now refused with 401, while the second password
    // logs in normally.
    QCOMPARE(Exchange(port, RequestText("GET", "/api/status", "Cookie: " + cookie + "\r\n")).status, 401);
    QCOMPARE(Exchange(port, RequestText("POST", "/login", {}, "password=second+password")).status, 303);
}

void TestWebAccess::servesHttpsWithCertificate()
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    const QString curl = QStandardPaths::findExecutable("curl");
    if (openssl.isEmpty() || curl.isEmpty())
        QSKIP("openssl and curl are needed (scripts/deps installs them)");
    TempDir dir;
    QProcess make;
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-keyout", QString::fromStdString(dir.file("key.pem")), "-out",
                         QString::fromStdString(dir.file("cert.pem"))});
    QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);

    const Settings settings = Config(dir, FreeLoopbackPort());
    settings.Set(Settings::kWebEnable, 1);
    settings.Set(Settings::kWebCert, dir.file("cert.pem"));
    settings.Set(Settings::kWebKey, dir.file("key.pem"));
    std::string error;
    QVERIFY(SetWebPassword(settings, "tls password", error));
    FakeWebBackend backend;
    WebAccess access;
    QCOMPARE(access.Start(backend, settings, error), WebAccess::Result::Started);
    const QString base = QString("https://127.0.0.1:%1").arg(access.Port());

    QProcess login;
    // curl trusts exactly this certificate through --cacert, writes the response headers to stdout
    // (-D -), throws the body away, and sends a POST because of --data.
    login.start(curl, {"-sS", "--cacert", QString::fromStdString(dir.file("cert.pem")), "-D", "-", "-o",
                       "/dev/null", "--data", "password=tls+password", base + "/login"});
    QVERIFY(login.waitForFinished(30000));
    const QString headers = QString::fromUtf8(login.readAllStandardOutput());
    QVERIFY2(login.exitCode() == 0 && headers.startsWith("HTTP/1.1 303"),
             qPrintable(headers + login.readAllStandardError()));
    // Header names are matched case-insensitively, since any letter case may come back.
    const QString cookieLine =
        headers.split("\r\n")
            .filter(QRegularExpression("^set-cookie:", QRegularExpression::CaseInsensitiveOption))
            .value(0);
    // A session cookie handed out over HTTPS must carry the Secure attribute.
    QVERIFY2(cookieLine.contains("; Secure"), qPrintable(cookieLine));
    // Plain HTTP on the HTTPS port gets no answer.
    QCOMPARE(Exchange(access.Port(), RequestText("GET", "/login"), 2000).status, 0);
}

void TestWebAccess::unreadableCertificateKeepsItOff()
{
    TempDir dir;
    const Settings settings = Config(dir, FreeLoopbackPort());
    settings.Set(Settings::kWebEnable, 1);
    settings.Set(Settings::kWebCert, dir.file("missing-cert.pem"));
    settings.Set(Settings::kWebKey, dir.file("missing-key.pem"));
    std::string error;
    QVERIFY(SetWebPassword(settings, "some password", error));
    FakeWebBackend backend;
    WebAccess access;
    // Certificate and key files that cannot be read make Start report Failed with a message,
    // rather than Off.
    QCOMPARE(access.Start(backend, settings, error), WebAccess::Result::Failed);
    QVERIFY(!error.empty());
    // Never the password in clear text instead.
    QCOMPARE(Exchange(settings.Get(Settings::kWebPort), RequestText("GET", "/login"), 1000).status, 0);
}

QTEST_GUILESS_MAIN(TestWebAccess)
#include "TestWebAccess.moc"
