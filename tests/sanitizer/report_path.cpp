// Linked into the sanitizer build of the shell only.  Every report of the
// sanitizers goes to a file of its own in the folder OLM_SANITIZER_REPORTS
// (asan.PID, ubsan.PID) instead of the standard error, so that a report from
// a process whose standard error a test redirected or discarded is not lost:
// the suites' last test (check_reports.sh) fails when the folder holds any.
// ASAN_OPTIONS or UBSAN_OPTIONS in the environment still override these.

extern "C" const char* __asan_default_options();
extern "C" const char* __ubsan_default_options();

const char* __asan_default_options()
{
    return "log_path=" OLM_SANITIZER_REPORTS "/asan";
}

const char* __ubsan_default_options()
{
    return "log_path=" OLM_SANITIZER_REPORTS "/ubsan:print_stacktrace=1";
}
