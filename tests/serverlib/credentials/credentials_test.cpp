// Controller credentials: obscured texts, normalising a caller's record, the credentials file
// and the command-line switches.
#include "talvsrv/credentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../cryptofixture.h"
#include "talvsrv/allocation.h"
#include "talvsrv/pkcontext.h"

using namespace talvsrv;

namespace {

// Turns an obscured text back into clear text for comparison. A text that does not decode gives
// "<null>", so a failed check prints something readable. The library's string is copied before it
// is freed.
std::string Unobscured(const char *obscured)
{
    char *clear = UnobscureString(obscured);
    const std::string text = clear ? clear : "<null>";
    FreeObscuredString(clear);
    return text;
}

// Returns the obscured form as a std::string. Null and empty texts have no obscured form, and both
// come back empty.
std::string Obscured(const char *text)
{
    char *o = ObscureString(text);
    const std::string s = o ? o : "";
    FreeObscuredString(o);
    return s;
}

// A record that frees itself.
struct Record
{
    BREL_Credentials c;
    Record() { InitCredentials(&c); }
    ~Record() { FreeCredentials(&c); }
    // Lets a test write &r where a BREL_Credentials pointer is expected. The address of the Record
    // itself cannot be taken with & any more.
    BREL_Credentials *operator&() { return &c; }
};

// Arguments as a writable argv.
struct Arguments
{
    // Owns the characters that argv points into, so it must not be resized or reassigned after
    // construction.
    std::vector<std::string> texts;
    std::vector<char *> argv;
    int argc = 0;
    char **array = nullptr;
    explicit Arguments(std::vector<std::string> words) : texts(std::move(words))
    {
        // Points at the strings' own writable storage, because the parser overwrites the values of
        // secret switches in place.
        for (std::string &t : texts)
            argv.push_back(&t[0]);
        // The closing null pointer of a C argument vector. It is not included in argc, which is
        // taken from texts.
        argv.push_back(nullptr);
        argc = static_cast<int>(texts.size());
        array = argv.data();
    }
    ~Arguments()
    {
        // The parser may replace array with one it allocated, which then belongs to the caller and
        // goes back through MemFree. An array that still equals argv.data() belongs to the vector.
        if (array != argv.data())
            MemFree(array);
    }
    // Reads through argc and array, the two values the parser changes, and so shows what a program
    // would see after parsing.
    std::vector<std::string> Remaining() const
    {
        std::vector<std::string> r;
        for (int i = 0; i < argc; ++i)
            r.push_back(array[i]);
        return r;
    }
};

// Lists a directory without "." and "..". The names are sorted because readdir promises no order,
// and a directory that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string &directory)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(directory.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CredentialsFileTest : public LibraryTest
{
};

}  // namespace

TEST(ObscuredText, RoundTripsWithAFreshMaskEachTime)
{
    for (const char *text : {"p", "pass word", "ünïcode-and-=;#", "a very long password of more than sixty-four characters ......."}) {
        const std::string a = Obscured(text);
        // Obscures the same text a second time: the two results must differ, yet both must decode
        // to the same text.
        const std::string b = Obscured(text);
        ASSERT_FALSE(a.empty());
        if (std::strlen(text) > 3) {  // a short text may turn up in any base64 text by chance
            EXPECT_EQ(a.find(text), std::string::npos);
        }
        EXPECT_NE(a, b) << text;
        EXPECT_EQ(Unobscured(a.c_str()), text);
        EXPECT_EQ(Unobscured(b.c_str()), text);
    }
    // Null and empty input have no obscured form; the result is null, not an empty string.
    EXPECT_EQ(ObscureString(nullptr), nullptr);
    EXPECT_EQ(ObscureString(""), nullptr);
}

TEST(ObscuredText, ChangedOrShortTextsAreNotValid)
{
    // Another character of the alphabet in the high bits of a position (low bits may be padding).
    const auto flip = [](std::string text, std::size_t position) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Toggles the top bit of the six-bit index, which stays within the 64 characters and
        // always gives a different one: A is index 0 and becomes index 32, g. That bit carries
        // data even in the last character before padding.
        text[position] = alphabet[alphabet.find(text[position]) ^ 0x20];
        return text;
    };
    const std::string obscured = Obscured("secret");
    // Skips the '=' padding, which is not in the alphabet and could not be looked up by flip.
    const std::size_t last = obscured.find_last_not_of('=');
    const std::string changed = flip(obscured, last);
    const std::string flipped = flip(obscured, 0);
    // The unchanged text still decodes, so the failures below come from the changes alone.
    EXPECT_EQ(Unobscured(obscured.c_str()), "secret");
    // The two runs of A are well-formed base64 for six and four zero bytes, so they must be
    // refused for their content or length and not for their spelling.
    for (const std::string &bad : {changed, flipped, std::string("AAAAAAAA"), std::string("AAAAAA=="),
                                   std::string("not base64!"), std::string()}) {
        EXPECT_EQ(UnobscureString(bad.c_str()), nullptr) << bad;
    }
    EXPECT_EQ(UnobscureString(nullptr), nullptr);
}

TEST(ProcessCredentials, EachTypeBecomesTheLibrarysOwnCopy)
{
    // Used again for row after row without being freed in between. The smart card row expects type
    // 0 right after a row that left Stored, which shows that an old type does not linger.
    Record out;
    BREL_Credentials in;
    InitCredentials(&in);
    // Default is turned into None. System service and stored credentials are refused with -4 but
    // keep their type, a smart card gets -4 and type 0, and an unknown type gets -2.
    const struct { std::uint32_t type; TALVSRV_RC rc; std::uint32_t outType; } plain[] = {
        {BREL_CredentialType_Default, 0, BREL_CredentialType_None},
        {BREL_CredentialType_None, 0, BREL_CredentialType_None},
        {BREL_CredentialType_SystemService, -4, BREL_CredentialType_SystemService},
        {BREL_CredentialType_Stored, -4, BREL_CredentialType_Stored},
        {BREL_CredentialType_SmartCard, -4, 0},
        {42, -2, 0},
    };
    for (const auto &c : plain) {
        in.CredentialType = c.type;
        EXPECT_EQ(ProcessCredentials(&in, &out.c), c.rc) << c.type;
        EXPECT_EQ(out.c.CredentialType, c.outType) << c.type;
    }

    // User name and password: kept obscured; a missing one is refused.
    in.CredentialType = BREL_CredentialType_UserAndPassword;
    in.User.pszUserName = const_cast<char *>("admin");
    in.User.pszPassword = nullptr;
    EXPECT_EQ(ProcessCredentials(&in, &out.c), -2);
    in.User.pszPassword = const_cast<char *>("pw");
    ASSERT_EQ(ProcessCredentials(&in, &out.c), 0);
    EXPECT_EQ(out.c.CredentialType, BREL_CredentialType_ObscuredUserAndPassword);
    // The copy must not hold the clear password; the two lines below show that it can still be
    // recovered.
    EXPECT_STRNE(out.c.User.pszPassword, "pw");
    EXPECT_EQ(Unobscured(out.c.User.pszUserName), "admin");
    EXPECT_EQ(Unobscured(out.c.User.pszPassword), "pw");
    FreeCredentials(&out.c);
    // Obscured texts are taken as they are.
    const std::string user = Obscured("root");
    const std::string password = Obscured("toor");
    BREL_Credentials obscured;
    InitCredentials(&obscured);
    obscured.CredentialType = BREL_CredentialType_ObscuredUserAndPassword;
    obscured.User.pszUserName = const_cast<char *>(user.c_str());
    obscured.User.pszPassword = const_cast<char *>(password.c_str());
    ASSERT_EQ(ProcessCredentials(&obscured, &out.c), 0);
    // Obscuring again would use a fresh mask and give another text, so equality proves that the
    // text was copied unchanged.
    EXPECT_EQ(std::string(out.c.User.pszPassword), password);
    FreeCredentials(&out.c);

    // A key context is borrowed; a session token copied.
    crypto::PublicKeyContext context;
    in.CredentialType = BREL_CredentialType_PublicKey;
    in.PublicKey.pContext = &context;
    in.PublicKey.bBorrowed = 0;
    ASSERT_EQ(ProcessCredentials(&in, &out.c), 0);
    EXPECT_EQ(out.c.PublicKey.pContext, &context);
    // The caller passed 0, yet the output is marked as borrowed. This mark keeps FreeCredentials
    // from destroying a context that lives on this test's stack.
    EXPECT_EQ(out.c.PublicKey.bBorrowed, 1u);
    FreeCredentials(&out.c);  // leaves the caller's context alone
    BREL_Credentials token;
    InitCredentials(&token);
    token.CredentialType = BREL_CredentialType_SessionToken;
    token.SessionToken.TokenLength = 5;
    // Copies six bytes, the five characters and the terminator, while TokenLength counts only the
    // five.
    std::memcpy(token.SessionToken.Token, "tok3n", 6);
    ASSERT_EQ(ProcessCredentials(&token, &out.c), 0);
    EXPECT_STREQ(out.c.SessionToken.Token, "tok3n");
}

TEST_F(CredentialsFileTest, CertificateCredentialsLoadIntoAKeyContext)
{
    PkeyPtr key = MakeRsaKey(2048);
    X509Ptr cert = MakeCertificate(key.get(), {{"CN", "agent"}});
    root->writeFile("/tmp/c.pem", CertPem(cert.get()));
    root->writeFile("/tmp/k.pem", KeyPem(key.get(), "kp"));
    root->writeFile("/tmp/c.pfx", Pkcs12Der(key.get(), cert.get(), "kp"));
    const std::string c = root->path("/tmp/c.pem"), k = root->path("/tmp/k.pem"), p = root->path("/tmp/c.pfx"),
                      missing = root->path("/tmp/none");
    // What a local user can put at a name the administrator gave: a link to the files, a pipe.
    const std::string cl = root->path("/tmp/c-link.pem"), kl = root->path("/tmp/k-link.pem"),
                      pl = root->path("/tmp/p-link.pfx"), kf = root->path("/tmp/k-fifo.pem");
    // The links lead to the same files that load correctly under their own names, so a failure in
    // those rows can only come from the link.
    ASSERT_EQ(::symlink(c.c_str(), cl.c_str()), 0);
    ASSERT_EQ(::symlink(k.c_str(), kl.c_str()), 0);
    ASSERT_EQ(::symlink(p.c_str(), pl.c_str()), 0);
    // Nobody writes to this pipe. An ordinary blocking open for reading would wait forever, so
    // this row also checks that the load returns at all.
    ASSERT_EQ(::mkfifo(kf.c_str(), 0600), 0);
    const std::string encodedKp = Obscured("kp");
    // The "bytes" row passes pointers into these strings, so they have to outlive the loop.
    const std::string certBytes = CertPem(cert.get()), keyBytes = KeyPem(key.get(), "kp");
    // A null column means that the field is not given. Anything that goes wrong while loading
    // gives -8, a named certificate -4, and a record without any source -2.
    const struct { const char *name; const char *cert, *key, *pfx, *named, *kp; bool encoded; bool bytes; TALVSRV_RC rc; } cases[] = {
        {"files", c.c_str(), k.c_str(), nullptr, nullptr, "kp", false, false, 0},
        {"PKCS #12 file", nullptr, nullptr, p.c_str(), nullptr, "kp", false, false, 0},
        {"encoded key password", c.c_str(), k.c_str(), nullptr, nullptr, encodedKp.c_str(), true, false, 0},
        {"bytes", nullptr, nullptr, nullptr, nullptr, "kp", false, true, 0},
        {"wrong key password", c.c_str(), k.c_str(), nullptr, nullptr, "nope", false, false, -8},
        {"unreadable file", missing.c_str(), k.c_str(), nullptr, nullptr, "kp", false, false, -8},
        {"certificate through a link", cl.c_str(), k.c_str(), nullptr, nullptr, "kp", false, false, -8},
        {"key through a link", c.c_str(), kl.c_str(), nullptr, nullptr, "kp", false, false, -8},
        {"PKCS #12 file through a link", nullptr, nullptr, pl.c_str(), nullptr, "kp", false, false, -8},
        {"key a pipe", c.c_str(), kf.c_str(), nullptr, nullptr, "kp", false, false, -8},
        {"named certificate", nullptr, nullptr, nullptr, "My Cert", nullptr, false, false, -4},
        {"nothing", nullptr, nullptr, nullptr, nullptr, nullptr, false, false, -2},
    };
    for (const auto &t : cases) {
        BREL_Credentials in;
        InitCredentials(&in);
        in.CredentialType = BREL_CredentialType_Certificate;
        in.Certificate.pszCertificateFile = const_cast<char *>(t.cert);
        in.Certificate.pszPrivateKeyFile = const_cast<char *>(t.key);
        in.Certificate.pszPfxFile = const_cast<char *>(t.pfx);
        in.Certificate.pszNamedCertificate = const_cast<char *>(t.named);
        in.Certificate.pszKeyPassword = const_cast<char *>(t.kp);
        // Tells the library that the key password is in obscured form and must be decoded before
        // it opens the key.
        in.Certificate.bKeyPasswordEncoded = t.encoded;
        if (t.bytes) {
            in.Certificate.pCertificate = certBytes.data();
            in.Certificate.CertificateLength = certBytes.size();
            in.Certificate.pPrivateKey = keyBytes.data();
            in.Certificate.PrivateKeyLength = keyBytes.size();
        }
        Record out;
        EXPECT_EQ(ProcessCredentials(&in, &out.c), t.rc) << t.name;
        if (t.rc == 0) {
            EXPECT_EQ(out.c.CredentialType, BREL_CredentialType_PublicKey) << t.name;
            ASSERT_NE(out.c.PublicKey.pContext, nullptr);
            EXPECT_TRUE(out.c.PublicKey.pContext->HasPrivateKey()) << t.name;
            // This context was built by ProcessCredentials and belongs to the record, whose
            // destructor releases it. A context supplied by the caller is marked 1 instead.
            EXPECT_EQ(out.c.PublicKey.bBorrowed, 0u);
        } else {
            EXPECT_EQ(out.c.CredentialType, 0u) << t.name;  // freed and cleared
        }
    }
}

TEST_F(CredentialsFileTest, SavedFileLoadsBackAsObscuredCredentials)
{
    const std::string file = root->path("/tmp/creds");
    BREL_Credentials plain;
    InitCredentials(&plain);
    plain.CredentialType = BREL_CredentialType_UserAndPassword;
    plain.User.pszUserName = const_cast<char *>("admin");
    plain.User.pszPassword = const_cast<char *>("pa=ss word");
    ASSERT_EQ(SaveCredentialsToFile(&plain, file.c_str()), 0);
    const std::string first = root->readFile("/tmp/creds");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(first.find("pa=ss"), std::string::npos);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The user value itself is left out because its mask changes with each save.
    EXPECT_EQ(first.rfind("# Management processor credentials\ncredfmt=encoded\nuser=", 0), 0u);

    Record loaded;
    ASSERT_EQ(LoadCredentialsFromFile(&loaded, file.c_str()), 0);
    EXPECT_EQ(loaded.c.CredentialType, BREL_CredentialType_ObscuredUserAndPassword);
    EXPECT_EQ(Unobscured(loaded.c.User.pszUserName), "admin");
    EXPECT_EQ(Unobscured(loaded.c.User.pszPassword), "pa=ss word");

    // Saving again (the loaded, obscured record) writes it as it is; a fresh save of the plain
    // one gives other texts for the same values.
    ASSERT_EQ(SaveCredentialsToFile(&loaded.c, file.c_str()), 0);
    EXPECT_EQ(root->readFile("/tmp/creds"), first);
    ASSERT_EQ(SaveCredentialsToFile(&plain, file.c_str()), 0);
    const std::string second = root->readFile("/tmp/creds");
    EXPECT_NE(second, first);
    // A new record, so the password checked below can only come from the second save.
    Record again;
    ASSERT_EQ(LoadCredentialsFromFile(&again, file.c_str()), 0);
    EXPECT_EQ(Unobscured(again.c.User.pszPassword), "pa=ss word");

    // Only types 4 and 5 are saved.
    BREL_Credentials none;
    InitCredentials(&none);
    none.CredentialType = BREL_CredentialType_None;
    // A type that cannot be saved has its own code, -16; a path where no file can be created gives
    // -1.
    EXPECT_EQ(SaveCredentialsToFile(&none, file.c_str()), -16);
    EXPECT_EQ(SaveCredentialsToFile(&plain, root->path("/no/such/dir/creds").c_str()), -1);
}

TEST_F(CredentialsFileTest, SavingReplacesAnOpenFileOrALinkWithAPrivateFile)
{
    const std::string file = root->path("/tmp/creds");
    const std::string target = root->path("/tmp/elsewhere");
    root->writeFile("/tmp/elsewhere", "keep me", 0644);
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    BREL_Credentials plain;
    InitCredentials(&plain);
    plain.CredentialType = BREL_CredentialType_UserAndPassword;
    plain.User.pszUserName = const_cast<char *>("u");
    plain.User.pszPassword = const_cast<char *>("p");
    ASSERT_EQ(SaveCredentialsToFile(&plain, file.c_str()), 0);
    struct stat st;
    // Uses lstat to look at the name itself. With stat, a link left in place would be followed and
    // its target reported as a regular file.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The link was replaced and not written through: its target still has the old contents.
    EXPECT_EQ(root->readFile("/tmp/elsewhere"), "keep me");

    root->writeFile("/tmp/open", "old", 0644);
    // Writing into the existing file would keep its 0644 mode. The check for 0600 shows that
    // saving does not inherit it.
    ASSERT_EQ(SaveCredentialsToFile(&plain, root->path("/tmp/open").c_str()), 0);
    ASSERT_EQ(::stat(root->path("/tmp/open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside them.
    EXPECT_EQ(Entries(root->path("/tmp")), (std::vector<std::string>{"creds", "elsewhere", "open"}));
}

TEST_F(CredentialsFileTest, FilesOpenToOthersOrNotOwnedAreRefused)
{
    const std::string text = "user=a\npassword=b\n";
    // Each mode adds one permission to 0600: group read, others read, group write, others write.
    // Any one of them is enough for a refusal.
    for (int mode : {0640, 0604, 0620, 0602}) {
        root->writeFile("/tmp/creds", text, mode);
        Record r;
        EXPECT_EQ(LoadCredentialsFromFile(&r, root->path("/tmp/creds").c_str()), -1) << std::oct << mode;
        EXPECT_EQ(r.c.User.pszUserName, nullptr);
    }
    // Mode 0400 loads, so the rule concerns access by group and others and does not demand exactly
    // 0600.
    root->writeFile("/tmp/creds", text, 0400);
    Record ok;
    EXPECT_EQ(LoadCredentialsFromFile(&ok, root->path("/tmp/creds").c_str()), 0);
    // Giving a file to another user needs root, so this part is skipped for ordinary users. The
    // mode is 0600 here, which leaves the owner as the only reason to refuse.
    if (::geteuid() == 0) {
        root->writeFile("/tmp/theirs", text, 0600);
        ASSERT_EQ(::chown(root->path("/tmp/theirs").c_str(), 4321, 4321), 0);
        Record r;
        EXPECT_EQ(LoadCredentialsFromFile(&r, root->path("/tmp/theirs").c_str()), -1);
    }
    Record missing;
    EXPECT_EQ(LoadCredentialsFromFile(&missing, root->path("/tmp/none").c_str()), -1);
    Record directory;
    // A directory is refused with the same code as a missing file.
    EXPECT_EQ(LoadCredentialsFromFile(&directory, root->path("/tmp").c_str()), -1);
}

TEST_F(CredentialsFileTest, DirectivesOfTheFile)
{
    const std::string user = Obscured("op"), password = Obscured("pw");
    // Type 4 holds clear texts and type 5 obscured ones. The same values under credfmt=plain are
    // taken literally and not decoded. Unknown names, lines without '=' and an unknown credfmt are
    // skipped without an error, and the last row also has no final newline. A user without a
    // password gives -16.
    const struct { const char *name; std::string text; TALVSRV_RC rc; std::uint32_t type; const char *u, *p; } cases[] = {
        {"only a user", "user=op\n", -16, 0, nullptr, nullptr},
        {"encoded", "credfmt=encoded\nuser=" + user + "\npassword=" + password + "\n", 0, 5, "op", "pw"},
        {"plain with the same values", "credfmt=plain\nuser=" + user + "\npassword=" + password + "\n", 0, 4,
         user.c_str(), password.c_str()},
        {"comments, blanks, CR LF, case, spaces",
         "# comment\r\n; another\r\n\r\n   USER  =  op \r\nPassWord= pw\r\nnonsense line\r\nbogus=1\r\ncredfmt=weird\r\n", 0,
         4, "op", "pw"},
        {"later lines win", "user=a\npassword=b\nuser=op\npassword=pw", 0, 4, "op", "pw"},
    };
    for (const auto &c : cases) {
        root->writeFile("/tmp/creds", c.text, 0600);
        Record r;
        ASSERT_EQ(LoadCredentialsFromFile(&r, root->path("/tmp/creds").c_str()), c.rc) << c.name;
        EXPECT_EQ(r.c.CredentialType, c.type) << c.name;
        // Obscured values are compared after decoding; plain ones must match the file's text
        // directly.
        if (c.type == 5) {
            EXPECT_EQ(Unobscured(r.c.User.pszUserName), c.u) << c.name;
            EXPECT_EQ(Unobscured(r.c.User.pszPassword), c.p) << c.name;
        } else if (c.type == 4) {
            EXPECT_STREQ(r.c.User.pszUserName, c.u) << c.name;
            EXPECT_STREQ(r.c.User.pszPassword, c.p) << c.name;
        }
    }
}

TEST(ParseCredentials, UserAndPasswordSwitchesAreTakenOutAndHidden)
{
    Arguments a({"prog", "-U", "admin", "--pw", "s3cret", "stage"});
    Record r;
    ASSERT_EQ(ParseCredentials(&r, &a.argc, &a.array, 0), 0);
    EXPECT_EQ(a.Remaining(), (std::vector<std::string>{"prog", "stage"}));
    EXPECT_EQ(r.c.CredentialType, BREL_CredentialType_UserAndPassword);
    // The record needs its own copies: the argument texts it was filled from have been overwritten
    // by now.
    EXPECT_STREQ(r.c.User.pszUserName, "admin");
    EXPECT_STREQ(r.c.User.pszPassword, "s3cret");
    // One X for each character, written over the caller's own storage: admin becomes five, s3cret
    // six. The switch names are not checked here.
    EXPECT_EQ(a.texts[2], "XXXXX");
    EXPECT_EQ(a.texts[4], "XXXXXX");
}

TEST(ParseCredentials, SwitchCases)
{
    // The codes separate switches that conflict or lack a partner (-15), a switch without its
    // value (-14) and a value that is not accepted (-2). A certificate may come before its key, so
    // the pair can only be judged once the whole line is read. Tokens of 96 characters pass and 97
    // fail. Rows that fail leave the last column empty because it is not compared.
    const struct { const char *name; std::vector<std::string> args; std::uint32_t options; TALVSRV_RC rc;
                   std::uint32_t type; std::vector<std::string> remaining; } cases[] = {
        {"short U off with 0x2, long form still known", {"p", "-U", "x", "--VELMUSER", "bob", "--bmcpw", "pw"}, 0x2, 0,
         4, {"p", "-U", "x"}},
        {"single dash passed through with 0x1", {"p", "-U", "x", "--user", "bob", "--p", "pw"}, 0x1, 0, 4,
         {"p", "-U", "x"}},
        {"USER off with 0x4", {"p", "-USER", "x"}, 0x4, 0, 0, {"p", "-USER", "x"}},
        {"lone dash and unknown switches stay", {"p", "-", "--unknown", "-x"}, 0, 0, 0, {"p", "-", "--unknown", "-x"}},
        {"NOSEC after a user switch", {"p", "-u", "a", "-nosec"}, 0, -15, 0, {}},
        {"NOSEC alone", {"p", "--NOSEC"}, 0, 0, 1, {"p"}},
        {"switch without its value", {"p", "-P"}, 0, -14, 0, {}},
        {"encoded first gives type 5", {"p", "--credfmt", "ENCODED", "-u", "a", "-p", "b"}, 0, 0, 5, {"p"}},
        {"encoded afterwards makes type 5", {"p", "-u", "a", "-p", "b", "-enc"}, 0, 0, 5, {"p"}},
        {"plain after encoded", {"p", "-enc", "-credfmt", "plain"}, 0, -15, 0, {}},
        {"unknown format", {"p", "-credfmt", "fancy"}, 0, -2, 0, {}},
        {"user, then a certificate", {"p", "-u", "a", "-cert", "c.pem"}, 0, -15, 0, {}},
        {"certificate with key", {"p", "-cert", "c.pem", "-key", "k.pem", "-kp", "x"}, 0, 0, 6, {"p"}},
        {"certificate without key", {"p", "--certfile", "c.pem"}, 0, -15, 0, {}},
        {"PKCS #12 with a certificate", {"p", "-pfx", "a.pfx", "-cert", "c.pem", "-key", "k"}, 0, -15, 0, {}},
        {"named certificate with a key", {"p", "-nc", "n", "-key", "k"}, 0, -15, 0, {}},
        {"named certificate with a certificate file", {"p", "-nc", "n", "-cert", "c", "-key", "k"}, 0, -15, 0, {}},
        {"smart card", {"p", "-cac"}, 0, 0, 7, {"p"}},
        {"session token", {"p", "-st", "abc"}, 0, 0, 9, {"p"}},
        {"token too large", {"p", "-st", std::string(97, 't')}, 0, -2, 0, {}},
        {"96-character token", {"p", "--authtoken", std::string(96, 't')}, 0, 0, 9, {"p"}},
    };
    for (const auto &c : cases) {
        Arguments a(c.args);
        const int argcBefore = a.argc;
        Record r;
        EXPECT_EQ(ParseCredentials(&r, &a.argc, &a.array, c.options), c.rc) << c.name;
        EXPECT_EQ(r.c.CredentialType, c.type) << c.name;
        if (c.rc == 0)
            EXPECT_EQ(a.Remaining(), c.remaining) << c.name;
        else
            EXPECT_EQ(a.argc, argcBefore) << c.name;
    }
}

TEST_F(CredentialsFileTest, CredentialsFileSwitchLoadsTheFile)
{
    root->writeFile("/tmp/creds", "user=op\npassword=pw\n", 0600);
    // The path is the switch's value and is removed together with it, so only the program name and
    // "rest" remain.
    Arguments a({"prog", "--velmcred", root->path("/tmp/creds"), "rest"});
    Record r;
    ASSERT_EQ(ParseCredentials(&r, &a.argc, &a.array, 0), 0);
    EXPECT_EQ(a.Remaining(), (std::vector<std::string>{"prog", "rest"}));
    EXPECT_STREQ(r.c.User.pszPassword, "pw");
    Arguments b({"prog", "-c", root->path("/tmp/none")});
    Record s;
    // The code for a file that cannot be loaded comes through the parser unchanged: loading a
    // missing file directly gives -1 as well.
    EXPECT_EQ(ParseCredentials(&s, &b.argc, &b.array, 0), -1);
}
