'use strict';
// 录像回放: a day's timeline per camera, and up to four cameras played side
// by side from one recorded moment, as MJPEG made from the recordings.
const state = { day: null, cameras: [], chosen: [], moment: 0, playing: false, wallStart: 0, momentStart: 0,
                recordings: [], events: [], snapshots: [] };
const speedChoice = document.getElementById('speed');
const zoomChoice = document.getElementById('zoom');
const MAX_PLAYERS = 4;

function speed() { return Number(speedChoice.value); }
function now() {
  return state.playing ? state.momentStart + (Date.now() - state.wallStart) * speed() : state.moment;
}

function box(cell) {
  const ratio = window.devicePixelRatio || 1;
  return '&w=' + Math.round(cell.clientWidth * ratio) + '&h=' + Math.round(cell.clientHeight * ratio);
}

function showPlayers() {
  const players = document.getElementById('players');
  players.textContent = '';
  for (const number of state.chosen) {
    const cell = document.createElement('div');
    cell.className = 'cell';
    cell.dataset.camera = number;
    cell.innerHTML = '<img alt=""><span class="name"></span>';
    cell.querySelector('.name').textContent = '摄像头 ' + number;
    players.appendChild(cell);
  }
  showPictures();
}

function showPictures() {
  const t = Math.round(now());
  for (const cell of document.querySelectorAll('#players .cell')) {
    const number = cell.dataset.camera;
    const img = cell.querySelector('img');
    img.src = state.playing
      ? '/playback/' + number + '.mjpg?t=' + t + '&speed=' + speed() + box(cell)
      : '/picture/' + number + '.jpg?t=' + t + box(cell);
  }
}

function seek(moment) {
  state.moment = moment;
  state.momentStart = moment;
  state.wallStart = Date.now();
  showPictures();
  drawTimelines();
}

function setPlaying(playing) {
  state.moment = now();
  state.playing = playing;
  state.momentStart = state.moment;
  state.wallStart = Date.now();
  document.getElementById('play').textContent = playing ? '暂停' : '播放';
  showPictures();
}

function windowRange() {
  const start = dayStart(state.day), span = Number(zoomChoice.value);
  if (span >= 86400000) return [start, start + 86400000];
  let from = Math.max(start, now() - span / 2);
  from = Math.min(from, start + 86400000 - span);
  return [from, from + span];
}

function drawTimelines() {
  const [from, to] = windowRange();
  for (const canvas of document.querySelectorAll('#timelines canvas')) {
    const number = Number(canvas.dataset.camera);
    const width = canvas.width = canvas.clientWidth, height = canvas.height = canvas.clientHeight;
    const g = canvas.getContext('2d');
    const x = ms => (ms - from) / (to - from) * width;
    g.fillStyle = '#3b78c4';
    for (const r of state.recordings) if (r.camera === number) g.fillRect(x(r.start), 4, Math.max(1, x(r.end) - x(r.start)), height - 8);
    g.fillStyle = '#f0a030';
    for (const e of state.events) if (e.camera === number) g.fillRect(x(e.start), 0, Math.max(2, x(e.end) - x(e.start)), 6);
    g.fillStyle = '#ffffff';
    for (const s of state.snapshots) if (s.camera === number) g.fillRect(x(s.start), height - 6, 1, 6);
    g.fillStyle = '#ff4040';
    g.fillRect(x(now()) - 1, 0, 2, height);
  }
}

async function loadDay(day) {
  state.day = day;
  document.getElementById('day').value = day;
  const [recordings, events, snapshots] = await Promise.all(['recordings', 'events', 'snapshots'].map(
    kind => api('/api/' + kind + '?day=' + day + '&limit=5000').then(r => r.json())));
  Object.assign(state, { recordings, events, snapshots });
  const numbers = [...new Set(recordings.map(r => r.camera))].sort((a, b) => a - b);
  const timelines = document.getElementById('timelines'), choices = document.getElementById('cameras');
  timelines.textContent = '';
  choices.textContent = '';
  state.chosen = state.chosen.filter(n => numbers.includes(n));
  if (!state.chosen.length && numbers.length) state.chosen = [numbers[0]];
  for (const number of numbers) {
    const row = document.createElement('div');
    row.className = 'timeline';
    row.innerHTML = '<b></b><canvas></canvas>';
    row.querySelector('b').textContent = '摄像头 ' + number;
    const canvas = row.querySelector('canvas');
    canvas.dataset.camera = number;
    canvas.addEventListener('click', event => {
      const [from, to] = windowRange();
      const rect = canvas.getBoundingClientRect();
      seek(from + (event.clientX - rect.left) / rect.width * (to - from));
    });
    timelines.appendChild(row);
    const label = document.createElement('label');
    label.innerHTML = '<input type="checkbox"> 摄像头 ' + number;
    const box = label.querySelector('input');
    box.checked = state.chosen.includes(number);
    box.addEventListener('change', () => {
      if (box.checked && state.chosen.length >= MAX_PLAYERS) { box.checked = false; return; }
      state.chosen = box.checked ? [...state.chosen, number].sort((a, b) => a - b) : state.chosen.filter(n => n !== number);
      showPlayers();
    });
    choices.appendChild(label);
  }
  if (!(state.moment >= dayStart(day) && state.moment < dayStart(day) + 86400000))
    state.moment = recordings.length ? Math.min(...recordings.map(r => r.start)) : dayStart(day);
  state.momentStart = state.moment;
  showPlayers();
  drawTimelines();
}

async function loadDays() {
  const days = await (await api('/api/days')).json();
  const list = document.getElementById('days');
  list.textContent = '有录像的日期: ';
  for (const day of days.slice(-10)) {
    const link = document.createElement('a');
    link.href = '#';
    link.textContent = day.slice(5);
    link.addEventListener('click', event => { event.preventDefault(); loadDay(day); });
    list.appendChild(link);
  }
  return days;
}

document.getElementById('day').addEventListener('change', event => loadDay(event.target.value));
document.getElementById('play').addEventListener('click', () => setPlaying(!state.playing));
document.getElementById('back').addEventListener('click', () => seek(now() - 10000));
document.getElementById('forward').addEventListener('click', () => seek(now() + 10000));
document.getElementById('step').addEventListener('click', () => { if (state.playing) setPlaying(false); seek(now() + 40); });
speedChoice.addEventListener('change', () => setPlaying(state.playing));
zoomChoice.addEventListener('change', drawTimelines);
document.getElementById('picture').addEventListener('click', () => {
  if (state.chosen.length) location.href = '/picture/' + state.chosen[0] + '.jpg?t=' + Math.round(now());
});
document.getElementById('clip').addEventListener('click', () => {
  if (!state.chosen.length) return;
  const from = Math.round(now()), to = from + Number(document.getElementById('clip-length').value);
  location.href = '/clip/' + state.chosen[0] + '.avi?from=' + from + '&to=' + to;
});
setInterval(() => {
  document.getElementById('clock').textContent = state.day ? dayText(new Date(now())) + ' ' + timeText(now()) : '--:--:--';
  if (state.playing) drawTimelines();
}, 250);

(async () => {
  const days = await loadDays();
  const t = Number(query('t')), camera = Number(query('camera'));
  if (t > 0) {
    state.moment = t;
    if (camera > 0) state.chosen = [camera];
    await loadDay(dayText(new Date(t)));
    setPlaying(true);
  } else if (days.length) {
    await loadDay(days[days.length - 1]);
  }
})();
