'use strict';
// 实时画面: one MJPEG stream per camera at its cell's size; states polled each second.
const cells = new Map();

function streamUrl(cell, number) {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.round(cell.clientWidth * ratio), h = Math.round(cell.clientHeight * ratio);
  return '/live/' + number + '.mjpg?w=' + w + '&h=' + h + '&r=' + Date.now();
}

function makeCell(camera) {
  const cell = document.createElement('div');
  cell.className = 'cell';
  cell.id = 'camera-' + camera.number;
  cell.innerHTML = '<img alt=""><span class="name"></span><div class="lost">信号中断</div>';
  cell.querySelector('.name').textContent = camera.number + ' ' + camera.name;
  const img = cell.querySelector('img');
  img.alt = camera.name;
  img.addEventListener('error', () => setTimeout(() => { img.src = streamUrl(cell, camera.number); }, 2000));
  cell.addEventListener('click', () => {
    cell.classList.toggle('full');
    img.src = streamUrl(cell, camera.number); // the picture at the new size
  });
  document.getElementById('grid').appendChild(cell);
  img.src = streamUrl(cell, camera.number);
  return cell;
}

async function refresh() {
  try {
    const [cameras, status] = await Promise.all([
      api('/api/cameras').then(r => r.json()), api('/api/status').then(r => r.json())]);
    for (const camera of cameras) {
      const cell = cells.get(camera.number) || makeCell(camera);
      cells.set(camera.number, cell);
      cell.classList.toggle('lost', camera.state === 'lost');
      cell.classList.toggle('motion', camera.motion);
    }
    document.getElementById('online').textContent = '在线 ' + status.online + '/' + status.cameras;
    document.getElementById('recording').textContent = status.recording ? '● 正在录像' : '未在录像';
    document.getElementById('disk').textContent = '剩余空间 ' + bytesText(status.freeBytes);
    document.getElementById('last-event').textContent = status.lastEvent
      ? '动态: 摄像头 ' + status.lastEvent.camera + ' ' + timeText(status.lastEvent.time) : '';
  } catch (e) { /* the next round tries again */ }
}

refresh();
setInterval(refresh, 1000);
