#include "main/CTorvaneDlg.h"

#include "app/Product.h"
#include "main/ShellUtils.h"
#include "update/HttpGetText.h"
#include "update/UpdateAddress.h"
#include "update/UpdateCheck.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const char* const kNewerVersionMessage = "发现有更新的版本，请到官网下载最新版本!";

// How long the end of the process waits for a check still inside a transfer.
constexpr int kExitWaitMs = 2000;

void OnApplicationTeardown()
{
    // Before the application waits for its thread pool: a check still
    // fetching must not hold up the exit for its whole time-out.
    AbortHttpTransfers(kExitWaitMs);
}

} // namespace

// Each check runs on Qt's thread pool, which the application waits for at its
// end; the window hears the outcome on its own thread, and only while it
// exists: the watcher goes with the window.
void CTorvaneDlg::StartUpdateCheck()
{
    static const bool teardownRegistered = [] {
        qAddPostRoutine(OnApplicationTeardown);
        return true;
    }();
    Q_UNUSED(teardownRegistered);
    auto* watcher = new QFutureWatcher<UpdateCheckOutcome>(this);
    m_updateChecks.push_back(watcher);
    connect(watcher, &QFutureWatcher<UpdateCheckOutcome>::finished, this, [this, watcher] {
        m_updateChecks.erase(std::remove(m_updateChecks.begin(), m_updateChecks.end(), watcher),
                             m_updateChecks.end());
        watcher->deleteLater();
        const UpdateCheckOutcome outcome = watcher->result();
        if (!outcome.helpUrl.empty())
            g_helpUrl = outcome.helpUrl;
        // The message box waits in a loop of its own: not inside the watcher's signal.
        if (outcome.report)
            QMetaObject::invokeMethod(
                this, [this, code = outcome.code] { OnUpdateResult(code); }, Qt::QueuedConnection);
    });
    watcher->setFuture(QtConcurrent::run([url = GetUpdateUrl()] { return RunUpdateCheck(url); }));
}

void CTorvaneDlg::EndUpdateChecks()
{
    // The checks run on; nobody hears their outcome.
    for (QFutureWatcher<UpdateCheckOutcome>* watcher : m_updateChecks)
        watcher->disconnect(this);
    m_updateChecks.clear();
}

void CTorvaneDlg::OnCheckUpdate()
{
    StartUpdateCheck();
}

void CTorvaneDlg::OnUpdateResult(int code)
{
    if (code != kUpdateResultNewer) {
        return;
    }
    // On the heap: the box runs its own event loop, in which the window (its
    // parent) may be destroyed, taking the box with it.
    const QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Information, QCoreApplication::applicationName(),
                        QString::fromUtf8(kNewerVersionMessage), QMessageBox::Ok, this);
    box->exec();
    if (!box || QCoreApplication::closingDown()) {
        return;
    }
    delete box;
    OpenInBrowser(g_helpUrl);
}
