#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

// Counts what became of one snapshot request ("拍取照片": a JPEG of every
// camera's next frame) and says it in one line, "已保存 4 张照片", once every
// camera has answered, or after kWaitMs for cameras that show no picture
// (lost, still connecting) and so never answer.
class SnapshotTally : public QObject
{
    Q_OBJECT

  public:
    static constexpr int kWaitMs = 3000;

    explicit SnapshotTally(QObject* parent = nullptr);

    // A request to that many cameras is on its way; one still open is said first.
    void Begin(int cameras);
    // One camera's result (RecordingSession::snapshotSaved).
    void Add(int slot, bool saved);
    bool IsOpen() const { return m_open; }
    void SetWaitMs(int ms) { m_timer.setInterval(ms); }

    static QString Text(int saved, int failed, int silent);

  signals:
    void finished(const QString& text);

  private:
    void Finish();

    QTimer m_timer;
    bool m_open = false;
    int m_expected = 0;
    int m_saved = 0;
    int m_failed = 0;
    QSet<int> m_answered;
};
