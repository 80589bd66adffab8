// The credentials file (LoadCredentialsFromFile) and obscured texts (UnobscureString). Input:
// the file's bytes. A loaded record is of type 4 or 5 with both texts; an obscured record
// unobscures or fails as a whole. Every line's value is also given to UnobscureString: what
// it accepts must obscure and unobscure to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "talvsrv/credentials.h"

#include "fuzzcheck.h"

namespace {

const std::string &FilePath()
{
    static const std::string path = fuzzcheck::TempPath("vekcred", "credentials");
    return path;
}

void CheckUnobscure(const std::string &text)
{
    char *clear = talvsrv::UnobscureString(text.c_str());
    if (!clear)
        return;
    char *obscured = talvsrv::ObscureString(clear);
    // An empty clear text obscures to nothing.
    fuzzcheck::Check(obscured != nullptr || *clear == '\0');
    if (obscured) {
        char *back = talvsrv::UnobscureString(obscured);
        fuzzcheck::Check(back && std::strcmp(back, clear) == 0);
        talvsrv::FreeObscuredString(back);
    }
    talvsrv::FreeObscuredString(obscured);
    talvsrv::FreeObscuredString(clear);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using fuzzcheck::Check;
    const std::string &path = FilePath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written)
        std::abort();

    talvsrv::BREL_Credentials record;
    talvsrv::InitCredentials(&record);
    const talvsrv::TALVSRV_RC rc = talvsrv::LoadCredentialsFromFile(&record, path.c_str());
    if (rc == 0) {
        Check(record.CredentialType == talvsrv::BREL_CredentialType_UserAndPassword
              || record.CredentialType == talvsrv::BREL_CredentialType_ObscuredUserAndPassword);
        Check(record.User.pszUserName != nullptr && record.User.pszPassword != nullptr);
        if (record.CredentialType == talvsrv::BREL_CredentialType_ObscuredUserAndPassword) {
            char *user = nullptr;
            char *password = nullptr;
            if (!talvsrv::UnobscureUserAndPassword(&record, &user, &password))
                Check(user == nullptr && password == nullptr);
            talvsrv::FreeObscuredString(user);
            talvsrv::FreeObscuredString(password);
        }
    } else {
        Check(rc == -1 || rc == -16);
    }
    talvsrv::FreeCredentials(&record);

    // Each line's value (after "=") as an obscured text.
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    for (int lines = 0; start <= text.size() && lines < 64; ++lines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        line = eq == std::string::npos ? line : line.substr(eq + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.find('\0') == std::string::npos)
            CheckUnobscure(line);
        start = end + 1;
    }
    return 0;
}
