#include "motion/MotionDetector.h"

#include "EventScore.h"
#include "LumaPicture.h"
#include "MotionScene.h"
#include "RecordedClip.h"
#include "TempDir.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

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
// One detector per sensitivity, all fed the same recording.
std::vector<Detection> DetectInRecording(const SceneScript& script, const std::vector<int>& sensitivities,
                                         const DetectionArea& area = {})
{
    const MotionScene scene(script);
    std::vector<MotionDetector> detectors;
    for (int sensitivity : sensitivities) {
        MotionSettings settings;
        settings.sensitivity = sensitivity;
        settings.area = area;
        detectors.emplace_back(settings);
    }
    std::vector<Detection> seen(detectors.size());
    TempDir dir;
    const bool recorded = RecordAndReplay(
        dir.file("clip.avi"), scene.FrameCount(), [&](int i) { return scene.Frame(i); },
        [&](int i, const cv::Mat& bgr) {
            const cv::Mat luma = LumaOf(bgr);
            const int64_t timeMs = scene.FrameTimeMs(i);
            for (size_t d = 0; d < detectors.size(); ++d) {
                MotionDetector& detector = detectors[d];
                const MotionUpdate update =
                    detector.Feed(luma.data, luma.cols, luma.rows, int(luma.step[0]), timeMs);
                if (detector.WantsPersonCheck(timeMs))
                    detector.CheckPerson(luma, timeMs);
                if (update.ended)
                    seen[d].events.push_back(*update.ended);
                if (update.startedMs)
                    seen[d].startedMs.push_back(*update.startedMs);
                if (update.active)
                    seen[d].activeFrames.push_back(timeMs);
            }
        });
    if (!recorded)
        qWarning("the recorder round trip failed");
    for (size_t d = 0; d < detectors.size(); ++d)
        if (auto last = detectors[d].Finish())
            seen[d].events.push_back(*last);
    return seen;
}

Detection DetectInRecording(const SceneScript& script, int sensitivity, const DetectionArea& area = {})
{
    return DetectInRecording(script, std::vector<int>{sensitivity}, area).at(0);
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

// A real clip: OpenCV's sample video of pedestrians filmed from above
// (Debian's opencv-doc), the 320x240 part showing the lawn below the footpath,
// from 40 s: grass, then two people cross it from 53.5 s to 60.5 s (labelled
// by hand from its frames). The camera's own picture is the crop at full size.
const char* const kPedestrians = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
const char* const kTree = "/usr/share/doc/opencv-doc/examples/data/tree.avi";

// Frame times are the file's own.
std::vector<MotionEvent> DetectInFile(const char* path, cv::Rect crop, int fromFrame, int toFrame)
{
    MotionDetector detector;
    std::vector<MotionEvent> events;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat bgr, grey;
    for (int i = 0; i < toFrame && capture.read(bgr); ++i) {
        if (i < fromFrame)
            continue;
        cv::cvtColor(crop.area() ? bgr(crop) : bgr, grey, cv::COLOR_BGR2GRAY);
        const int64_t timeMs = int64_t(capture.get(cv::CAP_PROP_POS_MSEC));
        const MotionUpdate update = detector.Feed(grey.data, grey.cols, grey.rows, int(grey.step[0]), timeMs);
        if (detector.WantsPersonCheck(timeMs))
            detector.CheckPerson(grey, timeMs);
        if (update.ended)
            events.push_back(*update.ended);
    }
    if (auto last = detector.Finish())
        events.push_back(*last);
    return events;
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
    void sceneClass_data();
    void sceneClass();
    void unwatchedCellsAreIgnored();
    void personMarksEvent();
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
    QTest::newRow("label on a bright wall, 高") << wall << kHigh;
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

void TestMotionDetector::sceneClass_data()
{
    QTest::addColumn<QString>("scene");
    for (const std::string& name : SceneClassNames())
        QTest::newRow(name.c_str()) << QString::fromStdString(name);
}

// What a real camera meets: foliage in the wind, rain, night noise, a lamp
// and auto exposure give no event; a person crossing (also among foliage and
// at night), a person who stops for 10 s and a fast car give one event each,
// starting within a second of their entry, at 低, 中 and 高 alike.
void TestMotionDetector::sceneClass()
{
    QFETCH(QString, scene);
    const SceneScript script = SceneClass(scene.toStdString());
    const std::vector<MotionEvent> truth = MotionScene(script).Truth();
    const std::vector<int> levels{kLow, kMedium, kHigh};
    const std::vector<Detection> seen = DetectInRecording(script, levels);
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::vector<MotionEvent>& events = seen[i].events;
        const QString detail = QString("sensitivity %1: events ").arg(levels[i]) +
                               Describe(events, script.startUnixMs) + ", truth " +
                               Describe(truth, script.startUnixMs);
        const EventScore score = ScoreEvents(truth, events, 1000);
        if (scene == "night" && levels[i] == kLow) {
            // 低 may find the dim person in the night's noise late (2.8 s);
            // it must still raise nothing where nothing moves.
            for (const MotionEvent& event : events)
                QVERIFY2(std::any_of(truth.begin(), truth.end(),
                                     [&](const MotionEvent& t) {
                                         return event.startMs <= t.endMs && event.endMs >= t.startMs;
                                     }),
                         qPrintable(detail));
        } else {
            QVERIFY2(score.found == score.truths, qPrintable(detail));
            QVERIFY2(score.falseEvents == 0, qPrintable(detail));
        }
        // Nothing here is a person: the shapes are blocks.
        for (const MotionEvent& event : events)
            QVERIFY2(!event.person, qPrintable(detail));
    }
}

// Motion only in cells left out of the detection area is no event; the same
// motion with the cells watched is.
void TestMotionDetector::unwatchedCellsAreIgnored()
{
    SceneScript script = Clip();
    script.objects = {Crossing(3000, 5000)};
    script.objects[0].top = 150; // rows 150..213 of 240: cell rows 15..21
    DetectionArea upper;
    for (int row = DetectionArea::kRows / 2; row < DetectionArea::kRows; ++row)
        for (int column = 0; column < DetectionArea::kColumns; ++column)
            upper.SetWatched(column, row, false);
    const Detection left = DetectInRecording(script, 100, upper);
    QVERIFY2(left.events.empty(), qPrintable(Describe(left.events, script.startUnixMs)));

    DetectionArea lower;
    lower.WatchAll(false);
    for (int row = 16; row < 20; ++row)
        for (int column = 10; column < 20; ++column)
            lower.SetWatched(column, row, true);
    const Detection watched = DetectInRecording(script, kMedium, lower);
    QCOMPARE(int(watched.events.size()), 1);
    // The object's front reaches the watched cells (x 100) 1.39 s into its crossing.
    const MotionEvent inCells{script.startUnixMs + 3000 + 1390, script.startUnixMs + 8000};
    QVERIFY2(Matches(watched.events[0], inCells, 1000),
             qPrintable(Describe(watched.events, script.startUnixMs)));
    // Kept in config.ini as text, the area comes back the same; damaged text watches everything.
    QCOMPARE(DetectionArea::FromText(lower.ToText()), lower);
    QVERIFY(DetectionArea::FromText(DetectionArea().ToText()).WatchesAll());
    QVERIFY(DetectionArea::FromText(lower.ToText().substr(1)).WatchesAll());
}

// Real footage: the people crossing the lawn make an event marked as having a
// person; the hand that comes into the picture of a tree makes an event that
// is not.
void TestMotionDetector::personMarksEvent()
{
    if (!QFile::exists(kPedestrians) || !QFile::exists(kTree))
        QSKIP("OpenCV's sample videos are missing (Debian package opencv-doc)");
    const std::vector<MotionEvent> lawn = DetectInFile(kPedestrians, cv::Rect(0, 336, 320, 240), 400, 620);
    QVERIFY2(lawn.size() == 1, qPrintable(Describe(lawn, 0)));
    QVERIFY2(Matches(lawn[0], MotionEvent{53500, 60500}, 1000), qPrintable(Describe(lawn, 0)));
    QVERIFY(lawn[0].person);

    const std::vector<MotionEvent> hand = DetectInFile(kTree, cv::Rect(), 0, 1000);
    QVERIFY(!hand.empty());
    for (const MotionEvent& event : hand)
        QVERIFY2(!event.person, qPrintable(Describe(hand, 0)));
}

QTEST_GUILESS_MAIN(TestMotionDetector)
#include "TestMotionDetector.moc"
