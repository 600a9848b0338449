// Sessions, log-in limits, password storage and the routes' patterns, each
// with a clock of the test's own.
#include "TempDir.h"

#include "app/Settings.h"
#include "web/LoginLimiter.h"
#include "web/Router.h"
#include "web/SessionStore.h"
#include "web/WebPassword.h"
#include "web/WebSettings.h"

#include <QtTest>

#include <fstream>
#include <sstream>

class TestWebSessions : public QObject
{
    Q_OBJECT

  private slots:
    void sessionsExpireAndEnd();
    void limiterCountsFailuresInAMinute();
    void passwordIsStoredAsArgon2idHash();
    void webPasswordCommand_data();
    void webPasswordCommand();
    void accessNeedsEnableAndPassword();
    void patternsTakeOnlyNumbers_data();
    void patternsTakeOnlyNumbers();
};

void TestWebSessions::sessionsExpireAndEnd()
{
    int64_t now = 1'000'000;
    // The clock captures now by reference, so each change to now below moves the store's time
    // directly.
    SessionStore store([&now] { return now; });
    const auto a = store.Open("hash1");
    const auto b = store.Open("hash1");
    QCOMPARE(a.token.size(), size_t(64));
    QVERIFY(a.token != b.token && a.csrf != a.token);
    QVERIFY(store.Find(a.token, "hash1").has_value());
    QCOMPARE(store.Find(a.token, "hash1")->csrf, a.csrf);
    // A token that differs in its last digit, or is cut short, is no token.
    std::string near = a.token;
    // Flips the last hex digit, to 1 if it was 0 and to 0 otherwise, so the token always changes
    // by exactly one character.
    near.back() = near.back() == '0' ? '1' : '0';
    QVERIFY(!store.Find(near, "hash1"));
    QVERIFY(!store.Find(a.token.substr(0, 63), "hash1"));
    QVERIFY(!store.Find("", "hash1"));

    store.Close(a.token);
    QVERIFY(!store.Find(a.token, "hash1"));
    QVERIFY(store.Find(b.token, "hash1"));

    // Idle for a day: gone; used now and then: lasts until its lifetime is up.
    now += SessionStore::kIdleMs - 1;
    QVERIFY(store.Find(b.token, "hash1"));
    const auto c = store.Open("hash1");
    // c is found every half idle period, so it never sits idle long enough to expire. The loop can
    // only end when its whole lifetime runs out, and the check below requires that it did.
    for (int64_t used = 0; used < SessionStore::kLifetimeMs; used += SessionStore::kIdleMs / 2) {
        now += SessionStore::kIdleMs / 2;
        if (!store.Find(c.token, "hash1"))
            break;
    }
    QVERIFY(!store.Find(c.token, "hash1"));
    QVERIFY(!store.Find(b.token, "hash1"));

    // A new password hash ends every session opened under the old one.
    const auto d = store.Open("hash1");
    // Asking with a different hash ends the session, so it is gone even when asked again under its
    // own hash.
    QVERIFY(!store.Find(d.token, "hash2"));
    QVERIFY(!store.Find(d.token, "hash1"));
    // Zero also shows that the expired sessions b and c were removed, not just hidden.
    QCOMPARE(store.Count(), size_t(0));

    // More sessions than the store keeps: the least recently used goes.
    std::vector<SessionStore::Session> many;
    for (size_t i = 0; i < SessionStore::kMaxSessions + 1; ++i) {
        // Each session opens one millisecond after the last, so the first opened is the least
        // recently used.
        ++now;
        many.push_back(store.Open("h"));
    }
    QCOMPARE(store.Count(), SessionStore::kMaxSessions);
    QVERIFY(!store.Find(many.front().token, "h"));
    QVERIFY(store.Find(many.back().token, "h"));
}

void TestWebSessions::limiterCountsFailuresInAMinute()
{
    LoginLimiter limiter;
    int64_t now = 0;
    // Each attempt is allowed until kMaxFailures failures are recorded, one second apart at 0 to 4
    // s.
    for (int i = 0; i < LoginLimiter::kMaxFailures; ++i) {
        QCOMPARE(limiter.WaitMs("a", now), int64_t(0));
        limiter.Failed("a", now);
        now += 1000;
    }
    // Five failures at 0..4 s: blocked until the first is a minute old.
    QCOMPARE(limiter.WaitMs("a", now), int64_t(60'000 - 5000));
    QCOMPARE(limiter.WaitMs("b", now), int64_t(0));
    // WaitMs takes any time: at 59'999 the first failure, at 0, is 1 ms short of a minute old.
    QCOMPARE(limiter.WaitMs("a", 59'999), int64_t(1));
    QCOMPARE(limiter.WaitMs("a", 60'000), int64_t(0));
    // Failures spread thinner than five a minute never block.
    LoginLimiter spread;
    // Checked just before its own failure, t = 65 s sees 13, 26, 39 and 52 s in the past minute.
    // That is four, since 0 s is 65 s old, so the count never reaches five when it is checked.
    for (int64_t t = 0; t < 10 * 60'000; t += 13'000) {
        QCOMPARE(spread.WaitMs("c", t), int64_t(0));
        spread.Failed("c", t);
    }
}

void TestWebSessions::passwordIsStoredAsArgon2idHash()
{
    const std::string hash = HashWebPassword("secret words");
    QVERIFY2(hash.rfind("$argon2id$", 0) == 0, hash.c_str());
    QVERIFY(hash.find("secret") == std::string::npos);
    // Hashing the same words twice gives different text because each hash has its own salt, yet
    // both verify.
    QVERIFY(hash != HashWebPassword("secret words")); // salted
    QVERIFY(VerifyWebPassword(hash, "secret words"));
    QVERIFY(!VerifyWebPassword(hash, "secret word"));
    // An empty stored hash matches nothing, not even an empty password; the server test relies on
    // this when the hash is emptied.
    QVERIFY(!VerifyWebPassword("", ""));
    QVERIFY(!VerifyWebPassword("$argon2id$garbage", "secret words"));
    QVERIFY(TokensEqual("abc", "abc"));
    QVERIFY(!TokensEqual("abc", "abd"));
    // Two empty tokens do not count as equal, so a missing cookie or token can never match a
    // missing one.
    QVERIFY(!TokensEqual("", ""));
}

void TestWebSessions::webPasswordCommand_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("accepted");
    // Piped input is read once, with its line ending removed; status 0 is success and 1 is
    // refusal.
    QTest::newRow("piped line") << "long enough\n" << false << 0 << "long enough";
    QTest::newRow("piped with CRLF") << "long enough\r\n" << false << 0 << "long enough";
    QTest::newRow("too short") << "short\n" << false << 1 << "";
    QTest::newRow("empty input") << "" << false << 1 << "";
    // On a terminal the password is asked for twice and both entries must match.
    QTest::newRow("typed twice") << "typed twice!\ntyped twice!\n" << true << 0 << "typed twice!";
    QTest::newRow("typed differently") << "typed twice!\ntyped twice?\n" << true << 1 << "";
}

void TestWebSessions::webPasswordCommand()
{
    QFETCH(QString, input);
    QFETCH(bool, terminal);
    QFETCH(int, status);
    QFETCH(QString, accepted);
    TempDir dir;
    const Settings settings(dir.file("config.ini"));
    std::istringstream in(input.toStdString());
    std::ostringstream out;
    QCOMPARE(RunWebPasswordCommand(in, out, settings, terminal), status);
    // A refused password must leave the setting empty.
    const std::string stored = settings.Get(Settings::kWebPassword);
    if (accepted.isEmpty()) {
        QVERIFY(stored.empty());
    } else {
        QVERIFY(VerifyWebPassword(stored, accepted.toStdString()));
        std::ifstream file(dir.file("config.ini"));
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Checks the raw config file text, not only the parsed setting, for the plain password.
        QVERIFY2(text.find(accepted.toStdString()) == std::string::npos,
                 "the password itself is never stored");
    }
}

void TestWebSessions::accessNeedsEnableAndPassword()
{
    TempDir dir;
    const Settings settings(dir.file("config.ini"));
    QVERIFY(!WebAccessAllowed(settings)); // off by default
    QVERIFY(settings.Set(Settings::kWebEnable, 1));
    QVERIFY(!WebAccessAllowed(settings)); // on, but no password
    std::string error;
    // Eight characters are accepted here, while the five-character "short" row above is refused.
    QVERIFY(SetWebPassword(settings, "eight888", error));
    QVERIFY(WebAccessAllowed(settings));
    QVERIFY(settings.Set(Settings::kWebEnable, 0));
    QVERIFY(!WebAccessAllowed(settings));
    // The port has a default of its own, even while access is off.
    QCOMPARE(settings.Get(Settings::kWebPort), 8765);
}

void TestWebSessions::patternsTakeOnlyNumbers_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<qint64>("number");
    // {n} takes one run of decimal digits and hands it back as a number.
    QTest::newRow("number") << "/live/{n}.mjpg"
                            << "/live/12.mjpg" << true << qint64(12);
    QTest::newRow("leading zeros") << "/live/{n}.mjpg"
                                   << "/live/007.mjpg" << true << qint64(7);
    QTest::newRow("no digits") << "/live/{n}.mjpg"
                               << "/live/.mjpg" << false << qint64(0);
    QTest::newRow("sign") << "/live/{n}.mjpg"
                          << "/live/-1.mjpg" << false << qint64(0);
    QTest::newRow("letters") << "/live/{n}.mjpg"
                             << "/live/1a.mjpg" << false << qint64(0);
    // Sixteen digits are refused outright rather than parsed into a large value.
    QTest::newRow("too many digits") << "/live/{n}.mjpg"
                                     << "/live/1234567890123456.mjpg" << false << qint64(0);
    QTest::newRow("trailing part") << "/live/{n}.mjpg"
                                   << "/live/1.mjpg/x" << false << qint64(0);
    // A number of -1 marks a row whose numbers are not checked: the literal pattern takes none.
    QTest::newRow("literal") << "/api/cameras"
                             << "/api/cameras" << true << qint64(-1);
    QTest::newRow("literal with slash") << "/api/cameras"
                                        << "/api/cameras/" << false << qint64(0);
    QTest::newRow("prefix only") << "/api/cameras"
                                 << "/api/camera" << false << qint64(0);
}

void TestWebSessions::patternsTakeOnlyNumbers()
{
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    QFETCH(qint64, number);
    std::vector<int64_t> numbers;
    QCOMPARE(Router::PathMatches(pattern.toStdString(), path.toStdString(), numbers), matches);
    // Only matching rows with a placeholder report a number, and exactly one is expected.
    if (matches && number >= 0) {
        QCOMPARE(numbers.size(), size_t(1));
        QCOMPARE(numbers[0], number);
    }
}

QTEST_GUILESS_MAIN(TestWebSessions)
#include "TestWebSessions.moc"
