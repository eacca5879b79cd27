// The line editor's core: character widths and boundaries, the keys as a
// function of (line, cursor, key), and what a trimmed history file keeps.
#include "support.h"

#include "edit/edit.h"
#include "storage/storage.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Fixture with one EditBuffer that each TEST_F types into; TearDown gives the line's text and kill
// buffers back through heap_free before the base class's TearDown runs.
class Edit : public ShellTest {
protected:
    EditBuffer line{};
    void TearDown() override
    {
        heap_free(line.text);
        heap_free(line.kill);
        ShellTest::TearDown();
    }

    // Types keys into a fresh line; returns the last action.
    EditAction type(const std::vector<int32_t>& keys)
    {
        // Starts at EDIT_GO_ON, so an empty key list reports going on; only the last key's action
        // is returned. The line is not reset here: keys act on whatever the buffer already holds.
        EditAction last = EDIT_GO_ON;
        for (int32_t k : keys)
            last = apply_key(&line, k);
        return last;
    }

    std::vector<int32_t> text_keys(const std::string& s)
    {
        // Each byte is read as unsigned char, so a byte such as 0xe6 becomes key 230 rather than a
        // negative number.
        std::vector<int32_t> keys;
        for (unsigned char c : s)
            keys.push_back(c);
        return keys;
    }

    std::string text() const
    {
        // A null text, before any key was typed, reads as empty; length bounds the copy, so the
        // buffer needs no terminating null.
        return std::string(line.text ? line.text : "", static_cast<size_t>(line.length));
    }
};

TEST(Widths, OfCharacters)
{
    // Code points paired with the columns char_width must give: 0 for combining and zero-width
    // ones, 2 for wide ones, 1 otherwise.
    struct Case {
        uint32_t code;
        int32_t width;
    } cases[] = {
        {'a', 1},     {0xe9, 1},     {0x0301, 0},  {0x200b, 0},  {0xfe0f, 0},  {0x65e5, 2},
        {0xac00, 2},  {0xff21, 2},   {0x1f600, 2}, {0x20000, 2}, {0x0416, 1},  {0x2603, 1},
        {0x3000, 2},  {0x0e31, 0},   {0xe0100, 0}, {0x10ffff, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(char_width(c.code), c.width) << "U+" << std::hex << c.code;
}

TEST(Widths, OfBytesAsShown)
{
    // Valid UTF-8 by its character; a control character as ^X; a byte that
    // is not UTF-8 (a stray continuation, a cut or overlong sequence, a
    // surrogate) as \xNN, one byte at a time.
    struct Case {
        const char* bytes;
        int32_t size;
        int32_t width;
    } cases[] = {
        {"a", 1, 1},          {"\x01", 1, 2},          {"\x7f", 1, 2},         {"\xc3\xa9", 2, 1},
        {"\xe6\x97\xa5", 3, 2}, {"\xf0\x9f\x98\x80", 4, 2}, {"\xcc\x81", 2, 0},  {"\xff", 1, 4},
        {"\x80", 1, 4},       {"\xe6\x97", 1, 4},      {"\xc0\xaf", 1, 4},     {"\xed\xa0\x80", 1, 4},
        {"\xc2\x85", 2, 8},
    };
    // shown_unit measures only the first unit of the bytes. For the cut sequence "\xe6\x97", that
    // is size 1 and width 4, as \xNN.
    for (const Case& c : cases) {
        ShownUnit u = shown_unit(c.bytes, static_cast<int32_t>(strlen(c.bytes)));
        EXPECT_EQ(u.size, c.size) << c.bytes;
        EXPECT_EQ(u.width, c.width) << c.bytes;
    }
    // Eight bytes (1+3+1+2+1) show as 1+2+1+4 columns: a, the wide character, e with its combining
    // mark adding 0, and \xff as \xNN.
    EXPECT_EQ(shown_width("a\xe6\x97\xa5" "e\xcc\x81\xff", 8), 1 + 2 + 1 + 4);
}

TEST(Widths, BoundariesCarryCombiningMarks)
{
    const char* t = "e\xcc\x81x\xe6\x97\xa5";
    int32_t n = static_cast<int32_t>(strlen(t));
    // e and its two-byte mark form one unit at bytes 0..2, so the boundaries are 0, 3 (x), 4 and
    // 7. At either end, the walk stays where it is.
    EXPECT_EQ(next_boundary(t, n, 0), 3);
    EXPECT_EQ(next_boundary(t, n, 3), 4);
    EXPECT_EQ(next_boundary(t, n, 4), 7);
    EXPECT_EQ(next_boundary(t, n, 7), 7);
    EXPECT_EQ(previous_boundary(t, n, 7), 4);
    EXPECT_EQ(previous_boundary(t, n, 4), 3);
    EXPECT_EQ(previous_boundary(t, n, 3), 0);
    EXPECT_EQ(previous_boundary(t, n, 0), 0);
}

constexpr int32_t LEFT = KEY_LEFT;
constexpr int32_t BS = KEY_BACKSPACE;

TEST_F(Edit, KeysAsAFunctionOfLineCursorAndKey)
{
    struct Case {
        std::string typed;
        std::vector<int32_t> then;
        std::string text;
        int32_t cursor;
    } cases[] = {
        {"abc", {LEFT, LEFT, 'X'}, "aXbc", 2},
        {"abc", {KEY_HOME, KEY_RIGHT, KEY_DELETE}, "ac", 1},
        {"abc", {CONTROL('A'), CONTROL('F'), CONTROL('E'), BS}, "ab", 2},
        {"one two", {KEY_ALT | 'b', KEY_ALT | 'b', KEY_ALT | 'f'}, "one two", 3},
        {"one two", {KEY_WORD_LEFT, KEY_ALT | 'd'}, "one ", 4},
        {"one two", {CONTROL('W')}, "one ", 4},
        {"one two  ", {CONTROL('W'), CONTROL('Y'), CONTROL('Y')}, "one two  two  ", 14},
        {"one two", {LEFT, LEFT, CONTROL('K'), KEY_HOME, CONTROL('Y')}, "woone t", 2},
        {"one two", {LEFT, CONTROL('U'), KEY_END, CONTROL('Y')}, "oone tw", 7},
        {"ab", {CONTROL('T')}, "ba", 2},
        {"abc", {LEFT, CONTROL('T')}, "acb", 3},
        {"a", {CONTROL('T')}, "a", 1},
        {"\xe6\x97\xa5\xe6\x9c\xac", {CONTROL('T')}, "\xe6\x9c\xac\xe6\x97\xa5", 6},
        {"\xe6\x97\xa5\xe6\x9c\xac", {LEFT, BS}, "\xe6\x9c\xac", 0},
        {"ae\xcc\x81", {LEFT, BS}, "e\xcc\x81", 0},
        {"a\xff\xfe", {LEFT, LEFT, KEY_DELETE}, "a\xfe", 1},
        {"abc", {LEFT, CONTROL('D')}, "ab", 2},
        {"", {KEY_LEFT, BS, KEY_DELETE, CONTROL('K'), CONTROL('Y')}, "", 0},
    };
    // Length, cursor and kill buffer are reset for each case, so a kill from one case cannot be
    // yanked into the next. For example, "one two" LEFT LEFT ^K kills "wo", and HOME ^Y puts it
    // first: "woone t", cursor 2.
    for (Case& c : cases) {
        line.length = line.cursor = 0;
        heap_free(line.kill);
        line.kill = nullptr;
        line.kill_length = 0;
        type(text_keys(c.typed));
        EXPECT_EQ(type(c.then), EDIT_GO_ON) << c.typed;
        EXPECT_EQ(text(), c.text) << c.typed;
        EXPECT_EQ(line.cursor, c.cursor) << c.typed;
    }
}

TEST_F(Edit, KeysThatNeedMoreThanTheLine)
{
    struct Case {
        int32_t key;
        EditAction action;
    } cases[] = {
        {'\r', EDIT_ACCEPT},        {'\n', EDIT_ACCEPT},       {'\t', EDIT_COMPLETE},
        {KEY_UP, EDIT_OLDER},       {CONTROL('P'), EDIT_OLDER}, {KEY_DOWN, EDIT_NEWER},
        {CONTROL('N'), EDIT_NEWER}, {KEY_ALT | '<', EDIT_OLDEST}, {KEY_ALT | '>', EDIT_NEWEST},
        {CONTROL('R'), EDIT_SEARCH}, {CONTROL('L'), EDIT_CLEAR}, {CONTROL('V'), EDIT_LITERAL},
    };
    // These keys are reported to the caller as actions. Each must leave "ab" as it was.
    type(text_keys("ab"));
    for (const Case& c : cases) {
        EXPECT_EQ(apply_key(&line, c.key), c.action) << c.key;
        EXPECT_EQ(text(), "ab");
    }
    // ^D ends the input on an empty line only.
    EXPECT_EQ(type({CONTROL('D')}), EDIT_GO_ON);
    EXPECT_EQ(text(), "ab");
    // Two backspaces empty the line, and only then does ^D give EDIT_END.
    EXPECT_EQ(type({BS, BS, CONTROL('D')}), EDIT_END);
    // Unbound keys change nothing.
    EXPECT_EQ(type({KEY_UNKNOWN, KEY_ESCAPE, CONTROL('O')}), EDIT_GO_ON);
    EXPECT_EQ(text(), "");
}

TEST_F(Edit, LongLinesGrow)
{
    // The 'y' in the middle shows up any part of the 5000 bytes lost or moved while the buffer
    // grows.
    std::string typed(5000, 'x');
    typed[2500] = 'y';
    type(text_keys(typed));
    EXPECT_EQ(text(), typed);
    EXPECT_EQ(line.cursor, 5000);
}

TEST_F(Edit, AnyKeysKeepTheCursorOnABoundary)
{
    // Random bytes (valid UTF-8 or not) and keys: the cursor stays inside
    // the line, and every key that moves it puts it on a character
    // boundary (an insert before a combining mark may leave it inside one).
    std::mt19937 random(14);
    const int32_t keys[] = {KEY_LEFT, KEY_RIGHT, KEY_HOME, KEY_END, KEY_WORD_LEFT, KEY_WORD_RIGHT,
                            KEY_BACKSPACE, KEY_DELETE, CONTROL('K'), CONTROL('U'), CONTROL('W'),
                            CONTROL('Y'), CONTROL('T'), KEY_ALT | 'd', CONTROL('D')};
    const char* pieces[] = {"a", " ", "\xe6\x97\xa5", "e\xcc\x81", "\xff", "\xcc\x81", "\xf0\x9f", "\x01"};
    // r runs 0..23: below 8 it inserts a piece directly, 8..22 applies keys[r-8], and 23 falls
    // back to keys[0].
    for (int round = 0; round < 2000; round++) {
        int32_t r = static_cast<int32_t>(random() % 24);
        if (r < 8) {
            const char* p = pieces[r];
            insert_bytes(&line, p, static_cast<int32_t>(strlen(p)));
        } else {
            apply_key(&line, keys[r - 8 < 15 ? r - 8 : 0]);
        }
        ASSERT_GE(line.cursor, 0);
        ASSERT_LE(line.cursor, line.length);
        int32_t p = 0;
        while (p < line.cursor)
            p = next_boundary(line.text, line.length, p);
        // Only r 8..13 (LEFT, RIGHT, HOME, END, WORD_LEFT, WORD_RIGHT) must land on a boundary.
        // Walking p from 0 by next_boundary must meet the cursor exactly, not step past it.
        if (r >= 8 && r < 14)
            ASSERT_EQ(p, line.cursor) << "round " << round;
    }
}

TEST(HistoryTrim, KeepsTheNewestLines)
{
    struct Case {
        std::string text;
        int32_t keep;
        std::string kept;
    } cases[] = {
        {"a\nb\nc\nd\n", 2, "c\nd\n"},
        {"a\nb\nc\nd\n", 4, "a\nb\nc\nd\n"},
        {"a\nb\nc\nd\n", 9, "a\nb\nc\nd\n"},
        {"a\nb\nc", 2, "b\nc"},        // a last line without its newline
        {"a\n\nc\n", 2, "\nc\n"},      // an empty line is a line
        {"", 3, ""},
        {"only\n", 1, "only\n"},
    };
    for (const Case& c : cases) {
        int32_t n = static_cast<int32_t>(c.text.size());
        // kept_lines_start gives the offset where the last keep lines begin. For "a\nb\nc" with
        // keep 2, that is 2, leaving "b\nc". When keep is at least the line count, it is 0.
        int32_t start = kept_lines_start(c.text.data(), n, c.keep);
        EXPECT_EQ(c.text.substr(static_cast<size_t>(start)), c.kept) << c.text << " keep " << c.keep;
    }
}

} // namespace
