'use strict';
// 设置: motion detection per camera, stored as the options dialog stores it
// (it applies from the next start of recording).
async function load() {
  const cameras = await (await api('/api/settings')).json();
  const list = document.getElementById('cameras');
  list.textContent = '';
  for (const c of cameras) {
    const item = document.createElement('li');
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'motion-' + c.number;
    box.checked = c.motionDetection;
    box.addEventListener('change', async () => {
      const message = document.getElementById('message');
      box.disabled = true;
      const response = await post('/api/settings', { camera: c.number, motionDetection: box.checked ? 1 : 0 });
      box.disabled = false;
      if (response.ok) {
        message.textContent = '已保存: 摄像头 ' + c.number + ' 动态检测' + (box.checked ? '开启' : '关闭');
      } else {
        box.checked = !box.checked;
        message.textContent = '保存失败';
      }
    });
    label.append(box, ' 摄像头 ' + c.number + ' ' + c.name);
    item.appendChild(label);
    list.appendChild(item);
  }
  if (!cameras.length) list.textContent = '没有摄像头';
}

load();
