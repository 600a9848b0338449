#pragma once

#include "index/DiskSpace.h"

#include <functional>

// A drive of the caller's choosing: a fixed ext4 partition unless told
// otherwise; free space fixed, or computed on each call.
class FakeDriveProbe : public IDriveProbe
{
  public:
    bool mountFound = true;
    MountEntry mount{"/srv", "ext4", "/dev/sdb1"};
    int removable = 0;
    bool freeKnown = true;
    uint64_t freeBytes = 0;
    std::function<uint64_t()> freeBytesNow; // when set, wins over freeBytes

    bool FindMount(const std::string&, MountEntry& entry) override
    {
        entry = mount;
        return mountFound;
    }
    int RemovableFlag(const std::string&) override { return removable; }
    bool FreeBytes(const std::string&, uint64_t& bytes) override
    {
        bytes = freeBytesNow ? freeBytesNow() : freeBytes;
        return freeKnown;
    }
};
