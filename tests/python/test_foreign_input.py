"""A file of another format is no SAO file, and reading it says so."""
import pytest

import vorn


@pytest.mark.parametrize("name, data, lines", [
    ("picture.png", b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x04\xb0", 4),
    ("day.csv", b"sounding,time,foF2_MHz\n1,2020-04-04T10:00:00Z,5.1\n", 2),
    ("blank.sao", b"\n \n\n", 3),
])
def test_read_says_not_an_sao_file(tmp_path, name, data, lines):
    (tmp_path / name).write_bytes(data)
    with pytest.raises(vorn.SaoError) as e:
        vorn.read(tmp_path / name)
    assert e.value.reason == f"not an SAO file (no record index in its {lines} lines)"
    assert e.value.soundings == []
