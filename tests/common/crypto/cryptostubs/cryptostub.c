/*
 * A stand-in crypto library for the loader tests. Compiled several times, each time
 * exporting a chosen set of symbols (older or newer API names, with some functions left
 * out). Every exported function forwards to the host's real library, opened by its full
 * path, so a stub that loads also works: a stub of the older generation keeps its cipher
 * context in the caller's storage, as the older library did.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the symbol visible to dlsym even when the rest is compiled with hidden visibility. */
#define EXPORT __attribute__((visibility("default")))

/* Finds a function of the host library by name. The handle is opened on first use and kept, while
   the symbol is looked up on each call. A missing library or symbol aborts with a message, so
   callers can use the result without a null check. */
static void *real(const char *name)
{
    static void *host;
    void *sym;
    if (!host)
        host = dlopen(VEK_HOST_LIBCRYPTO, RTLD_LAZY | RTLD_LOCAL);
    sym = host ? dlsym(host, name) : NULL;
    if (!sym) {
        fprintf(stderr, "cryptostub: %s is missing in " VEK_HOST_LIBCRYPTO "\n", name);
        abort();
    }
    return sym;
}

/* Casts the address found by real() to a function pointer; the argument list follows the macro
   call. The compiler cannot compare ret and params with the host's function, so they have to match
   its signature by hand. */
#define CALL(ret, name, params) ((ret(*) params)real(name))

/* Forwards nothing: the text is fixed when the stub is compiled, and so tells which build was
   loaded. */
EXPORT const char *vek_cryptostub_variant(void) { return STUB_VARIANT; }

EXPORT int AES_set_decrypt_key(const unsigned char *k, int bits, void *key)
{
    return CALL(int, "AES_set_decrypt_key", (const unsigned char *, int, void *))(k, bits, key);
}
EXPORT int AES_set_encrypt_key(const unsigned char *k, int bits, void *key)
{
    return CALL(int, "AES_set_encrypt_key", (const unsigned char *, int, void *))(k, bits, key);
}
#ifndef STUB_NO_AES_CBC
/* With STUB_NO_AES_CBC only this symbol is gone; the two key setup functions above still resolve,
   which makes the AES set incomplete rather than absent. */
EXPORT void AES_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                            unsigned char *iv, int enc)
{
    CALL(void, "AES_cbc_encrypt", (const unsigned char *, unsigned char *, size_t, const void *,
                                   unsigned char *, int))(in, out, len, key, iv, enc);
}
#endif

/* Library objects travel as void pointers, so no OpenSSL header is needed and the host's own
   objects pass through unchanged. */
EXPORT void *RSA_new(void) { return CALL(void *, "RSA_new", (void))(); }
EXPORT void RSA_free(void *r) { CALL(void, "RSA_free", (void *))(r); }
/* Reads a key in SubjectPublicKeyInfo form, while PEM_read_RSAPublicKey below reads the PKCS#1
   form, so neither can stand in for the other. */
EXPORT void *PEM_read_RSA_PUBKEY(FILE *fp, void **x, void *cb, void *u)
{
    return CALL(void *, "PEM_read_RSA_PUBKEY", (FILE *, void **, void *, void *))(fp, x, cb, u);
}
EXPORT void *PEM_read_RSAPublicKey(FILE *fp, void **x, void *cb, void *u)
{
    return CALL(void *, "PEM_read_RSAPublicKey", (FILE *, void **, void *, void *))(fp, x, cb, u);
}
EXPORT void *EVP_PKEY_new(void) { return CALL(void *, "EVP_PKEY_new", (void))(); }
/* After a successful assign the key belongs to pkey, and EVP_PKEY_free releases both; a separate
   RSA_free would then free it twice. */
EXPORT int EVP_PKEY_assign(void *pkey, int type, void *key)
{
    return CALL(int, "EVP_PKEY_assign", (void *, int, void *))(pkey, type, key);
}
EXPORT void EVP_PKEY_free(void *pkey) { CALL(void, "EVP_PKEY_free", (void *))(pkey); }

#ifdef STUB_OLD_NAMES
/* The older names are exported, but the calls go to the newer ones, which are those looked up in
   the host library. */
EXPORT void *EVP_MD_CTX_create(void) { return CALL(void *, "EVP_MD_CTX_new", (void))(); }
EXPORT void EVP_MD_CTX_destroy(void *c) { CALL(void, "EVP_MD_CTX_free", (void *))(c); }
#else
EXPORT void *EVP_MD_CTX_new(void) { return CALL(void *, "EVP_MD_CTX_new", (void))(); }
EXPORT void EVP_MD_CTX_free(void *c) { CALL(void, "EVP_MD_CTX_free", (void *))(c); }
#endif
EXPORT const void *EVP_sha512(void) { return CALL(const void *, "EVP_sha512", (void))(); }
EXPORT int EVP_DigestUpdate(void *c, const void *d, size_t n)
{
    return CALL(int, "EVP_DigestUpdate", (void *, const void *, size_t))(c, d, n);
}
#ifndef STUB_NO_DIGEST_VERIFY
/* STUB_NO_DIGEST_VERIFY removes this function and EVP_DigestVerifyFinal together. EVP_DigestUpdate
   stays outside the guard because verification through EVP_DigestInit_ex and EVP_VerifyFinal needs
   it too. */
EXPORT int EVP_DigestVerifyInit(void *c, void **pctx, const void *md, void *e, void *pkey)
{
    return CALL(int, "EVP_DigestVerifyInit", (void *, void **, const void *, void *, void *))(c, pctx, md, e, pkey);
}
EXPORT int EVP_DigestVerifyFinal(void *c, const unsigned char *sig, size_t len)
{
    return CALL(int, "EVP_DigestVerifyFinal", (void *, const unsigned char *, size_t))(c, sig, len);
}
#endif
EXPORT int EVP_DigestInit_ex(void *c, const void *md, void *e)
{
    return CALL(int, "EVP_DigestInit_ex", (void *, const void *, void *))(c, md, e);
}
EXPORT int EVP_VerifyFinal(void *c, const unsigned char *sig, unsigned int len, void *pkey)
{
    return CALL(int, "EVP_VerifyFinal", (void *, const unsigned char *, unsigned int, void *))(c, sig, len, pkey);
}

/* Cipher contexts. In place: the caller's storage holds a pointer to a real context. */
#ifdef STUB_CTX_IN_PLACE
struct in_place_ctx {
    /* NULL means that no context exists yet. The caller's storage has to start zeroed, since
       prepare_in_place reads this pointer before it writes it. */
    void *real;
};
static void *ctx_of(void *storage) { return ((struct in_place_ctx *)storage)->real; }
/* The first call creates the host context and later calls reset that same one, so repeated
   initialisation does not leak. Returns 1 when a context exists and 0 when it could not be
   created. */
static int prepare_in_place(void *storage)
{
    struct in_place_ctx *s = storage;
    if (!s->real)
        s->real = CALL(void *, "EVP_CIPHER_CTX_new", (void))();
    else
        CALL(int, "EVP_CIPHER_CTX_reset", (void *))(s->real);
    return s->real != NULL;
}
EXPORT int EVP_CIPHER_CTX_cleanup(void *storage)
{
    struct in_place_ctx *s = storage;
    if (s->real)
        CALL(void, "EVP_CIPHER_CTX_free", (void *))(s->real);
    /* Clearing the pointer makes a second cleanup harmless and lets a later prepare_in_place start
       afresh. */
    s->real = NULL;
    return 1;
}
#else
/* Here the caller already holds the host's context, so the cipher functions below can use ctx_of
   in both layouts. */
static void *ctx_of(void *ctx) { return ctx; }
#endif

#ifdef STUB_OLD_NAMES
/* STUB_OLD_NAMES has to be combined with STUB_CTX_IN_PLACE, because prepare_in_place is defined
   only there. */
EXPORT void EVP_CIPHER_CTX_init(void *storage) { prepare_in_place(storage); }
#else
#ifdef STUB_CTX_IN_PLACE
/* The newer name over the caller's storage: this mix exports no EVP_CIPHER_CTX_new or
   EVP_CIPHER_CTX_free, and the context is released through EVP_CIPHER_CTX_cleanup. */
EXPORT int EVP_CIPHER_CTX_reset(void *storage) { return prepare_in_place(storage); }
#else
EXPORT int EVP_CIPHER_CTX_reset(void *c) { return CALL(int, "EVP_CIPHER_CTX_reset", (void *))(c); }
EXPORT void *EVP_CIPHER_CTX_new(void) { return CALL(void *, "EVP_CIPHER_CTX_new", (void))(); }
EXPORT void EVP_CIPHER_CTX_free(void *c) { CALL(void, "EVP_CIPHER_CTX_free", (void *))(c); }
#endif
#endif

EXPORT int EVP_EncryptInit_ex(void *c, const void *cipher, void *e, const unsigned char *k, const unsigned char *iv)
{
    return CALL(int, "EVP_EncryptInit_ex", (void *, const void *, void *, const unsigned char *,
                                            const unsigned char *))(ctx_of(c), cipher, e, k, iv);
}
EXPORT int EVP_DecryptInit_ex(void *c, const void *cipher, void *e, const unsigned char *k, const unsigned char *iv)
{
    return CALL(int, "EVP_DecryptInit_ex", (void *, const void *, void *, const unsigned char *,
                                            const unsigned char *))(ctx_of(c), cipher, e, k, iv);
}
EXPORT const void *EVP_aes_256_cbc(void) { return CALL(const void *, "EVP_aes_256_cbc", (void))(); }
EXPORT const void *EVP_aes_128_cbc(void) { return CALL(const void *, "EVP_aes_128_cbc", (void))(); }
EXPORT int EVP_EncryptUpdate(void *c, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    return CALL(int, "EVP_EncryptUpdate", (void *, unsigned char *, int *, const unsigned char *, int))(
        ctx_of(c), out, outl, in, inl);
}
#ifndef STUB_NO_DECRYPT_UPDATE
/* Without this symbol a loader still finds EVP_DecryptInit_ex, but has nothing to feed the data
   through. */
EXPORT int EVP_DecryptUpdate(void *c, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    return CALL(int, "EVP_DecryptUpdate", (void *, unsigned char *, int *, const unsigned char *, int))(
        ctx_of(c), out, outl, in, inl);
}
#endif
