// A host drive whose disc stops answering is taken out of the machine by
// the front's next frame, with one log line naming the drive.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "cdrom/cdrom_drive.h"
#include "common/one_disc_drive.h"
#include "cdrom/cdrom_media.h"
#include "cdrom/cdrom_physical_image.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"
#include "media/media.h"
#include "front/media_jobs.h"

namespace {

// sr0 with a data disc of 1,000 sectors whose reads fail once `broken` is set.
class BreakingDrive : public OneDiscDrive {
public:
    int Scsi(int, const uint8_t*, int, uint8_t* data, uint32_t length, uint8_t& status, uint8_t* sense,
             uint32_t& transferred) override {
        std::memset(data, 0, length);
        if (broken) {
            std::memset(sense, 0, 32);
            sense[0] = 0x70;
            sense[2] = 3;
            sense[12] = 0x11;
            status = 2;
            transferred = 0;
            return 0;
        }
        status = 0;
        transferred = length;
        return 0;
    }
    std::atomic<bool> broken{false};
};

class PhysicalCdFront : public EmuTest {
protected:
    void TearDown() override {
        EmuTest::TearDown();
        CdRomDrive::drives.clear();
    }
    BreakingDrive drive_;
};

TEST_F(PhysicalCdFront, AFailingDiscIsUnloadedByTheNextFrame) {
    ASSERT_TRUE(CdRomDrive::EnumerateDrives(&drive_));
    auto image = std::make_unique<CdRomPhysicalImage>(&drive_);
    image->retry_delay_ms = 0;
    CdRomPhysicalImage* physical = image.get();
    CoreDevices(emu_core).cdrom_media->physical_image = std::move(image);
    ASSERT_TRUE(emu_load_physical_cdrom("sr0"));
    for (int i = 0; i < 4000 && emu_media_loading.load() == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    emu_media_job_finish();
    ASSERT_TRUE(emu_core->MediaView()->is_physical);
    emu_update();
    EXPECT_TRUE(emu_core->MediaView()->loaded);  // a working disc stays

    drive_.broken = true;
    uint8_t sector[2048];
    EXPECT_FALSE(physical->ReadSector(500, sector));
    ASSERT_TRUE(physical->MediaFailed());
    log_quiet = false;
    testing::internal::CaptureStdout();
    emu_update();
    const std::string log = testing::internal::GetCapturedStdout();
    log_quiet = true;
    EXPECT_FALSE(emu_core->MediaView()->loaded);
    EXPECT_NE(log.find("Physical CD-ROM media error on sr0, disc ejected"), std::string::npos) << log;
    EXPECT_FALSE(physical->MediaFailed());  // the image is reset for the next load
}

}  // namespace
