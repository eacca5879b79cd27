// The conditional evaluator behind test and [.
//
// The words of the command are the expression; the evaluator walks them
// with one position and three levels (or, and, primary).  Every operand of
// -a and -o is evaluated.  A malformed expression is a failure of the shell
// with the subject "test", not a false result.
#pragma once

#include <cstdint>

// ---- test_command.cpp ----

// Evaluates the expression written as argv[1] onward (argv[0] is test or
// [, whose closing ] the last word must then be); 0 when it is true, 1
// when it is false.  A malformed expression leaves through fail with the
// subject "test" ("] missing", "argument expected", ") expected",
// "unknown operator").
int32_t test_command(int argc, char** argv);
