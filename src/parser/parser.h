// The command tree and the parser.
//
// Four records, all carved from the working stack while a command is read
// and released wholesale with it: CommandNode (one node, its layout chosen
// by its kind), CaseArm, IoNode (one redirection) and WordNode (one word,
// its text inline after the link).  The executor dispatches on the kind
// bits of a node's type; for NODE_FORK the bits above the kind are the fork
// flags.
//
// Shapes the executor relies on: pipelines nest to the right, && and || to
// the left, lists to the right; elif nests as an if in the else part; a
// compound command followed by redirections is wrapped in a NODE_FORK that
// carries them; each group of redirections written together goes in front
// of the groups written before it; assignments are held newest first and
// case patterns last-written first.
//
// Word texts are marked text (input.h): a backslash-quoted character is
// stored quoted; a double-quoted or back-quoted section keeps its
// delimiters, and the characters a backslash quotes inside it are stored
// quoted; a single-quoted section becomes a double-quoted one whose
// characters are all quoted.  A byte above 0x7f is stored as its pair, and a
// backslash before one as a double-quoted section around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "input/input.h"
#include "platform/platform.h"
#include "storage/storage.h"

// ---- tree.cpp ----

// The kinds of node, in the low bits of type; 12 to 15 are never built.
enum NodeKind : uint32_t {
    NODE_SIMPLE = 0,
    NODE_PAREN = 1,
    NODE_PIPE = 2,
    NODE_LIST = 3,
    NODE_IF = 4,
    NODE_WHILE = 5,
    NODE_UNTIL = 6,
    NODE_CASE = 7,
    NODE_AND = 8,
    NODE_OR = 9,
    NODE_FORK = 10,
    NODE_FOR = 11,
};
constexpr uint32_t NODE_KIND_MASK = 0x0f;

constexpr uint32_t FORK_SHOW_PID = 0x10;
constexpr uint32_t FORK_BACKGROUND = 0x20;
constexpr uint32_t FORK_ASYNC = 0x40;
constexpr uint32_t FORK_PIPE_IN = 0x100;
constexpr uint32_t FORK_PIPE_OUT = 0x200;
constexpr uint32_t FORK_PIPE_CLOSE = 0x400;
constexpr uint32_t FORK_FLAGS_ASYNC = FORK_SHOW_PID | FORK_BACKGROUND | FORK_ASYNC; // a &
constexpr uint32_t FORK_FLAGS_PIPE_RIGHT = FORK_PIPE_IN | FORK_PIPE_CLOSE;

constexpr uint32_t REDIR_FD_MASK = 0x0f;
constexpr uint32_t REDIR_HEREDOC = 0x10;
constexpr uint32_t REDIR_OUTPUT = 0x20;
constexpr uint32_t REDIR_APPEND = 0x40;
constexpr uint32_t REDIR_DUP = 0x80;
constexpr uint32_t REDIR_STRIP_TABS = 0x100; // written <<-: leading tabs are stripped
constexpr uint32_t REDIR_CAPTURED = 0x200;   // a here-document whose body has been captured
constexpr uint32_t REDIR_PLAIN_BODY = 0x400; // its captured body has nothing to substitute and no marks

struct WordNode {
    WordNode* next; // next word of its list, or null
    char text[8];   // the word's characters, NUL-terminated (stored inline, may run on)
};

struct IoNode {
    uint32_t flags; // descriptor and REDIR_ bits
    char* file;     // the word; for a captured here-document the body's file
    IoNode* next;   // the next redirection of the same command
    IoNode* link;   // pending here-documents, then temp_files
};

struct CommandNode;

struct CaseArm {
    WordNode* patterns; // the alternatives, the last written first
    CommandNode* body;  // the arm's list, null when empty
    CaseArm* next;      // the next arm, in written order
};

// Layouts by kind; every one starts with type.
struct SimpleNode {
    uint32_t type;
    IoNode* io;
    WordNode* args;    // the command words in written order
    WordNode* assigns; // the assignment words, newest first
};
struct ParenNode {
    uint32_t type;
    CommandNode* body;
};
struct BinaryNode { // NODE_PIPE, NODE_LIST, NODE_AND, NODE_OR
    uint32_t type;
    CommandNode* left;
    CommandNode* right;
};
struct IfNode {
    uint32_t type;
    CommandNode* cond;
    CommandNode* then_part;
    CommandNode* else_part;
};
struct LoopNode { // NODE_WHILE, NODE_UNTIL
    uint32_t type;
    CommandNode* cond;
    CommandNode* body;
};
struct CaseNode {
    uint32_t type;
    char* word;
    CaseArm* arms;
};
struct ForkNode {
    uint32_t type;
    IoNode* io;
    CommandNode* child; // may be null (an empty side of a pipe)
};
struct ForNode {
    uint32_t type;
    CommandNode* body;
    char* name;
    SimpleNode* words; // the words after in, or null
};

// A node of any kind: only its type is common to all layouts.
struct CommandNode {
    uint32_t type;
};

inline NodeKind kind_of(const CommandNode* n)
{
    return static_cast<NodeKind>(n->type & NODE_KIND_MASK);
}

// The kinds each layout serves, one bit per kind.
template <typename T> inline constexpr uint32_t layout_kinds = 0;
template <> inline constexpr uint32_t layout_kinds<SimpleNode> = 1u << NODE_SIMPLE;
template <> inline constexpr uint32_t layout_kinds<ParenNode> = 1u << NODE_PAREN;
template <>
inline constexpr uint32_t layout_kinds<BinaryNode> = (1u << NODE_PIPE) | (1u << NODE_LIST) | (1u << NODE_AND) | (1u << NODE_OR);
template <> inline constexpr uint32_t layout_kinds<IfNode> = 1u << NODE_IF;
template <> inline constexpr uint32_t layout_kinds<LoopNode> = (1u << NODE_WHILE) | (1u << NODE_UNTIL);
template <> inline constexpr uint32_t layout_kinds<CaseNode> = 1u << NODE_CASE;
template <> inline constexpr uint32_t layout_kinds<ForkNode> = 1u << NODE_FORK;
template <> inline constexpr uint32_t layout_kinds<ForNode> = 1u << NODE_FOR;

// The layout of a node; the caller has looked at its kind, which the
// checked (sanitizer) build verifies.
template <typename T> inline T* node_as(CommandNode* n)
{
    if constexpr (PLATFORM_CHECKED_BUILD) {
        if (!((layout_kinds<T> >> kind_of(n)) & 1))
            __builtin_trap();
    }
    return reinterpret_cast<T*>(n);
}

template <typename T> inline CommandNode* as_node(T* n)
{
    return reinterpret_cast<CommandNode*>(n);
}

// Every layout is a plain record whose first field is its type.
template <typename T> constexpr bool is_node_layout = is_plain_record<T> && offsetof(T, type) == 0;
static_assert(is_node_layout<SimpleNode> && is_node_layout<ParenNode> && is_node_layout<BinaryNode>
              && is_node_layout<IfNode> && is_node_layout<LoopNode> && is_node_layout<CaseNode>
              && is_node_layout<ForkNode> && is_node_layout<ForNode> && is_plain_record<CommandNode>);
static_assert(is_plain_record<IoNode> && is_plain_record<CaseArm>);
static_assert(is_plain_record<WordNode> && offsetof(WordNode, text) == 8);

// A NODE_FORK with the given flags around tree, no redirections.
CommandNode* new_fork_node(uint32_t flags, CommandNode* tree);

// ---- word_reader.cpp ----
//
// The word reader turns characters into tokens for the parser; its state is
// the parser's and its own (word_reader.h), saved whole around a parse made
// in the middle of another.
//
// Tokens.  A token is an int: TOKEN_WORD for a word (its text in
// last_word), an operator's own character for a single operator ('(', ';',
// '|', newline...), TOKEN_DOUBLED plus the character for a doubled one
// (&&, ;;, <<, >>, ||), TOKEN_EOF for the end of the input, and a code with
// TOKEN_RESERVED (0x100) for a reserved word.  Tokens are therefore no
// closed set: any operator character is one.  The reserved words' low bits
// are chosen so that one code can stand for a set of them as a list's
// terminator: a word belongs to a set when all its bits are in the set's
// code (the parser's token_matches).  TOKENS_ELSE_ELIF_FI ends a then part,
// TOKENS_DO_LBRACE the words of a for, TOKENS_IN_LBRACE the subject of a
// case; every single reserved word used as a terminator stands for itself
// alone.  The asserts after the table hold the codes to that.

using Token = int32_t;

constexpr Token TOKEN_WORD = 0;
constexpr Token TOKEN_DOUBLED = 0x800;
constexpr Token TOKEN_AND_AND = 0x826;
constexpr Token TOKEN_SEMI_SEMI = 0x83b;
constexpr Token TOKEN_HEREDOC = 0x83c;
constexpr Token TOKEN_APPEND = 0x83e;
constexpr Token TOKEN_OR_OR = 0x87c;
constexpr Token TOKEN_EOF = 0x400;
constexpr Token TOKEN_RESERVED = 0x100;

constexpr Token TOKEN_IN = 0x10a;
constexpr Token TOKEN_ESAC = 0x122;
constexpr Token TOKEN_CASE = 0x10f;
constexpr Token TOKEN_FOR = 0x11d;
constexpr Token TOKEN_DONE = 0x121;
constexpr Token TOKEN_IF = 0x11e;
constexpr Token TOKEN_WHILE = 0x11b;
constexpr Token TOKEN_DO = 0x105;
constexpr Token TOKEN_THEN = 0x124;
constexpr Token TOKEN_ELSE = 0x111;
constexpr Token TOKEN_ELIF = 0x112;
constexpr Token TOKEN_FI = 0x110;
constexpr Token TOKEN_UNTIL = 0x117;
constexpr Token TOKEN_LBRACE = 0x106;
constexpr Token TOKEN_RBRACE = 0x128;

constexpr Token TOKENS_ELSE_ELIF_FI = 0x113;
constexpr Token TOKENS_DO_LBRACE = 0x107;
constexpr Token TOKENS_IN_LBRACE = 0x10e;

struct NameCode {
    const char* name;
    int32_t code;
};

// The reserved words in search order, ending with a null name.
constexpr NameCode reserved_words[] = {
    {"in", TOKEN_IN},     {"esac", TOKEN_ESAC}, {"case", TOKEN_CASE},   {"for", TOKEN_FOR},
    {"done", TOKEN_DONE}, {"if", TOKEN_IF},     {"while", TOKEN_WHILE}, {"do", TOKEN_DO},
    {"then", TOKEN_THEN}, {"else", TOKEN_ELSE}, {"elif", TOKEN_ELIF},   {"fi", TOKEN_FI},
    {"until", TOKEN_UNTIL}, {"{", TOKEN_LBRACE}, {"}", TOKEN_RBRACE},   {nullptr, 0},
};
static_assert(sizeof(reserved_words) / sizeof(reserved_words[0]) == 16);
static_assert(is_plain_record<NameCode>);

// True when reserved word t belongs to the set whose code is set.
constexpr bool in_word_set(Token t, Token set)
{
    return (t & TOKEN_RESERVED) && (set & TOKEN_RESERVED) && (t & set) == t;
}

// True when the set whose code is set holds exactly the reserved words
// a, b and c (0 for none) of the table.
constexpr bool set_holds_exactly(Token set, Token a, Token b = 0, Token c = 0)
{
    for (const NameCode* r = reserved_words; r->name; r++) {
        bool member = r->code == a || r->code == b || r->code == c;
        if (in_word_set(r->code, set) != member)
            return false;
    }
    return true;
}
static_assert(set_holds_exactly(TOKENS_ELSE_ELIF_FI, TOKEN_ELSE, TOKEN_ELIF, TOKEN_FI));
static_assert(set_holds_exactly(TOKENS_DO_LBRACE, TOKEN_DO, TOKEN_LBRACE));
static_assert(set_holds_exactly(TOKENS_IN_LBRACE, TOKEN_IN, TOKEN_LBRACE));
static_assert(set_holds_exactly(TOKEN_THEN, TOKEN_THEN) && set_holds_exactly(TOKEN_FI, TOKEN_FI)
              && set_holds_exactly(TOKEN_DO, TOKEN_DO) && set_holds_exactly(TOKEN_DONE, TOKEN_DONE)
              && set_holds_exactly(TOKEN_ESAC, TOKEN_ESAC) && set_holds_exactly(TOKEN_RBRACE, TOKEN_RBRACE));

// The word reader's state.
struct WordReader {
    Token token;                // the last token returned
    uint8_t reserved_ok;        // the next token may be a reserved word
    uint8_t heredoc_strips;     // the last << operator read was <<-
    uint8_t redirect_dup;       // the last < or > operator was followed by &
    WordNode* last_word;        // the node of the last word token
    int32_t word_is_assignment; // the last word has the form name=value
    int32_t redirect_fd;        // the digit before the last redirection, 0 if none
    IoNode* pending_heredocs;   // here-documents still to be read, newest first
    int64_t token_line;         // the line the last token stands on
};
static_assert(is_plain_record<WordReader>);

// The word reader's state with the input's push-back slot, kept across a
// parse made in the middle of another (a command substitution in a
// here-document's delimiter, a trap).
struct ReaderState {
    WordReader reader;
    int32_t pushback_char;
};
static_assert(is_plain_record<ReaderState>);

// Forgets the here-documents of an abandoned line: recovery.
void reset_word_reader();

// Saves the state and starts a fresh one (nothing pending); restore_reader
// puts the saved state back.
void save_reader(ReaderState* state);
void restore_reader(const ReaderState* state);

// The code of the first entry whose name equals text, or 0.
int32_t find_in_table(const char* text, const NameCode* table);

// The name of reserved word code, for messages.
const char* reserved_word_name(Token code);

// ---- parser.cpp ----

constexpr int LIST_NEWLINE_SEP = 1;
constexpr int LIST_EMPTY_OK = 2;

// Reads a list (and-or chains separated by ;, & and, with LIST_NEWLINE_SEP,
// newlines) that ends at terminator (0: at any token that cannot go on;
// a reserved-word set stands for its words) and returns its tree on the
// working stack, null for an empty list (LIST_EMPTY_OK).  It reads its
// first token itself and leaves the ending token in token.  A token that
// does not fit leaves through syntax_error; deep nesting through "no space".
CommandNode* parse_list(Token terminator, int flags);

// True when token t ends a list whose terminator is terminator.
bool token_matches(Token t, Token terminator);

[[noreturn]] void syntax_error();
