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


def gdb_batch(port, elf, commands, *, gdb_script=None, extended=False, timeout=120, cwd=None,
              interleaved=False):
    """gdb-multiarch in batch mode on psu-emu's port, the image loaded and the commands run in
    turn; what it printed (stdout then stderr, or the two as they came with `interleaved`)."""
    args = ["gdb-multiarch", "-batch", "-nx"] + (["-x", gdb_script] if gdb_script else [])
    target = "extended-remote" if extended else "remote"
    args += ["-ex", "set confirm off", "-ex", "set pagination off", "-ex", f"file {elf}",
             "-ex", f"target {target} 127.0.0.1:{port}"]
    args += [a for line in commands for a in ("-ex", line)]
    if interleaved:
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=timeout, cwd=cwd)
        return done.stdout
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout, cwd=cwd)
    return done.stdout + done.stderr


def gdb_session(emu, script, elf, commands, *options, **gdb):
    """psu-emu --gdb running SCRIPT with OPTIONS, one gdb_batch on it, and psu-emu ended."""
    target = EmuWithGdb(emu, script, *options)
    try:
        return gdb_batch(target.port, elf, commands, **gdb)
    finally:
        target.kill()
