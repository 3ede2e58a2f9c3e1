# gdb's side of psu-emu's gdb server:
#   gdb-multiarch -x emu/gdb/psu-emu.gdb build/host/chip/psu.elf -ex 'target remote :PORT'
#
# The server cannot tell gdb that a monitor command ran or reset the core
# (the remote protocol has no such message outside non-stop mode), so gdb
# reads the registers again after every monitor command.
define hookpost-monitor
python gdb.execute("maintenance flush register-cache", to_string=True)
end
# A Ctrl-C inside a monitor command ends it in gdb with "Quit", which runs no
# hook: at the prompt that follows gdb reads the registers again too.
python
def _psu_emu_fresh_registers():
    thread = gdb.selected_thread()
    if thread is not None and thread.is_stopped():
        gdb.execute("maintenance flush register-cache", to_string=True)
gdb.events.before_prompt.connect(_psu_emu_fresh_registers)
end
# Breakpoints stay in the target while the core is halted, so that a monitor
# command that runs the core (monitor wait 1s, monitor tap output) stops at
# them as `continue` would.
set breakpoint always-inserted on
