#include "machine/firmware_images.h"

#include <cstring>
#include <string>

#include "base/embedded_files.h"
#include "base/log.h"

const FirmwareImageEntry kFirmwareImageTable[] = {
    {"SeaBIOS", "firmware/seabios.bin", 0x20000},
    {"SeaBIOS 430FX", "firmware/seabios-430fx.bin", 0x20000},
    {"SeaVGABIOS CL-GD5446", "firmware/vgabios-gd5446.bin", 0xB200},
    {"SeaVGABIOS CL-GD5428", "firmware/vgabios-gd5428.bin", 0xAA00},
    {"SeaVGABIOS EGA", "firmware/vgabios-ega.bin", 0x6A00},
    {"SeaVGABIOS CGA", "firmware/vgabios-cga.bin", 0x3200},
    {"SeaVGABIOS", "firmware/vgabios.bin", 0x8C00},
    {nullptr, nullptr, 0},
};

static const FirmwareImageEntry* FindEntry(const char* name) {
    if (!name) return nullptr;
    for (const FirmwareImageEntry* e = kFirmwareImageTable; e->name; ++e)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

FirmwareImageData GetFirmwareImage(const char* name) {
    FirmwareImageData result;
    const FirmwareImageEntry* entry = FindEntry(name);
    if (!entry) return result;
    const EmbeddedFile* file = FindEmbeddedFile(entry->file);
    if (!file) return result;
    // The memory map places a system BIOS at the top of the address space by its
    // size and the firmware reads a video BIOS's size from fw_cfg: an image of
    // another size would be mapped wrongly, so it is refused.
    if (file->size != entry->size) {
        Log::Print("ERROR [%s:%d] Built-in firmware image %s has %zu bytes instead of %u", __FILE__, __LINE__,
                   entry->name, file->size, entry->size);
        return result;
    }
    result.data = file->data;
    result.size = entry->size;
    return result;
}

uint32_t GetFirmwareImageSize(const char* name) {
    const FirmwareImageEntry* entry = FindEntry(name);
    return entry ? entry->size : 0;
}

const char* GetFirmwareVersionText() {
    // Built once from the embedded file: its first line without the line end.
    static const std::string text = [] {
        const EmbeddedFile* file = FindEmbeddedFile("firmware/version.txt");
        if (!file) return std::string();
        std::string s(reinterpret_cast<const char*>(file->data), file->size);
        size_t end = s.find_first_of("\r\n");
        if (end != std::string::npos) s.resize(end);
        return s;
    }();
    return text.c_str();
}
