"""Ctrl-C during long native calls.

Python runs its signal handlers, KeyboardInterrupt among them, on the main
thread between bytecodes, so Ctrl-C during a ctypes call made there would
arrive only when the call returns. call() runs such a call on a helper
thread while the main thread waits in short joins: on Ctrl-C it sets the
call's cancel flag (the data layer's talvo_host.cancel, which its long
calls poll between blocks of work and stop on), waits for the call to give
back the arrays it was lent, and raises KeyboardInterrupt. A single call of
the library's three kernel functions takes no flag and cannot be stopped.
"""
import contextlib
import ctypes
import signal
import threading

POLL = 0.1      # seconds between two looks at a pending Ctrl-C


class Cancel:
    """A flag any thread may set and native code polls: an int32 cell, 0
    until set (pass .address as talvo_host.cancel)."""

    def __init__(self):
        self.cell = ctypes.c_int32(0)

    @property
    def address(self):
        return ctypes.addressof(self.cell)

    def set(self):
        self.cell.value = 1

    def is_set(self):
        return self.cell.value != 0


def call(function, *arguments, cancel):
    """function(*arguments), stopped through `cancel` on Ctrl-C. Off the
    main thread, where no signal arrives, it runs right there."""
    if threading.current_thread() is not threading.main_thread():
        return function(*arguments)
    outcome = {}

    def run():
        try:
            outcome["value"] = function(*arguments)
        except BaseException as err:    # handed to the caller's thread
            outcome["error"] = err

    helper = Helper(run, "talvo-native-call")
    try:
        with held():            # a Ctrl-C while it starts comes once it runs
            helper.start()
        wait(helper)
    except KeyboardInterrupt:
        cancel.set()
        # The call still holds the caller's arrays: wait until it lets go.
        # (A second Ctrl-C leaves it running; the helper's frame keeps the
        # arrays alive until it returns.)
        wait(helper)
        raise
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


class Helper(threading.Thread):
    """A daemon thread whose end wait() can be sure of under Ctrl-C. A
    Thread.join() cut short by KeyboardInterrupt takes the thread for ended
    although it still runs (Python 3.11: is_alive() is then False), so the
    end is told by an Event set as the target returns."""

    def __init__(self, target, name):
        super().__init__(target=target, name=name, daemon=True)
        self.ended = threading.Event()

    def run(self):
        try:
            super().run()
        finally:
            self.ended.set()


def wait(*threads):
    """Waits for Helper threads in short waits, so that Ctrl-C reaches this
    thread. A thread that never started is not waited for."""
    for thread in threads:
        if not thread.ident:
            continue
        while not thread.ended.wait(POLL):
            pass
        thread.join()           # its last steps after the target returned


@contextlib.contextmanager
def held():
    """Ctrl-C held back while the block runs, then delivered: starting a
    thread, which KeyboardInterrupt inside Thread.start() could leave
    started but not yet known to be alive, so that it would not be joined."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    caught = []
    previous = signal.signal(signal.SIGINT, lambda signum, frame: caught.append(signum))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
        if caught:
            signal.raise_signal(signal.SIGINT)
