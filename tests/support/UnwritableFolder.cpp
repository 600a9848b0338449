/*
 * Tries the immutable flag first and creates a probe file to prove it holds; if the probe can
 * still be created, the old flags go back and the code falls through to dropping write permission,
 * which only a non-root user can rely on. The returned closure keeps the descriptor or the path it
 * needs to undo the change.
 */
#include "UnwritableFolder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

std::function<void()> MakeFolderUnwritable(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            const int immutable = flags | FS_IMMUTABLE_FL;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) == 0) {
                // Proof that it took: root could otherwise still create files.
                const std::string probe = folder + "/.probe";
                const int created = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (created < 0) {
                    // The descriptor stays open inside the closure, so the undo clears the flag
                    // through the same handle and closes it only then.
                    return [fd, flags] {
                        int restore = flags;
                        ::ioctl(fd, FS_IOC_SETFLAGS, &restore);
                        ::close(fd);
                    };
                }
                ::close(created);
                std::remove(probe.c_str());
                int restore = flags;
                ::ioctl(fd, FS_IOC_SETFLAGS, &restore);
            }
        }
        ::close(fd);
    }
    // Root ignores mode bits, so chmod proves nothing for it. 0500 keeps read and search but
    // removes write.
    if (geteuid() != 0 && ::chmod(folder.c_str(), 0500) == 0)
        return [folder] { ::chmod(folder.c_str(), 0700); };
    return {};
}
