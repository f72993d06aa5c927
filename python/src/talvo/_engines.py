"""Running a scan's tasks: in the calling thread, on a thread pool, or on
the workers of a Dask distributed cluster.

An engine runs tasks (one function, one tuple of arguments per task) and
yields (the task's arguments, what it returned) as tasks finish, in any
order.
Closing the generator cancels the tasks that have not started and waits for
those running in this process.
"""
import collections
import concurrent.futures
import queue
import threading
import uuid
import warnings

from . import _interrupt, _words


def check_workers(workers):
    """workers= as scans and kernels_by_region take it: None (the default)
    or a positive whole number of threads."""
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int)
                                or workers < 1):
        raise ValueError(f"workers must be a positive whole number, not {workers!r}")


class TaskFailed:
    """A task that did not return: the engine's error, for every region of
    the task (a task's own function never raises)."""

    def __init__(self, error):
        self.error = error


class Sequential:
    name = "sequential"

    def run(self, function, tasks):
        for arguments in tasks:
            yield arguments, function(*arguments)


class Threads:
    """The kernels run in the native library with the GIL released, so tasks
    on threads compute in parallel.

    The calling thread only waits, in short waits, so that Ctrl-C reaches it
    at once: the pool then takes no further task, sets `cancel` (which the
    native calls of the running tasks poll) and is joined before
    KeyboardInterrupt goes on. A thread that cannot start (the process is
    at its limit of threads or of address space) is not an error: the
    tasks run on the threads that did start, or in the calling thread if
    none did, with a RuntimeWarning saying so."""
    name = "threads"

    def __init__(self, workers, cancel):
        self.workers, self.cancel = workers, cancel

    def run(self, function, tasks):
        work, done = queue.SimpleQueue(), queue.SimpleQueue()
        for arguments in tasks:
            work.put(arguments)
        stop = threading.Event()

        def take_tasks():
            while not stop.is_set():
                try:
                    arguments = work.get_nowait()
                except queue.Empty:
                    return
                try:
                    done.put((arguments, function(*arguments)))
                except BaseException as err:    # a task's function returns outcomes
                    done.put((arguments, TaskFailed(err)))

        pool = []
        try:
            with _interrupt.held():     # each thread started, or not at all
                self._start(take_tasks, pool)
            if not pool:
                yield from Sequential().run(function, tasks)
                return
            for _ in tasks:
                yield self._next(done)
        finally:
            stop.set()
            self.cancel.set()
            _interrupt.wait(*pool)

    def _start(self, body, pool):
        for number in range(self.workers):
            thread = _interrupt.Helper(body, f"talvo-scan-{number}")
            try:
                thread.start()
            except (RuntimeError, MemoryError) as err:
                started = (f"only {len(pool)} of {self.workers} threads" if pool else
                           "no thread of the scan's")
                where = f"on {_words.count(len(pool), 'thread')}" if pool else \
                    "in the calling thread"
                warnings.warn(f"{started} could start ({type(err).__name__}: {err}: the "
                              "process is at its limit of threads or address space); the "
                              f"scan runs {where}", RuntimeWarning, stacklevel=5)
                break
            pool.append(thread)

    @staticmethod
    def _next(done):
        while True:
            try:
                return done.get(timeout=_interrupt.POLL)
            except queue.Empty:
                pass


class WorkerLost(RuntimeError):
    """A region (or the task holding it) that did not finish because the
    cluster lost the worker running it."""


class Dask:
    """Arguments travel to the workers (the fileset's path, marker indices,
    the scan's settings) and results come back; genotypes are read on the
    worker that uses them.

    A task depends on no other: the scan's settings travel with each, so
    no worker holds anything that others need, and a lost worker costs only
    the tasks it was running. (A settings task that other tasks depend on
    would be computed again when its worker is lost, but Dask 2022.12 can
    then wait forever for it, the scheduler and the worker it sent the task
    to disagreeing on its state.)

    Worker deaths are Dask's to handle: a task whose worker died is run
    again elsewhere, until it has been running on more dying workers than
    the scheduler's allowed-failures (distributed.scheduler.allowed-failures,
    3 unless set), when Dask gives up on it with KilledWorker. A task of
    several regions given up on is split into one task per region, and those
    run one at a time, so that each has its workers to itself: the region
    that kills them is the one given up on, and every other region runs
    again to its result."""
    name = "dask"

    def __init__(self, client, split):
        self.client = client
        self.split = split          # arguments of a task -> one task per region

    def threads(self):
        return max(1, sum(self.client.nthreads().values()))

    def run(self, function, tasks):
        from distributed import as_completed
        pending = {}                # key -> (future, arguments)
        suspects = collections.deque()  # one-region tasks of chunks given up on

        def submit(arguments):
            future = self.client.submit(function, *arguments, pure=False,
                                        key=f"talvo-scan-regions-{uuid.uuid4().hex}")
            pending[future.key] = (future, arguments)
            return future

        running = as_completed([submit(arguments) for arguments in tasks])
        suspect = None
        try:
            for future in running:
                _, arguments = pending.pop(future.key)
                outcome = self._outcome(future, arguments, suspects)
                del future
                if suspect is not None and suspect.key not in pending:
                    suspect = None
                if suspect is None and suspects:
                    suspect = submit(suspects.popleft())
                    running.add(suspect)
                if outcome is not None:
                    yield arguments, outcome
        finally:
            left = [f for f, _ in pending.values() if not f.done()]
            if left:
                self.client.cancel(left)

    def _outcome(self, future, arguments, suspects):
        """What the task returned, TaskFailed, or None when its regions were
        queued as suspects to run one by one."""
        from distributed import KilledWorker
        try:
            return future.result()
        except KilledWorker as err:
            parts = self.split(arguments)
            if len(parts) > 1:
                suspects.extend(parts)
                return None
            return TaskFailed(WorkerLost(
                f"the Dask worker running this region died, and so did every worker "
                f"that ran it again: {_words.count(err.allowed_failures + 1, 'worker')} "
                f"in all (KilledWorker; the last was {_address(err)}, whose log may say "
                "why)"))
        except concurrent.futures.CancelledError:
            return TaskFailed(RuntimeError(
                "the Dask cluster cancelled this region's task (CancelledError): it was "
                "restarted, or lost this client"))
        except Exception as err:        # a result that cannot travel, a lost scheduler
            return TaskFailed(err)


def _address(err):
    worker = err.last_worker
    return getattr(worker, "address", worker)
