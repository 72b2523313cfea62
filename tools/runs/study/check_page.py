"""Opens a study page in headless Chromium from its file:// URL and checks it the way a
reader would see it in a window 1400 pixels wide: the page loads, every image decodes to a
non-zero natural size and stands in a figure with a caption that links a PDF or SVG of it
found beside the page, no table needs a horizontal scroll bar, and nothing lands on the
console as an error. The console is read through the DevTools protocol, and a screenshot of
the whole page is kept.

  check_page.py PAGE SCREENSHOT      exit status 0 when the page passes
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
from typing import Any, Dict, List, Tuple

import websocket

BROWSERS = ("chromium", "chromium-browser")
WAIT_SECONDS = 30
WIDTH = 1400


class Session:
    """One DevTools connection to a page: commands by number, events kept as they come."""

    def __init__(self, url: str) -> None:
        # No Origin header: Chromium refuses DevTools connections from origins it was not told
        # to allow, and a client that sends none is no web page.
        self.socket = websocket.create_connection(url, timeout=WAIT_SECONDS, suppress_origin=True)
        self.next_id = 0
        self.events: List[Dict[str, Any]] = []

    def call(self, method: str, **params: Any) -> Dict[str, Any]:
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method: str) -> None:
        deadline = time.monotonic() + WAIT_SECONDS
        while not any(e.get("method") == method for e in self.events):
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {method} within {WAIT_SECONDS} s")
            self.events.append(json.loads(self.socket.recv()))

    def errors(self) -> List[str]:
        found = []
        for e in self.events:
            method, params = e.get("method"), e.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("text", "exception"))
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                found.append(
                    " ".join(
                        str(a.get("value", a.get("description", "")))
                        for a in params.get("args", [])
                    )
                )
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                found.append(f"{params['entry'].get('text')} {params['entry'].get('url', '')}")
        return found


def start_browser(profile: str) -> Tuple[subprocess.Popen, str]:
    browser = next((shutil.which(b) for b in BROWSERS if shutil.which(b)), None)
    if browser is None:
        raise RuntimeError("no chromium on the PATH: run bash tools/install_deps.sh")
    argv = [
        browser,
        "--headless",
        "--disable-gpu",
        "--remote-debugging-port=0",
        f"--user-data-dir={profile}",
        "--no-first-run",
        f"--window-size={WIDTH},1024",
        "about:blank",
    ]
    # Chromium's sandbox refuses to run as root; as any other user it stays on.
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + WAIT_SECONDS
    while not (os.path.exists(port_file) and open(port_file).read().strip()):
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            raise RuntimeError("chromium did not open its DevTools port")
        time.sleep(0.1)
    port = open(port_file).read().split()[0]
    return process, port


def page_socket(port: str) -> str:
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list") as r:
            pages = [t for t in json.load(r) if t.get("type") == "page"]
        if pages:
            return pages[0]["webSocketDebuggerUrl"]
        if time.monotonic() > deadline:
            raise RuntimeError("chromium shows no page")
        time.sleep(0.1)


IMAGES = """JSON.stringify(Array.from(document.images).map(i => {
  const figure = i.closest('figure');
  const caption = figure && figure.querySelector('figcaption');
  return { src: i.getAttribute('src'), complete: i.complete,
    width: i.naturalWidth, height: i.naturalHeight,
    caption: caption ? caption.textContent.trim() : '',
    vectors: caption ? Array.from(caption.querySelectorAll('a'))
      .map(a => a.getAttribute('href')).filter(h => /\\.(pdf|svg)$/.test(h)) : [] };
}))"""

# Elements wider than the window, and tables whose box scrolls sideways.
OVERFLOW = """JSON.stringify({ page: document.documentElement.scrollWidth,
  window: window.innerWidth,
  tables: Array.from(document.querySelectorAll('table')).map((t, i) => {
    const box = t.parentElement;
    return { index: i, head: t.rows[0] ? t.rows[0].textContent.trim().slice(0, 40) : '',
      width: box.scrollWidth, room: box.clientWidth };
  }).filter(t => t.width > t.room) })"""


def image_problems(images: List[Dict[str, Any]], folder: str) -> List[str]:
    problems = [] if images else ["the page shows no image"]
    for image in images:
        if not image["complete"] or image["width"] == 0 or image["height"] == 0:
            problems.append(
                f"image {image['src']} did not decode " f"({image['width']} x {image['height']})"
            )
        if not image["caption"]:
            problems.append(f"image {image['src']} has no caption")
        vectors = [v for v in image["vectors"] if os.path.isfile(os.path.join(folder, v))]
        if not vectors:
            problems.append(f"image {image['src']} links no PDF or SVG found beside the page")
    return problems


def overflow_problems(widths: Dict[str, Any]) -> List[str]:
    problems = []
    if widths["page"] > widths["window"]:
        problems.append(
            f"the page is {widths['page']} px wide in a {widths['window']} px " f"window"
        )
    for t in widths["tables"]:
        problems.append(
            f"table {t['index'] + 1} ({t['head']}...) needs {t['width']} px in "
            f"{t['room']} px: it scrolls sideways"
        )
    return problems


def check(page: str, screenshot: str) -> List[str]:
    """The list of problems found; empty when the page passes."""
    profile = tempfile.mkdtemp(prefix="study-browser-")
    process = None
    try:
        process, port = start_browser(profile)
        session = Session(page_socket(port))
        for domain in ("Page", "Runtime", "Log"):
            session.call(f"{domain}.enable")
        session.call("Page.navigate", url="file://" + os.path.abspath(page))
        session.wait_for("Page.loadEventFired")
        images = json.loads(
            session.call("Runtime.evaluate", expression=IMAGES, returnByValue=True)["result"][
                "value"
            ]
        )
        widths = json.loads(
            session.call("Runtime.evaluate", expression=OVERFLOW, returnByValue=True)["result"][
                "value"
            ]
        )
        problems = [f"console: {e}" for e in session.errors()]
        problems += image_problems(images, os.path.dirname(os.path.abspath(page)))
        problems += overflow_problems(widths)
        size = session.call("Page.getLayoutMetrics")["cssContentSize"]
        shot = session.call(
            "Page.captureScreenshot",
            format="png",
            captureBeyondViewport=True,
            clip={"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1},
        )
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        return problems
    finally:
        if process is not None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main(argv: List[str]) -> int:
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    problems = check(argv[0], argv[1])
    for p in problems:
        print(f"check_page: {p}")
    print(
        f"check_page: {argv[0]}: {'passes' if not problems else 'fails'}; " f"screenshot {argv[1]}"
    )
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
