'use strict';
// 动态事件: newest first, with a picture of each event's first second.
const cameraChoice = document.getElementById('camera');
const dayChoice = document.getElementById('day');

async function load() {
  let path = '/api/events?limit=300';
  if (cameraChoice.value) path += '&camera=' + cameraChoice.value;
  if (dayChoice.value) path += '&day=' + dayChoice.value;
  const events = await (await api(path)).json();
  const list = document.getElementById('events');
  list.textContent = '';
  for (const e of events) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = '/playback?camera=' + e.camera + '&t=' + e.start;
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.src = e.picture;
    img.alt = '';
    const text = document.createElement('span');
    const seconds = Math.max(1, Math.round((e.end - e.start) / 1000));
    text.textContent = '摄像头 ' + e.camera + '  ' + dayText(new Date(e.start)) + ' ' + timeText(e.start) +
                       '  ' + seconds + '秒';
    link.append(img, text);
    item.appendChild(link);
    list.appendChild(item);
  }
  document.getElementById('empty').hidden = events.length > 0;
}

fillCameraChoice(cameraChoice).then(load);
cameraChoice.addEventListener('change', load);
dayChoice.addEventListener('change', load);
