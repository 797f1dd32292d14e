"""Builds the extension module with the project's CMake build, with the pybind11 that the build
environment holds (pip's isolated one, or the system's with --no-build-isolation)."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    return (ROOT / "VERSION").read_text().strip()


class cmake_build_ext(build_ext):
    """Configures the project with the Python module on and its tests off, builds the module's
    target alone, and puts the result where setuptools expects the extension."""

    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DTESSIMETER_PYTHON=ON", "-DTESSIMETER_TESTS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=Release",
        ]
        try:
            import pybind11
        except ImportError:
            pass  # CMake looks for pybind11's own files on the system (pybind11-dev)
        else:
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        subprocess.run(configure, check=True)
        jobs = str(len(os.sched_getaffinity(0)))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_tessimeter", "-j", jobs],
                       check=True)
        built = build_dir / "python" / "tessimeter" / os.path.basename(self.get_ext_filename(
            ext.name.split(".")[-1]))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("tessimeter._tessimeter", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
    options={"build": {"build_base": "build-python"}},
)
