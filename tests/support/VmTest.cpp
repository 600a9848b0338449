/*
 * Splits one executable into a guest half and a host half by TORVANE_VM_GUEST. In the guest, Main
 * runs the scenario with a VmFacts bound to facts.json. On the host, Main boots the guest through
 * vm-run, prints its output, keeps its status and output in file-scope globals, loads facts.json
 * and runs the Qt Test slots. The accessors return those globals, so they hold data only after
 * Main's boot step.
 */
#include "VmTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <cstdio>

namespace {

// Exit status of vm-run when qemu cannot run here, and of the test for ctest.
constexpr int kSkip = 77;

// -1 until BootGuest returns, and also when vm-run did not finish.
int g_status = -1;
QString g_output;
QJsonObject g_facts;

QString TestName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

int RunGuest(VmTest::Scenario scenario)
{
    VmFacts facts(VmTest::ResultsFile("facts.json"));
    scenario(facts);
    // The guest always returns 0. Any failure is judged on the host from the facts and recordings
    // the scenario left.
    return 0;
}

// Boots the guest and runs this executable there; returns vm-run's status.
int BootGuest()
{
    const QString vmRun = qEnvironmentVariable("TORVANE_VM_RUN");
    const QString build = qEnvironmentVariable("TORVANE_VM_BUILD");
    if (vmRun.isEmpty() || build.isEmpty()) {
        g_output = "TORVANE_VM_RUN and TORVANE_VM_BUILD are not set (ctest sets them)";
        // 2 is neither 0 nor kSkip, so Main still runs the test slots, which see this status and
        // message.
        return 2;
    }
    QDir results(VmTest::ResultsFolder());
    // Cleared first, so facts and recordings from an earlier run cannot be mistaken for this
    // one's.
    results.removeRecursively();
    QDir().mkpath(results.path());

    QStringList args{"--build", build, "--share", results.path()};
    const QString timeout = qEnvironmentVariable("TORVANE_VM_TIMEOUT");
    if (!timeout.isEmpty())
        args << "--timeout" << timeout;
    // The guest starts with a clean environment: only this test's settings
    // go in.
    args << "--"
         << "env"
         << "TORVANE_VM_GUEST=1";
    const QProcessEnvironment host = QProcessEnvironment::systemEnvironment();
    // Passes every other TORVANE_ variable, TORVANE_VM_BUILD included, so ResultsFolder resolves
    // to the same path inside the guest.
    for (const QString& name : host.keys())
        if (name.startsWith("TORVANE_") && name != "TORVANE_NO_V4L2" && name != "TORVANE_SOURCES")
            args << name + "=" + host.value(name);
    args << QCoreApplication::applicationFilePath();
    QProcess guest;
    guest.setProcessChannelMode(QProcess::MergedChannels);
    guest.start(vmRun, args);
    // vm-run has its own time-out; this only guards against it hanging.
    if (!guest.waitForFinished(-1) || guest.exitStatus() != QProcess::NormalExit) {
        g_output = "vm-run did not finish: " + guest.errorString();
        return -1;
    }
    g_output = QString::fromUtf8(guest.readAll());
    return guest.exitCode();
}

} // namespace

void VmFacts::Set(const QString& key, const QJsonValue& value)
{
    // Rewrites the whole object on every Set. A failed open leaves the file as it was, though
    // m_facts has already changed.
    m_facts[key] = value;
    QFile file(m_path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(m_facts).toJson());
}

namespace VmTest {

QString ResultsFolder()
{
    return QDir(qEnvironmentVariable("TORVANE_VM_BUILD")).filePath("vm/results/" + TestName());
}

QString ResultsFile(const QString& name)
{
    return QDir(ResultsFolder()).filePath(name);
}

int GuestStatus()
{
    return g_status;
}

const QString& GuestOutput()
{
    return g_output;
}

const QJsonObject& Facts()
{
    return g_facts;
}

int Main(int argc, char** argv, QObject& test, Scenario scenario)
{
    if (qEnvironmentVariableIntValue("TORVANE_VM_GUEST") == 1)
        return RunGuest(scenario);

    g_status = BootGuest();
    for (const QString& line : g_output.split('\n', Qt::SkipEmptyParts))
        std::printf("guest: %s\n", qPrintable(line));
    std::fflush(stdout);
    // vm-run's 77 is passed on as the test's own exit, which ctest counts as a skip.
    if (g_status == kSkip) {
        std::printf("SKIP: qemu cannot start a guest on this machine\n");
        return kSkip;
    }
    QFile facts(ResultsFile("facts.json"));
    if (facts.open(QIODevice::ReadOnly))
        g_facts = QJsonDocument::fromJson(facts.readAll()).object();
    return QTest::qExec(&test, argc, argv);
}

} // namespace VmTest
