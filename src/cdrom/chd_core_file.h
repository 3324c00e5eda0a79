// The file interface libchdr reads a CHD through, shared by the CHD CD image
// and the CHD hard disk: libchdr's legacy file record followed by our stream.
#pragma once

#include <chd.h>

class FileStream;

// The callbacks get the record's address, so the record must start with the
// library's own fields.
struct ChdCoreFile {
    core_file file;
    FileStream* stream = nullptr;

    ChdCoreFile();
    ~ChdCoreFile();
    ChdCoreFile(const ChdCoreFile&) = delete;
    ChdCoreFile& operator=(const ChdCoreFile&) = delete;
};
