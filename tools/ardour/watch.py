# gdb script for Ardour's headless session tool: reports a crash with the faulting thread's stack,
# and tells the check script whether the session is marked modified.
#
# Ardour's Lua API has no call that reads the session's modified flag, so the check script asks
# for it by calling LuaAPI.new_luaproc (Session, "velmora-probe-dirty"): no such processor
# exists, but the breakpoint here reads the flag of the Session passed in. Where the flag lies
# inside Session is read off the first instruction of Session::set_dirty, which loads it.
# Every call of set_dirty that marks a clean, loaded session modified is reported with its stack.
#
# Lines for the check start with "velmora-gdb:".

import re

import gdb

DIRTY = 0x1
DELETION = 0x4
LOADING = 0x10
PROBE_NAME = "velmora-probe-dirty"

state_offset = None


def say(text):
    gdb.write("velmora-gdb: %s\n" % text)
    gdb.flush()


def find_state_offset():
    # mov 0x1e30(%rdi),%eax: the state word of the Session in this build.
    text = gdb.execute("x/i _ZN6ARDOUR7Session9set_dirtyEv", to_string=True)
    match = re.search(r"mov\s+0x([0-9a-f]+)\(%rdi\),%eax", text)
    return int(match.group(1), 16) if match else None


def session_state(session_address):
    return int(gdb.parse_and_eval("*(unsigned int*)(%d + %d)" % (session_address, state_offset)))


def register_value(name):
    return int(gdb.parse_and_eval("(unsigned long)$" + name))


class Watch(gdb.Breakpoint):
    """A breakpoint that only looks: report() runs, and the host always goes on."""

    def stop(self):
        try:
            self.report()
        except Exception as error:  # the host goes on whatever the probe meets
            say("cannot read the session: %s" % error)
        return False


class SetDirty(Watch):
    def report(self):
        state = session_state(register_value("rdi"))
        if state & (DIRTY | DELETION | LOADING) == 0:
            say("session marked modified, thread %d, by:" % gdb.selected_thread().num)
            gdb.execute("bt -no-filters 16")
            gdb.flush()


class Probe(Watch):
    def report(self):
        # It returns a shared_ptr, so its result's address comes first (rdi), then the Session
        # (rsi), then the name (rdx): a std::string, its characters' address, then its length.
        text = int(gdb.parse_and_eval("*(unsigned long*)$rdx"))
        length = int(gdb.parse_and_eval("*(unsigned long*)($rdx + 8)"))
        if length == len(PROBE_NAME) and bytes(gdb.selected_inferior().read_memory(text, length)) == PROBE_NAME.encode():
            state = session_state(register_value("rsi"))
            say("dirty=%d" % (1 if state & DIRTY else 0))


def on_stop(event):
    if not isinstance(event, gdb.SignalEvent):
        return
    if event.stop_signal in ("SIGSEGV", "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL"):
        say("crash %s in thread %d:" % (event.stop_signal, gdb.selected_thread().num))
        gdb.execute("bt -no-filters 24")
    elif event.stop_signal == "SIGINT":
        # run.sh's interrupt of a host that overstayed: where its main thread waits.
        say("stopped while hanging; the main thread:")
        gdb.execute("thread 1", to_string=True)
        gdb.execute("bt -no-filters 24")
    gdb.flush()


def setup():
    global state_offset
    say("host pid %d" % gdb.selected_inferior().pid)
    state_offset = find_state_offset()
    if state_offset is None:
        say("cannot find the session's state word in Session::set_dirty")
        return
    # Linkage names: Session::set_dirty() and LuaAPI::new_luaproc(Session*, std::string const&).
    SetDirty("_ZN6ARDOUR7Session9set_dirtyEv", internal=True)
    Probe("_ZN6ARDOUR6LuaAPI11new_luaprocEPNS_7SessionERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", internal=True)


gdb.events.stop.connect(on_stop)
