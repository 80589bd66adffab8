/*
 * Checks the names behind message numbers and the dotted message text built from them, whose
 * prefix follows the global flag g_isSupportedPlatform. A number without a name gives an empty
 * text.
 */
#include "global.h"
#include "messageid.h"

#include <gtest/gtest.h>

TEST(MessageId, Names)
{
    struct Row { int id; const char *name; };
    const Row rows[] = {{34, "Success"}, {126, "ComponentUptoDate"}, {115, "VirtualMediaMountSuccesfull"},
                        {7, "ComponentFailedToDeploy"}, {123, "RebootingSystem"},
                        {0, ""}, {9, ""}, {60, ""}, {72, ""}, {84, ""}, {85, ""}, {110, ""},
                        {124, ""}, {127, ""}, {-1, ""}, {6, ""}};
    for (const Row &r : rows)
        EXPECT_EQ(messageIdName(r.id).toStdString(), std::string(r.name)) << r.id;
    EXPECT_EQ(int(MessageId::Success), 34);
}

TEST(MessageId, BuildFollowsThePlatformFlag)
{
    QString out = "untouched";
    EXPECT_EQ(CGlobal::buildMessageId(34, out), 0);
    EXPECT_EQ(out, "VEK.4.6.0.Success");
    CGlobal::buildMessageId(72, out);
    // An unnamed number is no error: the text simply ends after the version's dot.
    EXPECT_EQ(out, "VEK.4.6.0.");
    g_isSupportedPlatform = false;
    CGlobal::buildMessageId(34, out);
    // Restored before the check, since other tests read the same flag.
    g_isSupportedPlatform = true;
    EXPECT_EQ(out, "TALVVEK.4.6.0.Success");
}
