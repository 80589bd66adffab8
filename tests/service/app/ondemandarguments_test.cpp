// The pure steps of the on-demand path: the argument cleaning, the password scrubbing of the
// process's argument memory and the walk over the credential parameters.
#include "credentialparameters.h"
#include "executortest.h"
#include "hintent.h"
#include "ondemandarguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Empty parts are skipped, so an empty text gives an empty list and not a list with one empty
// word; the last two rows of the cleaning table depend on it.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(OnDemandArguments, CleaningTakesTheProgramPathOneSilentAndEveryInstaller)
{
    struct Row
    {
        const char *in;
        const char *out;
        bool installer;
    };
    const Row rows[] = {
        {"vek -version", "-version", false},
        {"vek --silent -version", "-version", false},
        {"vek --SILENT -version", "--SILENT -version", false},  // only the exact word is removed
        {"vek --silent --silent -version", "--silent -version", false},
        {"vek -stage -installer", "-stage", true},
        {"vek -installer -stage -installer", "-stage", true},
        {"vek -INSTALLER -stage", "-INSTALLER -stage", true},  // detected in any case, removed only exact
        {"vek", "", false},
        {"", "", false},
    };
    for (const Row &r : rows) {
        QStringList list = words(r.in);
        // The flag starts at the opposite of the expected value, so clean() has to write it in
        // both directions and cannot pass by leaving it alone.
        bool installer = !r.installer;
        COnDemandArguments::clean(list, installer);
        EXPECT_EQ(list, words(r.out)) << r.in;
        EXPECT_EQ(installer, r.installer) << r.in;
    }
}

TEST(OnDemandArguments, ScrubbingOverwritesEveryPasswordValueInPlace)
{
    std::vector<std::string> texts = {"vek", "-set", "VELMPASSWORD=secret", "velmPassword=a velmpassword=bb mode=x",
                                      "velmpassword=", "other=velmpassword"};
    // These point into the strings' own memory and are taken after the vector is filled, so the
    // overwriting is seen in place.
    std::vector<char *> argv;
    for (std::string &t : texts)
        argv.push_back(&t[0]);
    // Three values are replaced: secret becomes six stars, and the fourth argument holds two more,
    // a and bb, each ending at a blank. The empty value is not counted, and in the last argument
    // velmpassword is a value and not a name. Each value keeps its length, so no argument grows
    // beyond its memory.
    EXPECT_EQ(COnDemandArguments::scrubPasswords(static_cast<int>(argv.size()), argv.data()), 3);
    EXPECT_STREQ(argv[0], "vek");
    EXPECT_STREQ(argv[2], "VELMPASSWORD=******");
    EXPECT_STREQ(argv[3], "velmPassword=* velmpassword=** mode=x");
    EXPECT_STREQ(argv[4], "velmpassword=");
    EXPECT_STREQ(argv[5], "other=velmpassword");
    // A count of zero is accepted together with a null pointer.
    EXPECT_EQ(COnDemandArguments::scrubPasswords(0, nullptr), 0);
}

TEST(CredentialParameters, TheWalkTakesTheCredentialsOutAndKeepsTheRest)
{
    HIntentList parameters = makeParameters({QStringLiteral("mode=autostage"), QStringLiteral("velmusername=admin"),
                                             QStringLiteral("VELMPASSWORD=pw"), QStringLiteral("VelmCertificate=/c.pem"),
                                             QStringLiteral("pollinginterval=5")});
    // A certificate parameter whose value cannot be read.
    HSharedPtr unreadable(new CHIntent());
    unreadable->setString(QStringLiteral("parameter_name"), QStringLiteral("VELMCERTIFICATE"));
    // Position 4 is between the certificate with a path and pollinginterval, which makes six
    // parameters; three are taken out and three stay in their order.
    parameters.insert(4, unreadable);
    const CCredentialParameters::Values v = CCredentialParameters::take(parameters);
    EXPECT_EQ(v.userName, QStringLiteral("admin"));
    EXPECT_EQ(v.password, QStringLiteral("pw"));
    EXPECT_EQ(v.certificatePaths, QStringList{QStringLiteral("/c.pem")});
    // A certificate parameter without a value stays.
    ASSERT_EQ(parameters.size(), 3);
    EXPECT_EQ(parameters.at(0)->getString(QStringLiteral("parameter_name")), QStringLiteral("mode"));
    EXPECT_EQ(parameters.at(1)->getString(QStringLiteral("parameter_name")), QStringLiteral("VELMCERTIFICATE"));
    EXPECT_EQ(parameters.at(2)->getString(QStringLiteral("parameter_name")), QStringLiteral("pollinginterval"));

    // Names without readable values are removed all the same; nothing is read from them.
    HSharedPtr user(new CHIntent());
    user->setString(QStringLiteral("parameter_name"), QStringLiteral("VELMUSERNAME"));
    HSharedPtr password(new CHIntent());
    password->setString(QStringLiteral("parameter_name"), QStringLiteral("velmpassword"));
    parameters = HIntentList{user, password};
    // Unlike the certificate above, a user name or password without a value does not stay in the
    // list.
    const CCredentialParameters::Values none = CCredentialParameters::take(parameters);
    EXPECT_TRUE(parameters.isEmpty());
    EXPECT_TRUE(none.userName.isEmpty());
    EXPECT_TRUE(none.password.isEmpty());
}

}  // namespace
