// The status-style command classes and the controller queries built on them.
#include <atomic>

#include "talvsrv/debuglog.h"
#include "talvsrv/korm.h"

using namespace talvsrv;

namespace KORM {
namespace CMD {

GetStatus::GetStatus(Channel *holder) : FixedCommand(holder, kGetStatus, 0, true, true) {}

// Types 0 to 3 give generation 1, type 4 gives 2 and type 5 gives 3. Higher types report it in a
// byte of their own, where 0 counts as 3; the result is therefore at least 1.
std::uint32_t GetStatus::GetGeneration() const
{
    const std::uint8_t type = ControllerType();
    if (type < 4)
        return 1;
    if (type == 4)
        return 2;
    if (type == 5)
        return 3;
    const std::uint8_t generation = GenerationByte();
    return generation == 0 ? 3 : generation;
}

GetOEM::GetOEM(Channel *holder) : FixedCommand(holder, kGetOEM, 0, true, false) {}

void GetOEM::SetFileRequest(std::uint32_t offset, const char *name)
{
    // One object sends many requests during a transfer, so what the last one held is cleared
    // first.
    ClearRequest();
    PutU32(m_request, 8, 7);
    PutU32(m_request, 16, offset);
    // The field holds 127 bytes of name and a NUL; a longer name is cut.
    PutText(m_request, 24, 128, name);
}

LegacyFlash::LegacyFlash(Channel *holder) : FixedCommand(holder, kLegacyFlash, 0, true, true) {}

GetPellowInfo::GetPellowInfo(Channel *holder) : FixedCommand(holder, kGetPellowInfo, 0, true, true) {}

}  // namespace CMD
}  // namespace KORM

namespace Velm {

namespace {

// Zero means "not read yet", which no successful query can store. Each successful status query
// refreshes it, whichever channel it used.
std::atomic<std::uint32_t> s_Generation{0};

constexpr std::size_t kPassTextOffset = 66;

// Runs `query` on `holder`, or on a channel of its own when `holder` is null.
template <typename Query>
auto WithHolder(KORM::Channel *holder, Query query) -> decltype(query(holder))
{
    if (holder)
        return query(holder);
    BrelInitialize(0);
    KORM::Channel own;
    // The result of Open needs no check here: without a handle ExecuteOn fails with
    // BRELERR_NotReady, and the query returns its own failure value. That value must not point
    // into `own`, which is gone when this function returns.
    own.Open(0);
    auto result = query(&own);
    own.Close();
    BrelTerminate();
    return result;
}

bool QueryStatus(KORM::Channel *holder, KORM::CMD::GetStatus *command)
{
    if (!command->ExecuteOn(holder)) {
        command->LogFailure("Velm::GetFirmwareVersion");
        return false;
    }
    s_Generation = command->GetGeneration();
    return true;
}

}  // namespace

// Each output may be null. On failure none of them is written.
bool GetFirmwareVersion(KORM::Channel *holder, std::uint32_t *major, std::uint32_t *minor, std::uint32_t *generation,
                        std::uint32_t *buildWord)
{
    return WithHolder(holder, [&](KORM::Channel *h) {
        KORM::CMD::GetStatus command(h);
        if (!QueryStatus(h, &command))
            return false;
        if (major)
            *major = command.MajorVersion();
        if (minor)
            *minor = command.MinorVersion();
        if (generation)
            *generation = command.GetGeneration();
        if (buildWord)
            *buildWord = command.BuildWord();
        return true;
    });
}

bool GetFirmwareVersion(KORM::Channel *holder, FirmwareVersionInfo *info)
{
    std::uint32_t major = 0, minor = 0, generation = 0, buildWord = 0;
    if (!GetFirmwareVersion(holder, &major, &minor, &generation, &buildWord))
        return false;
    if (info) {
        const std::uint32_t date = buildWord >> 16;
        info->Generation = generation;
        info->Major = major;
        info->Minor = minor;
        // The upper half of the build word packs the year from bit 10, the month from bit 6 and
        // the day from bit 1. 0x8962 gives 34, 5 and 17, that is 17 May 2024. A zero build word
        // gives a date of zeros instead of the year 1990.
        info->Year = buildWord ? ((date >> 10) & 0x3F) + 1990 : 0;
        info->Month = buildWord ? (date >> 6) & 0xF : 0;
        info->Day = buildWord ? (date >> 1) & 0x1F : 0;
    }
    return true;
}

std::uint32_t GetPackedFirmwareVersion(KORM::Channel *holder)
{
    std::uint32_t major = 0, minor = 0, generation = 0;
    if (!GetFirmwareVersion(holder, &major, &minor, &generation, nullptr))
        return 0;
    // Generation 4, version 2.81 gives 0x04025100. With major and minor up to 255, packed values
    // compare in version order. As the generation is at least 1, 0 can only mean failure.
    return generation << 24 | (major & 0xFF) << 16 | (minor & 0xFF) << 8;
}

std::uint32_t GetGeneration(KORM::Channel *holder)
{
    // Once a generation is known, `holder` is not used. After a failed query the value stays 0, so
    // the next call asks again.
    if (s_Generation == 0)
        GetFirmwareVersion(holder, nullptr, nullptr, nullptr, nullptr);
    return s_Generation;
}

int GetSecurityState(KORM::Channel *holder)
{
    return WithHolder(holder, [](KORM::Channel *h) {
        KORM::CMD::GetStatus command(h);
        if (!QueryStatus(h, &command))
            return 0;
        // The state is read from the reply only above generation 4; older controllers get the
        // fixed value. A failed query gives 0.
        return command.GetGeneration() > 4 ? static_cast<int>(command.SecurityState()) : kSecurityProduction;
    });
}

String FormatFirmwareVersion(std::uint32_t generation, std::uint32_t major, std::uint32_t minor,
                             std::uint32_t buildWord)
{
    String text = String::Format("Velm %u version %u.%02u", generation, major, minor);
    if (buildWord != 0) {
        const std::uint32_t date = buildWord >> 16;
        // The date is written month first: generation 5, version 3.07 with date word 0x8962 reads
        // "Velm 5 version 3.07 (05/17/2024)".
        text.AppendFormat(" (%02u/%02u/%04u)", (date >> 6) & 0xF, (date >> 1) & 0x1F, ((date >> 10) & 0x3F) + 1990);
    }
    return text;
}

String GetFirmwareVersionString(KORM::Channel *holder)
{
    std::uint32_t major = 0, minor = 0, generation = 0, buildWord = 0;
    if (!GetFirmwareVersion(holder, &major, &minor, &generation, &buildWord))
        return String();
    return FormatFirmwareVersion(generation, major, minor, buildWord);
}

String GetPassString(KORM::Channel *holder)
{
    return WithHolder(holder, [](KORM::Channel *h) {
        KORM::CMD::LegacyFlash command(h);
        KORM::PutU32(command.pRequest, 8, 4);
        if (!command.ExecuteOn(h)) {
            command.LogFailure("Velm::GetPassString");
            return String();
        }
        // The text runs to its NUL, and never past what the reply holds.
        std::size_t end = command.ReplyLength();
        // The length comes from the reply itself, so it is held to the buffer size before it
        // bounds a read.
        if (end > KORM::CMD::LegacyFlash::kReplySize)
            end = KORM::CMD::LegacyFlash::kReplySize;
        if (end <= kPassTextOffset)
            return String();
        const char *text = reinterpret_cast<const char *>(command.Reply() + kPassTextOffset);
        // A reply of 80 bytes leaves 80 - 66 = 14 bytes to search, and text that fills them needs
        // no NUL.
        return String::FromRange(text, static_cast<std::uint32_t>(::strnlen(text, end - kPassTextOffset)));
    });
}

}  // namespace Velm
