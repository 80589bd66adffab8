/*
 * Imitates what a host shows when a virtual DVD appears, using ordinary files below the test root.
 * Control chooses the roads and the drives, Connect puts the medium in place and notes in m_shown
 * what it did, and Disconnect undoes it from that note. Because of the note, settings may change
 * while a medium is shown. The two tables are read whole, edited as lines and replaced by rename.
 * File system errors are swallowed, so callers get no report of them.
 */
#include "virtualmediahost.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "controlutil.h"

namespace velmsim {

namespace fs = std::filesystem;

namespace {

// An array rather than a pointer, because sizeof kDriveLine - 1 is used as the label's length: 12
// bytes with the final zero, 11 characters.
const char kDriveLine[] = "drive name:";
const char kTableHeader[] = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n";
const char kMountDevice[] = "velmsim-media";

// Allows only ASCII letters, digits, "_", "-" and ".". With no blanks or slashes a name stays a
// single word in the tables and a single component in a path.
bool BareName(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

// A file that does not exist reads as empty text, which the callers treat as an empty table.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside the file and renamed over it, so a reader never sees half a table.
void WriteText(const std::string &path, const std::string &text)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string temporary = path + ".velmsim";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(temporary, path, ec);
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Ends every line with a newline, including a last one that had none: "a\nb" passed through Lines
// and Joined comes back as "a\nb\n".
std::string Joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

}  // namespace

std::vector<VirtualMediaHost::Drive> VirtualMediaHost::DefaultDrives()
{
    return {{"sr0", "TALVE", "Virtual DVD-ROM"}};
}

std::string VirtualMediaHost::MediaFolder(const std::string &imageUrl) const
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    // "images/agent.iso" gives "agent.iso"; a URL ending in a slash or carrying a "?" query gives
    // no folder.
    const std::string name = imageUrl.substr(imageUrl.rfind('/') + 1);
    return BareName(name) ? m_root + "/velmsim/media/" + name : std::string();
}

void VirtualMediaHost::EditDriveLine(const std::vector<std::string> &add, const std::vector<std::string> &remove) const
{
    std::vector<std::string> lines = Lines(ReadText(CdromTable()));
    auto line = std::find_if(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.compare(0, sizeof kDriveLine - 1, kDriveLine) == 0; });
    if (line == lines.end()) {
        // With no such line there is nothing to remove, so the table is neither created nor
        // rewritten.
        if (add.empty())
            return;
        if (lines.empty())
            lines = Lines(kTableHeader);
        lines.push_back(kDriveLine);
        // Set again after push_back, which may have moved the elements and made the old iterator
        // invalid.
        line = lines.end() - 1;
    }
    std::vector<std::string> names = Words(line->substr(sizeof kDriveLine - 1));
    // Removal comes before adding, so a name in both lists ends up present.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string &n) { return std::find(remove.begin(), remove.end(), n) != remove.end(); }),
                names.end());
    names.insert(names.end(), add.begin(), add.end());
    // Rebuilds the line with tabs: with "sr0" present and "sr1" added it reads "drive
    // name:\t\tsr0\tsr1". The other lines of the table are kept.
    std::string text = std::string(kDriveLine) + "\t";
    for (const std::string &n : names)
        text += "\t" + n;
    *line = text;
    WriteText(CdromTable(), Joined(lines));
}

void VirtualMediaHost::Connect(const std::string &member, const std::string &imageUrl)
{
    // The earlier medium goes first, even if the new URL then yields no folder or no road is
    // chosen.
    Disconnect(member);
    Shown shown;
    shown.folder = MediaFolder(imageUrl);
    if (shown.folder.empty() || (!m_mountRoad && !m_cdromRoad))
        return;
    std::error_code ec;
    fs::create_directories(shown.folder, ec);
    if (m_mountRoad) {
        std::string table = ReadText(MountTable());
        // Ends an unfinished last line first, or the new entry would run into it.
        if (!table.empty() && table.back() != '\n')
            table += "\n";
        WriteText(MountTable(), table + kMountDevice + std::string(" on ") + shown.folder + " type iso9660 (ro)\n");
        shown.mounted = true;
    }
    if (m_cdromRoad) {
        // Vendor, model and link are made before EditDriveLine publishes the names, so a reader
        // that finds a new drive in the table also finds its details.
        for (const Drive &drive : m_drives) {
            const std::string device = m_root + "/sys/block/" + drive.name + "/device/";
            WriteText(device + "vendor", drive.vendor + "\n");
            WriteText(device + "model", drive.model + "\n");
            fs::create_directories(m_root + "/dev", ec);
            // A link cannot be created over an existing path, so a leftover one is removed first.
            fs::remove(m_root + "/dev/" + drive.name, ec);
            fs::create_directory_symlink(shown.folder, m_root + "/dev/" + drive.name, ec);
            shown.drives.push_back(drive.name);
        }
        EditDriveLine(shown.drives, {});
    }
    // Records the roads really used, which is what Disconnect goes by; the early return above
    // leaves no record.
    m_shown[member] = shown;
}

void VirtualMediaHost::Disconnect(const std::string &member)
{
    const auto found = m_shown.find(member);
    if (found == m_shown.end())
        return;
    // Copied because the next line destroys the entry. Reset passes the entry's own key as member,
    // so member must not be read after the erase.
    const Shown shown = found->second;
    m_shown.erase(found);
    if (shown.mounted) {
        std::vector<std::string> lines = Lines(ReadText(MountTable()));
        // The blank after the folder keeps ".../media/a" from also matching the line of
        // ".../media/a.iso".
        const std::string path = " on " + shown.folder + " ";
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string &l) { return l.find(path) != std::string::npos; }),
                    lines.end());
        WriteText(MountTable(), Joined(lines));
    }
    if (!shown.drives.empty()) {
        // The names leave the table before their files go, the reverse of Connect.
        EditDriveLine({}, shown.drives);
        std::error_code ec;
        for (const std::string &name : shown.drives) {
            fs::remove_all(m_root + "/sys/block/" + name, ec);
            // Removes the link only; the media folder and its content stay for the next Connect.
            fs::remove(m_root + "/dev/" + name, ec);
        }
    }
}

void VirtualMediaHost::Reset()
{
    // Ends because each Disconnect erases the entry it was called for.
    while (!m_shown.empty())
        Disconnect(m_shown.begin()->first);
    m_mountRoad = false;
    m_cdromRoad = false;
    m_drives = DefaultDrives();
}

Json::Value VirtualMediaHost::Control(const Json::Value &c)
{
    if (c.isMember("roads")) {
        if (!c["roads"].isArray())
            return control::Fail("\"roads\" is a list of \"mount\" and \"cdrom\"");
        // Collected in locals first, so an unknown road leaves both settings alone. An empty list
        // switches both roads off.
        bool mount = false;
        bool cdrom = false;
        for (const Json::Value &road : c["roads"]) {
            const std::string r = road.isString() ? road.asString() : std::string();
            if (r == "mount")
                mount = true;
            else if (r == "cdrom")
                cdrom = true;
            else
                return control::Fail("unknown road: " + control::Compact(road));
        }
        m_mountRoad = mount;
        m_cdromRoad = cdrom;
    }
    if (c.isMember("drives")) {
        if (!c["drives"].isArray() || c["drives"].empty())
            return control::Fail("\"drives\" is a non-empty list of {name, vendor, model}");
        std::vector<Drive> drives;
        for (const Json::Value &d : c["drives"]) {
            Drive drive{d.get("name", "").asString(), d.get("vendor", "TALVE").asString(),
                        d.get("model", "Virtual DVD-ROM").asString()};
            if (!BareName(drive.name))
                return control::Fail("a drive needs a bare name");
            drives.push_back(drive);
        }
        // Applies from the next Connect; media shown now keep their drives. The list can't become
        // empty, so the answer below always has "drives".
        m_drives = drives;
    }
    Json::Value r = control::Ok();
    r["roads"] = Json::Value(Json::arrayValue);
    if (m_mountRoad)
        r["roads"].append("mount");
    if (m_cdromRoad)
        r["roads"].append("cdrom");
    for (const Drive &drive : m_drives) {
        Json::Value d;
        d["name"] = drive.name;
        d["vendor"] = drive.vendor;
        d["model"] = drive.model;
        r["drives"].append(d);
    }
    // Set to an array explicitly, so that with no medium shown the answer has [] rather than no
    // key.
    r["shown"] = Json::Value(Json::arrayValue);
    for (const auto &entry : m_shown) {
        Json::Value s;
        s["member"] = entry.first;
        s["folder"] = entry.second.folder;
        s["mounted"] = entry.second.mounted;
        s["drives"] = Json::Value(Json::arrayValue);
        for (const std::string &name : entry.second.drives)
            s["drives"].append(name);
        r["shown"].append(s);
    }
    return r;
}

}  // namespace velmsim
