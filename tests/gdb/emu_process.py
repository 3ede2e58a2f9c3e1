"""psu-emu with its gdb server, for the tests of this folder."""
import subprocess


class EmuWithGdb:
    """psu-emu --gdb on a free loopback port; `port` is the one it took."""

    def __init__(self, emu, script, *extra, cwd=None):
        self.proc = subprocess.Popen(
            [emu, "--script", script, "--gdb", "127.0.0.1:0", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd)
        first = self.proc.stderr.readline()
        if "waiting for gdb on 127.0.0.1:" not in first:
            self.proc.kill()
            raise RuntimeError(f"psu-emu did not listen: {first!r}")
        self.port = int(first.rsplit(":", 1)[1])

    def finish(self, timeout=120):
        """Exit status, standard output and the rest of standard error."""
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def run_plain(emu, script, *extra):
    done = subprocess.run([emu, "--script", script, *extra], capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr
