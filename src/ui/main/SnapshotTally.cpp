/*
 * Tallies one snapshot request at a time. Begin opens it, Add counts each slot's first answer, and
 * Finish closes it when every expected camera has answered or the single-shot timer runs out,
 * emitting the summary text once.
 */
#include "main/SnapshotTally.h"

SnapshotTally::SnapshotTally(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kWaitMs);
    connect(&m_timer, &QTimer::timeout, this, &SnapshotTally::Finish);
}

void SnapshotTally::Begin(int cameras)
{
    if (m_open)
        Finish();
    // A request for zero or fewer cameras does not open and starts no timer, so Add ignores its
    // answers and it emits no text.
    m_open = cameras > 0;
    m_expected = cameras;
    m_saved = 0;
    m_failed = 0;
    m_answered.clear();
    if (m_open)
        m_timer.start();
}

void SnapshotTally::Add(int slot, bool saved)
{
    // A camera answers once per request; a late answer to an earlier one is
    // not counted again.
    if (!m_open || m_answered.contains(slot))
        return;
    m_answered.insert(slot);
    (saved ? m_saved : m_failed) += 1;
    if (m_answered.size() >= m_expected)
        Finish();
}

void SnapshotTally::Finish()
{
    if (!m_open)
        return;
    m_timer.stop();
    m_open = false;
    // Cameras that never answered count as silent; for example, 4 expected with 2 saved and 1
    // failed gives 1 silent.
    emit finished(Text(m_saved, m_failed, m_expected - int(m_answered.size())));
}

QString SnapshotTally::Text(int saved, int failed, int silent)
{
    QString text = saved > 0 || (failed == 0 && silent == 0) ? QStringLiteral("已保存 %1 张照片").arg(saved)
                                                             : QStringLiteral("没有保存照片");
    if (failed > 0)
        text += QStringLiteral("，%1 张保存失败").arg(failed);
    if (silent > 0)
        text += QStringLiteral("，%1 个摄像头没有画面").arg(silent);
    return text;
}
