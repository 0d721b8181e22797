"""Builds the quorl extension from the repository's own C++ sources.

The library's code is compiled into the extension (no prior CMake build, no
shared library to find at run time), with the flags that keep its results
exact: -ffp-contract=off and no -ffast-math. In a source tree the library
lives in the folder above this one; an sdist carries a copy in _core/.

Nothing is fetched: pybind11's headers come from the system (Debian's
pybind11-dev) or from an importable pybind11 package, and the wheel is
written without the `wheel` package when that is missing.
"""

import base64
import concurrent.futures
import csv
import hashlib
import io
import os
import re
import shutil
import sys
import sysconfig
import zipfile

from setuptools import Command, Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
# The library's folders (their sources are listed in cmake/core_sources.txt).
CORE_DIRS = ["base", "reader", "difficulty", "pp", "replay", "rating", "capi"]
# The flags the core is built with everywhere: exact floating point.
EXACT_FLAGS = ["-ffp-contract=off", "-fno-fast-math", "-fno-finite-math-only"]


def core_root():
    """The folder holding include/ and the library's sources."""
    for root in (os.path.join(HERE, "_core"), os.path.dirname(HERE)):
        if os.path.isfile(os.path.join(root, "include", "quorl_c.h")):
            return root
    sys.exit("setup.py: the quorl sources (include/quorl_c.h) are neither in "
             "_core/ nor in the folder above python/")


def core_sources(root):
    """The sources of the core library: cmake/core_sources.txt, the list
    that the CMake build reads too."""
    path = os.path.join(root, "cmake", "core_sources.txt")
    with open(path, encoding="utf-8") as f:
        sources = [os.path.join(root, line.strip()) for line in f
                   if line.strip() and not line.startswith("#")]
    if not sources:
        sys.exit("setup.py: no library sources listed in " + path)
    return sources


def pybind11_include():
    """pybind11's header folder: $QUORL_PYBIND11_INCLUDE, an importable
    pybind11, or the places Debian and other systems install it."""
    candidates = []
    if os.environ.get("QUORL_PYBIND11_INCLUDE"):
        candidates.append(os.environ["QUORL_PYBIND11_INCLUDE"])
    try:
        import pybind11  # noqa: PLC0415

        candidates.append(pybind11.get_include())
    except ImportError:
        pass
    candidates += [
        os.path.join(sys.prefix, "include"),
        sysconfig.get_paths()["include"],
        "/usr/local/include",
        "/usr/include",
        "/usr/lib/python3/dist-packages/pybind11/include",
    ]
    for c in candidates:
        if os.path.isfile(os.path.join(c, "pybind11", "pybind11.h")):
            # The compiler searches its system folders already; naming
            # them with -I would reorder them and break #include_next.
            return [] if c in ("/usr/include", "/usr/local/include") else [c]
    sys.exit("setup.py: pybind11's headers were not found; install them "
             "(Debian: scripts/install-deps python, or apt-get install "
             "pybind11-dev) or set QUORL_PYBIND11_INCLUDE")


class BuildExt(build_ext):
    """Compiles the library's sources with its own flags (no exceptions, no
    RTTI, as in the CMake build) in parallel, then the binding."""

    def build_extension(self, ext):
        root = core_root()
        sources = core_sources(root)
        out_dir = os.path.join(self.build_temp, "quorl_core")
        flags = ["-std=c++20", "-g0", "-fvisibility=hidden", "-fno-exceptions",
                 "-fno-rtti"] + EXACT_FLAGS
        version_dir = os.path.join(self.build_temp, "quorl_version")
        write_version_header(root, version_dir)
        includes = [os.path.join(root, "include"), version_dir, root]
        jobs = min(8, os.cpu_count() or 1)

        def compile_one(source):
            return self.compiler.compile(
                [source], output_dir=out_dir, include_dirs=includes,
                extra_postargs=flags)[0]

        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            objects = list(pool.map(compile_one, sources))
        # The binding's C part (it reads the interpreter's own headers,
        # which only a C compiler takes).
        objects += self.compiler.compile(
            [os.path.join(HERE, "src", "gil_handoff.c")],
            output_dir=os.path.join(self.build_temp, "quorl_binding"),
            include_dirs=[os.path.join(HERE, "src")],
            extra_postargs=["-g0", "-fvisibility=hidden"])
        ext.extra_objects = objects
        ext.include_dirs = ([os.path.join(root, "include"), version_dir] +
                            ext.include_dirs)
        super().build_extension(ext)


class Sdist(sdist):
    """Carries a copy of the library's sources in _core/, so that the
    source distribution builds on its own."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        root = os.path.dirname(HERE)
        target = os.path.join(base_dir, "_core")
        shutil.copytree(os.path.join(root, "include"), os.path.join(target, "include"))
        # The project version is read from the root CMake list.
        shutil.copy2(os.path.join(root, "CMakeLists.txt"),
                     os.path.join(target, "CMakeLists.txt"))
        os.makedirs(os.path.join(target, "cmake"), exist_ok=True)
        shutil.copy2(os.path.join(root, "cmake", "core_sources.txt"),
                     os.path.join(target, "cmake", "core_sources.txt"))
        for sub in CORE_DIRS:
            os.makedirs(os.path.join(target, sub), exist_ok=True)
            for name in os.listdir(os.path.join(root, sub)):
                if name.endswith((".cpp", ".c", ".h")):
                    shutil.copy2(os.path.join(root, sub, name),
                                 os.path.join(target, sub, name))


class PlainBdistWheel(Command):
    """A bdist_wheel for interpreters without the `wheel` package: builds
    the package and zips it with its dist-info. Used only when `wheel`
    cannot be imported."""

    description = "build a wheel without the wheel package"
    user_options = [("dist-dir=", "d", "directory for the wheel")]

    def initialize_options(self):
        self.dist_dir = None

    def finalize_options(self):
        if self.dist_dir is None:
            self.dist_dir = "dist"

    def egg2dist(self, egginfo_path, distinfo_path):
        """What setuptools' dist_info asks of bdist_wheel: the metadata of
        the egg-info folder as a dist-info folder."""
        os.makedirs(distinfo_path, exist_ok=True)
        shutil.copy(os.path.join(egginfo_path, "PKG-INFO"),
                    os.path.join(distinfo_path, "METADATA"))
        top_level = os.path.join(egginfo_path, "top_level.txt")
        if os.path.exists(top_level):
            shutil.copy(top_level, distinfo_path)
        shutil.rmtree(egginfo_path)

    def run(self):
        build = self.reinitialize_command("build")
        build.ensure_finalized()
        self.run_command("build")
        lib = build.build_platlib
        dist = self.distribution
        name = dist.get_name()
        version = dist.get_version()
        impl = "cp%d%d" % sys.version_info[:2]
        abi = "cp%d%d" % sys.version_info[:2]
        if sys.implementation.name != "cpython":
            impl = abi = sys.implementation.cache_tag.replace("-", "_")
        platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
        wheel_tag = "%s-%s-%s" % (impl, abi, platform)
        info_dir = "%s-%s.dist-info" % (name, version)
        os.makedirs(self.dist_dir, exist_ok=True)
        path = os.path.join(self.dist_dir, "%s-%s-%s.whl" % (name, version, wheel_tag))

        metadata = io.StringIO()
        dist.metadata.write_pkg_file(metadata)
        extra = {
            "METADATA": metadata.getvalue(),
            "WHEEL": "Wheel-Version: 1.0\nGenerator: quorl-setup\n"
                     "Root-Is-Purelib: false\nTag: %s\n" % wheel_tag,
            "top_level.txt": "quorl\n",
        }
        records = []
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as whl:
            for folder, _, names in os.walk(lib):
                for n in sorted(names):
                    full = os.path.join(folder, n)
                    arc = os.path.relpath(full, lib).replace(os.sep, "/")
                    with open(full, "rb") as f:
                        data = f.read()
                    whl.writestr(arc, data)
                    records.append((arc, data))
            for n, text in extra.items():
                data = text.encode("utf-8")
                whl.writestr(info_dir + "/" + n, data)
                records.append((info_dir + "/" + n, data))
            out = io.StringIO()
            writer = csv.writer(out, lineterminator="\n")
            for arc, data in records:
                digest = base64.urlsafe_b64encode(
                    hashlib.sha256(data).digest()).rstrip(b"=").decode()
                writer.writerow([arc, "sha256=" + digest, len(data)])
            writer.writerow([info_dir + "/RECORD", "", ""])
            whl.writestr(info_dir + "/RECORD", out.getvalue())


def library_version(root=None):
    """The version of the library the package is built from: the project
    version of its CMakeLists.txt, where it is written once."""
    path = os.path.join(root or core_root(), "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        found = re.search(r"project\(\s*quorl\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        sys.exit("setup.py: no project version in " + path)
    return found.group(1)


def write_version_header(root, out_dir):
    """quorl_version.h from include/quorl_version.h.in, as CMake writes it."""
    version = library_version(root)
    major, minor, patch = version.split(".")
    with open(os.path.join(root, "include", "quorl_version.h.in"),
              encoding="utf-8") as f:
        text = f.read()
    for key, value in (("PROJECT_VERSION_MAJOR", major),
                       ("PROJECT_VERSION_MINOR", minor),
                       ("PROJECT_VERSION_PATCH", patch),
                       ("PROJECT_VERSION", version)):
        text = text.replace("@" + key + "@", value)
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "quorl_version.h"), "w",
              encoding="utf-8") as f:
        f.write(text)


cmdclass = {"build_ext": BuildExt, "sdist": Sdist}
try:
    import wheel.bdist_wheel  # noqa: F401, PLC0415
except ImportError:
    cmdclass["bdist_wheel"] = PlainBdistWheel

setup(
    version=library_version(),
    ext_modules=[
        Extension(
            "quorl._quorl",
            sources=["src/_quorl.cpp"],
            include_dirs=pybind11_include(),
            extra_compile_args=["-std=c++20", "-g0", "-fvisibility=hidden"]
            + EXACT_FLAGS,
            language="c++",
        )
    ],
    cmdclass=cmdclass,
)
