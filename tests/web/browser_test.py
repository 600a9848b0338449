#!/usr/bin/env python3
"""The web pages in headless Chromium (Debian's chromium, chromium-driver and
python3-selenium; nothing is downloaded): log in, see the live pictures change
and a lost camera marked, play back recordings and see them move, two cameras
side by side from one moment, download a clip and check it with ffprobe, the
event list's pictures and a click that plays an event, take a snapshot and
open it, switch a camera's motion detection off, log out.

    browser_test.py FIXTURE [SCREENSHOT_FOLDER] [--service]

FIXTURE is torvane_web_fixture, which this script starts and stops; with
--service it runs the recorder service recording synthetic cameras instead of
a fake recorder. With a
folder, the live and playback pages are saved there at desktop and phone width,
the events and snapshots pages at phone width.
Exit status 77: no browser here (the test is skipped).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

PASSWORD = "browser-test-pw"
CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def skip(why):
    print("SKIP: " + why)
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")
if not (os.path.exists(CHROMIUM) and os.path.exists(DRIVER)):
    skip("chromium or chromium-driver is not installed")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok: " + what)


def start_fixture(fixture, folder, service):
    env = dict(os.environ, TORVANE_WEB_PASSWORD=PASSWORD)
    command = [fixture, folder, str(free_port())] + (["--service"] if service else [])
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=env, text=True)
    line = process.stdout.readline()
    if not line.startswith("listening "):
        process.kill()
        raise AssertionError("the fixture did not start: " + repr(line))
    return process, int(line.split()[1])


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1280,900", "--lang=zh-CN"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def fetch(url, cookie, with_type=False):
    request = urllib.request.Request(url, headers={"Cookie": "torvane_session=" + cookie})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            answer = response.status, response.read(), response.headers.get("Content-Type", "")
    except urllib.error.HTTPError as error:
        answer = error.code, error.read(), error.headers.get("Content-Type", "")
    return answer if with_type else answer[:2]


def shots(driver, folder, name):
    """The page at desktop width, then at a phone's 360 pixels."""
    if not folder:
        return
    driver.set_window_size(1280, 900)
    time.sleep(1.5)
    driver.save_screenshot(os.path.join(folder, "web-%s.png" % name))
    driver.set_window_size(360, 800)
    time.sleep(1.5)
    driver.save_screenshot(os.path.join(folder, "web-%s-phone.png" % name))
    driver.set_window_size(1280, 900)


def phone_shot(driver, folder, name):
    """The page at a phone's 360 pixels only."""
    if not folder:
        return
    driver.set_window_size(360, 800)
    time.sleep(1.5)
    driver.save_screenshot(os.path.join(folder, "web-%s-phone.png" % name))
    driver.set_window_size(1280, 900)


def wait_picture(driver, selector):
    WebDriverWait(driver, 15).until(lambda d: d.execute_script(
        "const i = document.querySelector(arguments[0]); return i && i.complete !== undefined && i.naturalWidth > 0;",
        selector))


def wait_pictures(driver, selector, count):
    """At least count pictures match selector, and every one of them has loaded."""
    WebDriverWait(driver, 15).until(lambda d: d.execute_script(
        "const all = [...document.querySelectorAll(arguments[0])];"
        "return all.length >= arguments[1] && all.every(i => i.complete && i.naturalWidth > 0);",
        selector, count))


def clock_ms(driver):
    """The recorded moment the playback page shows, as local Unix ms."""
    text = driver.find_element(By.ID, "clock").text
    return int(time.mktime(time.strptime(text, "%Y-%m-%d %H:%M:%S"))) * 1000


def query_value(url, name):
    return urllib.parse.parse_qs(urllib.parse.urlparse(url).query)[name][0]


def run(fixture, screenshots, service):
    work = tempfile.mkdtemp(prefix="torvane-browser-")
    process, port = start_fixture(fixture, work, service)
    base = "http://127.0.0.1:%d" % port
    driver = browser(os.path.join(work, "profile"))
    try:
        driver.get(base + "/")
        check(driver.current_url.endswith("/login"), "a browser without a session is sent to the log-in page")

        driver.find_element(By.ID, "password").send_keys("wrong password")
        driver.find_element(By.ID, "login").click()
        # The answer comes after the password hash is checked (a deliberately slow step).
        WebDriverWait(driver, 15).until(lambda d: "密码错误" in d.page_source)
        check(True, "a wrong password is refused")

        driver.find_element(By.ID, "password").send_keys(PASSWORD)
        driver.find_element(By.ID, "login").click()
        WebDriverWait(driver, 10).until(lambda d: d.current_url == base + "/")
        check(True, "the right password opens the live page")

        wait_picture(driver, "#camera-1 img")
        cell = driver.find_element(By.ID, "camera-1")
        first = cell.screenshot_as_png
        time.sleep(1.0)
        second = cell.screenshot_as_png
        check(first != second, "camera 1's live picture changes (two screenshots differ)")
        wait_picture(driver, "#camera-2 img")
        WebDriverWait(driver, 10).until(
            lambda d: "lost" in d.find_element(By.ID, "camera-2").get_attribute("class"))
        lost = driver.find_element(By.CSS_SELECTOR, "#camera-2 .lost")
        check(lost.is_displayed() and lost.text == "信号中断", "the lost camera shows 信号中断")
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "online").text == "在线 1/2")
        check(True, "the status says 在线 1/2")
        cookie = driver.get_cookie("torvane_session")["value"]
        name = json.loads(fetch(base + "/api/cameras", cookie)[1])[0]["name"]
        check(name and name in cell.text and "1" in cell.text, "the cell carries the camera's number and name")
        shots(driver, screenshots, "live")

        driver.get(base + "/playback")
        WebDriverWait(driver, 15).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#players .cell img"))
        wait_picture(driver, "#players .cell img")
        driver.find_element(By.ID, "play").click()
        time.sleep(1.0)
        clock_before = driver.find_element(By.ID, "clock").text
        player = driver.find_element(By.CSS_SELECTOR, "#players .cell")
        picture_before = player.screenshot_as_png
        time.sleep(2.0)
        clock_after = driver.find_element(By.ID, "clock").text
        check(clock_after > clock_before, "the recorded time advances while playing (%s -> %s)"
              % (clock_before, clock_after))
        check(player.screenshot_as_png != picture_before, "the played-back picture changes")

        # Two cameras side by side, played from one recorded moment.
        driver.get(base + "/playback")
        WebDriverWait(driver, 15).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#cameras input")) == 2)
        second_camera = driver.find_elements(By.CSS_SELECTOR, "#cameras input")[1]
        if not second_camera.is_selected():
            second_camera.click()
        wait_pictures(driver, "#players .cell img", 2)
        driver.find_element(By.ID, "play").click()
        wait_pictures(driver, "#players .cell img[src*='/playback/']", 2)
        sources = [i.get_attribute("src") for i in driver.find_elements(By.CSS_SELECTOR, "#players .cell img")]
        check(len(sources) == 2 and "/playback/1.mjpg" in sources[0] and "/playback/2.mjpg" in sources[1]
              and query_value(sources[0], "t") == query_value(sources[1], "t"),
              "cameras 1 and 2 play side by side from one moment")
        time.sleep(1.0)
        cells = driver.find_elements(By.CSS_SELECTOR, "#players .cell")
        pictures_before = [c.screenshot_as_png for c in cells]
        moment_before = clock_ms(driver)
        time.sleep(2.0)
        moment_after = clock_ms(driver)
        check(moment_after > moment_before, "the shared recorded time advances (%d s)"
              % ((moment_after - moment_before) // 1000))
        check(all(c.screenshot_as_png != p for c, p in zip(cells, pictures_before)),
              "both played-back pictures change")
        shots(driver, screenshots, "playback")

        day = clock_after.split()[0]
        status, body = fetch(base + "/api/recordings?day=" + day + "&camera=1", cookie)
        start = json.loads(body)[0]["start"]
        status, clip = fetch(base + "/clip/1.avi?from=%d&to=%d" % (start + 5000, start + 15000), cookie)
        check(status == 200 and len(clip) > 10000, "a clip downloads (%d bytes)" % len(clip))
        clip_path = os.path.join(work, "clip.avi")
        with open(clip_path, "wb") as f:
            f.write(clip)
        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration",
             "-of", "json", clip_path], capture_output=True, text=True, check=True).stdout)
        stream = probe["streams"][0]
        duration = float(probe["format"]["duration"])
        check(stream["width"] == 320 and stream["height"] == 240 and 9.5 <= duration <= 13,
              "ffprobe reads the clip: %s %dx%d, %.1f s" % (stream["codec_name"], stream["width"],
                                                          stream["height"], duration))

        # The event list: a picture of each event, and a click plays it.
        driver.get(base + "/events")
        wait_pictures(driver, "#events img", 1)
        check(True, "the event's picture loads")
        link = driver.find_element(By.CSS_SELECTOR, "#events a")
        event_start = int(query_value(link.get_attribute("href"), "t"))
        phone_shot(driver, screenshots, "events")
        link.click()
        WebDriverWait(driver, 10).until(lambda d: "/playback" in d.current_url)
        wait_pictures(driver, "#players .cell img[src*='/playback/1.mjpg']", 1)
        time.sleep(1.0)
        moment_before = clock_ms(driver)
        time.sleep(2.0)
        moment_after = clock_ms(driver)
        check(event_start - 1000 <= moment_before <= event_start + 5000 and moment_after > moment_before,
              "a click on the event plays it from its start (%+d s, then on)"
              % ((moment_before - event_start) // 1000))

        # Snapshots: taken by the button (a POST with the CSRF token), listed, opened as a JPEG.
        driver.get(base + "/snapshots")
        wait_pictures(driver, "#snapshots img", 1)
        known = [a.get_attribute("href") for a in driver.find_elements(By.CSS_SELECTOR, "#snapshots a")]
        listed = len(known)
        driver.find_element(By.ID, "take").click()
        WebDriverWait(driver, 15).until(
            lambda d: len(d.find_elements(By.CSS_SELECTOR, "#snapshots li")) > listed)
        check(driver.find_element(By.ID, "message").text == "已拍照", "the snapshot button takes a snapshot")
        wait_pictures(driver, "#snapshots img", listed + 1)
        newest = driver.find_element(By.CSS_SELECTOR, "#snapshots a").get_attribute("href")
        check(newest not in known, "the new snapshot comes first in the list")
        status, picture, kind = fetch(newest, cookie, with_type=True)
        check(status == 200 and kind == "image/jpeg" and picture[:2] == b"\xff\xd8",
              "the new snapshot opens as a JPEG (%d bytes)" % len(picture))
        phone_shot(driver, screenshots, "snapshots")

        # Settings: motion detection switched off for camera 2, kept after a reload.
        driver.get(base + "/settings")
        WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.ID, "motion-2"))
        box = driver.find_element(By.ID, "motion-2")
        check(box.is_selected(), "camera 2 detects motion at first")
        camera_1_detects = driver.find_element(By.ID, "motion-1").is_selected()
        box.click()
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "message").text.startswith("已保存"))
        driver.refresh()
        WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.ID, "motion-2"))
        check(not driver.find_element(By.ID, "motion-2").is_selected()
              and driver.find_element(By.ID, "motion-1").is_selected() == camera_1_detects,
              "switched off on the settings page (a POST with the CSRF token), it stays off after a reload")

        driver.get(base + "/")
        WebDriverWait(driver, 10).until(
            lambda d: d.find_element(By.CSS_SELECTOR, "#logout input[name=csrf]").get_attribute("value"))
        driver.find_element(By.CSS_SELECTOR, "#logout button").click()
        WebDriverWait(driver, 10).until(lambda d: d.current_url.endswith("/login"))
        check(fetch(base + "/api/cameras", cookie)[0] == 401, "after log-out the old session is refused")
        driver.get(base + "/")
        check(driver.current_url.endswith("/login"), "and the browser is back at the log-in page")
    finally:
        driver.quit()
        process.terminate()
        process.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len([a for a in sys.argv[1:] if a != "--service"]) < 1:
        print(__doc__)
        sys.exit(2)
    arguments = [a for a in sys.argv[1:] if a != "--service"]
    run(arguments[0], arguments[1] if len(arguments) > 1 else None, "--service" in sys.argv)
    print("all browser checks passed")
