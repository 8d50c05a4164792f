"""Where the browser cannot run, the page tests say so and are skipped, but
under CI=true that is a failure: page_test.py run with a browser that is not
there, without CI and with CI=true.

    unavailable_test.py --tool KESTAL_CHECK --examples DIR --work DIR
"""

import os
import subprocess
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    failed = []
    for ci, expected in (("", 77), ("true", 1)):
        env = dict(os.environ, KESTAL_CHROMIUM="/nonexistent/chromium", CI=ci)
        done = subprocess.run([sys.executable, os.path.join(here, "page_test.py"), "moved"] + args,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        said = "the browser cannot run here: /nonexistent/chromium is not installed"
        if done.returncode != expected or said not in done.stdout:
            failed.append("CI=%r: exit %d, expected %d, output:\n%s"
                          % (ci, done.returncode, expected, done.stdout))
    for message in failed:
        print("FAILED: " + message)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
