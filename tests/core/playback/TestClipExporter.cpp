#include <QtTest>
class TestClipExporter : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestClipExporter)
#include "TestClipExporter.moc"
