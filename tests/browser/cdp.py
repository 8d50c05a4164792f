"""A headless Chromium driven through the DevTools protocol over a pipe.

Chromium started with --remote-debugging-pipe reads protocol messages on its
file descriptor 3 and writes its answers and events on 4, each message one
JSON text ended by a NUL byte. Only Python's standard library is used, so the
system Python runs it as it is.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

# Debian's Chromium; KESTAL_CHROMIUM names another build of it.
CHROMIUM = os.environ.get("KESTAL_CHROMIUM") or "/usr/bin/chromium"


class BrowserUnavailable(Exception):
    """The browser is not installed here or cannot start."""


class ProtocolError(Exception):
    """The browser answered a command with an error."""


class Browser:
    """One browser process with a fresh profile, and one page (tab) in it."""

    def __init__(self, width=1400, height=900, timeout=60, directory=None):
        """directory: where the browser's fresh profile goes (default: the
        system's temporary directory); what the browser keeps, its home and
        caches included, stays in there and goes with it."""
        if not os.access(CHROMIUM, os.X_OK):
            raise BrowserUnavailable(CHROMIUM + " is not installed")
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=directory)
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.session = None
        args = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--remote-debugging-pipe",
                "--user-data-dir=" + os.path.join(self.profile, "data")]
        # The sandbox needs user namespaces that a root process in a container
        # rarely has; as another user it stays on.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def give_pipes():
            # Move both ends out of the way first, so that neither dup2
            # overwrites the other when the pipes already sit on 3 or 4.
            read_end = os.dup(to_browser_r)
            write_end = os.dup(from_browser_w)
            read_end = _dup_above(read_end, 10)
            write_end = _dup_above(write_end, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        # Its home and caches in the profile too. Not its temporary directory:
        # the socket it makes there must have a short path, and it removes
        # that at exit.
        home = os.path.join(self.profile, "home")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_DATA_HOME=os.path.join(home, "data"))
        for path in (env["XDG_CONFIG_HOME"], env["XDG_CACHE_HOME"], env["XDG_DATA_HOME"]):
            os.makedirs(path)
        self.log = open(os.path.join(self.profile, "browser.log"), "w+b")
        try:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, env=env,
                                            stdout=self.log, stderr=self.log,
                                            preexec_fn=give_pipes, pass_fds=(3, 4))
        except OSError as error:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise BrowserUnavailable("cannot start %s: %s" % (CHROMIUM, error))
        finally:
            os.close(to_browser_r)
            os.close(from_browser_w)
        try:
            self.call("Browser.getVersion", timeout=30)
            target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            self.session = self.call("Target.attachToTarget",
                                     {"targetId": target, "flatten": True})["sessionId"]
            self.call("Emulation.setDeviceMetricsOverride",
                      {"width": width, "height": height, "deviceScaleFactor": 1,
                       "mobile": False})
            for domain in ("Page", "Runtime", "Log"):
                self.call(domain + ".enable")
        except (OSError, ProtocolError, TimeoutError, BrowserUnavailable) as error:
            output = self.browser_output()
            self.close()
            raise BrowserUnavailable("%s did not start: %s\n%s" % (CHROMIUM, error, output))

    # ------------------------------------------------------------ protocol

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        data = json.dumps(message).encode() + b"\0"
        while data:
            written = os.write(self.to_browser, data)
            data = data[written:]
        return self.next_id

    def receive(self, deadline):
        """The next message from the browser, or TimeoutError at the deadline."""
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from the browser")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise BrowserUnavailable("the browser closed its pipe")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, timeout=None, session=True):
        """Sends a command and waits for its answer; events met are kept."""
        ident = self.send(method, params, session)
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            message = self.receive(deadline)
            if message.get("id") == ident:
                if "error" in message:
                    raise ProtocolError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait_event(self, method, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            for index, event in enumerate(self.events):
                if event["method"] == method:
                    del self.events[index]
                    return event.get("params", {})
            message = self.receive(deadline)
            if "method" in message:
                self.events.append(message)

    # ------------------------------------------------------------ page

    def open(self, path, timeout=None):
        """Opens a file and waits for its load event; returns the seconds taken."""
        self.events = [e for e in self.events if e["method"] != "Page.loadEventFired"]
        start = time.monotonic()
        self.call("Page.navigate", {"url": "file://" + os.path.abspath(path)})
        self.wait_event("Page.loadEventFired", timeout)
        return time.monotonic() - start

    def evaluate(self, expression, timeout=None):
        """The value of a JavaScript expression (promises awaited)."""
        result = self.call("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True,
                            "awaitPromise": True}, timeout)
        if "exceptionDetails" in result:
            raise ProtocolError("%s: %s" % (expression, _exception_text(result)))
        return result["result"].get("value")

    def click(self, x, y):
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            params = {"type": kind, "x": x, "y": y}
            if kind != "mouseMoved":
                params.update(button="left", clickCount=1)
            self.call("Input.dispatchMouseEvent", params)

    def hover(self, x, y):
        self.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})

    def errors(self):
        """Console errors, uncaught exceptions and log errors met so far."""
        self.drain()
        found = []
        for event in self.events:
            params = event.get("params", {})
            if event["method"] == "Runtime.exceptionThrown":
                found.append("exception: " + _exception_text(params))
            elif event["method"] == "Runtime.consoleAPICalled" and params.get("type") in (
                    "error", "assert"):
                found.append("console: " + " ".join(
                    str(a.get("value", a.get("description", ""))) for a in params.get("args", [])))
            elif event["method"] == "Log.entryAdded" and params["entry"]["level"] == "error":
                found.append("log: " + params["entry"].get("text", ""))
        return found

    def dialogs(self):
        self.drain()
        return [e for e in self.events if e["method"] == "Page.javascriptDialogOpening"]

    def drain(self):
        """Takes in the events that have arrived, without waiting."""
        self.call("Runtime.evaluate", {"expression": "0"})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def browser_output(self):
        try:
            self.log.seek(0)
            return self.log.read().decode(errors="replace")[-2000:]
        except (OSError, ValueError):
            return ""

    def close(self):
        try:
            if self.process.poll() is None:
                try:
                    self.send("Browser.close", session=False)
                    self.process.wait(10)
                except (OSError, subprocess.TimeoutExpired):
                    self.process.kill()
                    self.process.wait()
        finally:
            for fd in (self.to_browser, self.from_browser):
                try:
                    os.close(fd)
                except OSError:
                    pass
            self.log.close()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _dup_above(fd, low):
    import fcntl
    high = fcntl.fcntl(fd, fcntl.F_DUPFD, low)
    os.close(fd)
    return high


def _exception_text(params):
    details = params.get("exceptionDetails", params)
    exception = details.get("exception", {})
    return exception.get("description") or details.get("text", "") or json.dumps(details)
