"""A small model of a terminal screen, for the line-editing tests.

It understands what the line editor writes: printable text (UTF-8, wide
characters taking two columns, combining marks none) with automatic wrapping
at the right margin, carriage return, line feed, tab, backspace, the bell,
and the sequences ESC [ n A/B/C/D (cursor moves), ESC [ J and ESC [ K (clear
below / to the end of the row), ESC [ H (home) and ESC [ 2 J (clear).  The
screen has no bottom: rows are added as the text goes down, so that every
row written stays readable.
"""

import re
import unicodedata

_SEQUENCE = re.compile(r"\x1b\[([0-9;]*)([A-Za-z])")


def char_width(ch):
    if unicodedata.combining(ch) or ch in "\u200b\u200c\u200d":
        return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


class Screen:
    def __init__(self, columns=80):
        self.columns = columns
        self.rows = [[]]
        self.row = 0
        self.column = 0
        self.pending_wrap = False
        self._partial = ""

    def _cells(self, row):
        while len(self.rows) <= row:
            self.rows.append([])
        cells = self.rows[row]
        return cells

    def _put(self, ch):
        width = char_width(ch)
        if width == 0:
            cells = self._cells(self.row)
            target = self.column - 1
            if 0 <= target < len(cells) and cells[target]:
                cells[target] += ch
            return
        if self.pending_wrap or self.column + width > self.columns:
            self.row += 1
            self.column = 0
            self.pending_wrap = False
        cells = self._cells(self.row)
        while len(cells) < self.column + width:
            cells.append(" ")
        cells[self.column] = ch
        if width == 2:
            cells[self.column + 1] = ""
        self.column += width
        if self.column >= self.columns:
            self.column = self.columns - 1
            self.pending_wrap = True

    def feed(self, text):
        text = self._partial + text
        self._partial = ""
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                m = _SEQUENCE.match(text, i)
                if not m:
                    if len(text) - i < 16:
                        self._partial = text[i:]
                        return
                    i += 1
                    continue
                self._sequence(m.group(1), m.group(2))
                i = m.end()
                continue
            if ch == "\r":
                self.column = 0
                self.pending_wrap = False
            elif ch == "\n":
                self.row += 1
                self._cells(self.row)
                self.pending_wrap = False
            elif ch == "\t":
                self.column = min(self.columns - 1, (self.column // 8 + 1) * 8)
            elif ch == "\b":
                self.column = max(0, self.column - 1)
                self.pending_wrap = False
            elif ch == "\a":
                pass
            elif ord(ch) >= 0x20:
                self._put(ch)
            i += 1

    def _sequence(self, parameters, letter):
        n = int(parameters.split(";")[0] or "1") if letter in "ABCD" else parameters
        self.pending_wrap = False
        if letter == "A":
            self.row = max(0, self.row - n)
        elif letter == "B":
            self.row += n
            self._cells(self.row)
        elif letter == "C":
            self.column = min(self.columns - 1, self.column + n)
        elif letter == "D":
            self.column = max(0, self.column - n)
        elif letter == "K":
            cells = self._cells(self.row)
            del cells[self.column:]
        elif letter == "J" and parameters == "2":
            self.rows = [[]]
            self.row = 0
        elif letter == "J":
            del self._cells(self.row)[self.column:]
            del self.rows[self.row + 1:]
        elif letter == "H":
            self.row = 0
            self.column = 0

    def text(self, row):
        return "".join(self._cells(row)).rstrip()

    def lines(self):
        """Every row, trailing blanks removed, without the empty rows at the end."""
        rows = [self.text(r) for r in range(len(self.rows))]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def current(self):
        """The cursor's row's text and the cursor's column."""
        return self.text(self.row), self.column
