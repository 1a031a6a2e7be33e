#!/usr/bin/python3
"""A FUSE file system of the plainest kind: it serves BACKING at MOUNT_POINT and passes each call
through, but, like many FUSE and network file systems, it knows no rename with flags (this libfuse
2 server has no two-flag rename, so the kernel answers EINVAL to RENAME_NOREPLACE) and refuses
hard links (EPERM).

Usage: plain_fuse.py BACKING MOUNT_POINT
Prints "MOUNTED" once the kernel has handed it the mount and serves until it is unmounted or
signalled; it ends with its parent. Exits 77 when the system refuses the mount.
"""
import ctypes
import errno
import os
import signal
import sys

from fusepy import FUSE, FuseOSError, Operations

CANNOT_MOUNT = 77
PR_SET_PDEATHSIG = 1
STAT_FIELDS = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime",
               "st_ctime")


class PlainFileSystem(Operations):
    use_ns = True

    def __init__(self, backing):
        self.backing = backing
        self.mounted = False

    def _real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def init(self, path):
        self.mounted = True
        print("MOUNTED", flush=True)

    def getattr(self, path, fh=None):
        info = os.lstat(self._real(path))
        attributes = {field: getattr(info, field) for field in STAT_FIELDS}
        for field in ("st_atime", "st_mtime", "st_ctime"):
            attributes[field] = getattr(info, field + "_ns")
        return attributes

    def access(self, path, mode):
        if not os.access(self._real(path), mode):
            raise FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._real(path))

    def readlink(self, path):
        return os.readlink(self._real(path))

    def statfs(self, path):
        info = os.statvfs(self._real(path))
        return {key: getattr(info, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree",
            "f_favail", "f_flag", "f_namemax")}

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)

    def rmdir(self, path):
        os.rmdir(self._real(path))

    def unlink(self, path):
        os.unlink(self._real(path))

    def symlink(self, target, source):
        os.symlink(source, self._real(target))

    def rename(self, old, new):
        os.rename(self._real(old), self._real(new))

    def link(self, target, source):
        raise FuseOSError(errno.EPERM)

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._real(path), uid, gid)

    def utimens(self, path, times=None):
        if times is None:
            os.utime(self._real(path))
        else:
            os.utime(self._real(path), ns=times)

    def truncate(self, path, length, fh=None):
        os.truncate(self._real(path), length)

    def open(self, path, flags):
        return os.open(self._real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._real(path), os.O_RDWR | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    # Flushes nothing: the tests cut processes short, never the power, and a busy disk's
    # flushes would only slow them.
    def fsync(self, path, datasync, fh):
        pass

    def fsyncdir(self, path, datasync, fh):
        pass

    def release(self, path, fh):
        os.close(fh)


def main():
    backing, mount_point = sys.argv[1], sys.argv[2]
    # A test that dies without unmounting still takes the mount down with it: this server ends
    # with its parent and unmounts on the way out.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() == 1:
        sys.exit(1)
    file_system = PlainFileSystem(os.path.abspath(backing))
    try:
        # One thread: calls reach this server in order.
        FUSE(file_system, mount_point, foreground=True, nothreads=True, hard_remove=True,
             fsname="plain_fuse")
    except RuntimeError:
        if not file_system.mounted:
            sys.exit(CANNOT_MOUNT)
        raise


if __name__ == "__main__":
    main()
