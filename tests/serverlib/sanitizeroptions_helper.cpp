// Allocation failures are part of what these tests check: let the sanitizer's allocator return
// null (as the plain allocator does) instead of stopping the process.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_TESTS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEK_TESTS_UNDER_ASAN 1
#endif

#ifdef VEK_TESTS_UNDER_ASAN
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif
