"""Builds the compiled module through CMake on the whole source tree (the
library's wide kernels need their own per-file flags, which CMake knows)
and puts it into the package beside the Python files.

    /usr/bin/python3 -m pip install --no-build-isolation ./python

Environment: VANTOR_CMAKE (the cmake program), VANTOR_BUILD_JOBS (parallel
jobs, default: all processors)."""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not os.path.isfile(os.path.join(ROOT, "lib", "vantor_libdata.h")):
            raise RuntimeError(f"the source tree is not at {ROOT}: build from a checkout (pip install ./python)")
        cmake = os.environ.get("VANTOR_CMAKE", "cmake")
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("VANTOR_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.check_call([cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DVANTOR_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call([cmake, "--build", build, "--target", "_vantor", "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "vantor", "_vantor*.so"))
        if len(built) != 1:
            raise RuntimeError("CMake did not build the module _vantor (is pybind11-dev installed?)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    ext_modules=[Extension("vantor._vantor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
