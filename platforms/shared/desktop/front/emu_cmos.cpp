// CMOS files: the real-time clock's CMOS memory kept per machine model.
#include <cstring>
#include <string>

#include "devices/rtc.h"
#include "front/emu.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "machine/machine_model.h"
#include "base/string_util.h"

// Ties the CMOS bytes of the machine to one file per model id. emu_load_cmos handles a model
// change: it saves under the index held here, then takes over the pending model and loads that
// model's file. emu_save_cmos can also be called alone. The index is -1 until the first load, and
// nothing is saved while it is negative.
int32_t emu_cmos_model = -1;

bool emu_cmos_file_path(int model, std::string& out) {
    out.clear();
    if (model < 0 || model >= kMachineModelCount) return false;
    std::string folder = emu_get_save_files_folder(2, nullptr);
    if (folder.empty()) return false;
    std::string name = FormatString("%s.cmos", kMachineModels[model].id);
    std::string path = folder + ((folder.back() == '/' || folder.back() == '\\') ? "" : "/") + name;
    if (path.size() > 4095) return false;
    out = path;
    return true;
}

void emu_save_cmos() {
    std::string path;
    const Rtc* rtc = emu_core ? emu_core->RtcView() : nullptr;
    if (emu_cmos_model < 0 || !rtc || !emu_cmos_file_path(emu_cmos_model, path)) return;
    MakeDirectories(ParentPath(path));
    const uint8_t* cmos = rtc->cmos;
    // The time registers change by themselves; only setup bytes are worth a file.
    if (std::memcmp(cmos + 14, emu_core->cmos_copy + 14, 128 - 14) == 0) return;
    // Four header bytes and all 128 CMOS bytes, the time registers included, make up the 132.
    uint8_t file[132] = {'K', 'C', 1, 0};
    std::memcpy(file + 4, cmos, 128);
    if (!WriteFileAtomic(path, file, sizeof file)) {
        Log::Print("ERROR [%s:%d] Unable to save CMOS: %s", "platforms/shared/desktop/front/emu_cmos", __LINE__,
                   path.c_str());
        return;
    }
    // Reached only after a good write, so a failed save is tried again at the next call.
    emu_core->KeepCmosCopy();
    Log::Print("CMOS saved to %s", path.c_str());
}

void emu_load_cmos() {
    if (!emu_core) return;
    int model = emu_core->pending_config.model;
    // Must come before emu_cmos_model changes, or the old model's bytes would go into the new
    // model's file.
    emu_save_cmos();
    if (model == emu_cmos_model) return;
    emu_cmos_model = model;
    std::string path;
    bool have = emu_cmos_file_path(model, path);
    int result = emu_core->LoadCmosFile(have ? path.c_str() : nullptr);
    if (result == 2)
        Log::Print("ERROR [%s:%d] Invalid CMOS file: %s", "platforms/shared/desktop/front/emu_cmos", __LINE__,
                   path.c_str());
    else if (result == 1)
        Log::Print("CMOS loaded from %s", path.c_str());
}
