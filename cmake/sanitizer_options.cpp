// Run-time options of the sanitizer builds (-DTAVRO_SANITIZE=...), in one
// place. Every executable of such a build (tests, tavro-inspect, the fuzz
// targets) links this file, so the options hold however it is started: by
// CTest, by a test that runs the command, by a death test, or by hand. An
// *_OPTIONS variable in the environment is read after these and wins.
//
// allocator_may_return_null: the allocation-failure tests ask for absurd
//   sizes and expect a null pointer or std::bad_alloc, not a report.
// die_after_fork=0: death tests fork a process that has threads.
// halt_on_error (with -fno-sanitize-recover=all): the first report fails.
// The thread sanitizer's suppressions follow below.

extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1:detect_leaks=1:detect_stack_use_after_return=1:"
           "check_initialization_order=1:strict_init_order=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1:die_after_fork=0:halt_on_error=1:second_deadlock_stack=1";
}

// FFmpeg's decoders (the command's video input, uninstrumented system
// libraries) hand frames between their own threads through atomics the
// thread sanitizer cannot see; it sees an allocation on one thread and the
// free on another. Reports with an FFmpeg library in either stack are theirs.
__attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\n"
           "race:libavformat.so\n"
           "race:libavutil.so\n"
           "race:libswscale.so\n";
}

}  // extern "C"
