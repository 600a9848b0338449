#pragma once

#include "TempDir.h"

#include <memory>
#include <string>

// A small filesystem of its own mounted for one test (needs root): a loop
// ext4 image, which counts as a fixed drive, or a tmpfs, which does not.
class ScratchFilesystem
{
  public:
    enum class Kind
    {
        Ext4Loop,
        Tmpfs,
    };
    // nullptr, with why set, where it cannot be made here (not root, no loop
    // devices, no mkfs.ext4).
    static std::unique_ptr<ScratchFilesystem> Mount(Kind kind, int sizeMiB, std::string& why);
    ~ScratchFilesystem(); // unmounts

    // The mount point, ending in '/'.
    std::string Path() const { return m_mountPoint; }

  private:
    ScratchFilesystem() = default;
    TempDir m_scratch;
    std::string m_mountPoint;
};
