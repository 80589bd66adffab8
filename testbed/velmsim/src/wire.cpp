/*
 * Reads and writes little-endian fields in byte vectors and builds packet headers, whole packets,
 * error replies and hex text from them. The Get and Put functions go through at(), so an offset
 * past the end throws std::out_of_range. DecodeHeader and EncodeHeader hold the same field offsets
 * and have to change together.
 */
#include "wire.h"

#include <cctype>

namespace velmsim {

std::uint16_t GetU16(const Bytes &b, std::size_t offset)
{
    // The bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(b.at(offset) | (b.at(offset + 1) << 8));
}

std::uint32_t GetU32(const Bytes &b, std::size_t offset)
{
    // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(b.at(offset)) | (static_cast<std::uint32_t>(b.at(offset + 1)) << 8)
        | (static_cast<std::uint32_t>(b.at(offset + 2)) << 16) | (static_cast<std::uint32_t>(b.at(offset + 3)) << 24);
}

void PutU16(Bytes &b, std::size_t offset, std::uint16_t v)
{
    b.at(offset) = static_cast<std::uint8_t>(v & 0xFF);
    b.at(offset + 1) = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(Bytes &b, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// On a short packet *header stays untouched. The size field is copied as the packet states it,
// without comparing it to packet.size().
bool DecodeHeader(const Bytes &packet, Header *header)
{
    if (packet.size() < kHeaderSize)
        return false;
    header->size = GetU16(packet, 0);
    header->sequence = GetU16(packet, 2);
    header->command = GetU16(packet, 4);
    header->service = packet[6];
    header->flags = packet[7];
    return true;
}

// Grows a short packet to 8 bytes but leaves a longer one and its body alone.
void EncodeHeader(Bytes &packet, const Header &header)
{
    if (packet.size() < kHeaderSize)
        packet.resize(kHeaderSize);
    PutU16(packet, 0, header.size);
    PutU16(packet, 2, header.sequence);
    PutU16(packet, 4, header.command);
    packet[6] = header.service;
    packet[7] = header.flags;
}

Bytes MakePacket(std::size_t size, std::uint16_t sequence, std::uint16_t command, std::uint8_t service,
                 std::uint8_t flags)
{
    // At least 8 bytes are needed to write the header; the resize below then cuts. A size of 3
    // leaves the size field, saying 3, and the low byte of the sequence.
    Bytes packet(size < kHeaderSize ? kHeaderSize : size, 0);
    Header h;
    h.size = static_cast<std::uint16_t>(size);
    h.sequence = sequence;
    h.command = command;
    h.service = service;
    h.flags = flags;
    EncodeHeader(packet, h);
    packet.resize(size);
    return packet;
}

Bytes MakeErrorReply(std::size_t size, std::uint16_t sequence, std::uint8_t service, std::uint32_t word)
{
    // Built with 12 bytes so that the word fits, then restated and resized. A size of 10 keeps the
    // low two bytes of the word; 16 adds four zero bytes.
    Bytes packet = MakePacket(12, sequence, kErrorCommand, service);
    PutU32(packet, 8, word);
    PutU16(packet, 0, static_cast<std::uint16_t>(size));
    packet.resize(size);
    return packet;
}

std::string ToHex(const Bytes &b)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (std::uint8_t c : b) {
        s.push_back(kDigits[c >> 4]);
        s.push_back(kDigits[c & 15]);
    }
    return s;
}

bool FromHex(const std::string &text, Bytes *out)
{
    if (text.size() % 2)
        return false;
    // Filled apart from *out, which keeps its old content on a bad digit. Empty text succeeds with
    // no bytes.
    Bytes b;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            // The cast matters because tolower is undefined for negative char values.
            const int c = std::tolower(static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]));
            if (c >= '0' && c <= '9')
                v = v * 16 + (c - '0');
            else if (c >= 'a' && c <= 'f')
                v = v * 16 + (c - 'a' + 10);
            else
                return false;
        }
        b.push_back(static_cast<std::uint8_t>(v));
    }
    *out = std::move(b);
    return true;
}

}  // namespace velmsim
