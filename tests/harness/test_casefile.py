"""The case-file reader: every known section is read, an unknown one is an error."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casefile  # noqa: E402


def _parse(tmp_path, text):
    path = tmp_path / "t.cases"
    path.write_text(text)
    return casefile.parse_file(str(path))


def test_every_known_section_is_read(tmp_path):
    text = "".join("--- %s\nx\n" % key for key in sorted(casefile.SECTIONS - {"file"}))
    (case,) = _parse(tmp_path, "=== all\n" + text + "--- file f 644\ny\n")
    assert set(case.sections) == casefile.SECTIONS - {"file"}
    assert case.files == [("f", 0o644, "y\n")]


@pytest.mark.parametrize("header", ["--- chek", "--- stdot re", "--- Script", "--- "])
def test_an_unknown_section_is_an_error(tmp_path, header):
    with pytest.raises(ValueError, match=r"t\.cases:4: unknown section"):
        _parse(tmp_path, "=== a case\n--- script\necho a\n%s\ntrue\n" % header)


def test_a_dashed_line_before_the_first_case_is_a_comment(tmp_path):
    # Lines before the first case are comments, whatever they look like.
    assert _parse(tmp_path, "--- chek\n=== a\n--- script\n:\n")[0].text("script") == ":\n"
