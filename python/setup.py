"""Building the talvo wheel: the native libraries come from the CMake project
this folder sits in (its parent directory), from the copy of it that an
sdist carries (native/), or from TALVO_SOURCE_DIR.

`pip install ./python` (offline: add --no-build-isolation) configures that
project without its tests, builds the targets `talvo` (the library) and
`talvo_data` (the data layer, which every function of the package goes
through) and ships both shared objects inside the package, next to
__init__.py, where the package looks for them first.

`python3 -m build --no-isolation python` works too: its sdist carries the
parts of the CMake project that build the libraries (NATIVE_PARTS), and the
wheel is then built from that sdist.

Environment:
  TALVO_SOURCE_DIR          the talvo CMake project (default: native/ of an
                            sdist, else the parent folder)
  CMAKE_BUILD_PARALLEL_LEVEL  parallel compile jobs (default: CPUs, at most 8)
"""
import os
import re
import shutil
import subprocess
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# Built as CMake targets of the same name, shipped as <target>.so; the
# package needs both.
TARGETS = ("talvo", "talvo_data")
# What of the CMake project an sdist carries: enough to configure it without
# tests and build the libraries.
NATIVE_PARTS = ("CMakeLists.txt", "cmake", "include", "src", "datalayer")
NATIVE_COPY = "native"


def source_dir():
    named = os.environ.get("TALVO_SOURCE_DIR")
    if named:
        root = Path(named).resolve()
    elif (HERE / NATIVE_COPY / "CMakeLists.txt").is_file():
        root = HERE / NATIVE_COPY
    else:
        root = HERE.parent
    if not (root / "CMakeLists.txt").is_file() or not (root / "src").is_dir():
        raise SystemExit(
            f"talvo: no talvo CMake project at {root}. Build the package from a "
            "talvo source checkout (pip install ./python from its top folder), "
            "or set TALVO_SOURCE_DIR to one")
    return root


class SdistWithSources(sdist):
    """sdist that also carries the CMake project's library parts in native/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        root, native = source_dir(), Path(base_dir) / NATIVE_COPY
        for part in NATIVE_PARTS:
            source = root / part
            if source.is_dir():
                shutil.copytree(source, native / part,
                                ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
            elif source.is_file():
                native.mkdir(exist_ok=True)
                shutil.copy2(source, native / part)


def run(cmd):
    print("talvo:", " ".join(str(c) for c in cmd), flush=True)
    subprocess.run([str(c) for c in cmd], check=True)


class BuildWithLibrary(build_py):
    """build_py that also builds the native libraries and copies them into
    the package's build folder."""

    def run(self):
        # setuptools keeps what earlier builds put here; a module since removed
        # from src/talvo must not reach the wheel.
        shutil.rmtree(Path(self.build_lib) / "talvo", ignore_errors=True)
        super().run()
        cmake = shutil.which("cmake")
        if cmake is None:
            raise SystemExit("talvo: building the package needs CMake 3.16 or later "
                             "(apt-get install -y cmake) and a C++17 compiler")
        build = Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        source = source_dir()
        if configured_source(build) not in (None, source):
            shutil.rmtree(build)        # configured for another checkout: start afresh
        run([cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
             "-DTALVO_BUILD_TESTS=OFF", "-DTALVO_BUILD_FUZZERS=OFF",
             "-DTALVO_BUILD_BENCH=OFF"])
        targets = list(TARGETS)
        absent = [t for t in targets if t not in defined_targets(cmake, build)]
        if absent:
            raise SystemExit(f"talvo: the CMake project at {source} defines no target "
                             f"{', '.join(absent)}: it is not a talvo checkout this "
                             "package can be built from")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
        run([cmake, "--build", build, "-j", jobs, "--target", *targets])
        package = Path(self.build_lib) / "talvo"
        for target in targets:
            built = built_file(build, f"{target}.so")
            self.copy_file(str(built), str(package / built.name))


def configured_source(build):
    """The source folder a CMake build folder was configured for, or None."""
    cache = build / "CMakeCache.txt"
    if not cache.is_file():
        return None
    found = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache.read_text(), re.M)
    return Path(found[1]).resolve() if found else None


def defined_targets(cmake, build):
    """Names of the targets the configured project defines."""
    listing = subprocess.run([cmake, "--build", str(build), "--target", "help"],
                             check=True, capture_output=True, text=True).stdout
    # Makefiles list "... name", Ninja "name: phony" and the like.
    return set(re.findall(r"^(?:\.\.\. )?([A-Za-z0-9_.+-]+)(?::| |$)", listing, re.M))


def built_file(build, name):
    found = [p for p in build.rglob(name) if "CMakeFiles" not in p.parts]
    if len(found) != 1:
        raise SystemExit(f"talvo: expected one {name} in {build}, found {len(found)}")
    return found[0]


class NativeDistribution(Distribution):
    """The wheel holds native code: tag it for this platform."""

    def has_ext_modules(self):
        return True


cmdclass = {"build_py": BuildWithLibrary, "sdist": SdistWithSources}
try:
    from wheel.bdist_wheel import bdist_wheel

    class bdist_native_wheel(bdist_wheel):
        # The libraries are reached through ctypes, not the Python C API: any
        # Python 3 on this platform can use the wheel.
        def get_tag(self):
            return "py3", "none", super().get_tag()[2]

    cmdclass["bdist_wheel"] = bdist_native_wheel
except ImportError:  # building without wheel (e.g. a plain setup.py build)
    pass

setup(cmdclass=cmdclass, distclass=NativeDistribution)
