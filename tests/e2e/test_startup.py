"""Start-up failures end the process with status 101 and a message on the error stream."""

import os
import subprocess

from conftest import BINARY


def test_a_shell_that_cannot_run_stops_with_status_101():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 101
    lines = done.stderr.strip().splitlines()
    assert lines[-1].startswith("src/lib: error al ejecutar la aplicación: "), done.stderr
    # Nothing was created for the pages: the shell stopped before its window existed.
    assert "DISPLAY" in lines[-1]
