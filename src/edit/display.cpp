// The editor's display: UTF-8 characters and their widths, and redrawing the prompt and line.
#include "edit/edit.h"

#include "output/output.h"
#include "platform/platform.h"
#include "storage/storage.h"

#include <cstring>

struct CodeRange {
    uint32_t first;
    uint32_t last;
};
static_assert(is_plain_record<CodeRange>);

// Characters that take no column: combining marks, zero-width spaces and
// joiners, variation selectors.
static constexpr CodeRange ZERO_WIDTH[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x05bf, 0x05bf}, {0x05c1, 0x05c2},
    {0x05c4, 0x05c5}, {0x05c7, 0x05c7}, {0x0610, 0x061a}, {0x064b, 0x065f}, {0x0670, 0x0670},
    {0x06d6, 0x06dc}, {0x06df, 0x06e4}, {0x06e7, 0x06e8}, {0x06ea, 0x06ed}, {0x0711, 0x0711},
    {0x0730, 0x074a}, {0x07a6, 0x07b0}, {0x0900, 0x0902}, {0x093a, 0x093a}, {0x093c, 0x093c},
    {0x0941, 0x0948}, {0x094d, 0x094d}, {0x0951, 0x0957}, {0x0e31, 0x0e31}, {0x0e34, 0x0e3a},
    {0x0e47, 0x0e4e}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff}, {0x200b, 0x200f}, {0x202a, 0x202e},
    {0x2060, 0x2064}, {0x20d0, 0x20ff}, {0x302a, 0x302d}, {0x3099, 0x309a}, {0xfe00, 0xfe0f},
    {0xfe20, 0xfe2f}, {0xfeff, 0xfeff}, {0x1d167, 0x1d169}, {0x1d173, 0x1d182}, {0xe0001, 0xe007f},
    {0xe0100, 0xe01ef},
};

// East Asian wide and full-width characters, and the wide emoji blocks.
static constexpr CodeRange WIDE[] = {
    {0x1100, 0x115f}, {0x231a, 0x231b}, {0x2329, 0x232a}, {0x23e9, 0x23ec}, {0x23f0, 0x23f0},
    {0x23f3, 0x23f3}, {0x25fd, 0x25fe}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267f, 0x267f},
    {0x2693, 0x2693}, {0x26a1, 0x26a1}, {0x26aa, 0x26ab}, {0x26bd, 0x26be}, {0x26c4, 0x26c5},
    {0x26ce, 0x26ce}, {0x26d4, 0x26d4}, {0x26ea, 0x26ea}, {0x26f2, 0x26f3}, {0x26f5, 0x26f5},
    {0x26fa, 0x26fa}, {0x26fd, 0x26fd}, {0x2705, 0x2705}, {0x270a, 0x270b}, {0x2728, 0x2728},
    {0x274c, 0x274c}, {0x274e, 0x274e}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27b0, 0x27b0}, {0x27bf, 0x27bf}, {0x2b1b, 0x2b1c}, {0x2b50, 0x2b50}, {0x2b55, 0x2b55},
    {0x2e80, 0x303e}, {0x3041, 0x3247}, {0x3250, 0x4dbf}, {0x4e00, 0xa4cf}, {0xa960, 0xa97f},
    {0xac00, 0xd7a3}, {0xf900, 0xfaff}, {0xfe10, 0xfe19}, {0xfe30, 0xfe6f}, {0xff00, 0xff60},
    {0xffe0, 0xffe6}, {0x16fe0, 0x16fe4}, {0x17000, 0x18cff}, {0x1b000, 0x1b2ff}, {0x1f004, 0x1f004},
    {0x1f0cf, 0x1f0cf}, {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a}, {0x1f200, 0x1f251}, {0x1f300, 0x1f320},
    {0x1f32d, 0x1f335}, {0x1f337, 0x1f37c}, {0x1f37e, 0x1f393}, {0x1f3a0, 0x1f3ca}, {0x1f3cf, 0x1f3d3},
    {0x1f3e0, 0x1f3f0}, {0x1f3f4, 0x1f3f4}, {0x1f3f8, 0x1f43e}, {0x1f440, 0x1f440}, {0x1f442, 0x1f4fc},
    {0x1f4ff, 0x1f53d}, {0x1f54b, 0x1f54e}, {0x1f550, 0x1f567}, {0x1f57a, 0x1f57a}, {0x1f595, 0x1f596},
    {0x1f5a4, 0x1f5a4}, {0x1f5fb, 0x1f64f}, {0x1f680, 0x1f6c5}, {0x1f6cc, 0x1f6cc}, {0x1f6d0, 0x1f6d2},
    {0x1f6d5, 0x1f6d7}, {0x1f6eb, 0x1f6ec}, {0x1f6f4, 0x1f6fc}, {0x1f7e0, 0x1f7eb}, {0x1f90c, 0x1f93a},
    {0x1f93c, 0x1f945}, {0x1f947, 0x1f9ff}, {0x1fa70, 0x1faff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

static bool in_ranges(uint32_t code, const CodeRange* ranges, int32_t count)
{
    int32_t low = 0;
    int32_t high = count - 1;
    while (low <= high) {
        int32_t mid = (low + high) / 2;
        if (code < ranges[mid].first)
            high = mid - 1;
        else if (code > ranges[mid].last)
            low = mid + 1;
        else
            return true;
    }
    return false;
}

int32_t char_width(uint32_t code)
{
    if (code < 0x300)
        return 1;
    if (in_ranges(code, ZERO_WIDTH, sizeof(ZERO_WIDTH) / sizeof(ZERO_WIDTH[0])))
        return 0;
    if (code >= 0x1100 && in_ranges(code, WIDE, sizeof(WIDE) / sizeof(WIDE[0])))
        return 2;
    return 1;
}

int32_t utf8_size(const char* p, int32_t left)
{
    auto byte = [p](int i) { return static_cast<unsigned char>(p[i]); };
    int b = byte(0);
    if (b < 0x80)
        return 1;
    int32_t size;
    uint32_t code;
    if (b >= 0xc2 && b <= 0xdf) {
        size = 2;
        code = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        size = 3;
        code = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        size = 4;
        code = b & 0x07;
    } else {
        return 0;
    }
    if (left < size)
        return 0;
    for (int i = 1; i < size; i++) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3f);
    }
    // Overlong forms, surrogates and codes past the last are not valid.
    static constexpr uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < LEAST[size] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return size;
}

// The code of the valid character of size bytes at p.
static uint32_t decode(const char* p, int32_t size)
{
    static constexpr unsigned char LEAD_MASK[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    uint32_t code = static_cast<unsigned char>(p[0]) & LEAD_MASK[size];
    for (int32_t i = 1; i < size; i++)
        code = (code << 6) | (static_cast<unsigned char>(p[i]) & 0x3f);
    return code;
}

// A control character shows as ^X, a byte that is not UTF-8 as \xNN, and
// the C1 controls as the \xNN of their bytes.
ShownUnit shown_unit(const char* p, int32_t left)
{
    int b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b == 0x7f)
        return {1, 2};
    int32_t size = utf8_size(p, left);
    if (size == 0)
        return {1, 4};
    uint32_t code = decode(p, size);
    if (code >= 0x80 && code < 0xa0)
        return {size, 4 * size};
    return {size, char_width(code)};
}

int32_t next_boundary(const char* text, int32_t length, int32_t at)
{
    if (at >= length)
        return length;
    at += shown_unit(text + at, length - at).size;
    while (at < length) {
        ShownUnit u = shown_unit(text + at, length - at);
        if (u.width != 0)
            break;
        at += u.size;
    }
    return at;
}

int32_t previous_boundary(const char* text, int32_t length, int32_t at)
{
    // Characters are told from the start of the line: a byte in the middle
    // of a character cannot be told from one that stands alone going back.
    int32_t last = 0;
    for (int32_t p = 0; p < at;) {
        last = p;
        p = next_boundary(text, length, p);
    }
    return last;
}

int32_t shown_width(const char* text, int32_t length)
{
    int32_t width = 0;
    for (int32_t p = 0; p < length;) {
        ShownUnit u = shown_unit(text + p, length - p);
        width += u.width;
        p += u.size;
    }
    return width;
}

// ---- output, gathered so that one redraw is one write ----

struct Canvas {
    char* bytes;  // on the block heap
    int32_t used;
    int32_t room;
};
static_assert(is_plain_record<Canvas>);

static constinit Canvas canvas = {};
static constinit int32_t cursor_row = 0;   // row of the cursor below the line's first, as drawn last
static constinit int32_t end_row = 0;      // row of the line's end, as drawn last
static constinit int32_t cursor_column = 0; // column of the cursor, as drawn last
static constinit const char* prompt_tail = nullptr; // the prompt's last row, as display_begin found it

static void put(const char* text, int32_t n)
{
    if (n <= 0)
        return;
    if (canvas.used + n > canvas.room) {
        int32_t room = (canvas.used + n) * 2 + 64;
        char* bigger = static_cast<char*>(heap_alloc(room));
        if (canvas.used)
            memcpy(bigger, canvas.bytes, static_cast<size_t>(canvas.used));
        heap_free(canvas.bytes);
        canvas.bytes = bigger;
        canvas.room = room;
    }
    memcpy(canvas.bytes + canvas.used, text, static_cast<size_t>(n));
    canvas.used += n;
}

static void flush()
{
    put_bytes(output_fd, canvas.bytes, canvas.used);
    canvas.used = 0;
}

void display_write(const char* text, int32_t n)
{
    put(text, n);
    flush();
}

// A cursor movement: ESC [ n letter, for n at least 1.
static void move(int32_t n, char letter)
{
    if (n <= 0)
        return;
    char sequence[16] = {'\033', '['};
    int32_t i = 2;
    char digits[12];
    int32_t d = 0;
    do {
        digits[d++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    while (d)
        sequence[i++] = digits[--d];
    sequence[i++] = letter;
    put(sequence, i);
}

// Puts one character of the line as shown.
static void put_unit(const char* p, ShownUnit u)
{
    int b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b == 0x7f) {
        char shown[2] = {'^', static_cast<char>(b ^ 0x40)};
        put(shown, 2);
    } else if (u.width == 4 * u.size) {
        static constexpr char HEX[] = "0123456789abcdef";
        for (int32_t i = 0; i < u.size; i++) {
            int c = static_cast<unsigned char>(p[i]);
            char shown[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
            put(shown, 4);
        }
    } else {
        put(p, u.size);
    }
}

// Where text is drawn: rows and columns of a terminal columns wide, the
// pending wrap of a full row kept as a column equal to the width.
struct Place {
    int32_t row;
    int32_t column;
};

static void advance(Place* at, int32_t width, int32_t columns)
{
    if (at->column + width > columns) {
        // The terminal wraps first (a wide character does not fit in the last column).
        at->row++;
        at->column = 0;
    }
    at->column += width;
}

// The width of the prompt's bytes from p on: escape sequences and control
// characters take no column (they are written as they are), the rest as
// in the line.
static int32_t prompt_unit(const char* p, int32_t left, int32_t* size)
{
    int b = static_cast<unsigned char>(*p);
    if (b == 0x1b && left > 1 && p[1] == '[') {
        int32_t n = 2;
        while (n < left && !(p[n] >= 0x40 && p[n] <= 0x7e))
            n++;
        *size = n < left ? n + 1 : n;
        return 0;
    }
    if (b < 0x20 || b == 0x7f) {
        *size = 1;
        return 0;
    }
    ShownUnit u = shown_unit(p, left);
    *size = u.size;
    return u.width == 4 * u.size ? u.size : u.width;
}

void display_begin(const char* prompt)
{
    // Everything up to the prompt's last newline is written once; the
    // redraws rewrite only its last row.
    const char* tail = prompt;
    for (const char* p = prompt; *p; p++)
        if (*p == '\n' || *p == '\r')
            tail = p + 1;
    put(prompt, static_cast<int32_t>(tail - prompt));
    prompt_tail = tail;
    cursor_row = 0;
    end_row = 0;
    cursor_column = 0;
}

void display_refresh(const char* prompt, const char* text, int32_t length, int32_t cursor)
{
    if (!prompt)
        prompt = prompt_tail ? prompt_tail : "";
    int32_t columns = platform_terminal_columns(0);
    // Back to where the prompt began by relative moves, not to the start
    // of the row: the output of a program that ended without a newline
    // stays in front of the prompt.
    move(cursor_row, 'A');
    move(cursor_column, 'D');
    put("\033[J", 3);
    Place at = {0, 0};
    int32_t left = static_cast<int32_t>(strlen(prompt));
    put(prompt, left);
    for (const char* p = prompt; left > 0;) {
        int32_t size;
        advance(&at, prompt_unit(p, left, &size), columns);
        p += size;
        left -= size;
    }
    Place cursor_at = at;
    for (int32_t p = 0; p < length;) {
        if (p == cursor)
            cursor_at = at;
        ShownUnit u = shown_unit(text + p, length - p);
        advance(&at, u.width, columns);
        put_unit(text + p, u);
        p += u.size;
    }
    if (cursor >= length)
        cursor_at = at;
    if (at.column == columns) {
        // A full last row: the cursor goes to the next one, as the next
        // character would take it.
        put("\r\n", 2);
        at.row++;
        at.column = 0;
    }
    if (cursor_at.column == columns) {
        cursor_at.row++;
        cursor_at.column = 0;
    }
    move(at.row - cursor_at.row, 'A');
    if (cursor_at.column < at.column)
        move(at.column - cursor_at.column, 'D');
    else
        move(cursor_at.column - at.column, 'C');
    cursor_row = cursor_at.row;
    cursor_column = cursor_at.column;
    end_row = at.row;
    flush();
}

void display_leave()
{
    move(end_row - cursor_row, 'B');
    put("\r\n", 2);
    flush();
    cursor_row = 0;
    end_row = 0;
    cursor_column = 0;
}

void display_choices(char** names, int32_t count)
{
    int32_t columns = platform_terminal_columns(0);
    int32_t widest = 1;
    for (int32_t i = 0; i < count; i++) {
        int32_t w = shown_width(names[i], static_cast<int32_t>(strlen(names[i])));
        if (w > widest)
            widest = w;
    }
    int32_t per_row = columns / (widest + 2);
    if (per_row < 1)
        per_row = 1;
    int32_t rows = (count + per_row - 1) / per_row;
    for (int32_t r = 0; r < rows; r++) {
        for (int32_t c = 0; c < per_row; c++) {
            int32_t i = c * rows + r;
            if (i >= count)
                break;
            int32_t n = static_cast<int32_t>(strlen(names[i]));
            for (int32_t p = 0; p < n;) {
                ShownUnit u = shown_unit(names[i] + p, n - p);
                put_unit(names[i] + p, u);
                p += u.size;
            }
            if (c + 1 < per_row && i + rows < count)
                for (int32_t w = shown_width(names[i], n); w < widest + 2; w++)
                    put(" ", 1);
        }
        put("\r\n", 2);
    }
    flush();
}
