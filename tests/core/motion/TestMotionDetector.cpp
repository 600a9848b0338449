#include "motion/MotionDetector.h"

#include "EventScore.h"
#include "LumaPicture.h"
#include "MotionScene.h"
#include "RecordedClip.h"
#include "TempDir.h"

#include <QtTest>

namespace {

enum class Stop
{
    Finish,       // the camera stops
    SwitchOff,    // detection switched off in the options
    ClockSetBack, // frame times jump back
    Stall,        // the camera delivered nothing for a while
};

// Every clip runs across a new year's midnight, where every field of the time
// label changes at once.
SceneScript Clip(int64_t lengthMs = 12000)
{
    SceneScript script;
    script.seed = 7;
    script.lengthMs = lengthMs;
    script.startUnixMs = NewYearMidnightUnixMs() - 6000;
    script.noiseSigma = 6;
    return script;
}

struct Detection
{
    std::vector<MotionEvent> events;   // as Feed and Finish delivered them
    std::vector<int64_t> startedMs;    // MotionUpdate::startedMs as it came
    std::vector<int64_t> activeFrames; // times of frames after which an event was running
};

// The clip as the detector meets it in a recording: encoded by the recorder,
// decoded, its luma fed frame by frame.
Detection DetectInRecording(const SceneScript& script, int sensitivity)
{
    const MotionScene scene(script);
    MotionDetector detector(MotionSettings{MotionDetection::On, sensitivity});
    Detection seen;
    TempDir dir;
    const bool recorded = RecordAndReplay(
        dir.file("clip.avi"), scene.FrameCount(), [&](int i) { return scene.Frame(i); },
        [&](int i, const cv::Mat& bgr) {
            const MotionUpdate update = FeedBgr(detector, bgr, scene.FrameTimeMs(i));
            if (update.ended)
                seen.events.push_back(*update.ended);
            if (update.startedMs)
                seen.startedMs.push_back(*update.startedMs);
            if (update.active)
                seen.activeFrames.push_back(scene.FrameTimeMs(i));
        });
    if (!recorded)
        qWarning("the recorder round trip failed");
    if (auto last = detector.Finish())
        seen.events.push_back(*last);
    return seen;
}

QString Describe(const std::vector<MotionEvent>& events, int64_t originMs)
{
    QStringList parts;
    for (const MotionEvent& event : events)
        parts << QString("[%1 s, %2 s]")
                     .arg((event.startMs - originMs) / 1000.0)
                     .arg((event.endMs - originMs) / 1000.0);
    return parts.join(' ');
}

const int kLow = LevelSensitivity(SensitivityLevel::Low);
const int kMedium = LevelSensitivity(SensitivityLevel::Medium);
const int kHigh = LevelSensitivity(SensitivityLevel::High);

} // namespace

Q_DECLARE_METATYPE(SceneScript)
Q_DECLARE_METATYPE(Stop)

class TestMotionDetector : public QObject
{
    Q_OBJECT

  private slots:
    void quietClipHasNoEvent_data();
    void quietClipHasNoEvent();
    void crossingObjectIsOneEvent_data();
    void crossingObjectIsOneEvent();
    void runningEventIsClosed_data();
    void runningEventIsClosed();
};

void TestMotionDetector::quietClipHasNoEvent_data()
{
    QTest::addColumn<SceneScript>("script");
    QTest::addColumn<int>("sensitivity");

    SceneScript grainy = Clip();
    grainy.noiseSigma = 16;
    QTest::newRow("grainy sensor, most sensitive") << grainy << 100;
    QTest::newRow("grainy sensor, 高") << grainy << kHigh;

    // The label's new digits, red on a bright wall and on the letterbox's black bar.
    SceneScript wall = Clip();
    wall.noiseSigma = 0;
    wall.wallGrey = 235;
    QTest::newRow("label on a bright wall, most sensitive") << wall << 100;
    SceneScript bars = wall;
    bars.letterbox = true;
    bars.wallGrey = 128;
    QTest::newRow("label on the bar, most sensitive") << bars << 100;

    struct Light
    {
        const char* name;
        std::vector<LightChange> changes;
        bool letterbox;
    };
    const Light lights[] = {
        {"light switched on", {{4000, 1.7, 0}}, false},
        {"light switched off", {{4000, 0.45, 0}}, false},
        {"exposure ramps up", {{4000, 1.5, 500}}, false},
        {"exposure ramps down", {{4000, 0.6, 500}}, false},
        {"exposure settles slowly up", {{3000, 1.6, 3000}}, false},
        {"exposure settles slowly down", {{3000, 0.5, 3000}}, false},
        {"light flickers",
         {{3000, 1.6, 0}, {3300, 1, 0}, {3600, 1.6, 0}, {3900, 1, 0}, {4200, 1.6, 0}, {4500, 1, 0}},
         false},
        {"letterboxed, light on and off", {{3000, 1.7, 0}, {8000, 1.0, 0}}, true},
    };
    for (const Light& light : lights) {
        SceneScript script = Clip();
        script.lights = light.changes;
        script.letterbox = light.letterbox;
        QTest::newRow(qPrintable(QString(light.name) + ", 高")) << script << kHigh;
    }
}

// Noise, compression, the time label and changes of light are not motion.
void TestMotionDetector::quietClipHasNoEvent()
{
    QFETCH(SceneScript, script);
    QFETCH(int, sensitivity);
    const Detection seen = DetectInRecording(script, sensitivity);
    QVERIFY2(seen.events.empty(), qPrintable(Describe(seen.events, script.startUnixMs)));
    QVERIFY(seen.activeFrames.empty());
}

void TestMotionDetector::crossingObjectIsOneEvent_data()
{
    QTest::addColumn<SceneScript>("script");
    QTest::addColumn<int>("sensitivity");

    SceneScript walker = Clip(); // 40 x 64: 3.3 % of the picture
    walker.noiseSigma = 10;
    walker.objects = {Crossing(3000, 6000)};
    QTest::newRow("dark object, 3 %, 中") << walker << kMedium;

    SceneScript small = Clip(); // 32 x 48: 2 %, across in 3 s
    small.objects = {Crossing(4000, 3000, {32, 48})};
    small.objects[0].top = 150;
    small.objects[0].leftToRight = false;
    QTest::newRow("small fast object, 2 %, 高") << small << kHigh;

    SceneScript large = Clip(); // 48 x 72: 4.5 %, light, in a 16:9 picture
    large.letterbox = true;
    large.objects = {Crossing(3000, 5000, {48, 72}, {220, 215, 210})};
    QTest::newRow("light object, letterboxed, 低") << large << kLow;

    SceneScript slowRate = walker;
    slowRate.framesPerSecond = 8;
    QTest::newRow("camera at 8 fps, 中") << slowRate << kMedium;

    SceneScript drift = walker;
    drift.driftAmplitude = 0.3;
    drift.driftPeriodMs = 16000;
    QTest::newRow("light drifting, 中") << drift << kMedium;
}

// An object crossing is one event that starts within a second of its entry and
// ends about when it has left; the detector is active meanwhile.
void TestMotionDetector::crossingObjectIsOneEvent()
{
    QFETCH(SceneScript, script);
    QFETCH(int, sensitivity);
    const MotionEvent truth = MotionScene(script).Truth().at(0);
    const Detection seen = DetectInRecording(script, sensitivity);

    QVERIFY2(seen.events.size() == 1, qPrintable(Describe(seen.events, script.startUnixMs)));
    const MotionEvent& event = seen.events[0];
    QVERIFY2(Matches(event, truth, 1000), qPrintable(Describe(seen.events, script.startUnixMs)));
    QVERIFY2(std::abs(event.endMs - truth.endMs) <= 1500,
             qPrintable(Describe(seen.events, script.startUnixMs)));
    QCOMPARE(seen.startedMs, std::vector<int64_t>{event.startMs});
    const int64_t middleMs = (truth.startMs + truth.endMs) / 2;
    QVERIFY(std::any_of(seen.activeFrames.begin(), seen.activeFrames.end(),
                        [&](int64_t t) { return std::abs(t - middleMs) < 200; }));
}

void TestMotionDetector::runningEventIsClosed_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::newRow("camera stops") << Stop::Finish;
    QTest::newRow("detection switched off") << Stop::SwitchOff;
    QTest::newRow("clock set back") << Stop::ClockSetBack;
    QTest::newRow("camera stalled") << Stop::Stall;
}

// An event still running when the camera stops, the detection is switched off
// or the frame times break is delivered at once, ending at its last moving
// frame, and the detector starts afresh.
void TestMotionDetector::runningEventIsClosed()
{
    QFETCH(Stop, stop);
    SceneScript script = Clip();
    script.objects = {Crossing(2000, 8000)};
    const MotionScene scene(script);
    MotionDetector detector;

    int next = 0;
    int64_t lastMs = 0;
    while (scene.FrameTimeMs(next) < script.startUnixMs + 5000) {
        lastMs = scene.FrameTimeMs(next);
        FeedBgr(detector, scene.Frame(next++), lastMs);
    }
    QVERIFY(detector.Active());

    std::optional<MotionEvent> ended;
    const cv::Mat frame = scene.Frame(next);
    switch (stop) {
    case Stop::Finish:
        ended = detector.Finish();
        QVERIFY(!detector.Finish());
        break;
    case Stop::SwitchOff:
        detector.Configure(MotionSettings{MotionDetection::Off, kMedium});
        ended = FeedBgr(detector, frame, scene.FrameTimeMs(next)).ended;
        break;
    case Stop::ClockSetBack:
        ended = FeedBgr(detector, frame, lastMs - 3600 * 1000).ended;
        break;
    case Stop::Stall:
        ended = FeedBgr(detector, frame, lastMs + 60 * 1000).ended;
        break;
    }
    QVERIFY(ended);
    QVERIFY2(Matches(*ended, scene.Truth().at(0), 1000), qPrintable(Describe({*ended}, script.startUnixMs)));
    QVERIFY2(ended->endMs <= lastMs && ended->endMs >= lastMs - 200,
             qPrintable(Describe({*ended}, script.startUnixMs)));
    QVERIFY(!detector.Active());
}

QTEST_GUILESS_MAIN(TestMotionDetector)
#include "TestMotionDetector.moc"
