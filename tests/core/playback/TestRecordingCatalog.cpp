#include <QtTest>
class TestRecordingCatalog : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestRecordingCatalog)
#include "TestRecordingCatalog.moc"
