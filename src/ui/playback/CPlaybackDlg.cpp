/*
 * Runs the playback window: it reads the recording index through m_catalog, shows a day's
 * recordings, snapshots and events per camera on the timeline, and plays the checked cameras
 * together through m_group. Data flows from the catalog into the camera list, the timeline rows,
 * m_group's recordings and the merged event list; m_refresh re-reads the index every kRefreshMs.
 * m_tick pulls each Presentation from m_group into the views and time label and stops itself once
 * m_group needs no ticks, so every action that changes playback calls EnsureTicking. A clip export
 * runs on a worker thread watched by m_export, at most one at a time, and the window will not
 * close while it runs.
 */
#include "playback/CPlaybackDlg.h"

#include "app/Settings.h"
#include "capture/DeviceList.h"
#include "index/VideoIndex.h"
#include "media/RecordingName.h"
#include "playback/CDayCalendar.h"
#include "playback/CExportDlg.h"
#include "playback/CTimelineWidget.h"
#include "playback/CVideoView.h"
#include "recording/SnapshotWriter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

constexpr int64_t kDayMs = CTimelineWidget::kDayMs;
// Files up to a day either side are given to the players, so that playing
// goes on over midnight.
constexpr int64_t kFilesMarginMs = kDayMs;
// Export defaults: a minute from the moment shown.
constexpr int64_t kExportDefaultMs = 60000;
// GoToDayEnd seeks this far before the last recorded end of the day.
constexpr int64_t kFrameMs = 40;

// Events of one camera this close together are one row of the list: a
// camera that drops out and comes back every few seconds, or a person who
// keeps moving in and out of the picture, is one incident to look at, not a
// page of rows.
constexpr int64_t kEventMergeGapMs = 20000;
// Files of the cameras watched this close together are one recording (the
// seams between segments, the cameras' files starting a few ms apart).
constexpr int64_t kRunGapMs = 5000;
// Cameras that start within this time of each other started together.
constexpr int64_t kTogetherMs = 2000;

// Combo index i stands for PlaybackGroup::kSpeeds[i]: the speed combo indexes kSpeeds with its
// index, and Faster and Slower turn a speed back into an index by its place in kSpeeds, so this
// list must match kSpeeds entry for entry.
const char* const kSpeedTexts[] = {"½×", "1×", "2×", "4×", "8×", "16×"};

// One row of the event list: a camera's events merged while they come less
// than kEventMergeGapMs apart.
struct EventRow
{
    int camera = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    int count = 0;
    bool person = false; // a person was seen in one of its events
};

// Each camera keeps only its latest row open; an event joins it when it starts less than
// kEventMergeGapMs after the row's end so far, so overlapping events always join. Example for
// camera 2: events 10:00:00–10:00:05 and 10:00:20–10:00:30 are 15 s apart and make one row
// 10:00:00–10:00:30 with count 2; an event at 10:00:55 is 25 s after that end and opens a new row.
// Other cameras' events in between do not break a row.
std::vector<EventRow> MergeEvents(const std::vector<TimeMark>& events)
{
    // events are sorted by start (second), then camera.
    std::vector<EventRow> rows;
    std::map<int, size_t> open; // camera -> its last row
    for (const TimeMark& event : events) {
        const auto last = open.find(event.camera);
        if (last != open.end() && event.startMs - rows[last->second].endMs < kEventMergeGapMs) {
            EventRow& row = rows[last->second];
            row.endMs = std::max(row.endMs, event.endMs);
            ++row.count;
            row.person = row.person || event.person;
            continue;
        }
        open[event.camera] = rows.size();
        rows.push_back({event.camera, event.startMs, event.endMs, 1, event.person});
    }
    return rows; // still by start, then camera
}

QString TimeOfDay(int64_t ms, const char* format = "HH:mm:ss")
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(format));
}

// "[%Y%m%d%H%M%S]#n <what>.<ext>" in the recording folder: beside the
// recordings, yet no name the index would take for one of them.
QString DefaultPath(int64_t ms, int camera, const QString& what, const char* extension)
{
    // The milliseconds are dropped: the name carries whole seconds.
    return QString::fromStdString(NameBesideRecordings(Settings().SaveFolder(), time_t(ms / 1000), camera,
                                                       what.toStdString(), extension));
}

} // namespace

// An empty dbPath means the index at VideoIndexPath(). Device names are read once here; camera n's
// name is entry n-1, as Caption uses it.
CPlaybackDlg::CPlaybackDlg(QWidget* parent, const std::string& dbPath)
    : QWidget(parent, Qt::Window), m_dbPath(dbPath.empty() ? VideoIndexPath() : dbPath)
{
    setObjectName("playback");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("录像回放"));
    for (const DeviceEntry& device : ListDevices())
        m_deviceNames.push_back(device.Name());

    // The widgets must exist before Refresh and the timers, which fill them.
    BuildLayout();
    BindKeys();
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &CPlaybackDlg::Tick);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &CPlaybackDlg::Refresh);
    m_refresh.start();

    // Opens the index and fills the camera list; m_day is still invalid, so no day is loaded yet.
    Refresh();
    // The newest day with recordings, else today.
    QDate day = QDate::currentDate();
    const QDate today = QDate::currentDate();
    // Looks back ten years for the newest recorded day; with the index not open the set is empty
    // and today is used.
    const std::set<QDate> recent =
        m_catalog.IsOpen() ? m_catalog.DaysWithRecordings(today.addYears(-10), today) : std::set<QDate>();
    if (!recent.empty())
        day = *recent.rbegin();
    SelectDay(day);
    // Replaces the day-start seek made by SelectDay with the start of the day's last continuous
    // recording among the cameras watched.
    GoToLatestRecording();
    resize(1100, 760);
}

CPlaybackDlg::~CPlaybackDlg()
{
    // The worker writes the clip's file: it is told to stop and let finish.
    if (m_export) {
        // Disconnecting first keeps finished from reaching FinishExport while the window is being
        // destroyed; cancel makes the worker's progress callback return false, and waitForFinished
        // blocks until the worker returns.
        m_export->disconnect(this);
        m_export->cancel();
        m_export->waitForFinished();
    }
}

void CPlaybackDlg::BuildLayout()
{
    // Left: cameras, calendar, events.
    m_cameraList = new QListWidget(this);
    m_cameraList->setObjectName("cameras");
    connect(m_cameraList, &QListWidget::itemChanged, this, &CPlaybackDlg::OnCameraItemChanged);
    // Rows are in m_cameras order, as FillCameraList adds them; a cleared list reports row -1,
    // which the check skips.
    connect(m_cameraList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && size_t(row) < m_cameras.size())
            SelectCamera(m_cameras[size_t(row)]);
    });
    m_calendar = new CDayCalendar(this);
    connect(m_calendar, &QCalendarWidget::clicked, this, &CPlaybackDlg::SelectDay);
    // A click and Enter or a double click on a date both load that day.
    connect(m_calendar, &QCalendarWidget::activated, this, &CPlaybackDlg::SelectDay);
    // Turning the month page re-reads which days around it have recordings.
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, &CPlaybackDlg::UpdateMarkedDays);
    m_eventList = new QListWidget(this);
    m_eventList->setObjectName("events");
    m_eventList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Each event item carries its start in Qt::UserRole; a click seeks there.
    connect(m_eventList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { SeekTo(item->data(Qt::UserRole).toLongLong()); });
    m_eventCamera = new QComboBox(this);
    m_eventCamera->setObjectName("eventCamera");
    // Entry 0, with data 0, stands for every camera watched; FillEventCameras never removes it.
    m_eventCamera->addItem(QStringLiteral("全部摄像头"), 0);
    connect(m_eventCamera, &QComboBox::currentIndexChanged, this, [this] { UpdateEvents(); });
    m_eventsOnly = new QCheckBox(QStringLiteral("只播放动态事件"), this);
    connect(m_eventsOnly, &QCheckBox::toggled, this, &CPlaybackDlg::SetEventsOnly);
    m_personOnly = new QCheckBox(QStringLiteral("只看有人的事件"), this);
    m_personOnly->setObjectName("personOnly");
    connect(m_personOnly, &QCheckBox::toggled, this, &CPlaybackDlg::UpdateEvents);

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("摄像头（最多勾选4个同时回放）"), this));
    left->addWidget(m_cameraList, 1);
    left->addWidget(m_calendar);
    auto* eventsHeader = new QHBoxLayout;
    eventsHeader->addWidget(new QLabel(QStringLiteral("动态事件"), this));
    eventsHeader->addStretch(1);
    eventsHeader->addWidget(m_eventCamera);
    left->addLayout(eventsHeader);
    left->addWidget(m_eventList, 1);
    left->addWidget(m_personOnly);
    left->addWidget(m_eventsOnly);
    auto* leftPanel = new QWidget(this);
    leftPanel->setLayout(left);
    leftPanel->setFixedWidth(270);

    // Right: the pictures, the controls, the timeline.
    auto* videos = new QWidget(this);
    videos->setObjectName("videos");
    m_grid = new QGridLayout(videos);
    m_grid->setSpacing(2);
    m_grid->setContentsMargins(0, 0, 0, 0);

    m_playButton = new QPushButton(this);
    connect(m_playButton, &QPushButton::clicked, this, &CPlaybackDlg::TogglePlay);
    auto* back = new QPushButton(QStringLiteral("上一帧"), this);
    connect(back, &QPushButton::clicked, this, &CPlaybackDlg::StepBackward);
    auto* forward = new QPushButton(QStringLiteral("下一帧"), this);
    connect(forward, &QPushButton::clicked, this, &CPlaybackDlg::StepForward);
    m_speed = new QComboBox(this);
    for (const char* text : kSpeedTexts)
        m_speed->addItem(QString::fromUtf8(text));
    m_speed->setCurrentIndex(1);
    // activated fires only on the user's choice, so setting the index from Faster or Slower does
    // not come back here; the index picks the speed in kSpeeds.
    connect(m_speed, &QComboBox::activated, this, [this](int index) {
        m_group.SetSpeed(PlaybackGroup::kSpeeds[index]);
        EnsureTicking();
    });
    m_time = new QLabel(this);
    m_time->setObjectName("time");
    QFont big = m_time->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    m_time->setFont(big);
    m_saveButton = new QPushButton(QStringLiteral("保存图片"), this);
    connect(m_saveButton, &QPushButton::clicked, this, &CPlaybackDlg::OnSavePicture);
    m_exportButton = new QPushButton(QStringLiteral("导出片段"), this);
    connect(m_exportButton, &QPushButton::clicked, this, &CPlaybackDlg::OnExport);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_playButton, back, forward, m_speed, m_saveButton, m_exportButton})
        w->setFocusPolicy(Qt::NoFocus);
    auto* controls = new QHBoxLayout;
    controls->addWidget(m_playButton);
    controls->addWidget(back);
    controls->addWidget(forward);
    controls->addWidget(new QLabel(QStringLiteral("速度："), this));
    controls->addWidget(m_speed);
    controls->addSpacing(12);
    controls->addWidget(m_time);
    controls->addStretch(1);
    controls->addWidget(m_saveButton);
    controls->addWidget(m_exportButton);

    m_timeline = new CTimelineWidget(this);
    connect(m_timeline, &CTimelineWidget::seekRequested, this, [this](qint64 ms) { SeekTo(ms); });
    m_status = new QLabel(this);
    m_status->setObjectName("status");

    auto* right = new QVBoxLayout;
    right->addWidget(videos, 1);
    right->addLayout(controls);
    right->addWidget(m_timeline);
    right->addWidget(m_status);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(leftPanel);
    layout->addLayout(right, 1);
    // Gives the play button its first text from the group's state.
    UpdatePlayButton();
}

void CPlaybackDlg::BindKeys()
{
    // Binds a key to a member slot without arguments through a QShortcut owned by this window.
    const auto bind = [this](QKeyCombination key, void (CPlaybackDlg::*slot)()) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    bind(QKeyCombination(Qt::Key_Space), &CPlaybackDlg::TogglePlay);
    bind(QKeyCombination(Qt::Key_Right), &CPlaybackDlg::StepForward);
    bind(QKeyCombination(Qt::Key_Left), &CPlaybackDlg::StepBackward);
    bind(QKeyCombination(Qt::Key_Plus), &CPlaybackDlg::Faster);
    // = is bound as well, so that + works without Shift; keypad keys carry KeypadModifier and need
    // bindings of their own.
    bind(QKeyCombination(Qt::Key_Equal), &CPlaybackDlg::Faster);
    bind(QKeyCombination(Qt::KeypadModifier, Qt::Key_Plus), &CPlaybackDlg::Faster);
    bind(QKeyCombination(Qt::Key_Minus), &CPlaybackDlg::Slower);
    bind(QKeyCombination(Qt::KeypadModifier, Qt::Key_Minus), &CPlaybackDlg::Slower);
    bind(QKeyCombination(Qt::Key_Home), &CPlaybackDlg::GoToDayStart);
    bind(QKeyCombination(Qt::Key_End), &CPlaybackDlg::GoToDayEnd);
    auto* later = new QShortcut(QKeySequence(Qt::ShiftModifier | Qt::Key_Right), this);
    // Shift with the arrows jumps kJumpMs later or earlier than the current position.
    connect(later, &QShortcut::activated, this, [this] { JumpBy(kJumpMs); });
    auto* earlier = new QShortcut(QKeySequence(Qt::ShiftModifier | Qt::Key_Left), this);
    connect(earlier, &QShortcut::activated, this, [this] { JumpBy(-kJumpMs); });
}

// Camera numbers start at 1 and map to m_deviceNames[camera - 1]; 0, a negative number or one past
// the list gives the number only.
QString CPlaybackDlg::Caption(int camera) const
{
    // A camera attached now shows its name; one gone shows its number only.
    if (camera >= 1 && size_t(camera) <= m_deviceNames.size())
        return QStringLiteral("#%1 %2").arg(camera).arg(
            QString::fromStdString(m_deviceNames[size_t(camera - 1)]));
    return QStringLiteral("#%1").arg(camera);
}

void CPlaybackDlg::ShowStatus(const QString& text)
{
    m_status->setText(text);
}

QString CPlaybackDlg::StatusText() const
{
    return m_status->text();
}

QString CPlaybackDlg::TimeText() const
{
    return m_time->text();
}

int64_t CPlaybackDlg::DayStartMs() const
{
    // The :: picks the free function DayStartMs, which this member's own name would otherwise
    // hide.
    return ::DayStartMs(m_day);
}

void CPlaybackDlg::Refresh()
{
    // Until the index opens, each refresh tries again and only shows the missing-index message.
    if (!m_catalog.IsOpen() && !m_catalog.Open(m_dbPath)) {
        ShowStatus(
            QStringLiteral("还没有任何录像（找不到录像索引 %1）").arg(QString::fromStdString(m_dbPath)));
        return;
    }
    const std::vector<int> cameras = m_catalog.Cameras();
    // The list is rebuilt only when the set of cameras changes, so the checks and the current row
    // survive routine refreshes.
    if (cameras != m_cameras)
        FillCameraList(cameras);
    UpdateMarkedDays();
    // On a refresh the day is reloaded with keepView true, so the timeline keeps its zoom while
    // new recordings appear.
    if (m_day.isValid())
        ReloadDay(true);
}

void CPlaybackDlg::UpdateMarkedDays()
{
    if (!m_catalog.IsOpen())
        return;
    // The month in view, with the days around it that the calendar shows too.
    const QDate first(m_calendar->yearShown(), m_calendar->monthShown(), 1);
    m_calendar->SetRecordedDays(
        m_catalog.DaysWithRecordings(first.addDays(-7), first.addMonths(1).addDays(7)));
}

void CPlaybackDlg::FillCameraList(const std::vector<int>& cameras)
{
    // Read before the clear below drops the checks.
    const std::vector<int> shown = ShownCameras();
    const bool first = m_cameras.empty();
    m_cameras = cameras;
    // Keeps OnCameraItemChanged out of each setCheckState below; ApplyShownCameras then runs once
    // for the whole list.
    m_fillingList = true;
    m_cameraList->clear();
    for (int camera : cameras) {
        auto* item = new QListWidgetItem(Caption(camera), m_cameraList);
        item->setData(Qt::UserRole, camera);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // On the first fill the first kMaxCameras cameras are checked, since count() already
        // includes the item just added; later fills keep the previous checks and leave new cameras
        // unchecked.
        const bool check = first ? m_cameraList->count() <= PlaybackGroup::kMaxCameras
                                 : std::find(shown.begin(), shown.end(), camera) != shown.end();
        item->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    }
    m_fillingList = false;
    ApplyShownCameras();
}

std::vector<int> CPlaybackDlg::ShownCameras() const
{
    std::vector<int> shown;
    for (int row = 0; row < m_cameraList->count(); ++row) {
        const QListWidgetItem* item = m_cameraList->item(row);
        if (item->checkState() == Qt::Checked)
            shown.push_back(item->data(Qt::UserRole).toInt());
    }
    return shown;
}

// Checks exactly those listed cameras that are in the list and unchecks the rest, then applies the
// new set once; numbers not in the list are ignored.
void CPlaybackDlg::SetShownCameras(const std::vector<int>& cameras)
{
    m_fillingList = true;
    for (int row = 0; row < m_cameraList->count(); ++row) {
        QListWidgetItem* item = m_cameraList->item(row);
        const int camera = item->data(Qt::UserRole).toInt();
        const bool check = std::find(cameras.begin(), cameras.end(), camera) != cameras.end();
        item->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    }
    m_fillingList = false;
    ApplyShownCameras();
}

void CPlaybackDlg::OnCameraItemChanged(QListWidgetItem* item)
{
    if (m_fillingList)
        return;
    // ShownCameras already counts the item just checked, so more than kMaxCameras means this check
    // is one too many; it is undone under m_fillingList so the undo is not handled again, and the
    // players stay as they were.
    if (item->checkState() == Qt::Checked && int(ShownCameras().size()) > PlaybackGroup::kMaxCameras) {
        m_fillingList = true;
        item->setCheckState(Qt::Unchecked);
        m_fillingList = false;
        ShowStatus(QStringLiteral("最多同时回放 %1 个摄像头").arg(PlaybackGroup::kMaxCameras));
        return;
    }
    ApplyShownCameras();
}

void CPlaybackDlg::ApplyShownCameras()
{
    const std::vector<int> shown = ShownCameras();
    // The group gets the cameras in list order, the order the views are created in below; Tick
    // relies on this to pair views with presented cameras.
    m_group.SetCameras(shown);
    for (int camera : shown)
        m_group.SetRecordings(camera, FilesOf(camera));

    // The views are rebuilt from scratch on each change.
    for (CVideoView* view : m_views)
        delete view;
    m_views.clear();
    // One column for zero or one camera, else two: with three cameras the grid positions are
    // (0,0), (0,1) and (1,0).
    const int columns = shown.size() <= 1 ? 1 : 2;
    for (size_t i = 0; i < shown.size(); ++i) {
        auto* view = new CVideoView(m_grid->parentWidget());
        view->SetCamera(shown[i], Caption(shown[i]));
        connect(view, &CVideoView::clicked, this, &CPlaybackDlg::SelectCamera);
        m_grid->addWidget(view, int(i) / columns, int(i) % columns);
        m_views.push_back(view);
    }
    // The selected camera stays if it is still shown, else the first shown one becomes selected,
    // or 0 when none is shown.
    if (std::find(shown.begin(), shown.end(), m_selectedCamera) == shown.end())
        m_selectedCamera = shown.empty() ? 0 : shown.front();
    SelectCamera(m_selectedCamera);
    UpdateEvents();
    EnsureTicking();
}

// The highlight is drawn only when more than one view is shown.
void CPlaybackDlg::SelectCamera(int camera)
{
    m_selectedCamera = camera;
    for (CVideoView* view : m_views)
        view->SetSelected(view->Camera() == camera && m_views.size() > 1);
}

std::vector<RecordingFile> CPlaybackDlg::FilesOf(int camera)
{
    if (!m_catalog.IsOpen() || !m_day.isValid())
        return {};
    return m_catalog.Recordings(camera, DayStartMs() - kFilesMarginMs,
                                DayStartMs() + kDayMs + kFilesMarginMs);
}

void CPlaybackDlg::SelectDay(const QDate& day)
{
    if (!day.isValid())
        return;
    m_day = day;
    if (m_calendar->selectedDate() != day) {
        // Sets the calendar's date with its signals blocked, so this does not run again.
        const QSignalBlocker block(m_calendar);
        m_calendar->setSelectedDate(day);
    }
    UpdateMarkedDays();
    // The rows must be reloaded first: ZoomToRecordings and GoToDayStart read them back from the
    // timeline.
    ReloadDay(false);
    ZoomToRecordings();
    GoToDayStart();
}

// Builds a timeline row for every camera in the index, checked or not, with recordings clipped to
// the day and files marked missing left out; keepView chooses between keeping the timeline's zoom
// (SetRows) and starting it on the new day (SetDay).
void CPlaybackDlg::ReloadDay(bool keepView)
{
    const int64_t dayStart = DayStartMs();
    const int64_t dayEnd = dayStart + kDayMs;
    std::vector<CTimelineWidget::Row> rows;
    bool anything = false;
    for (int camera : m_cameras) {
        CTimelineWidget::Row row;
        row.camera = camera;
        row.label = QStringLiteral("#%1").arg(camera);
        if (m_catalog.IsOpen()) {
            for (const RecordingFile& file : m_catalog.Recordings(camera, dayStart, dayEnd))
                if (!file.missing)
                    row.recordings.push_back(
                        {std::max(file.startMs, dayStart), std::min(file.endMs, dayEnd)});
            for (const TimeMark& mark : m_catalog.Snapshots(camera, dayStart, dayEnd))
                row.snapshots.push_back(mark.startMs);
            for (const TimeMark& mark : m_catalog.Events(camera, dayStart, dayEnd))
                row.events.push_back({mark.startMs, mark.endMs});
        }
        // anything counts recordings of any camera, not only the checked ones.
        anything = anything || !row.recordings.empty();
        rows.push_back(std::move(row));
    }
    if (keepView)
        m_timeline->SetRows(std::move(rows));
    else
        m_timeline->SetDay(dayStart, std::move(rows));
    // The players get their files again, a day either side, so they see recordings added since the
    // last load.
    for (int camera : ShownCameras())
        m_group.SetRecordings(camera, FilesOf(camera));
    UpdateEvents();
    // Said when a day without recordings is shown, taken back when it gets
    // some; other words in the status line (a picture saved, an export)
    // stay through the refresh.
    const QString nothing = QStringLiteral("%1 没有录像").arg(m_day.toString(QStringLiteral("yyyy-MM-dd")));
    // Example: after a refresh with keepView, a status such as a saved picture stays, while a
    // leftover "no recordings" message is cleared once the day has recordings; loading a day with
    // keepView false clears any status.
    if (m_catalog.IsOpen() && !anything)
        ShowStatus(nothing);
    else if (m_catalog.IsOpen() && (!keepView || StatusText().endsWith(QStringLiteral(" 没有录像"))))
        ShowStatus(QString());
    EnsureTicking();
}

void CPlaybackDlg::FillEventCameras(const std::vector<int>& shown)
{
    std::vector<int> listed;
    // Item 0 is the every-camera entry, so the cameras listed start at index 1.
    for (int i = 1; i < m_eventCamera->count(); ++i)
        listed.push_back(m_eventCamera->itemData(i).toInt());
    // An unchanged set leaves the combo alone, so the user's choice stays.
    if (listed == shown)
        return;
    const int chosen = m_eventCamera->currentData().toInt();
    // UpdateEvents calls this, so currentIndexChanged must not fire here, or it would run
    // UpdateEvents again.
    const QSignalBlocker block(m_eventCamera);
    while (m_eventCamera->count() > 1)
        m_eventCamera->removeItem(1);
    for (int camera : shown) {
        m_eventCamera->addItem(QStringLiteral("#%1").arg(camera), camera);
        if (camera == chosen)
            m_eventCamera->setCurrentIndex(m_eventCamera->count() - 1);
    }
    // A chosen camera that is no longer watched falls back to every camera.
    if (std::find(shown.begin(), shown.end(), chosen) == shown.end())
        m_eventCamera->setCurrentIndex(0);
}

void CPlaybackDlg::UpdateEvents()
{
    const std::vector<int> shown = ShownCameras();
    FillEventCameras(shown);
    const int only = m_eventCamera->currentData().toInt(); // 0: every camera watched
    // m_events keeps the single events unmerged: the playlist and SetEventsOnly use them, while
    // the list shows them merged.
    m_events.clear();
    if (m_catalog.IsOpen() && m_day.isValid()) {
        for (int camera : shown)
            if (only == 0 || camera == only)
                for (TimeMark& mark : m_catalog.Events(camera, DayStartMs(), DayStartMs() + kDayMs))
                    if (mark.person || !m_personOnly->isChecked())
                        m_events.push_back(std::move(mark));
    }
    // By the second the list shows, then camera: events that look
    // simultaneous are in camera order, whatever order the index returns
    // them in and a few ms between the cameras' clocks.
    std::sort(m_events.begin(), m_events.end(), [](const TimeMark& a, const TimeMark& b) {
        // Example: camera 2 at 10:00:00.900 and camera 1 at 10:00:00.950 share the second
        // 10:00:00, so camera 1 comes first.
        return std::make_tuple(a.startMs / 1000, a.camera, a.startMs, a.endMs) <
               std::make_tuple(b.startMs / 1000, b.camera, b.startMs, b.endMs);
    });

    // The list is rebuilt every few seconds while recording goes on: the row
    // chosen stays chosen.
    const QListWidgetItem* current = m_eventList->currentItem();
    // The chosen row is remembered by its camera (UserRole + 1) and start (UserRole) and is found
    // again by both after the rebuild.
    const int keptCamera = current ? current->data(Qt::UserRole + 1).toInt() : 0;
    const qint64 keptStart = current ? current->data(Qt::UserRole).toLongLong() : -1;
    // Keeps clear and setCurrentItem from emitting list signals during the rebuild.
    const QSignalBlocker block(m_eventList);
    m_eventList->clear();
    for (const EventRow& row : MergeEvents(m_events)) {
        QString text =
            QStringLiteral("%1 – %2  #%3").arg(TimeOfDay(row.startMs), TimeOfDay(row.endMs)).arg(row.camera);
        if (row.count > 1)
            text += QStringLiteral("（%1 次）").arg(row.count);
        if (row.person)
            text += QStringLiteral("  有人");
        auto* item = new QListWidgetItem(text, m_eventList);
        item->setData(Qt::UserRole, qint64(row.startMs));
        item->setData(Qt::UserRole + 1, row.camera);
        if (row.camera == keptCamera && row.startMs == keptStart)
            m_eventList->setCurrentItem(item);
    }
    if (m_eventsOnly->isChecked()) {
        std::vector<std::pair<int64_t, int64_t>> stretches;
        for (const TimeMark& event : m_events)
            stretches.push_back({event.startMs, event.endMs});
        // While events-only playback is on, the group's playlist follows the current events, one
        // stretch per single event.
        m_group.SetPlaylist(stretches);
    }
}

void CPlaybackDlg::SetEventsOnly(bool on)
{
    // Called with a value the box does not have, it sets the box and lets toggled bring it back
    // here, so the work below runs once, with box and argument agreeing.
    if (m_eventsOnly->isChecked() != on) {
        m_eventsOnly->setChecked(on); // comes back here through toggled
        return;
    }
    if (!on) {
        m_group.SetPlaylist({});
        return;
    }
    // m_events is the list from the last UpdateEvents.
    if (m_events.empty()) {
        ShowStatus(QStringLiteral("%1 没有动态事件").arg(m_day.toString(QStringLiteral("yyyy-MM-dd"))));
        // The box is unchecked with its signals blocked, so this does not run again; the group's
        // playlist was never set.
        const QSignalBlocker block(m_eventsOnly);
        m_eventsOnly->setChecked(false);
        return;
    }
    // Re-reads the events and, with the box now checked, hands them to the group as its playlist.
    UpdateEvents();
    // From the event at or after the moment shown, else from the first.
    const int64_t now = m_group.PositionMs();
    int64_t start = m_events.front().startMs;
    // m_events is in start order, so this finds the first event not over yet. Example with events
    // 10:00–10:01 and 10:05–10:06: at 10:05:30 playback stays at 10:05:30, at 10:02 it jumps to
    // 10:05, and at 10:07 it goes back to 10:00.
    for (const TimeMark& event : m_events) {
        if (event.endMs > now) {
            start = std::max(event.startMs, now);
            break;
        }
    }
    SeekTo(start);
    if (!m_group.IsPlaying())
        TogglePlay();
}

void CPlaybackDlg::EnsureTicking()
{
    // Tick stops the timer whenever the group needs no ticks, so each change to playback restarts
    // it here.
    if (!m_tick.isActive())
        m_tick.start();
}

void CPlaybackDlg::UpdatePlayButton()
{
    m_playButton->setText(m_group.IsPlaying() ? QStringLiteral("暂停") : QStringLiteral("播放"));
}

void CPlaybackDlg::Tick()
{
    const PlaybackGroup::Presentation p = m_group.Present();
    // Views and presented cameras are paired by index; both follow the order of ShownCameras.
    for (size_t i = 0; i < m_views.size() && i < p.cameras.size(); ++i)
        m_views[i]->Show(p.cameras[i].view);
    m_timeline->SetCursor(p.positionMs);
    // The label is rewritten only when the position moves.
    if (p.positionMs != m_lastPositionMs) {
        m_lastPositionMs = p.positionMs;
        m_time->setText(
            QDateTime::fromMSecsSinceEpoch(p.positionMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    }
    // Playing on over midnight: the day follows.
    const QDate day = DayOf(p.positionMs);
    // The new day's rows are loaded with a fresh timeline view, but no seek is made, so playback
    // goes on where it is.
    if (day != m_day && day.isValid()) {
        m_day = day;
        {
            const QSignalBlocker block(m_calendar);
            m_calendar->setSelectedDate(day);
        }
        UpdateMarkedDays();
        ReloadDay(false);
    }
    // Shown again on each tick while the group reports the end.
    if (p.ended)
        ShowStatus(QStringLiteral("已播放到录像的结尾"));
    UpdatePlayButton();
    // Once stopped here, only EnsureTicking starts the timer again.
    if (!m_group.NeedsTicks())
        m_tick.stop();
}

void CPlaybackDlg::SeekTo(int64_t ms)
{
    m_group.Seek(ms);
    // The cursor moves at once, before the next tick presents the new position.
    m_timeline->SetCursor(ms);
    EnsureTicking();
}

void CPlaybackDlg::TogglePlay()
{
    if (m_group.IsPlaying())
        m_group.Pause();
    else
        m_group.Play();
    UpdatePlayButton();
    EnsureTicking();
}

void CPlaybackDlg::StepForward()
{
    m_group.StepForward();
    UpdatePlayButton();
    EnsureTicking();
}

void CPlaybackDlg::StepBackward()
{
    m_group.StepBackward();
    UpdatePlayButton();
    EnsureTicking();
}

void CPlaybackDlg::JumpBy(int64_t ms)
{
    // Relative to the group's current position.
    SeekTo(m_group.PositionMs() + ms);
}

void CPlaybackDlg::Faster()
{
    m_group.Faster();
    // The combo follows the speed the group settled on, found by its place in kSpeeds.
    const auto* at =
        std::find(std::begin(PlaybackGroup::kSpeeds), std::end(PlaybackGroup::kSpeeds), m_group.Speed());
    m_speed->setCurrentIndex(int(at - std::begin(PlaybackGroup::kSpeeds)));
    EnsureTicking();
}

void CPlaybackDlg::Slower()
{
    m_group.Slower();
    const auto* at =
        std::find(std::begin(PlaybackGroup::kSpeeds), std::end(PlaybackGroup::kSpeeds), m_group.Speed());
    m_speed->setCurrentIndex(int(at - std::begin(PlaybackGroup::kSpeeds)));
    EnsureTicking();
}

void CPlaybackDlg::GoToDayStart()
{
    // The first recorded moment of the day among the cameras watched.
    int64_t first = -1;
    const std::vector<int> shown = ShownCameras();
    // Rows are clipped to the day, so the first moment is at or after midnight; unchecked cameras
    // are ignored, and with no recording the seek goes to midnight.
    for (const CTimelineWidget::Row& row : m_timeline->Rows())
        if (std::find(shown.begin(), shown.end(), row.camera) != shown.end() && !row.recordings.empty())
            first = first < 0 ? row.recordings.front().first : std::min(first, row.recordings.front().first);
    SeekTo(first >= 0 ? AlignedStart(first) : DayStartMs());
}

int64_t CPlaybackDlg::AlignedStart(int64_t ms) const
{
    // Moves ms to the latest start among the checked cameras' recordings that begin at ms or up to
    // kTogetherMs after it, skipping empty ones. Example: from 10:00:00.000, a camera starting at
    // 10:00:01.200 moves it there, while one starting at 10:00:03.000 is 3 s later and is ignored.
    // The seek then lands where each camera that started with the others has begun.
    int64_t aligned = ms;
    const std::vector<int> shown = ShownCameras();
    for (const CTimelineWidget::Row& row : m_timeline->Rows()) {
        if (std::find(shown.begin(), shown.end(), row.camera) == shown.end())
            continue;
        for (const auto& [start, end] : row.recordings)
            if (start >= ms && start - ms <= kTogetherMs && end > start)
                aligned = std::max(aligned, start);
    }
    return aligned;
}

void CPlaybackDlg::GoToLatestRecording()
{
    std::vector<std::pair<int64_t, int64_t>> recorded;
    const std::vector<int> shown = ShownCameras();
    for (const CTimelineWidget::Row& row : m_timeline->Rows())
        if (std::find(shown.begin(), shown.end(), row.camera) != shown.end())
            recorded.insert(recorded.end(), row.recordings.begin(), row.recordings.end());
    if (recorded.empty()) {
        GoToDayStart();
        return;
    }
    // Sorted by start, then by end.
    std::sort(recorded.begin(), recorded.end());
    // Files that join up (or overlap) are one stretch; the last one's start.
    int64_t start = recorded.front().first;
    int64_t reach = recorded.front().second;
    // A file starting more than kRunGapMs after everything before it has ended starts a new
    // stretch. Example: 08:00–09:00, 09:00:03–10:00 and 14:00–15:00: the 3 s gap joins the first
    // two, 14:00 starts a new stretch, and the seek goes to 14:00, aligned.
    for (const auto& [fileStart, fileEnd] : recorded) {
        if (fileStart > reach + kRunGapMs)
            start = fileStart;
        reach = std::max(reach, fileEnd);
    }
    SeekTo(AlignedStart(start));
}

void CPlaybackDlg::ZoomToRecordings()
{
    int64_t first = -1, last = -1;
    // Every camera's row counts here, checked or not.
    for (const CTimelineWidget::Row& row : m_timeline->Rows()) {
        for (const auto& [start, end] : row.recordings) {
            first = first < 0 ? start : std::min(first, start);
            last = std::max(last, end);
        }
    }
    if (first < 0)
        return;
    // A margin either side, so the first and last recordings are not on the edges.
    const int64_t margin = std::max<int64_t>((last - first) / 20, 30000);
    m_timeline->SetView(first - margin, last - first + 2 * margin);
}

void CPlaybackDlg::GoToDayEnd()
{
    // The last picture of the day among the cameras watched.
    int64_t last = -1;
    const std::vector<int> shown = ShownCameras();
    for (const CTimelineWidget::Row& row : m_timeline->Rows())
        if (std::find(shown.begin(), shown.end(), row.camera) != shown.end() && !row.recordings.empty())
            last = std::max(last, row.recordings.back().second);
    // Paused first, so playback does not run on from that picture.
    m_group.Pause();
    // With no recordings the seek goes kFrameMs before the next midnight.
    SeekTo(last >= 0 ? last - kFrameMs : DayStartMs() + kDayMs - kFrameMs);
    UpdatePlayButton();
}

bool CPlaybackDlg::SavePicture(const QString& path)
{
    const CVideoView* shown = nullptr;
    // The frame comes from the selected camera's view; with no view for it there is no frame.
    for (const CVideoView* view : m_views)
        if (view->Camera() == m_selectedCamera)
            shown = view;
    const SharedFrame frame = shown ? shown->Frame() : nullptr;
    if (!frame) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("当前没有可保存的画面。"));
        return false;
    }
    SnapshotWriter writer;
    if (!writer.Save(frame.get(), path.toStdString())) {
        QMessageBox::critical(this, windowTitle(), QStringLiteral("保存图片失败：%1").arg(path));
        return false;
    }
    ShowStatus(QStringLiteral("已保存 1 张照片：%1").arg(path));
    // Emitted only after a successful save.
    emit pictureSaved(path);
    return true;
}

void CPlaybackDlg::OnSavePicture()
{
    const int64_t at = m_group.PositionMs();
    // Named for the group's position and the selected camera, as a .jpg beside the recordings; a
    // cancelled dialog returns an empty path and nothing is saved.
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("保存图片"), DefaultPath(at, m_selectedCamera, QStringLiteral("回放"), "jpg"),
        QStringLiteral("JPEG 图片 (*.jpg)"));
    if (!path.isEmpty())
        SavePicture(path);
}

std::pair<int64_t, int64_t> CPlaybackDlg::DefaultExportRange(int camera) const
{
    const auto floorS = [](int64_t ms) { return ms / 1000 * 1000; }; // the dialog shows whole seconds
    const auto ceilS = [](int64_t ms) { return (ms + 999) / 1000 * 1000; };
    const int64_t at = floorS(m_group.PositionMs());
    // The camera's stretches recorded without a break.
    std::vector<std::pair<int64_t, int64_t>> stretches;
    if (m_catalog.IsOpen() && m_day.isValid()) {
        // Recordings is not a const member, so this const method casts m_catalog to call it.
        auto& catalog = const_cast<RecordingCatalog&>(m_catalog);
        for (const RecordingFile& file : catalog.Recordings(camera, DayStartMs() - kFilesMarginMs,
                                                            DayStartMs() + kDayMs + kFilesMarginMs)) {
            if (file.missing || file.endMs <= file.startMs)
                continue;
            // Files join one stretch while each starts no more than kRunGapMs after the stretch's
            // end so far; missing and empty files are skipped.
            if (!stretches.empty() && file.startMs <= stretches.back().second + kRunGapMs)
                stretches.back().second = std::max(stretches.back().second, file.endMs);
            else
                stretches.push_back({file.startMs, file.endMs});
        }
    }
    // With no recordings: a minute from the moment shown.
    if (stretches.empty())
        return {at, at + kExportDefaultMs};
    // The stretch at the moment shown, else the next one, else the last one.
    const std::pair<int64_t, int64_t>* chosen = &stretches.back();
    for (const auto& stretch : stretches) {
        if (stretch.second > at) {
            chosen = &stretch;
            break;
        }
    }
    // Example: for a stretch 10:00:00–10:30:00.400 with the picture at 10:10:05.700, from is
    // 10:10:05 and to is 10:11:05. At 11:00, past the last stretch, from clamps to 10:30:00; the
    // stretch ends at 10:30:01 rounded up, under a minute away, so from moves back to 10:29:01 and
    // to is 10:30:01.
    int64_t from = std::clamp(at, floorS(chosen->first), floorS(chosen->second));
    const int64_t end = ceilS(chosen->second);
    if (end - from < kExportDefaultMs && at >= chosen->second) // the last minute of the last stretch
        from = std::max(floorS(chosen->first), end - kExportDefaultMs);
    // to is at most a minute after from and not past the rounded-up end, yet always at least a
    // second after from.
    const int64_t to = std::max(std::min(from + kExportDefaultMs, end), from + 1000);
    return {from, to};
}

void CPlaybackDlg::OnExport()
{
    // While an export runs the button cancels it; FinishExport runs once the worker stops.
    if (m_export) {
        m_export->cancel();
        return;
    }
    // The dialog is modal and is deleted when this returns.
    const std::unique_ptr<CExportDlg> dialog = MakeExportDialog();
    if (dialog->exec() == QDialog::Accepted)
        StartExport(dialog->Camera(), dialog->FromMs(), dialog->ToMs(), dialog->Path());
}

std::unique_ptr<CExportDlg> CPlaybackDlg::MakeExportDialog()
{
    std::vector<std::pair<int, QString>> cameras;
    for (int camera : m_cameras)
        cameras.push_back({camera, Caption(camera)});
    // Preselects the selected camera, else the first in the index; every camera in the index is
    // offered, checked or not.
    const int camera = m_selectedCamera ? m_selectedCamera : (m_cameras.empty() ? 0 : m_cameras.front());
    CExportDlg::Defaults defaults;
    // Both callbacks capture this; the dialog lives only inside OnExport's exec, within the
    // window's lifetime.
    defaults.range = [this](int c) { return DefaultExportRange(c); };
    defaults.path = [this](int c, int64_t fromMs) {
        // The clip is copied in its recordings' container.
        const std::vector<RecordingFile> files =
            m_catalog.IsOpen() ? m_catalog.Recordings(c, fromMs - 1, fromMs + kExportDefaultMs)
                               : std::vector<RecordingFile>();
        // The extension follows the recordings found in the minute from fromMs.
        const std::string extension = ClipExtension(files, fromMs, fromMs + kExportDefaultMs);
        return DefaultPath(fromMs, c, QStringLiteral("片段"), extension.c_str());
    };
    return std::make_unique<CExportDlg>(cameras, camera, defaults, this);
}

void CPlaybackDlg::closeEvent(QCloseEvent* event)
{
    // Closing is refused while the worker writes a clip.
    if (m_export) {
        ShowStatus(QStringLiteral("正在导出片段，请先取消或等待导出完成"));
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool CPlaybackDlg::StartExport(int camera, int64_t fromMs, int64_t toMs, const QString& chosenPath)
{
    // One export at a time: false while one runs, true once the worker has been started.
    if (m_export)
        return false;
    std::vector<RecordingFile> files =
        m_catalog.IsOpen() ? m_catalog.Recordings(camera, fromMs - 1, toMs) : std::vector<RecordingFile>();
    // A clip named for the other container would not open as what it says.
    QString path = chosenPath;
    const QString extension = QString::fromStdString(ClipExtension(files, fromMs, toMs));
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Only an .avi or .mp4 suffix is changed, to the recordings' container: with mp4 recordings,
    // "clip.avi" becomes "clip.mp4"; any other suffix, or none, is kept.
    if ((suffix == QLatin1String("avi") || suffix == QLatin1String("mp4")) && suffix != extension)
        path = path.left(path.size() - suffix.size()) + extension;
    m_export = new QFutureWatcher<ExportResult>(this);
    // permille / 10 gives whole percent: 457 shows 45%.
    connect(m_export, &QFutureWatcherBase::progressValueChanged, this,
            [this](int permille) { ShowStatus(QStringLiteral("正在导出片段… %1%").arg(permille / 10)); });
    // path is captured as corrected, so the messages name the file actually written.
    connect(m_export, &QFutureWatcherBase::finished, this, [this, path] { FinishExport(path); });
    m_exportButton->setText(QStringLiteral("取消导出"));
    ShowStatus(QStringLiteral("正在导出片段… 0%"));
    m_export->setFuture(QtConcurrent::run(
        [files = std::move(files), fromMs, toMs, out = path.toStdString()](QPromise<ExportResult>& promise) {
            promise.setProgressRange(0, 1000);
            ExportResult result = ExportClip(files, fromMs, toMs, out, [&promise](double progress) {
                // Progress from 0 to 1 becomes permille; the callback returns whether to go on,
                // false once cancel() has been called.
                promise.setProgressValue(int(progress * 1000));
                return !promise.isCanceled();
            });
            promise.addResult(std::move(result));
        }));
    return true;
}

void CPlaybackDlg::FinishExport(const QString& path)
{
    const QFuture<ExportResult> future = m_export->future();
    ExportResult result;
    // A future with no result means the worker never added one, which counts as cancelled.
    if (future.resultCount() > 0)
        result = future.result();
    else
        result.status = ExportResult::Status::Cancelled; // cancelled before the worker reported
    // deleteLater, because this runs inside the watcher's own finished signal.
    m_export->deleteLater();
    m_export = nullptr;
    m_exportButton->setText(QStringLiteral("导出片段"));
    m_lastExport = result;

    const QString from =
        QDateTime::fromMSecsSinceEpoch(result.firstMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString to =
        QDateTime::fromMSecsSinceEpoch(result.lastMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    switch (result.status) {
    case ExportResult::Status::Written:
        ShowStatus(QStringLiteral("片段已导出：%1").arg(path));
        QMessageBox::information(this, QStringLiteral("导出片段"),
                                 QStringLiteral("片段已导出：%1\n从 %2 到 %3，共 %4 帧。")
                                     .arg(path, from, to)
                                     .arg(result.pictures));
        break;
    case ExportResult::Status::NothingRecorded:
        ShowStatus(QString());
        QMessageBox::warning(this, QStringLiteral("导出片段"),
                             QStringLiteral("导出失败：所选时间段内没有录像（或录像文件已不在磁盘上）。"));
        break;
    case ExportResult::Status::CannotWrite:
        ShowStatus(QString());
        QMessageBox::critical(
            this, QStringLiteral("导出片段"),
            QStringLiteral("导出失败：无法写入文件 %1\n%2").arg(path, QString::fromStdString(result.error)));
        break;
    case ExportResult::Status::Failed:
        ShowStatus(QString());
        QMessageBox::critical(
            this, QStringLiteral("导出片段"),
            QStringLiteral("导出失败：无法读取录像文件 %1").arg(QString::fromStdString(result.error)));
        break;
    case ExportResult::Status::Cancelled:
        ShowStatus(QStringLiteral("已取消导出"));
        break;
    }
    // Emitted for every outcome, cancelling included.
    emit exportFinished();
}
