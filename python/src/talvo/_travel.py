"""How a scan's settings (FUN, its arguments, the kernel and the policies)
travel to the workers of a cluster.

They are pickled once, as Dask pickles functions (cloudpickle: a function
of the session travels by value), and go with every task, so that no worker
holds anything another one needs; a worker process unpickles them once per
scan. What cannot be pickled is named before anything is sent.
"""
import collections
import inspect
import pickle
import threading
import uuid


class SharedSetup:
    """The settings as they travel with every task: pickled, with a token
    naming the scan, so that a worker process unpickles them once per scan
    and keeps them for its later tasks."""

    def __init__(self, setup):
        self.token, self.payload = uuid.uuid4().hex, pickled(setup)

    def load(self):
        with _loaded_lock:
            setup = _loaded.get(self.token)
        if setup is None:
            setup = pickle.loads(self.payload)
            with _loaded_lock:
                _loaded[self.token] = setup
                while len(_loaded) > 4:
                    _loaded.popitem(last=False)
        return setup


# The settings of the last few scans that ran tasks in this worker process.
_loaded, _loaded_lock = collections.OrderedDict(), threading.Lock()


def pickled(setup):
    """setup's bytes; TypeError naming FUN, kernel or the argument that
    cannot travel, and the type of what it holds that cannot be pickled."""
    import cloudpickle
    try:
        return cloudpickle.dumps(setup)
    except Exception as err:
        raise TypeError(_unpicklable(setup, err)) from None


def _unpicklable(setup, err):
    parts = [("FUN", setup.FUN)]
    if callable(setup.kernel):
        parts.append(("kernel=", setup.kernel))
    parts += [(f"the argument {name}= of FUN", value) for name, value in setup.kwargs.items()]
    for what, value in parts:
        problem = _pickle_problem(value)
        if problem is None:
            continue
        path, culprit, error = problem
        held = (f"it refers to {' -> '.join(path)}, a {_type_name(culprit)}, which"
                if path else f"it is a {_type_name(culprit)}, which")
        return (f"{what} cannot be sent to the Dask workers: {held} cannot be pickled "
                f"({type(error).__name__}: {error}). Make such an object inside FUN, "
                "on the worker, or scan on threads (workers=) instead of client=")
    return f"the scan's settings cannot be sent to the Dask workers: {type(err).__name__}: {err}"


def _pickle_problem(value, depth=0):
    """None if value pickles; else (names from value to the culprit, the
    culprit, its error), looking into the variables of functions."""
    import cloudpickle
    try:
        cloudpickle.dumps(value)
        return None
    except Exception as err:
        error = err
    if inspect.isfunction(value) and depth < 4:
        seen = inspect.getclosurevars(value)
        for name, inner in {**seen.nonlocals, **seen.globals}.items():
            problem = _pickle_problem(inner, depth + 1)
            if problem is not None:
                return [name] + problem[0], problem[1], problem[2]
    return [], value, error


def _type_name(value):
    kind = type(value)
    return kind.__qualname__ if kind.__module__ == "builtins" else \
        f"{kind.__module__}.{kind.__qualname__}"
