'use strict';
// 快照: take one of every camera now; list and open them.
const cameraChoice = document.getElementById('camera');
const dayChoice = document.getElementById('day');

async function load() {
  let path = '/api/snapshots?limit=300';
  if (cameraChoice.value) path += '&camera=' + cameraChoice.value;
  if (dayChoice.value) path += '&day=' + dayChoice.value;
  const snapshots = await (await api(path)).json();
  const list = document.getElementById('snapshots');
  list.textContent = '';
  for (const s of snapshots) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = s.picture;
    link.target = '_blank';
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.src = s.picture;
    img.alt = '';
    const text = document.createElement('span');
    text.textContent = '摄像头 ' + s.camera + '  ' + dayText(new Date(s.start)) + ' ' + timeText(s.start);
    link.append(img, text);
    item.appendChild(link);
    list.appendChild(item);
  }
  document.getElementById('empty').hidden = snapshots.length > 0;
}

document.getElementById('take').addEventListener('click', async () => {
  const message = document.getElementById('message');
  const response = await post('/api/snapshot');
  message.textContent = response.ok ? '已拍照' : '未在录像，无法拍照';
  setTimeout(load, 1500); // the files reach the index a moment later
});

fillCameraChoice(cameraChoice).then(load);
cameraChoice.addEventListener('change', load);
dayChoice.addEventListener('change', load);
