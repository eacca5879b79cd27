// Marked text: every byte from 1 to 255 survives marking, reading, expansion
// and stripping, and a byte above 0x7f never turns into a 7-bit character.
#include "support.h"

#include "expand/expand.h"
#include "input/input.h"
#include "vars/vars.h"

namespace {

class MarkedText : public ShellTest {};

// Every byte 1..255 with a letter on each side, as plain text.
std::string all_bytes()
{
    std::string text;
    for (int b = 1; b < 256; b++) {
        text += 'x';
        text += static_cast<char>(b);
    }
    return text + 'x';
}

// The plain text marked with mark, as a fixed item on the working stack.
char* marked(const std::string& plain, int mark)
{
    stack_begin();
    push_plain_as_marked(plain.c_str(), mark);
    return stack_end(stack_top);
}

} // namespace

TEST_F(MarkedText, EveryByteSurvivesMarkingAndStripping)
{
    const std::string plain = all_bytes();
    for (int mark : {0, QUOTE_BIT}) {
        char* text = marked(plain, mark);
        // A 7-bit text keeps its size: only bytes above 0x7f take two.
        EXPECT_EQ(string_size(text) - 1, static_cast<int64_t>(plain.size()) + 128);
        strip_marks(text);
        EXPECT_EQ(std::string(text), plain) << "mark " << mark;
        EXPECT_EQ(last_word_quoted, mark != 0);
    }
}

TEST_F(MarkedText, CharactersDecodeOneByOne)
{
    const std::string plain = all_bytes();
    const char* p = marked(plain, QUOTE_BIT);
    for (unsigned char want : plain) {
        int c = next_marked_char(&p);
        EXPECT_TRUE(is_quoted(c));
        EXPECT_EQ(plain_byte(c), want);
        // A byte above 0x7f is its own character, never its low bits quoted.
        EXPECT_EQ((c & HIGH_BYTE) != 0, want > 0x7f) << "byte " << int(want);
    }
    EXPECT_EQ(next_marked_char(&p), 0);
}

TEST_F(MarkedText, TheEmptyWordIsNothingButCountsAsQuoted)
{
    stack_begin();
    stack_push('a');
    push_empty_word();
    stack_push('b');
    char* text = stack_end(stack_top);
    const char* p = text + 1;
    EXPECT_EQ(marked_size(p), 2);
    EXPECT_EQ(next_marked_char(&p), EMPTY_WORD);
    strip_marks(text);
    EXPECT_STREQ(text, "ab");
    EXPECT_TRUE(last_word_quoted);
    char high[] = "\x80\xc3\x80\xa9";
    strip_marks(high);
    EXPECT_STREQ(high, "\xc3\xa9");
    EXPECT_FALSE(last_word_quoted); // a byte above 0x7f quotes nothing
}

TEST_F(MarkedText, ReadCharTurnsPlainAndMarkedSourcesIntoTheSameCharacters)
{
    const std::string plain = all_bytes();
    std::string raw = plain;
    char* marked_copy = marked(plain, 0);
    for (bool is_marked : {false, true}) {
        InputSource source;
        push_input(&source);
        if (is_marked)
            start_marked_input(marked_copy);
        else
            start_text_input(raw.data());
        std::string got;
        bool high_ok = true;
        for (int c; (c = read_char()) != 0;) {
            got += static_cast<char>(plain_byte(c));
            if (((c & HIGH_BYTE) != 0) != (plain_byte(c) > 0x7f))
                high_ok = false;
        }
        pop_input();
        EXPECT_EQ(got, plain) << (is_marked ? "marked" : "plain");
        EXPECT_TRUE(high_ok);
    }
}

TEST_F(MarkedText, EveryByteOfAValueSurvivesExpansion)
{
    const std::string plain = all_bytes();
    NameEntry* v = lookup_name("eightbit_value");
    set_value(v, plain.c_str());
    // Quoted and unquoted: an empty IFS-free value comes back whole either way.
    for (const char* word : {"\"$eightbit_value\"", "$eightbit_value", "${eightbit_value-x}"}) {
        char* text = expand_word_plain(word);
        EXPECT_EQ(std::string(text), plain) << word;
    }
    set_value(v, nullptr);
}
