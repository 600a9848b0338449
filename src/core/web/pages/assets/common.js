'use strict';
// Shared by the pages: API calls that send a browser without a session to
// the log-in page, the CSRF token for POSTs, and formatting.
async function api(path, options) {
  const response = await fetch(path, Object.assign({ credentials: 'same-origin' }, options || {}));
  if (response.status === 401) {
    location.href = '/login';
    throw new Error('not logged in');
  }
  return response;
}

let csrfToken = null;
async function csrf() {
  if (!csrfToken) csrfToken = (await (await api('/api/session')).json()).csrf;
  return csrfToken;
}

// fields: an object sent as a form, or nothing.
async function post(path, fields) {
  const options = { method: 'POST', headers: { 'X-CSRF-Token': await csrf() } };
  if (fields) options.body = new URLSearchParams(fields);
  return api(path, options);
}

function pad(n) { return String(n).padStart(2, '0'); }
function timeText(ms) {
  const d = new Date(ms);
  return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}
function dayText(date) {
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
}
function dayStart(day) { // 'YYYY-MM-DD' -> local midnight in ms
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d).getTime();
}
function bytesText(bytes) {
  if (bytes < 0) return '未知';
  const gib = bytes / (1024 * 1024 * 1024);
  return gib >= 1 ? gib.toFixed(1) + ' GB' : (bytes / (1024 * 1024)).toFixed(0) + ' MB';
}
function query(name) { return new URLSearchParams(location.search).get(name); }

async function fillCameraChoice(select) {
  const cameras = await (await api('/api/cameras')).json();
  for (const c of cameras) {
    const option = document.createElement('option');
    option.value = c.number;
    option.textContent = c.number + ' ' + c.name;
    select.appendChild(option);
  }
  return cameras;
}

// The bar every page shares: the pages, the one shown marked, and log-out
// (a POST with the CSRF token).
const PAGES = [['/', 'live', '实时画面'], ['/playback', 'playback', '录像回放'],
               ['/events', 'events', '动态事件'], ['/snapshots', 'snapshots', '快照'], ['/settings', 'settings', '设置']];
function buildBar(bar) {
  const nav = document.createElement('nav');
  for (const [href, page, text] of PAGES) {
    const a = document.createElement('a');
    a.href = href;
    a.dataset.page = page;
    a.textContent = text;
    nav.appendChild(a);
  }
  const form = document.createElement('form');
  form.id = 'logout';
  form.method = 'post';
  form.action = '/logout';
  const token = document.createElement('input');
  token.type = 'hidden';
  token.name = 'csrf';
  const button = document.createElement('button');
  button.type = 'submit';
  button.textContent = '退出';
  form.append(token, button);
  bar.append(nav, form);
}

document.addEventListener('DOMContentLoaded', async () => {
  const bar = document.querySelector('header.bar');
  if (bar && !bar.firstChild) buildBar(bar);
  const logout = document.getElementById('logout');
  if (logout) logout.elements.csrf.value = await csrf();
});
