/*
 * Mounts a private filesystem under a TempDir: either an ext4 image on a loop device or a tmpfs,
 * each sized in MiB. Mount returns null with a reason at the first step that fails. A non-empty
 * m_mountPoint is what tells the destructor that something is mounted.
 */
#include "ScratchFilesystem.h"

#include <QDir>
#include <QProcess>

#include <unistd.h>

#include <fstream>

std::unique_ptr<ScratchFilesystem> ScratchFilesystem::Mount(Kind kind, int sizeMiB, std::string& why)
{
    if (geteuid() != 0) {
        why = "needs root to mount a filesystem";
        return nullptr;
    }
    std::unique_ptr<ScratchFilesystem> fs(new ScratchFilesystem);
    const std::string mountPoint = fs->m_scratch.file("disk");
    QDir().mkpath(QString::fromStdString(mountPoint));
    const QString size = QString("%1M").arg(sizeMiB);
    if (kind == Kind::Ext4Loop) {
        const QString image = QString::fromStdString(fs->m_scratch.file("disk.img"));
        // The image file is created empty first; truncate then sets its size, and mkfs.ext4 with
        // -F formats the plain file without asking.
        std::ofstream(image.toStdString()).close();
        if (QProcess::execute("truncate", {"-s", size, image}) != 0 ||
            QProcess::execute("mkfs.ext4", {"-q", "-F", image}) != 0) {
            why = "cannot make an ext4 image here";
            return nullptr;
        }
        if (QProcess::execute("mount", {"-o", "loop", image, QString::fromStdString(mountPoint)}) != 0) {
            why = "loop devices do not work here";
            return nullptr;
        }
    } else if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs",
                                           QString::fromStdString(mountPoint)}) != 0) {
        why = "cannot mount a tmpfs here";
        return nullptr;
    }
    // This is set only after a mount succeeds. An object dropped on an earlier failure keeps an
    // empty mount point, so its destructor runs no umount.
    fs->m_mountPoint = mountPoint + "/";
    return fs;
}

ScratchFilesystem::~ScratchFilesystem()
{
    // A lazy unmount detaches the filesystem even if files on it are still open.
    if (!m_mountPoint.empty())
        QProcess::execute("umount", {"-l", QString::fromStdString(m_mountPoint)});
}
