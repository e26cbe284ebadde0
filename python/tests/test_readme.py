"""The README's Python script draws the README's picture; the docstrings' examples run."""
import os
import re
import subprocess
import sys

from conftest import SOURCE_DIR


def readme_script():
    with open(os.path.join(SOURCE_DIR, "README.md")) as readme:
        text = readme.read()
    section = text[text.index("## From Python\n") :]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_script_draws_the_committed_picture(tmp_path):
    os.symlink(os.path.join(SOURCE_DIR, "examples"), tmp_path / "examples")
    (tmp_path / "docs").mkdir()
    done = subprocess.run(
        [sys.executable, "-c", readme_script()], cwd=tmp_path, capture_output=True, text=True, check=False
    )
    assert (done.returncode, done.stderr) == (0, "")
    with open(os.path.join(SOURCE_DIR, "docs", "python-volcano.png"), "rb") as committed:
        assert (tmp_path / "docs" / "python-volcano.png").read_bytes() == committed.read()


def test_the_docstrings_examples(tmp_path, monkeypatch):
    import doctest

    import heatloom

    monkeypatch.chdir(tmp_path)  # they save small.png and grid.png
    assert doctest.testmod(heatloom, extraglobs={"heatloom": heatloom}).failed == 0
    assert sorted(path.name for path in tmp_path.iterdir()) == ["grid.png", "small.png"]
