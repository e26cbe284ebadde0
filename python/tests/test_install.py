"""The module as users install it: cmake --install into a prefix, and pip
offline into a virtual environment that sees Debian's packages."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

BUILD_DIR = os.environ.get("HEATLOOM_BUILD_DIR")
CHECK = (
    "import heatloom, numpy, sys; "
    "picture = heatloom.draw(numpy.arange(6.0).reshape(2, 3), '-size', '4:4', '-s'); "
    "print(heatloom.__file__); print(heatloom._library.lib._name); sys.stdout.flush(); "
    "sys.stdout.buffer.write(picture.png)"
)


def run(command, **env):
    environment = {key: value for key, value in os.environ.items() if key not in ("HEATLOOM_LIBRARY", "PYTHONPATH")}
    environment.update(env)
    done = subprocess.run(command, capture_output=True, env=environment, cwd="/", check=False)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


def drawn_here():
    import heatloom
    import numpy

    return heatloom.draw(numpy.arange(6.0).reshape(2, 3), "-size", "4:4", "-s").png


@pytest.mark.skipif(not BUILD_DIR, reason="HEATLOOM_BUILD_DIR names no build tree")
def test_cmake_install_into_a_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)])
    sites = [path for path in prefix.glob("lib/python3*/dist-packages") if (path / "heatloom").is_dir()]
    assert len(sites) == 1
    out = run([sys.executable, "-c", CHECK], PYTHONPATH=str(sites[0]))
    module, library, png = out.split(b"\n", 2)
    assert module.decode() == str(sites[0] / "heatloom" / "__init__.py")
    # The installed library, found without LD_LIBRARY_PATH.
    assert os.path.realpath(library.decode()).startswith(str(prefix))
    assert png == drawn_here()


def test_pip_install_offline_into_a_virtual_environment(tmp_path):
    source = tmp_path / "python"
    shutil.copytree(os.path.join(SOURCE_DIR, "python"), source, ignore=shutil.ignore_patterns("__pycache__", "build"))
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    run([str(venv / "bin" / "pip"), "install", "--no-index", "--no-build-isolation", "--quiet", str(source)])
    import heatloom

    # The library this process loaded, named to the installed copy.
    named = heatloom._library.lib._name
    out = run([str(venv / "bin" / "python"), "-c", CHECK], HEATLOOM_LIBRARY=named)
    module, library, png = out.split(b"\n", 2)
    assert module.decode().startswith(str(venv))
    assert library.decode() == named
    assert png == drawn_here()
