// The transports' shared rules: channel errors to result codes, the login body, and the
// session headers (Location reduced to its path, the path of a redirect, the lower-cased last
// segment after a certificate login).
#include "talvsrv/redfishtransport.h"

#include <gtest/gtest.h>

#include <string>

#include "talvsrv/brel.h"
#include "talvsrv/httpresponse.h"
#include "talvsrv/redfishclient.h"

using redfish::Transport;
using talvsrv::String;

namespace {

// Copies by Length rather than up to a zero byte, so a stray zero inside the text would make a
// comparison fail.
std::string Text(const String &s) { return std::string(s.Text(), s.Length()); }

TEST(RedfishTranslateChannelError, EveryChannelErrorHasItsResult)
{
    const struct
    {
        // Several channel errors may share one result: 8, 11, 16, 32 and 110 all give -13. The
        // rows -1 and 1000 show that -7 also comes back for numbers far away from the rest of the
        // table.
        int channelError;
        int result;
    } cases[] = {{0, 0},     {22, -2},  {34, -2},  {71, -3},  {95, -4},  {19, -5},  {13, -8},  {8, -13},
                 {11, -13},  {16, -13}, {32, -13}, {110, -13}, {2, -7},  {5, -7},   {12, -7},  {84, -7},
                 {-1, -7},   {1000, -7}};
    for (const auto &c : cases)
        EXPECT_EQ(redfish::TranslateChannelError(c.channelError), c.result) << c.channelError;
}

TEST(RedfishLoginBody, OrdinaryTextsGiveTheFormatsBytes)
{
    EXPECT_EQ(Text(Transport::LoginBody("admin", "Secret-1 x")),
              R"({"UserName":"admin","Password":"Secret-1 x"})");
    EXPECT_EQ(Text(Transport::LoginBody("", "")), R"({"UserName":"","Password":""})");
    // Null texts count as empty ones, and both members still appear in the body.
    EXPECT_EQ(Text(Transport::LoginBody(nullptr, nullptr)), R"({"UserName":"","Password":""})");
    // Bytes above 0x7F (UTF-8) pass unchanged.
    EXPECT_EQ(Text(Transport::LoginBody("b\xc3\xa4r", "p")), "{\"UserName\":\"b\xc3\xa4r\",\"Password\":\"p\"}");
}

TEST(RedfishLoginBody, QuotesBackslashesAndControlsAreEscaped)
{
    // Without escaping, a password could end the string and add members of its own.
    EXPECT_EQ(Text(Transport::LoginBody("a\"b", "x\",\"UserName\":\"root")),
              R"({"UserName":"a\"b","Password":"x\",\"UserName\":\"root"})");
    EXPECT_EQ(Text(Transport::LoginBody("u\\", "\\\"")), R"({"UserName":"u\\","Password":"\\\""})");
    EXPECT_EQ(Text(Transport::LoginBody("t\tn\nr\rb\bf\f", std::string("\x01\x1f", 2).c_str())),
              R"({"UserName":"t\tn\nr\rb\bf\f","Password":"\u0001\u001f"})");
}

TEST(RedfishSessionHeaders, LocationIsReducedToItsPath)
{
    const struct
    {
        const char *value;
        const char *reduced;
    } cases[] = {
        {"https://10.0.0.1/redfish/v1/SessionService/Sessions/7", "/redfish/v1/SessionService/Sessions/7"},
        {"http://h:8443/a/b?c=//d", "/a/b?c=//d"},
        {"//host/p", "/p"},
        {"/redfish/v1/SessionService/Sessions/7", "/redfish/v1/SessionService/Sessions/7"},
        {"Sessions/7", "Sessions/7"},
        {"https://host", ""},
        {"https:/x/y", "https:/x/y"},
        {"x", "x"},
        {"/", "/"},
        {"//", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text(Transport::ReduceLocation(c.value)), c.reduced) << c.value;
}

TEST(RedfishSessionHeaders, RedirectPathNeedsAnAbsoluteUrlWithPath)
{
    const struct
    {
        const char *value;
        // Stricter than ReduceLocation: a plain path such as /redfish/v1/x is kept there but not
        // followed here. The double slash inside a/b//c/d does not begin a host either.
        bool followed;
        const char *path;
    } cases[] = {
        {"https://127.0.0.1/redfish/v1/x", true, "/redfish/v1/x"},
        {"https://h:1/", true, "/"},
        {"//h/p?q", true, "/p?q"},
        {"/redfish/v1/x", false, ""},
        {"https://h", false, ""},
        {"", false, ""},
        {"redfish/v1/x", false, ""},
        {"a/b//c/d", false, ""},
    };
    for (const auto &c : cases) {
        // Preset to show that a refused redirect leaves the output alone; the path given in a
        // refused row is not compared.
        String path("unchanged");
        EXPECT_EQ(Transport::RedirectPath(c.value, &path), c.followed) << c.value;
        EXPECT_EQ(Text(path), c.followed ? c.path : "unchanged") << c.value;
    }
}

TEST(RedfishSessionHeaders, LastSegmentIsLowerCased)
{
    const struct
    {
        const char *location;
        // The segment needs a slash before it: /X/ becomes /x/, while X/ and ABC stay as they are.
        // A closing slash does not start a new segment, so AbC/ is lowered like AbC.
        const char *lowered;
    } cases[] = {
        {"/redfish/v1/SessionService/Sessions/AbC/", "/redfish/v1/SessionService/Sessions/abc/"},
        {"/redfish/v1/SessionService/Sessions/AbC", "/redfish/v1/SessionService/Sessions/abc"},
        {"/X/", "/x/"},
        {"X/", "X/"},
        {"ABC", "ABC"},
        {"", ""},
        {"/", "/"},
        {"//", "//"},
    };
    for (const auto &c : cases) {
        String location(c.location);
        Transport::LowerCaseLastSegment(location);
        EXPECT_EQ(Text(location), c.lowered) << c.location;
    }
}

TEST(RedfishSessionHeaders, TokenAndLocationComeFromTheReply)
{
    redfish::Client client;
    talvsrv::HttpResponse response;
    // Header names are found in any letter case; the two here come in lower and in upper case.
    response.Headers.Add("x-auth-token", "tok");
    response.Headers.Add("LOCATION", "https://h/redfish/v1/SessionService/Sessions/9");
    Transport::ParseSessionHeaders(&client, response);
    EXPECT_EQ(Text(client.AuthToken), "tok");
    EXPECT_EQ(Text(client.Location), "/redfish/v1/SessionService/Sessions/9");

    // Empty or missing headers leave what the client has.
    talvsrv::HttpResponse empty;
    // The token header is present but empty and Location is absent, so both ways of having no
    // value are covered.
    empty.Headers.Add("X-Auth-Token", "");
    Transport::ParseSessionHeaders(&client, empty);
    EXPECT_EQ(Text(client.AuthToken), "tok");
    EXPECT_EQ(Text(client.Location), "/redfish/v1/SessionService/Sessions/9");
}

}  // namespace
