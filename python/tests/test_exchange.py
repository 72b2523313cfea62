"""The exchange files beyond the shared case tables (test_cases.py): missing
files, the writers' exact output and writes that fail."""

import pytest

from conftest import read, write
from variator_selector.errors import SelectorError
from variator_selector.exchange import mark_taken, read_population, read_state, write_state
from variator_selector.params import read_common_params, read_selector_params


def test_missing_state_file_and_bare_writes(tmp_path):
    assert read_state(str(tmp_path / "none")) == -1
    write_state(str(tmp_path / "sta"), 11)
    assert read(tmp_path / "sta") == "11"
    mark_taken(str(tmp_path / "var"))
    assert read(tmp_path / "var") == "0"


@pytest.mark.parametrize("reader", [read_common_params, read_selector_params])
def test_missing_files_are_named(tmp_path, reader):
    path = str(tmp_path / "none")
    with pytest.raises(SelectorError) as e:
        reader(path)
    assert str(e.value) == "cannot open '%s' for reading" % path
    with pytest.raises(SelectorError, match="cannot open '.*none' for reading"):
        read_population(path, 1)


def test_a_refusal_names_the_file(tmp_path):
    path = str(tmp_path / "cfg")
    write(path, "alpha 4 mu 4 lambda 4 dim 3")
    with pytest.raises(SelectorError) as e:
        read_common_params(path)
    assert str(e.value) == path + ": keyword 'dim' is 3, but this selector handles two objectives only"


def test_unwritable_file_is_reported(tmp_path):
    with pytest.raises(SelectorError, match="cannot open '.*' for writing"):
        write_state(str(tmp_path / "no" / "sta"), 1)
    with pytest.raises(SelectorError) as e:
        write_state("/dev/full", 2)
    assert str(e.value) == "cannot write '/dev/full': No space left on device"
