// Hard disks in the IDE positions.
#include "devices/ide_controller.h"
#include "drive/hard_disk_image.h"
#include "korvane_core.h"
#include "log.h"

namespace {
// The setting counts from 1 and positions from 0: a setting of 3 gives 2, while 0 or 5 gives -1,
// which matches no position.
int CdromPosition(const MachineConfig& c) {
    return (c.cdrom_drive >= 1 && c.cdrom_drive <= 4) ? c.cdrom_drive - 1 : -1;
}
}  // namespace

HardDiskImage* KorvaneCore::GetIdeDrive(int position) const {
    // A non-null result may still be an image that is not open, so callers also test IsOpen.
    if (!ide || position < 0 || position > 3) return nullptr;
    return ide->disks[position].image;
}

bool KorvaneCore::PositionHoldsDisk(int position) const {
    HardDiskImage* img = GetIdeDrive(position);
    return img && img->IsOpen();
}

bool KorvaneCore::HasHardDisk() const {
    if (!ide) return false;
    int cd = CdromPosition(pending_config);
    for (int p = 0; p < 4; ++p) {
        if (p == cd) continue;
        // Answers for the disks as they will be once pending changes are applied. A position whose
        // disk is waiting to be ejected has an empty path and does not count, while one waiting
        // for a new disk already does.
        if (disk_change_pending[p] ? !disk_paths[p].empty() : PositionHoldsDisk(p)) return true;
    }
    return false;
}

// Whether another position has (or will have) the same image file; `writable`
// tells whether that one may write to it.
bool KorvaneCore::PathAttachedElsewhere(int position, const std::string& path, bool* writable) const {
    for (int p = 0; p < 4; ++p) {
        if (p == position) continue;
        // A pending change decides alone: the image still in the drive is about to be replaced, so
        // it is not compared. `writable` is set only when the result is true.
        if (disk_change_pending[p]) {
            if (!disk_paths[p].empty() && disk_paths[p] == path) {
                *writable = !disk_write_protect[p];
                return true;
            }
            continue;
        }
        HardDiskImage* img = GetIdeDrive(p);
        if (img && img->IsOpen() && img->path == path) {
            *writable = !img->write_protected;
            return true;
        }
    }
    return false;
}

// With the machine powered, the request is only recorded as a pending change and the drive keeps
// its disk. With it off, the drive is changed at once.
bool KorvaneCore::AttachHardDisk(int position, const char* path, bool write_protect, const char* working_copy_path) {
    if (position < 0 || position > 3 || !path || !ide) return false;
    if (position == CdromPosition(pending_config)) {
        Log::Print("Hard disk %d is the CD-ROM drive's position", position);
        return false;
    }
    // One file opened for writing by two positions would have each overwrite
    // the other's sectors: a second attach of a file is refused unless both
    // only read it.
    bool other_writable = false;
    if (PathAttachedElsewhere(position, path, &other_writable) && (other_writable || !write_protect)) {
        Log::Print("ERROR [%s:%d] Hard disk image %s is already attached at another position", __FILE__, __LINE__,
                   path);
        return false;
    }
    if (powered) {
        HardDiskImage test;
        // A trial open refuses an unusable file before anything is recorded, so an earlier pending
        // change survives the failure.
        if (!test.Open(path, true, nullptr)) return false;
        test.Close();
        // A path request replaces an image object that was still waiting for this position.
        delete pending_images[position];
        pending_images[position] = nullptr;
        HardDiskImage* cur = GetIdeDrive(position);
        // Asking for the disk that is already in the drive, with the same protection, cancels a
        // pending change instead of queuing one. A folder disk never counts as the same.
        bool same = cur && cur->IsOpen() && !folder_disks[position] && cur->path == path &&
                    cur->write_protected == write_protect;
        disk_paths[position] = path;
        disk_work_paths[position] = working_copy_path ? working_copy_path : "";
        disk_write_protect[position] = write_protect;
        disk_change_pending[position] = same ? 0 : 1;
    } else {
        disk_change_pending[position] = 0;
        delete pending_images[position];
        pending_images[position] = nullptr;
        // If the old disk cannot be saved it stays in the drive, and the recorded paths still
        // describe it.
        if (!DetachHardDisk(position)) return false;
        if (!ide->disks[position].AttachImage(path, write_protect, working_copy_path)) return false;
        disk_paths[position] = path;
        disk_work_paths[position] = working_copy_path ? working_copy_path : "";
        disk_write_protect[position] = write_protect;
    }
    RecheckConfiguration();
    return true;
}

// The caller gives `image` up with this call: the checks delete it when they refuse, and a powered
// machine keeps it in pending_images. The caller must not use or delete it afterwards.
bool KorvaneCore::AttachHardDiskImage(int position, HardDiskImage* image, bool write_protect,
                                      const char* working_copy_path) {
    if (!image) return false;
    if (position < 0 || position > 3 || !image->IsOpen() || !ide || position == CdromPosition(pending_config)) {
        delete image;
        return false;
    }
    // When a drive already holds this file, the object is dropped and AttachHardDisk decides by
    // path, with its rules on sharing a file. The position itself is included in the search.
    for (int p = 0; p < 4; ++p) {
        HardDiskImage* other = GetIdeDrive(p);
        if (other && other->IsOpen() && other->path == image->path) {
            // The path is copied out first, because deleting the image destroys its string.
            std::string path = image->path;
            image->CloseDiscarding();
            delete image;
            return AttachHardDisk(position, path.c_str(), write_protect, working_copy_path);
        }
    }
    if (powered) {
        delete pending_images[position];
        pending_images[position] = image;
        disk_paths[position] = image->path;
        disk_work_paths[position] = working_copy_path ? working_copy_path : "";
        disk_write_protect[position] = write_protect;
        disk_change_pending[position] = 1;
    } else {
        disk_change_pending[position] = 0;
        delete pending_images[position];
        pending_images[position] = nullptr;
        if (!DetachHardDisk(position)) {
            delete image;
            return false;
        }
        // The path is read before the object is handed to the drive, since this function does not
        // touch the image after that.
        disk_paths[position] = image->path;
        if (!ide->disks[position].AttachImageObject(image)) return false;
    }
    RecheckConfiguration();
    return true;
}

void KorvaneCore::EjectHardDisk(int position) {
    if (position < 0 || position > 3 || !ide) return;
    delete pending_images[position];
    pending_images[position] = nullptr;
    if (powered) {
        bool holds = PositionHoldsDisk(position);
        disk_paths[position].clear();
        // An empty path with the change pending means removal. If the drive is empty there is
        // nothing to remove, so this just cancels an attach that was waiting.
        disk_change_pending[position] = holds ? 1 : 0;
    } else {
        disk_change_pending[position] = 0;
        // The path is kept when the disk could not be saved, because the disk is then still
        // attached.
        if (DetachHardDisk(position)) disk_paths[position].clear();
    }
    RecheckConfiguration();
}

bool KorvaneCore::DetachHardDisk(int position) {
    // Having nothing to detach counts as success, so callers can go on to attach.
    if (!ide || position < 0 || position > 3) return true;
    HardDiskImage* img = ide->disks[position].image;
    if (img && img->IsOpen() && !img->Close()) {
        // Closing would throw the changes away: keep the disk and say so.
        Log::Print("ERROR [%s:%d] Hard disk %d could not be saved and stays attached", __FILE__, __LINE__, position);
        return false;
    }
    ide->disks[position].Reset();
    return true;
}

bool KorvaneCore::FlushHardDisks() {
    if (!ide) return true;
    bool ok = true;
    // A failure does not end the loop: the remaining disks still get their chance to be saved, and
    // the result is false if one or more failed.
    for (int p = 0; p < 4; ++p) {
        HardDiskImage* img = ide->disks[p].image;
        if (img && img->IsOpen() && !img->Flush()) {
            Log::Print("ERROR [%s:%d] Hard disk %d: its changes could not be saved", __FILE__, __LINE__, p);
            ok = false;
        }
    }
    return ok;
}
