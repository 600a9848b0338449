#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

// A test in two halves. Its scenario runs inside the qemu guest of
// tests/vm/vm-run, which boots Debian's kernel with the vivid virtual video
// driver: it drives the devices and the program and writes what it observes
// (facts) and what the program made (recordings) into the results folder,
// which the guest shares with the host at the same path. The checks then run
// on the host as an ordinary Qt Test, where decoding is many times faster
// than on the emulated CPU. One boot serves every check of the test.
//
// The executable is both halves: started by ctest it boots the guest once
// (running itself there with TORVANE_VM_GUEST=1), then runs its test slots.
// TORVANE_VM_RUN (the vm-run script) and TORVANE_VM_BUILD (the build folder)
// come from ctest. Exits 77 (a ctest skip) when qemu cannot start a guest at
// all on this machine.

// What the scenario observed: a JSON object kept in facts.json in the results
// folder, saved after every change so that a scenario that breaks off still
// leaves what it saw.
class VmFacts
{
  public:
    explicit VmFacts(const QString& path) : m_path(path) {}
    void Set(const QString& key, const QJsonValue& value);
    const QJsonObject& Object() const { return m_facts; }

  private:
    QString m_path;
    QJsonObject m_facts;
};

namespace VmTest {

// <build>/vm/results/<test>/ on both sides.
QString ResultsFolder();
QString ResultsFile(const QString& name);

// Host side, after the boot: the guest's exit status and output, and the
// facts it left (empty when none).
int GuestStatus();
const QString& GuestOutput();
const QJsonObject& Facts();

using Scenario = void (*)(VmFacts& facts);
int Main(int argc, char** argv, QObject& test, Scenario scenario);

} // namespace VmTest

#define TORVANE_VM_TEST_MAIN(TestClass, scenario)                                                            \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        QCoreApplication app(argc, argv);                                                                    \
        TestClass test;                                                                                      \
        return VmTest::Main(argc, argv, test, scenario);                                                     \
    }
