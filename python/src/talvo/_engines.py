"""Running a scan's tasks: in the calling thread, on a thread pool, or on
the workers of a Dask distributed cluster.

An engine runs tasks (one function, one tuple of arguments per task) and
yields (task number, what the task returned) as tasks finish, in any order.
Closing the generator cancels the tasks that have not started and waits for
those running in this process.
"""
import concurrent.futures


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
        for number, arguments in enumerate(tasks):
            yield number, function(*arguments)


class Threads:
    """The kernels run in the native library with the GIL released, so tasks
    on threads compute in parallel."""
    name = "threads"

    def __init__(self, workers):
        self.workers = workers

    def run(self, function, tasks):
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.workers,
                                                     thread_name_prefix="talvo-scan")
        try:
            futures = {pool.submit(function, *arguments): number
                       for number, arguments in enumerate(tasks)}
            for future in concurrent.futures.as_completed(futures):
                yield futures[future], future.result()
        finally:
            pool.shutdown(wait=True, cancel_futures=True)


class Dask:
    """Arguments travel to the workers (the fileset's path, marker indices,
    the scan's settings) and results come back; genotypes are read on the
    worker that uses them."""
    name = "dask"

    def __init__(self, client):
        self.client = client

    def threads(self):
        return max(1, sum(self.client.nthreads().values()))

    def share(self, value):
        """value sent to the cluster once, for every task to use."""
        return self.client.scatter([value], hash=False)[0]

    def run(self, function, tasks):
        from distributed import as_completed
        futures = [self.client.submit(function, *arguments, pure=False)
                   for arguments in tasks]
        number = {future.key: n for n, future in enumerate(futures)}
        try:
            for future in as_completed(futures):
                try:
                    outcome = future.result()
                except Exception as err:    # lost worker, result that cannot travel
                    outcome = TaskFailed(err)
                yield number[future.key], outcome
        finally:
            pending = [f for f in futures if not f.done()]
            if pending:
                self.client.cancel(pending)
