// libdbus takes its global lock and a connection's lock in one order when Avahi's
// layer opens a connection and in the other when it closes it; ThreadSanitizer
// reads that as a potential deadlock inside libdbus. Opening and closing one
// connection never overlap (the request is made before its event thread exists,
// and only that thread closes it), so the cycle cannot close.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }
#endif
