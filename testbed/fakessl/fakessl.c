/* Stand-in for a libssl file in the tests of the crypto layer's library search. Built twice:
   once exporting RAND_bytes (taken for OpenSSL), once without it (rejected). */
#ifndef FAKESSL_WITHOUT_RAND
int RAND_bytes(unsigned char *buffer, int count);
int RAND_bytes(unsigned char *buffer, int count)
{
    for (int i = 0; i < count; ++i)
        buffer[i] = 0;
    return 0; /* never a usable generator */
}
#endif

int fakessl_marker(void);
int fakessl_marker(void) { return 1; }
