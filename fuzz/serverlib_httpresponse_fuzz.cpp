// talvsrv::HttpClient::ReceiveResponse over a fake socket that replays arbitrary bytes as the
// server's replies: up to eight exchanges on one connection. Every reply is either accepted
// with a valid status and a body within the limit, or refused with -3 (malformed), -13 (the
// bytes ended) or -7 (a GET sent again after the kept connection ended finds no new one);
// nothing reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "talvsrv/httpclient.h"
#include "fuzzcheck.h"

namespace {

using fuzzcheck::Check;

// Replays the input; writes are accepted and dropped. Line reads behave like the TLS socket's:
// up to a line feed or size - 1 bytes, -13 at the end with nothing read.
class ReplaySocket : public talvsrv::NetSocket::ImplBase
{
public:
    ReplaySocket(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    bool IsConnected() const override { return m_connected; }
    void Close() override { m_connected = false; }
    talvsrv::TALVSRV_RC Connect(const char *, std::uint32_t, bool, const talvsrv::crypto::PublicKeyContext *) override
    {
        return -7;  // one connection only
    }
    talvsrv::TALVSRV_RC Read(void *buffer, std::size_t count, std::size_t *read) override
    {
        if (!m_connected)
            return -11;
        const std::size_t n = count < m_size - m_at ? count : m_size - m_at;
        std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        *read = n;
        return 0;
    }
    talvsrv::TALVSRV_RC ReadLine(char *buffer, std::size_t size, std::size_t *read) override
    {
        *read = 0;
        if (!m_connected)
            return -11;
        std::size_t n = 0;
        while (n + 1 < size && m_at < m_size) {
            const char c = static_cast<char>(m_data[m_at++]);
            buffer[n++] = c;
            if (c == '\n')
                break;
        }
        buffer[n] = '\0';
        if (n == 0)
            return -13;
        *read = n;
        return 0;
    }
    talvsrv::TALVSRV_RC ReadLine(talvsrv::String &line) override
    {
        char buffer[talvsrv::NetSocket::kMaxLinePiece + 1];
        std::size_t n = 0;
        const talvsrv::TALVSRV_RC rc = ReadLine(buffer, sizeof(buffer), &n);
        if (rc == 0)
            line.Assign(buffer, static_cast<std::uint32_t>(n));
        return rc;
    }
    talvsrv::TALVSRV_RC Write(const void *, std::size_t) override { return m_connected ? 0 : -11; }
    talvsrv::TALVSRV_RC WriteString(const char *) override { return m_connected ? 0 : -11; }
    talvsrv::TALVSRV_RC Flush() override { return m_connected ? 0 : -11; }
    void SetTimeouts(std::uint32_t, std::uint32_t) override {}
    bool UsesTls() const override { return true; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_connected = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    talvsrv::HttpClient client(std::make_unique<ReplaySocket>(data, size));
    talvsrv::Url url;
    Check(url.Parse("https://controller.example"));
    Check(client.SetUrl(url) == 0);
    talvsrv::HttpRequest request;
    request.Method = "GET";
    request.Path = "/redfish/v1/";
    for (int exchange = 0; exchange < 8; ++exchange) {
        if (client.SendRequest(request) != 0)
            break;
        talvsrv::HttpResponse response;
        const talvsrv::TALVSRV_RC rc = client.ReceiveResponse(response);
        if (rc != 0) {
            // -7: a kept connection ended before the reply and the one replay can't reconnect.
            Check(rc == -3 || rc == -13 || rc == -7);
            break;
        }
        Check(response.StatusCode >= 100 && response.StatusCode <= 999);
        Check(response.Body.Length() <= talvsrv::HttpClient::kMaxBodySize);
        Check(response.Body.Length() <= size);
    }
    return 0;
}
