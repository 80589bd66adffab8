#pragma once
// The host's view of the virtual DVD: when an image is connected to the DVD drive, the folder
// <root>/velmsim/media/<last path component of the image URL> appears on the host by the roads
// a test chose: a host mount (a line of the mount stand-in's table <root>/testbed/mtab whose
// mount path is the folder), new CD-ROM drives (their names in <root>/proc/sys/dev/cdrom/info,
// vendor and model under <root>/sys/block/<drive>/device/, <root>/dev/<drive> a link to the
// folder), or nothing. Disconnecting takes exactly that away again. Control command
// restVirtualMediaHost. See README.md.
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

namespace velmsim {

class VirtualMediaHost
{
public:
    explicit VirtualMediaHost(std::string root) : m_root(std::move(root)) {}

    // The member's image was connected: the host shows the folder by the chosen roads.
    void Connect(const std::string &member, const std::string &imageUrl);
    // The member's image was disconnected (or replaced): what Connect made goes away.
    void Disconnect(const std::string &member);
    // Every medium taken away and the roads back to nothing.
    void Reset();
    // {"roads":["mount","cdrom"],"drives":[{"name":"sr0","vendor":"TALVE","model":"Virtual DVD-ROM"}]}:
    // any of the keys; answers the configuration and what the host shows per member.
    Json::Value Control(const Json::Value &c);

    // The folder of an image URL ("" when its last path component is not a bare name).
    std::string MediaFolder(const std::string &imageUrl) const;

private:
    struct Drive
    {
        std::string name;
        std::string vendor;
        std::string model;
    };
    struct Shown
    {
        std::string folder;
        bool mounted = false;
        std::vector<std::string> drives;
    };

    std::string MountTable() const { return m_root + "/testbed/mtab"; }
    std::string CdromTable() const { return m_root + "/proc/sys/dev/cdrom/info"; }
    // Rewrites the "drive name:" line of the CD-ROM table with `add` appended and `remove` taken out.
    void EditDriveLine(const std::vector<std::string> &add, const std::vector<std::string> &remove) const;
    static std::vector<Drive> DefaultDrives();

    std::string m_root;
    bool m_mountRoad = false;
    bool m_cdromRoad = false;
    std::vector<Drive> m_drives = DefaultDrives();
    std::map<std::string, Shown> m_shown;  // by member key
};

}  // namespace velmsim
