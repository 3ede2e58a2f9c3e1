#!/usr/bin/env python3
"""The gdb server against a raw socket client: run control, and what gdb
would never send.

The interrupt byte stops a running core, a step moves the pc, monitor
lines that let time pass run the unit and hold it again, a breakpoint in an
idle pass hits on every pass in spite of the idle skip, kill ends psu-emu;
monitor lines are the runner's steps (a wait until that holds returns at
once, a check that fails and a bad value are told to the client in a
script's words, a press cut short lets go of its key);
a client that only lets the core run changes nothing a script prints.

Each bad packet gets a protocol answer (a request to send again, an error
reply or the empty reply of an unknown packet) and the server keeps serving;
a second client is turned away; a burst of random packets leaves the server
answering; a client that goes away in the middle of a packet leaves the
core running, and the script ends as without a debugger. A write that
breaks a rule of the chip is told.
Addresses that are not on the loopback are refused unless asked for.

usage: raw_client.py PSU_EMU PSU_ELF
"""
import glob
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emu_process import EmuWithGdb, run_plain  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "debug.psu")


def framed(payload):
    return b"$" + payload + b"#%02x" % (sum(payload) & 0xFF)


def reply(payload):
    return re.escape(b"+" + framed(payload))


# (what, bytes sent, the answer expected as a regular expression)
CASES = [
    ("bad checksum", b"$g#00", re.escape(b"-")),
    ("checksum not hex", b"$g#zz", re.escape(b"-")),
    ("unknown packet", framed(b"qNoSuchThing"), reply(b"")),
    ("empty packet", framed(b""), reply(b"")),
    ("read outside every region", framed(b"m10000000,4"), reply(b"E01")),
    ("read between flash and RAM", framed(b"m08008000,4"), reply(b"E01")),
    ("read running off the end of RAM: what there is", framed(b"m20000ffe,8"),
     rb"\+\$[0-9a-f]{4}#[0-9a-f]{2}"),
    ("read of a huge length: at most 2048 bytes", framed(b"m08000000,ffffffff"),
     rb"\+\$[0-9a-f]{4096}#[0-9a-f]{2}"),
    ("malformed read", framed(b"mzz,4"), reply(b"E01")),
    ("address of nine digits", framed(b"m108000000,4"), reply(b"E01")),
    ("write shorter than it says", framed(b"M20000000,4:00"), reply(b"E01")),
    ("write outside every region", framed(b"M30000000,1:00"), reply(b"E01")),
    ("msp, the first system register", framed(b"p11"), rb"\+\$[0-9a-f]{8}#[0-9a-f]{2}"),
    ("register past the core's", framed(b"p15"), reply(b"E01")),
    ("register write of three bytes", framed(b"P0=000000"), reply(b"E01")),
    ("register file of the wrong length", framed(b"G00"), reply(b"E01")),
    ("watchpoint on the flash", framed(b"Z2,08000000,4"), reply(b"E01")),
    ("watchpoint outside the memory map", framed(b"Z2,30000000,4"), reply(b"E01")),
    ("watchpoint of no bytes", framed(b"Z2,20000000,0"), reply(b"E01")),
    ("unknown breakpoint type", framed(b"Z9,20000000,4"), reply(b"")),
    ("bad monitor hex", framed(b"qRcmd,zz"), reply(b"E01")),
    ("oversized packet", framed(b"m" * 5000), reply(b"E03")),
    ("noise before a packet", b"xyz+" + framed(b"?"), reply(b"S05")),
    ("interrupt while halted: ignored", b"\x03" + framed(b"?"), reply(b"S05")),
]


def exchange(sock, data):
    sock.sendall(data)
    sock.settimeout(10)
    got = b""
    while not (got == b"-" or re.search(rb"#[0-9a-f]{2}$", got)):
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return got


def read_until(sock, ending, timeout):
    """What the server sends until it ends with `ending` (or closes)."""
    sock.settimeout(timeout)
    data = b""
    while not data.endswith(ending):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def random_packets(emu, count=400, seed=13):
    """(what, ok): packets of random letters and arguments, framed or not,
    to a psu-emu of their own; it answers a plain question afterwards."""
    rng = random.Random(seed)
    alphabet = b"0123456789abcdefABCDEF,:;=-zZ$#}*\x03 Rcmd"
    burst = b""
    for _ in range(count):
        letter = bytes([rng.choice(b"?gGpPmMZzHTqXx!")])  # no resume, detach or kill
        arg = bytes(rng.choice(alphabet) for _ in range(rng.randrange(40)))
        burst += framed(letter + arg) if rng.random() < 0.9 else letter + arg
    target = EmuWithGdb(emu, SCRIPT)
    try:
        sock = socket.create_connection(("127.0.0.1", target.port))
        sock.sendall(burst + b"#00" + framed(b"?"))  # "#00" ends a packet left open
        answer = read_until(sock, framed(b"S05"), 10)
        alive = target.proc.poll() is None
    except socket.timeout:
        alive, answer = False, b""
    finally:
        target.kill()
    return [(f"{count} random packets, then an answer",
             alive and answer.endswith(framed(b"S05")))]


def refused_addresses(emu):
    """(what, ok) for each address that must not be listened on."""
    results = []
    for address in ("0.0.0.0:3333", "192.0.2.1:3333", "70000", "host:1", ""):
        done = subprocess.run([emu, "--script", SCRIPT, "--gdb", address],
                              capture_output=True, text=True, timeout=30)
        expect = "not a loopback address" if "." in address else "expected [ADDRESS:]PORT"
        ok = done.returncode == 2 and (expect in done.stderr or address == "")  # "": usage
        results.append((f"--gdb '{address}' refused", ok))
    return results


def pc_of(sock):
    got = exchange(sock, framed(b"pf"))
    return int.from_bytes(bytes.fromhex(got[2:10].decode()), "little")


def console_text(data):
    """The text of the console packets in what the server sent."""
    return "".join(bytes.fromhex(hexed.decode()).decode()
                   for hexed in re.findall(rb"\$O([0-9a-f]*)#", data))


def read_monitor_reply(sock, timeout=30):
    """What a monitor command prints and whether its final reply is OK (not E01)."""
    sock.settimeout(timeout)
    data = b""
    while not (data.endswith(framed(b"OK")) or data.endswith(framed(b"E01"))):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return console_text(data), data.endswith(framed(b"OK"))


def monitor(sock, line):
    """What a monitor command prints, once it is done."""
    sock.sendall(framed(b"qRcmd," + line.encode().hex().encode()))
    return read_monitor_reply(sock)[0]


def state_of(sock):
    return dict(line.split("=", 1) for line in monitor(sock, "print state").splitlines())


def function_address(elf, name):
    nm = subprocess.run(["arm-none-eabi-nm", "-C", elf], capture_output=True, text=True,
                        check=True).stdout
    return int(re.search(r"^([0-9a-f]+) [Tt] " + re.escape(name) + "$", nm, re.M).group(1), 16)


def script_says(emu, line, whole=False):
    """What psu-emu says of a script of one line, after its "line 1: "."""
    with tempfile.NamedTemporaryFile("w", suffix=".psu", delete=False) as script:
        script.write(line + "\n")
    try:
        _, _, err = run_plain(emu, script.name)
    finally:
        os.unlink(script.name)
    return err.strip() if whole else err.strip().split(": line 1: ", 1)[-1]


def runner_steps(emu, sock):
    """(what, ok): a monitor line is the runner's steps, its messages the
    client's. The unit is on its voltage screen, halted."""
    results = []
    start = int(state_of(sock)["time_us"])
    monitor(sock, "wait until reg=1 max 2s")
    results.append(("monitor wait until reg=1 max 2s on the voltage screen returns at once",
                    int(state_of(sock)["time_us"]) - start < 20000))
    said = monitor(sock, "expect reg=2")
    results.append(("a failed monitor expect tells the client why",
                    said == "expected reg=2, found reg=1\n"))
    start = int(state_of(sock)["time_us"])
    said = monitor(sock, "wait until reg=2 max 50ms")
    results.append(("a monitor wait until that runs out says so, after its time",
                     said == "waited 50ms for reg=2, still reg=1\n"
                     and int(state_of(sock)["time_us"]) - start in range(50000, 52000)))
    results.append(("a failed expect of a script under psu-emu is psu-emu's", script_says(
        emu, "expect reg=2", whole=True).startswith("psu-emu: line 1: expected reg=2, found")))
    # a press cut short by the interrupt lets go of its key
    sock.sendall(framed(b"qRcmd," + b"press up 3600s".hex().encode()))
    time.sleep(0.3)
    sock.sendall(b"\x03")
    said = console_text(read_until(sock, framed(b"OK"), 30))
    monitor(sock, "wait 300ms")
    results.append(("a monitor press stopped by the interrupt lets go of its key",
                    "stopped before the command was done" in said
                    and state_of(sock)["key"] == "0"))
    for line in ("load 0", "temp 151", "tap sideways"):
        said = monitor(sock, line).strip()
        results.append((f"monitor {line}: refused as a script refuses it ({said})",
                        said == script_says(emu, line) and "expected" in said))
    return results


def run_control(emu, elf):
    """(what, ok): continue and the interrupt, a step, kill."""
    results = []
    with tempfile.NamedTemporaryFile("w", suffix=".psu", delete=False) as long_run:
        long_run.write("wait 3600s\n")  # still running when the interrupt comes
    target = EmuWithGdb(emu, long_run.name)
    try:
        sock = socket.create_connection(("127.0.0.1", target.port))
        reset_pc = pc_of(sock)
        step = exchange(sock, framed(b"s"))
        results.append(("a step stops", step == b"+" + framed(b"S05")))
        results.append(("a step moves the pc", pc_of(sock) != reset_pc))
        sock.sendall(framed(b"c"))
        sock.settimeout(10)
        results.append(("continue: acknowledged, no reply while running", sock.recv(1) == b"+"))
        results.append(("running: a read is answered",
                        re.fullmatch(rb"\+\$[0-9a-f]{8}#..", exchange(sock, framed(b"m8000000,4")))
                        is not None))
        results.append(("running: a write, a resume and a monitor line are refused", all(
            exchange(sock, framed(p)) == b"+" + framed(b"E02")
            for p in (b"M20000000,1:00", b"s", b"qRcmd,7265736574"))))
        stop = exchange(sock, b"\x03")
        results.append(("the interrupt stops the core", stop == framed(b"S02")))
        results.append(("and it says why", exchange(sock, framed(b"?")) == b"+" + framed(b"S02")))
        monitor(sock, "wait 1s")  # the unit up, on its voltage screen
        before = state_of(sock)
        results.append(("halted, time stands still", state_of(sock) == before))
        monitor(sock, "wait 100ms")
        after_wait = state_of(sock)
        # held at the first instruction after the 100 ms (a busy wait of the
        # firmware, counted whole, may put it a little later)
        results.append(("monitor wait 100ms runs the unit for 100 ms, then holds it",
                        int(after_wait["time_us"]) - int(before["time_us"]) in range(100000, 102000)
                        and state_of(sock) == after_wait))
        up = after_wait
        monitor(sock, "tap stepup")
        monitor(sock, "wait 300ms")
        results.append(("monitor tap stepup raises the voltage setpoint",
                        int(state_of(sock)["Uset"]) > int(up["Uset"])))
        results += runner_steps(emu, sock)
        results.append(("monitor png writes no file", "not from the debugger" in monitor(
            sock, "png /tmp/psu-emu-gdb-test.png")))
        head = function_address(elf, "main_loop_pass()")
        exchange(sock, framed(b"Z0,%x,2" % head))
        times = []
        for _ in range(3):
            exchange(sock, framed(b"c"))
            times.append(int(state_of(sock)["time_us"]))
        results.append(("a breakpoint in an idle pass hits on the next pass, not after a skip",
                        pc_of(sock) == head and times[2] - times[0] < 100))
        sock.sendall(framed(b"k"))
        code, out, err = target.finish(timeout=30)
        results.append(("kill ends psu-emu", code == 2 and "killed from the debugger" in err))
    finally:
        target.kill()
        os.unlink(long_run.name)
    return results


def protocol_extras(emu):
    """(what, ok): a monitor command that the client gives up on, or
    interrupts; binary writes, the CRC, no-ack mode; --gdb :PORT."""
    results = []
    with tempfile.NamedTemporaryFile("w", suffix=".psu", delete=False) as long_run:
        long_run.write("wait 3600s\n")
    target = EmuWithGdb(emu, long_run.name)
    try:
        sock = socket.create_connection(("127.0.0.1", target.port))
        sock.sendall(framed(b"qRcmd," + b"wait 100s".hex().encode()))
        sock.settimeout(10)
        results.append(("a monitor command that runs: acknowledged", sock.recv(1) == b"+"))
        # gdb after a Ctrl-C in a monitor command: it stops waiting and asks anew
        results.append(("a packet while it runs stops the core and is answered",
                        exchange(sock, framed(b"?")) == b"+" + framed(b"S02")))
        results.append(("no late reply of the monitor command",
                        exchange(sock, framed(b"m20000000,1"))[:2] == b"+$"
                        and b"OK" not in exchange(sock, framed(b"?"))))
        sock.sendall(framed(b"qRcmd," + b"wait 100s".hex().encode()))
        sock.recv(1)
        text, ok = (None, False)
        sock.sendall(b"\x03")
        text, ok = read_monitor_reply(sock, 10)
        results.append(("the interrupt ends a monitor command with where it stopped",
                        ok and "stopped by the debugger" in text))
        results.append(("binary write", exchange(sock, framed(b"X20000100,3:a}\x5db")) ==
                        b"+" + framed(b"OK") and exchange(sock, framed(b"m20000100,3")) ==
                        b"+" + framed(b"617d62")))
        crc = exchange(sock, framed(b"qCRC:20000100,3"))
        results.append(("qCRC as gdb computes it", crc == b"+" + framed(b"C%08x" % gdb_crc(b"a}b"))))
        results.append(("no-ack mode", exchange(sock, framed(b"QStartNoAckMode")) ==
                        b"+" + framed(b"OK") and exchange(sock, framed(b"?")) == framed(b"S02")))
    finally:
        target.kill()
        os.unlink(long_run.name)
    done = subprocess.Popen([emu, "--script", SCRIPT, "--gdb", ":0"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    first = done.stderr.readline()
    done.kill()
    done.communicate()
    results.append(("--gdb :PORT listens on the loopback", "on 127.0.0.1:" in first))
    return results


def gdb_crc(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def chip_rule_breach(emu):
    """(what, ok): a debugger's write that breaks a rule of the chip (the PLL's
    factor changed while the PLL runs) is told on standard error, once."""
    target = EmuWithGdb(emu, SCRIPT)
    try:
        sock = socket.create_connection(("127.0.0.1", target.port))
        monitor(sock, "wait 1s")  # the PLL clocks the system
        cfgr = exchange(sock, framed(b"m40021004,4"))
        value = int.from_bytes(bytes.fromhex(cfgr[2:10].decode()), "little") ^ (1 << 18)
        write = framed(b"M40021004,4:" + value.to_bytes(4, "little").hex().encode())
        written = [exchange(sock, write) for _ in range(2)]
        sock.sendall(framed(b"c"))
        code, _, err = target.finish()
    finally:
        target.kill()
    told = "psu-emu: the image breaks a rule of the chip: PLL settings changed while the PLL runs\n"
    return [("a breach of the chip's clock rules is told once",
             written == [b"+" + framed(b"OK")] * 2 and err.count(told) == 1 and code == 0)]


def unperturbed(emu):
    """(what, ok): the scripts of tests/emu, each run with a client that only
    lets the core run, print what they print without one (an EEPROM file each
    way, kept from one script to the next)."""
    results = []
    folder = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "emu")
    with tempfile.TemporaryDirectory() as tmp:
        plain_eeprom, debugged_eeprom = os.path.join(tmp, "plain"), os.path.join(tmp, "debugged")
        for script in sorted(glob.glob(os.path.join(folder, "*.psu"))):
            _, plain, _ = run_plain(emu, script, "--eeprom", plain_eeprom)
            target = EmuWithGdb(emu, script, "--eeprom", debugged_eeprom)
            try:
                with socket.create_connection(("127.0.0.1", target.port)) as sock:
                    sock.sendall(framed(b"c"))
                    code, debugged, _ = target.finish()
            finally:
                target.kill()
            results.append((f"{os.path.basename(script)} with a debugger attached: the same",
                            code == 0 and debugged == plain))
    return results


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    status, plain, _ = run_plain(emu, SCRIPT)
    results = []
    target = EmuWithGdb(emu, SCRIPT)
    try:
        sock = socket.create_connection(("127.0.0.1", target.port))
        for what, data, expected in CASES:
            got = exchange(sock, data)
            results.append((what, re.fullmatch(expected, got) is not None))
            if not results[-1][1]:
                print(f"     sent {data[:60]!r}, got {got[:120]!r}")
        flood = [exchange(sock, framed(b"Z0,%x,2" % (0x08000000 + 2 * k))) for k in range(65)]
        results.append(("breakpoints past 64 refused",
                        flood[63] == b"+" + framed(b"OK") and flood[64] == b"+" + framed(b"E01")))
        other = socket.create_connection(("127.0.0.1", target.port))
        told = read_until(other, b"\x00", 10)  # to the close
        results.append(("a second client is told it is refused, then let go",
                        b"$O" in told and b"refused".hex().encode() in told))
        results.append(("still serving", exchange(sock, framed(b"?")) == b"+" + framed(b"S05")))
        sock.sendall(b"$m0800")  # and away, in the middle of the packet
        sock.close()
        code, debugged, err = target.finish()
        results.append(("a client gone mid-packet: the script runs to its end",
                         code == 0 and debugged == plain))
    finally:
        target.kill()
    results += random_packets(emu)
    results += run_control(emu, elf)
    results += protocol_extras(emu)
    results += unperturbed(emu)
    results += chip_rule_breach(emu)
    results += refused_addresses(emu)
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    return 0 if all(ok for _, ok in results) and status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
